// The machine context: every emulated register, memory and unit record, and its life cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct GBPPU;
struct GBAPU;
struct GBDataMod;
struct GBPort;
struct GBContext;

// Stored byte for byte in savestates: the layout is a file format.
struct GBConfig {
    uint32_t model; // 0 DMG, 1 CGB
    uint8_t cgb_compatibility_mode;
    uint8_t cgb_supported;
    uint8_t cgb_only;
    uint8_t reserved_7;
    uint8_t audio_enabled;
    uint8_t serial_enabled;
    uint8_t reserved_10[2];
    uint32_t reserved_word;
    uint8_t rtc_time_override;
    uint8_t reserved_17[7];
    uint64_t rtc_unix_time;
    uint8_t ignore_rtc_persistence;
    uint8_t native_presentation;
    uint8_t reserved_34[6];
    uint8_t present;
    uint8_t applied;
    uint8_t enabled;
    uint8_t reserved_43[69];
    char policy_id[76];
    char sha256[65];
    uint8_t reserved_253[3];
};
static_assert(sizeof(GBConfig) == 256, "GBConfig is a 256-byte file record");
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 4);
static_assert(offsetof(GBConfig, cgb_supported) == 5);
static_assert(offsetof(GBConfig, cgb_only) == 6);
static_assert(offsetof(GBConfig, audio_enabled) == 8);
static_assert(offsetof(GBConfig, serial_enabled) == 9);
static_assert(offsetof(GBConfig, reserved_word) == 12);
static_assert(offsetof(GBConfig, rtc_time_override) == 16);
static_assert(offsetof(GBConfig, rtc_unix_time) == 24);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 32);
static_assert(offsetof(GBConfig, native_presentation) == 33);
static_assert(offsetof(GBConfig, present) == 40);
static_assert(offsetof(GBConfig, applied) == 41);
static_assert(offsetof(GBConfig, enabled) == 42);
static_assert(offsetof(GBConfig, policy_id) == 112);
static_assert(offsetof(GBConfig, sha256) == 188);

