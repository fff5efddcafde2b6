// The audio processing unit: its record, its registers, timed stepping, debug aids and statistics.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct GBContext;
struct GBStagedFile;

// Stored raw as the savestate's audio blob: the layout is a file format (192 bytes, little-endian).
struct GBAPU {
    uint8_t nr10, nr11, nr12, nr13, nr14;
    uint8_t reserved_5[3];
    uint32_t ch1_length;
    uint8_t ch1_length_enable;
    uint8_t reserved_13[3];
    uint32_t ch1_volume;
    int32_t ch1_envelope_timer;
    uint8_t ch1_enabled;
    uint8_t reserved_25[3];
    int32_t ch1_sweep_timer;
    uint16_t ch1_sweep_shadow;
    uint8_t ch1_sweep_enabled;
    uint8_t reserved_35;
    uint32_t ch1_freq_timer;
    uint32_t ch1_duty_pos;

    uint8_t nr21, nr22, nr23, nr24;
    uint8_t reserved_48[4];
    uint32_t ch2_length;
    uint8_t ch2_length_enable;
    uint8_t reserved_57[3];
    uint32_t ch2_volume;
    int32_t ch2_envelope_timer;
    uint8_t ch2_enabled;
    uint8_t reserved_69[3];
    uint32_t ch2_freq_timer;
    uint32_t ch2_duty_pos;

    uint8_t nr30, nr31, nr32, nr33, nr34;
    uint8_t wave_ram[16];
    uint8_t reserved_101[3];
    uint32_t ch3_length;
    uint8_t ch3_length_enable;
    uint8_t ch3_enabled;
    uint8_t reserved_110[2];
    uint32_t ch3_wave_pos;
    uint32_t ch3_freq_timer;

    uint8_t nr41, nr42, nr43, nr44;
    uint32_t ch4_length;
    uint8_t ch4_length_enable;
    uint8_t reserved_129[3];
    uint32_t ch4_volume;
    int32_t ch4_envelope_timer;
    uint16_t ch4_lfsr;
    uint8_t ch4_enabled;
    uint8_t reserved_143;
    uint32_t ch4_freq_timer;

