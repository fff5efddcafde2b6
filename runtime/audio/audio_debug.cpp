/*
 * Records the audio unit's output for debugging, as a raw sample capture and a text trace, each
 * switched on separately. Every finished sample enters through audio_debug_note_sample, which
 * feeds the trace's counters first and then the capture's buffer. Both files open at the first
 * data they receive and share one opening and closing path, and one reset that ends both. All
 * state is process-wide and unlocked, so calls must not overlap between threads.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "audio/audio.h"
#include "context.h"
#include "staged_file.h"

uint8_t g_audio_debug_enabled = 0;
uint8_t g_audio_debug_trace_enabled = 0;
// Counted in stereo frames: 441000 is ten seconds at 44100 a second, the same as
// DEFAULT_CAPTURE_FRAMES.
uint32_t g_debug_capture_limit_samples = 441000;
GBStagedFile* g_debug_audio_file = nullptr;
int16_t g_debug_audio_buffer[GB_DEBUG_AUDIO_BUFFER_FRAMES][2];
// Frames waiting to be written; below GB_DEBUG_AUDIO_BUFFER_FRAMES between samples, because a full
// buffer is flushed at once.
uint32_t g_debug_audio_buffer_count = 0;
// Frames taken since the last reset, including those still in the buffer.
uint32_t g_debug_sample_count = 0;
GBStagedFile* g_debug_audio_trace_file = nullptr;
uint64_t g_debug_trace_total_samples = 0;
uint32_t g_debug_trace_window_samples = 0;
uint32_t g_debug_trace_window_nonzero = 0;
uint32_t g_debug_trace_window_channel_nonzero[4] = {};
int32_t g_debug_trace_window_peak = 0;
uint8_t g_debug_trace_first_nonzero_logged = 0;

namespace {

constexpr uint32_t SAMPLE_RATE = 44100;
constexpr uint32_t DEFAULT_CAPTURE_FRAMES = 10 * SAMPLE_RATE;
// The largest value a 32-bit int holds, since the completion message prints the count as an int.
// It takes effect from 48696 seconds on.
constexpr uint64_t CAPTURE_FRAME_CAP = 2147483647;
constexpr const char* CAPTURE_FILE_NAME = "debug_audio.raw";
constexpr const char* TRACE_FILE_NAME = "debug_audio_trace.log";

// Static storage for the two stages. The g_debug file pointers point here while a file is open and
// are null otherwise, so nothing is allocated or freed.
GBStagedFile g_capture_stage;
GBStagedFile g_trace_stage;
// Set once an open has failed and been reported, so that nothing tries again until the next
// reset of the debug state.
bool capture_open_failed = false;
bool trace_open_failed = false;
bool exit_handler_registered = false;

// Clears only the one-second counters; the running total and the first-nonzero flag carry on into
// the next window.
void clear_trace_window() {
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_nonzero = 0;
    std::fill(std::begin(g_debug_trace_window_channel_nonzero),
              std::end(g_debug_trace_window_channel_nonzero), 0u);
    g_debug_trace_window_peak = 0;
}

// Puts the file in place; a file that cannot be written costs one line.
void close_file(GBStagedFile** file, const char* name) {
    // With nothing open this does nothing, so the reset can run repeatedly and again at exit.
    if (!*file) return;
    if (!gb_staged_commit(*file))
        std::fprintf(stderr, "[AUDIO] Failed to write %s: %s\n", name, gb_staged_cause(*file));
    *file = nullptr;
}

// The same rules as every other output: a stage beside the file, which must be a regular file
// (or missing) and is replaced whole when closed.
bool open_file(GBStagedFile** file, GBStagedFile* stage, const char* name, bool* failed,
               const char* what) {
    // Registered once, at the first attempt to open either file, so that a capture or trace still
    // running at exit is put in place.
    if (!exit_handler_registered) {
        std::atexit(audio_debug_capture_reset);
        exit_handler_registered = true;
    }
    if (gb_staged_open(stage, name)) {
        *file = stage;
        return true;
    }
    *failed = true;
    std::fprintf(stderr, "[AUDIO] Cannot open %s for writing: %s; %s stopped\n", name,
                 gb_staged_cause(stage), what);
    return false;
}

bool open_capture() {
    return open_file(&g_debug_audio_file, &g_capture_stage, CAPTURE_FILE_NAME, &capture_open_failed,
                     "capture");
}

// Buffers one frame and ends the capture at the limit. With 441000 frames, 215 full buffers
// (440320 frames) go out as they fill, and the final flush writes the remaining 680.
void capture_sample(int16_t left, int16_t right) {
    // The count stays at the limit after a finished capture, so with the limit unchanged later
    // samples do not reopen the file and replace it.
    if (g_debug_sample_count >= g_debug_capture_limit_samples || capture_open_failed) return;
    if (!g_debug_audio_file && !open_capture()) return;
    g_debug_audio_buffer[g_debug_audio_buffer_count][0] = left;
    g_debug_audio_buffer[g_debug_audio_buffer_count][1] = right;
    ++g_debug_audio_buffer_count;
    ++g_debug_sample_count;
    // Must come before the next sample, whose index would otherwise lie past the end of the
    // buffer; the flush sets the count back to 0.
    if (g_debug_audio_buffer_count == GB_DEBUG_AUDIO_BUFFER_FRAMES) audio_debug_capture_flush();
    if (g_debug_sample_count < g_debug_capture_limit_samples) return;
    audio_debug_capture_flush();
    std::printf("[AUDIO] Debug capture complete. Wrote %d samples to %s\n",
                int(g_debug_sample_count), CAPTURE_FILE_NAME);
    close_file(&g_debug_audio_file, CAPTURE_FILE_NAME);
    g_debug_audio_buffer_count = 0;
}

inline uint32_t cycle_count(const GBContext* ctx) {
    return ctx ? ctx->cycles : 0;
}

void log_first_nonzero(const GBContext* ctx, const GBAPU* apu, int16_t left, int16_t right,
                       const int32_t channels[4]) {
    g_debug_trace_first_nonzero_logged = 1;
    // The total already includes this sample, so numbering starts at 1: the very first sample logs
    // as sample=1 and time_ms=0.02.
    const uint64_t sample = g_debug_trace_total_samples;
    audio_debug_trace_log(
        "[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
        static_cast<unsigned long long>(sample), double(sample) * 1000.0 / 44100.0,
        unsigned(cycle_count(ctx)), int(left), int(right), int(channels[0]), int(channels[1]),
        int(channels[2]), int(channels[3]));
    audio_debug_dump_state(ctx, apu, "first-nonzero");
}

// Total and window are reset together, so the total is a whole multiple of 44100 here and the
// first full window prints as second 1. The window is cleared last because the line above it reads
// the counters.
void log_second(const GBContext* ctx, const GBAPU* apu) {
    const uint32_t* ch = g_debug_trace_window_channel_nonzero;
    audio_debug_trace_log(
        "[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
        static_cast<unsigned long long>(g_debug_trace_total_samples / SAMPLE_RATE),
        unsigned(cycle_count(ctx)), unsigned(g_debug_trace_window_nonzero),
        unsigned(g_debug_trace_window_samples), int(g_debug_trace_window_peak), unsigned(ch[0]),
        unsigned(ch[1]), unsigned(ch[2]), unsigned(ch[3]));
    audio_debug_dump_state(ctx, apu, "second-summary");
    clear_trace_window();
}

// Counts the sample before logging, so both kinds of line include it. Channels are counted whether
// or not the mix is audible.
void account_sample(const GBContext* ctx, const GBAPU* apu, bool audible, int16_t left,
                    int16_t right, const int32_t channels[4]) {
    ++g_debug_trace_total_samples;
    ++g_debug_trace_window_samples;
    if (audible) ++g_debug_trace_window_nonzero;
    for (int i = 0; i < 4; ++i)
        if (channels[i] != 0) ++g_debug_trace_window_channel_nonzero[i];
    // Kept in 32 bits because the magnitude of -32768 is 32768, one more than int16_t holds.
    const int32_t peak = std::max(std::abs(int32_t(left)), std::abs(int32_t(right)));
    g_debug_trace_window_peak = std::max(g_debug_trace_window_peak, peak);
    if (audible && !g_debug_trace_first_nonzero_logged)
        log_first_nonzero(ctx, apu, left, right, channels);
    if (g_debug_trace_window_samples >= SAMPLE_RATE) log_second(ctx, apu);
}

} // namespace

void gb_audio_set_debug(bool enabled) {
    // Only a change of the switch resets, so setting the same value again leaves a running capture
    // alone. The reset is shared: it also ends a running trace and restarts its totals.
    if (enabled != (g_audio_debug_enabled != 0)) audio_debug_capture_reset();
    g_audio_debug_enabled = enabled ? 1 : 0;
    if (enabled) std::printf("[AUDIO] Debug audio capture enabled\n");
}

void gb_audio_set_debug_trace(bool enabled) {
    if (enabled != (g_audio_debug_trace_enabled != 0)) audio_debug_capture_reset();
    g_audio_debug_trace_enabled = enabled ? 1 : 0;
    if (enabled) std::printf("[AUDIO] Debug audio trace enabled\n");
}

void gb_audio_set_debug_capture_seconds(uint32_t seconds) {
    // Widened first, as the product passes 32 bits from 97392 seconds on. Five seconds give 220500
    // frames; zero selects the default.
    const uint64_t frames = uint64_t(seconds) * SAMPLE_RATE;
    g_debug_capture_limit_samples =
        seconds == 0 ? DEFAULT_CAPTURE_FRAMES : uint32_t(std::min(frames, CAPTURE_FRAME_CAP));
}

// The flush has to come first, while the file is open and the buffer count still stands. Clearing
// the failure flags lets the next sample or trace line try to open its file again.
void audio_debug_capture_reset() {
    audio_debug_capture_flush();
    close_file(&g_debug_audio_file, CAPTURE_FILE_NAME);
    capture_open_failed = false;
    trace_open_failed = false;
    g_debug_sample_count = 0;
    g_debug_audio_buffer_count = 0;
    g_debug_trace_total_samples = 0;
    g_debug_trace_first_nonzero_logged = 0;
    clear_trace_window();
    close_file(&g_debug_audio_trace_file, TRACE_FILE_NAME);
}

void audio_debug_capture_flush() {
    if (!g_debug_audio_file || g_debug_audio_buffer_count == 0) return;
    // Writes headerless frames of two 16-bit values, left then right, 4 bytes each; a full buffer
    // is 8192 bytes.
    gb_staged_write(g_debug_audio_file, g_debug_audio_buffer,
                    sizeof(g_debug_audio_buffer[0]) * g_debug_audio_buffer_count);
    g_debug_audio_buffer_count = 0;
}

void audio_debug_trace_log(const char* format, ...) {
    if (!g_audio_debug_trace_enabled || trace_open_failed) return;
    if (!g_debug_audio_trace_file && !open_file(&g_debug_audio_trace_file, &g_trace_stage,
                                                TRACE_FILE_NAME, &trace_open_failed, "trace"))
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Returns the length the whole text would have had, so the write below is capped at the 1023
    // characters that fit; a negative result writes nothing.
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length > 0)
        gb_staged_write(g_debug_audio_trace_file, line, std::min(size_t(length), sizeof(line) - 1));
}

// Frequencies are put together from two registers: the low three bits of NRx4 above the eight of
// NRx3. For example, nr14=0x87 and nr13=0xD6 print as freq=2006.
void audio_debug_dump_state(const GBContext* ctx, const GBAPU* a, const char* reason) {
    if (!g_audio_debug_trace_enabled || !a) return;
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X"
        " | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch3 en=%d len=%d level=%u freq=%u pos=%d"
        " | ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        unsigned(cycle_count(ctx)), reason ? reason : "-", unsigned(a->nr50), unsigned(a->nr51),
        unsigned(a->nr52), int(a->ch1_enabled), int(a->ch1_length), int(a->ch1_volume),
        int(a->nr11 >> 6), unsigned((a->nr14 & 7) << 8 | a->nr13), int(a->ch1_duty_pos),
        int(a->ch2_enabled), int(a->ch2_length), int(a->ch2_volume), int(a->nr21 >> 6),
        unsigned((a->nr24 & 7) << 8 | a->nr23), int(a->ch2_duty_pos), int(a->ch3_enabled),
        int(a->ch3_length), unsigned((a->nr32 >> 5) & 3), unsigned((a->nr34 & 7) << 8 | a->nr33),
        int(a->ch3_wave_pos), int(a->ch4_enabled), int(a->ch4_length), int(a->ch4_volume),
        unsigned(a->nr43), unsigned(a->ch4_lfsr));
}

const char* audio_register_name(uint16_t address) {
    // One entry for each address from 0xFF10 to 0xFF26, in order, so 0xFF12 gives index 2, NR12.
    // The WAVE entries at 5 and 15 fill the gaps at 0xFF15 and 0xFF1F and must stay to keep later
    // names aligned.
    static const char* const names[] = {"NR10", "NR11", "NR12", "NR13", "NR14", "WAVE",
                                        "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
                                        "NR32", "NR33", "NR34", "WAVE", "NR41", "NR42",
                                        "NR43", "NR44", "NR50", "NR51", "NR52"};
    if (address < 0xFF10 || address > 0xFF26) return "WAVE";
    return names[address - 0xFF10];
}

void audio_debug_note_sample(const GBContext* ctx, const GBAPU* apu, int32_t filtered_left,
                             int32_t filtered_right, int16_t left, int16_t right,
                             const int32_t channels[4]) {
    if (g_audio_debug_trace_enabled) {
        // Judged on the filter outputs before clamping, not on the delivered pair.
        const bool audible = filtered_left != 0 || filtered_right != 0;
        account_sample(ctx, apu, audible, left, right, channels);
    }
    if (g_audio_debug_enabled) capture_sample(left, right);
}