struct GBPlatformCallbacks {
    void (*reserved0)();
    void (*audio_sample)(GBContext* ctx, int16_t left, int16_t right);
    void (*reserved2)();
    void (*serial_byte)(GBContext* ctx, uint8_t value);
    bool (*load_battery_ram)(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
    bool (*save_battery_ram)(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);
    bool (*load_rtc_data)(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
    bool (*save_rtc_data)(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);
};

// In memory only, never saved.
struct GBFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t address;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

// Stored raw in savestates: 40 bytes, little-endian.
struct GBInterpreterHotspot {
    uint8_t used;
    uint8_t reserved_1;
    uint16_t bank;
    uint16_t address;
    uint16_t reserved_6;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};
static_assert(sizeof(GBInterpreterHotspot) == 40, "hotspot records are 40 bytes in savestates");
static_assert(offsetof(GBInterpreterHotspot, bank) == 2);
static_assert(offsetof(GBInterpreterHotspot, address) == 4);
static_assert(offsetof(GBInterpreterHotspot, entries) == 8);
static_assert(offsetof(GBInterpreterHotspot, last_frame) == 32);

constexpr int GB_PERF_COUNTER_COUNT = 17;
struct GBPerfCounters {
    uint64_t counters[GB_PERF_COUNTER_COUNT];
};

struct GBOamDma {
    uint8_t active;
    uint8_t start_pending;
    uint8_t source_high;
    uint8_t active_source_high;
    uint8_t progress;
    uint16_t cycles_remaining;
    uint8_t start_delay;
};

struct GBHdma {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct GBDirtyRange {
    uint8_t space;
    uint8_t reserved_1;
    uint16_t bank;
    uint16_t address;
    uint16_t reserved_6;
    uint32_t width;
};
static_assert(sizeof(GBDirtyRange) == 12);

struct GBSemanticTransaction {
    uint64_t sequence;
    uint32_t outcome;
    uint8_t dirty_range_count;
    GBDirtyRange dirty_ranges[16];
};

struct GBRtc {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time; // system cycles since the last whole second
    uint8_t active;     // 1 exactly when the halt bit of dh is clear
};

constexpr size_t GB_WRAM_SIZE = 32768;
constexpr size_t GB_VRAM_SIZE = 16384;
constexpr size_t GB_OAM_SIZE = 160;
constexpr size_t GB_HRAM_SIZE = 127;
constexpr size_t GB_IO_SIZE = 129;
constexpr uint8_t GB_IO_IE = 0x80; // IE lives after FF7F in the I/O page
constexpr int GB_HOTSPOT_COUNT = 16;
constexpr int GB_FALLBACK_SITE_COUNT = 256;

struct GBContext {
    // The pairs BC, DE and HL are read and written through the accessors below.
    uint8_t f, a, c, b, e, d, l, h;
    uint16_t sp;
    uint16_t pc;

    uint8_t f_z, f_n, f_h, f_c;

    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped; // the yield flag, not the STOP instruction
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;

    GBOamDma dma;
    GBHdma hdma;

    uint16_t stall_cycles;
    uint8_t stall_active;

    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;

    GBConfig config;
    char save_id[64];
    uint8_t persistence_rejected;
    GBSemanticTransaction semantic_transaction;
    GBPort* port;

    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_low;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    uint32_t cycles;
    // Cycles the clock may still count on its quiet path before a unit's next event; 0 sends the
    // next tick down the full path, which brings every unit up to date and sets it again.
    uint32_t tick_quiet_cycles;
    uint8_t tick_counts_more;  // GB_TICK_COUNTS_*: what else the quiet path counts
    uint8_t tick_timer_shift;  // log2 of the timer's period: the quiet path counts its edges
                               // into TIMA too (31 while it is off)
    uint32_t tick_audio_opens; // the audio unit's cycles to its next sample when the quiet path
                               // opens a span; 0 when it opens none
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    uint32_t cycle_budget;
    uint32_t cycle_budget_start;
    uint8_t frame_done;

    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t lcd_off_cycles;
    uint32_t lcd_transitions;
    uint32_t lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t total_lcd_transitions;
    uint64_t total_lcd_spans;

    uint16_t div_counter;
    uint8_t tima_reload;

    uint32_t audio_pending_cycles;
    uint32_t audio_cycles_until_sample;
    uint16_t audio_span_div;
    uint8_t audio_span_remainder;
    uint8_t audio_span_double_speed;
    // Single speed: the span's cycles up to the end of the tick that took its last sample, and the
    // unit's sample accumulator at the span's start; the samples wait for the next catch-up.
    uint32_t audio_span_marked;
    uint32_t audio_span_accumulator;

    uint8_t serial_active;
    uint8_t serial_fast_clock;
    uint32_t serial_cycles_remaining;

    uint8_t* rom_image;
    uint64_t rom_image_size;
    GBDataMod* data_mod;
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t* wram;
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;

    GBRtc rtc;

    GBPPU* ppu;
    GBAPU* apu;

    const uint8_t* joypad_override; // d-pad byte, then button byte
    uint8_t last_joypad;

    uint8_t fallback_taken;
    uint16_t fallback_bank;
    uint16_t fallback_address;
    uint32_t frame_fallbacks;
    uint64_t total_fallbacks;
    uint16_t first_fallback_bank;
    uint16_t first_fallback_address;
    uint16_t last_fallback_bank;
    uint16_t last_fallback_address;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t interp_instr;
    uint64_t interp_cycles;
    uint8_t coverage_gap;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t coverage_gap_address;
    GBInterpreterHotspot hotspots[GB_HOTSPOT_COUNT];
    GBFallbackSite fallback_sites[GB_FALLBACK_SITE_COUNT];
    uint16_t fallback_site_count;
    uint64_t fallback_sites_dropped;

    uint64_t completed_frames;
    GBPerfCounters perf_counters;

    GBPlatformCallbacks callbacks;

    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;
};

// Register pairs, little-endian words over the byte registers.
inline uint16_t gb_bc(const GBContext* ctx) {
    return uint16_t(ctx->b << 8 | ctx->c);
}
inline uint16_t gb_de(const GBContext* ctx) {
    return uint16_t(ctx->d << 8 | ctx->e);
}
inline uint16_t gb_hl(const GBContext* ctx) {
    return uint16_t(ctx->h << 8 | ctx->l);
}
inline uint16_t gb_af(const GBContext* ctx) {
    return uint16_t(ctx->a << 8 | ctx->f);
}
inline void gb_set_bc(GBContext* ctx, uint16_t v) {
    ctx->b = uint8_t(v >> 8), ctx->c = uint8_t(v);
}
inline void gb_set_de(GBContext* ctx, uint16_t v) {
    ctx->d = uint8_t(v >> 8), ctx->e = uint8_t(v);
}
inline void gb_set_hl(GBContext* ctx, uint16_t v) {
    ctx->h = uint8_t(v >> 8), ctx->l = uint8_t(v);
}

// The 16-bit registers that INC rr / DEC rr name.
enum GBRegisterPair : uint8_t { GB_PAIR_BC, GB_PAIR_DE, GB_PAIR_HL, GB_PAIR_SP };

inline uint16_t gb_get_pair(const GBContext* ctx, GBRegisterPair pair) {
    switch (pair) {
    case GB_PAIR_BC: return gb_bc(ctx);
    case GB_PAIR_DE: return gb_de(ctx);
    case GB_PAIR_HL: return gb_hl(ctx);
    default: return ctx->sp;
    }
}

inline void gb_set_pair(GBContext* ctx, GBRegisterPair pair, uint16_t v) {
    switch (pair) {
    case GB_PAIR_BC: gb_set_bc(ctx, v); break;
    case GB_PAIR_DE: gb_set_de(ctx, v); break;
    case GB_PAIR_HL: gb_set_hl(ctx, v); break;
    default: ctx->sp = v; break;
    }
}

// Model classes.
inline bool gb_is_cgb(const GBContext* ctx) {
    return ctx->config.model == 1;
}
inline bool gb_is_cgb_native(const GBContext* ctx) {
    return ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 0;
}

GBContext* gb_context_create(const GBConfig* config);
// Saves the player's progress (battery RAM, clock record) and frees the context. False when
// that save was due and failed or was suppressed after a rejected load.
bool gb_context_destroy(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool full);
bool gb_context_load_rom(GBContext* ctx, const uint8_t* image, size_t length);
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);

// True for the cartridge types that keep battery-backed RAM.
bool gb_mbc_type_has_battery(uint8_t mbc_type);

// Test seam: while non-zero, counts the context's own allocations down; the one that brings it to
// zero fails.
extern uint32_t gb_context_alloc_fail_countdown;