    uint8_t nr50, nr51, nr52;
    uint8_t reserved_151;
    uint32_t power_scratch;
    uint32_t frame_sequencer_step;
    uint32_t power_cycles;
    uint32_t reserved_95;
    uint32_t sample_accumulator;
    int32_t hp_in_left, hp_in_right;
    int32_t hp_out_left, hp_out_right;
    int16_t last_left, last_right;
};
static_assert(std::endian::native == std::endian::little, "the audio blob is copied raw");
static_assert(sizeof(GBAPU) == 192, "GBAPU is the 192-byte audio blob of savestates");
static_assert(offsetof(GBAPU, nr14) == 4);
static_assert(offsetof(GBAPU, ch1_length) == 8);
static_assert(offsetof(GBAPU, ch1_length_enable) == 12);
static_assert(offsetof(GBAPU, ch1_volume) == 16);
static_assert(offsetof(GBAPU, ch1_envelope_timer) == 20);
static_assert(offsetof(GBAPU, ch1_enabled) == 24);
static_assert(offsetof(GBAPU, ch1_sweep_timer) == 28);
static_assert(offsetof(GBAPU, ch1_sweep_shadow) == 32);
static_assert(offsetof(GBAPU, ch1_sweep_enabled) == 34);
static_assert(offsetof(GBAPU, ch1_freq_timer) == 36);
static_assert(offsetof(GBAPU, ch1_duty_pos) == 40);
static_assert(offsetof(GBAPU, nr21) == 44);
static_assert(offsetof(GBAPU, nr24) == 47);
static_assert(offsetof(GBAPU, ch2_length) == 52);
static_assert(offsetof(GBAPU, ch2_length_enable) == 56);
static_assert(offsetof(GBAPU, ch2_volume) == 60);
static_assert(offsetof(GBAPU, ch2_envelope_timer) == 64);
static_assert(offsetof(GBAPU, ch2_enabled) == 68);
static_assert(offsetof(GBAPU, ch2_freq_timer) == 72);
static_assert(offsetof(GBAPU, ch2_duty_pos) == 76);
static_assert(offsetof(GBAPU, nr30) == 80);
static_assert(offsetof(GBAPU, nr34) == 84);
static_assert(offsetof(GBAPU, wave_ram) == 85);
static_assert(offsetof(GBAPU, ch3_length) == 104);
static_assert(offsetof(GBAPU, ch3_length_enable) == 108);
static_assert(offsetof(GBAPU, ch3_enabled) == 109);
static_assert(offsetof(GBAPU, ch3_wave_pos) == 112);
static_assert(offsetof(GBAPU, ch3_freq_timer) == 116);
static_assert(offsetof(GBAPU, nr41) == 120);
static_assert(offsetof(GBAPU, nr44) == 123);
static_assert(offsetof(GBAPU, ch4_length) == 124);
static_assert(offsetof(GBAPU, ch4_length_enable) == 128);
static_assert(offsetof(GBAPU, ch4_volume) == 132);
static_assert(offsetof(GBAPU, ch4_envelope_timer) == 136);
static_assert(offsetof(GBAPU, ch4_lfsr) == 140);
static_assert(offsetof(GBAPU, ch4_enabled) == 142);
static_assert(offsetof(GBAPU, ch4_freq_timer) == 144);
static_assert(offsetof(GBAPU, nr50) == 148);
static_assert(offsetof(GBAPU, nr51) == 149);
static_assert(offsetof(GBAPU, nr52) == 150);
static_assert(offsetof(GBAPU, power_scratch) == 152);
static_assert(offsetof(GBAPU, frame_sequencer_step) == 156);
static_assert(offsetof(GBAPU, power_cycles) == 160);
static_assert(offsetof(GBAPU, reserved_95) == 164);
static_assert(offsetof(GBAPU, sample_accumulator) == 168);
static_assert(offsetof(GBAPU, hp_in_left) == 172);
static_assert(offsetof(GBAPU, hp_in_right) == 176);
static_assert(offsetof(GBAPU, hp_out_left) == 180);
static_assert(offsetof(GBAPU, hp_out_right) == 184);
static_assert(offsetof(GBAPU, last_left) == 188);
static_assert(offsetof(GBAPU, last_right) == 190);

// Indexed by duty (NRx1 bits 6-7) and position; 1 is high.
extern const uint8_t DUTY_CYCLES[4][8];
// Indexed by NR43 bits 0-2.
extern const uint32_t NOISE_DIVISORS[8];

// ---- Registers and channels ---------------------------------------------------------------------

GBAPU* gb_audio_create();
void gb_audio_destroy(GBAPU* apu);
void gb_audio_reset(GBAPU* apu);
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(GBAPU* apu);
uint8_t gb_audio_read_pcm34(GBAPU* apu);
size_t gb_audio_state_size();
bool gb_audio_save_state(const GBAPU* apu, uint8_t* buffer, size_t size);
// Refuses a blob of another size or with a field the unit indexes or loops with out of range.
bool gb_audio_load_state(GBAPU* apu, const uint8_t* buffer, size_t size);
// The same check without copying, for a loader that validates everything before committing.
bool gb_audio_state_valid(const uint8_t* buffer, size_t size);
void step_envelope(int32_t* timer, uint32_t* volume, uint8_t nrx2);
// Channel 1's next sweep frequency from `shadow`, as a 16-bit value.
inline uint16_t audio_sweep_target(uint16_t shadow, uint8_t nr10) {
    const uint16_t delta = uint16_t(shadow >> (nr10 & 7));
    return (nr10 & 0x08) ? uint16_t(shadow - delta) : uint16_t(shadow + delta);
}
// Channel 3's 4-bit sample at its current wave position.
inline uint8_t audio_wave_sample(const GBAPU* apu) {
    const uint32_t pos = apu->ch3_wave_pos & 31;
    const uint8_t byte = apu->wave_ram[pos >> 1];
    return (pos & 1) ? (byte & 0x0F) : uint8_t(byte >> 4);
}

// ---- Timed stepping and samples -----------------------------------------------------------------

// Unit cycles (4,194,304 a second in either speed) until the next sample is due, at least 1;
// 0xFFFFFFFF without a unit or while it is powered off.
uint32_t gb_audio_cycles_until_sample(GBAPU* apu);
// Steps the context's unit over CPU cycles that begin with the divider at `start_div`;
// `remainder` is the double-speed phase at the start.
void gb_audio_step_timed(GBContext* ctx, uint16_t start_div, uint32_t cpu_cycles, bool double_speed,
                         uint8_t remainder);
// A DIV write: clocks the frame sequencer when the cleared divider had the sequencer's bit set.
void gb_audio_div_reset(GBAPU* apu, uint16_t div_before, bool double_speed);
void gb_audio_get_samples(const GBAPU* apu, int16_t* left, int16_t* right);
// Delivers `count` stereo samples in order, each as gb_audio_callback does; the slot is read once.
void gb_audio_deliver_frames(GBContext* ctx, const int16_t (*frames)[2], uint32_t count);
void audio_advance(GBContext* ctx, GBAPU* apu, uint32_t apu_cycles);
void audio_clock_frame_sequencer(GBAPU* apu);

// ---- Debug capture and trace (process-wide) -----------------------------------------------------

constexpr uint32_t GB_DEBUG_AUDIO_BUFFER_FRAMES = 2048;

extern uint8_t g_audio_debug_enabled;
extern uint8_t g_audio_debug_trace_enabled;
extern uint32_t g_debug_capture_limit_samples;
// The capture and the trace go through the staged writer: each file appears (or is replaced) whole
// when its capture ends or the debug state is reset, or at process exit.
extern GBStagedFile* g_debug_audio_file;
extern int16_t g_debug_audio_buffer[GB_DEBUG_AUDIO_BUFFER_FRAMES][2];
extern uint32_t g_debug_audio_buffer_count;
extern uint32_t g_debug_sample_count;
extern GBStagedFile* g_debug_audio_trace_file;
extern uint64_t g_debug_trace_total_samples;
extern uint32_t g_debug_trace_window_samples;
extern uint32_t g_debug_trace_window_nonzero;
extern uint32_t g_debug_trace_window_channel_nonzero[4];
extern int32_t g_debug_trace_window_peak;
extern uint8_t g_debug_trace_first_nonzero_logged;

void gb_audio_set_debug(bool enabled);
void gb_audio_set_debug_trace(bool enabled);
void gb_audio_set_debug_capture_seconds(uint32_t seconds);
void audio_debug_capture_reset();
void audio_debug_capture_flush();
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audio_debug_dump_state(const GBContext* ctx, const GBAPU* apu, const char* reason);
// The register's name in "[WRITE]" lines.
const char* audio_register_name(uint16_t address);
// Per sample, before delivery: the unclamped filter outputs, the delivered pair and the four
// channel outputs.
void audio_debug_note_sample(const GBContext* ctx, const GBAPU* apu, int32_t filtered_left,
                             int32_t filtered_right, int16_t left, int16_t right,
                             const int32_t channels[4]);

// ---- Statistics (process-wide) ------------------------------------------------------------------

struct GBAudioStats {
    uint32_t window_generated;
    uint32_t window_queued;
    uint32_t window_dropped;
    uint32_t buffer_fill;
    uint32_t buffer_capacity;
    uint32_t max_fill;
    float buffer_fill_ms;
    uint32_t device_rate;
    uint64_t window_start_ms;
    float measured_rate_hz;
    uint32_t last_generated;
    uint32_t last_queued;
    uint32_t last_dropped;
    uint32_t window_underruns;
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t enabled;
    uint8_t log_to_console;
};

extern GBAudioStats g_audio_stats;

void audio_stats_init();
void audio_stats_set_log_to_console(bool flag);
void audio_stats_tick(uint64_t now_ms);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate);
const char* audio_stats_get_summary();
