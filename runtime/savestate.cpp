// The savestate file. A savestate is untrusted input: every field that a unit indexes or loops
// with is checked, and the strings are terminated, before the context is touched.

#include "savestate.h"
#include "le_bytes.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "clock.h"
#include "context.h"
#include "file_open.h"
#include "ppu/ppu.h"
#include "scheduler.h"
#include "staged_file.h"

static_assert(std::endian::native == std::endian::little, "fields are copied as little-endian");

namespace {

// Cartridge RAM (at most 128 KiB) and fixed parts: a larger file is no savestate of ours.
constexpr uint64_t GB_SAVESTATE_MAX_FILE_SIZE = 16u << 20;

constexpr uint8_t kMagic[4] = {'G', 'B', 'S', 'V'};
constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr size_t kHotspotsAt = 608;
constexpr size_t kHotspotSize = 40;
constexpr size_t kConfigAt = 32;
constexpr size_t kSaveIdAt = 288;

// ---- The core state record: one table drives capture and restore ----------------------------

struct CoreField {
    uint16_t file_offset;
    uint16_t size;
    size_t context_offset;
};

#define CORE_FIELD(at, member)                                                                     \
    CoreField {                                                                                    \
        at, uint16_t(sizeof(static_cast<GBContext*>(nullptr)->member)),                            \
            offsetof(GBContext, member)                                                            \
    }

constexpr CoreField kCoreFields[] = {
    CORE_FIELD(0, f),
    CORE_FIELD(1, a),
    CORE_FIELD(2, c),
    CORE_FIELD(3, b),
    CORE_FIELD(4, e),
    CORE_FIELD(5, d),
    CORE_FIELD(6, l),
    CORE_FIELD(7, h),
    CORE_FIELD(8, sp),
    CORE_FIELD(10, pc),
    CORE_FIELD(12, f_z),
    CORE_FIELD(13, f_n),
    CORE_FIELD(14, f_h),
    CORE_FIELD(15, f_c),
    CORE_FIELD(16, ime),
    CORE_FIELD(17, ime_pending),
    CORE_FIELD(18, halted),
    CORE_FIELD(19, stopped),
    CORE_FIELD(20, stop_mode_active),
    CORE_FIELD(21, halt_bug),
    CORE_FIELD(22, single_step),
    CORE_FIELD(23, cgb_double_speed),
    CORE_FIELD(24, cgb_system_cycle_remainder),
    CORE_FIELD(32, config),
    CORE_FIELD(288, save_id),
    CORE_FIELD(352, rom_bank),
    CORE_FIELD(354, ram_bank),
    CORE_FIELD(355, wram_bank),
    CORE_FIELD(356, vram_bank),
    CORE_FIELD(357, mbc_type),
    CORE_FIELD(358, ram_enabled),
    CORE_FIELD(359, mbc_mode),
    CORE_FIELD(360, rom_bank_low),
    CORE_FIELD(361, rom_bank_upper),
    CORE_FIELD(362, mbc1_multicart),
    CORE_FIELD(363, rtc_mode),
    CORE_FIELD(364, rtc_reg),
    CORE_FIELD(365, last_joypad),
    CORE_FIELD(366, fallback_taken),
    CORE_FIELD(368, fallback_bank),
    CORE_FIELD(370, coverage_gap),
    CORE_FIELD(371, coverage_gap_opcode),
    CORE_FIELD(372, coverage_gap_bank),
    CORE_FIELD(374, first_fallback_bank),
    CORE_FIELD(376, last_fallback_bank),
    CORE_FIELD(378, fallback_address),
    CORE_FIELD(380, first_fallback_address),
    CORE_FIELD(382, last_fallback_address),
    CORE_FIELD(384, div_counter),
    CORE_FIELD(386, tima_reload),
    CORE_FIELD(388, dma.active),
    CORE_FIELD(389, dma.start_pending),
    CORE_FIELD(390, dma.source_high),
    CORE_FIELD(391, dma.active_source_high),
    CORE_FIELD(392, dma.progress),
    CORE_FIELD(394, dma.cycles_remaining),
    CORE_FIELD(396, dma.start_delay),
    CORE_FIELD(398, hdma.source),
    CORE_FIELD(400, hdma.dest),
    CORE_FIELD(402, hdma.blocks_remaining),
    CORE_FIELD(403, hdma.active),
    CORE_FIELD(404, hdma.hblank_mode),
    CORE_FIELD(406, stall_cycles),
    CORE_FIELD(408, stall_active),
    CORE_FIELD(412, serial_active),
    CORE_FIELD(413, serial_fast_clock),
    CORE_FIELD(416, serial_cycles_remaining),
    CORE_FIELD(424, rtc.s),
    CORE_FIELD(425, rtc.m),
    CORE_FIELD(426, rtc.h),
    CORE_FIELD(427, rtc.dl),
    CORE_FIELD(428, rtc.dh),
    CORE_FIELD(429, rtc.latched_s),
    CORE_FIELD(430, rtc.latched_m),
    CORE_FIELD(431, rtc.latched_h),
    CORE_FIELD(432, rtc.latched_dl),
    CORE_FIELD(433, rtc.latched_dh),
    CORE_FIELD(434, rtc.latch_state),
    CORE_FIELD(440, rtc.last_time),
    CORE_FIELD(448, rtc.active),
    CORE_FIELD(456, cycles),
    CORE_FIELD(464, total_cycles),
    CORE_FIELD(472, frame_cycles),
    CORE_FIELD(476, last_sync_cycles),
    CORE_FIELD(480, cycle_budget),
    CORE_FIELD(484, cycle_budget_start),
    CORE_FIELD(488, frame_done),
    CORE_FIELD(489, lcd_off),
    CORE_FIELD(492, lcd_off_start_cycles),
    CORE_FIELD(496, lcd_off_start_frame_cycles),
    CORE_FIELD(500, lcd_off_cycles),
    CORE_FIELD(504, lcd_transitions),
    CORE_FIELD(508, lcd_spans),
    CORE_FIELD(512, last_lcd_off_span),
    CORE_FIELD(520, total_lcd_off_cycles),
    CORE_FIELD(528, total_lcd_transitions),
    CORE_FIELD(536, total_lcd_spans),
    CORE_FIELD(544, frame_fallbacks),
    CORE_FIELD(552, total_fallbacks),
    CORE_FIELD(560, interpreter_entries),
    CORE_FIELD(568, interpreter_instructions),
    CORE_FIELD(576, interpreter_cycles),
    CORE_FIELD(584, interp_instr),
    CORE_FIELD(592, interp_cycles),
    CORE_FIELD(600, coverage_gap_address),
    CORE_FIELD(1248, completed_frames),
};
#undef CORE_FIELD

struct HotspotField {
    uint8_t file_offset;
    uint8_t size;
};
constexpr HotspotField kHotspotFields[] = {
    {offsetof(GBInterpreterHotspot, used), 1},         {offsetof(GBInterpreterHotspot, bank), 2},
    {offsetof(GBInterpreterHotspot, address), 2},      {offsetof(GBInterpreterHotspot, entries), 8},
    {offsetof(GBInterpreterHotspot, instructions), 8}, {offsetof(GBInterpreterHotspot, cycles), 8},
    {offsetof(GBInterpreterHotspot, last_frame), 8},
};

// The fields are in file order, never overlap, and leave the hotspot table its own bytes.
constexpr bool core_table_is_ordered() {
    size_t end = 0;
    for (const CoreField& field : kCoreFields) {
        if (field.file_offset < end) return false;
        if (field.file_offset >= kHotspotsAt && field.file_offset < kHotspotsAt + 16 * kHotspotSize)
            return false;
        end = field.file_offset + field.size;
    }
    return end == GB_CORE_STATE_SIZE;
}
static_assert(core_table_is_ordered(), "the core state table matches the file layout");
static_assert(sizeof(GBInterpreterHotspot) == kHotspotSize);
static_assert(GB_HOTSPOT_COUNT == 16);

// ---- Header -----------------------------------------------------------------------------------

struct Layout {
    uint32_t rom_size, eram_size, wram, vram, oam, hram, io, ppu, apu;
};

Layout layout_of(const GBContext* ctx) {
    return {uint32_t(ctx->rom_image_size),
            uint32_t(ctx->eram ? ctx->eram_size : 0),
            uint32_t(GB_WRAM_SIZE),
            uint32_t(GB_VRAM_SIZE),
            uint32_t(GB_OAM_SIZE),
            uint32_t(GB_HRAM_SIZE),
            uint32_t(GB_IO_SIZE),
            uint32_t(ctx->ppu ? sizeof(GBPPU) : 0),
            uint32_t(ctx->apu ? gb_audio_state_size() : 0)};
}

void fill_header(const GBContext* ctx, uint8_t header[GB_SAVESTATE_HEADER_SIZE]) {
    std::memset(header, 0, GB_SAVESTATE_HEADER_SIZE);
    std::memcpy(header, kMagic, sizeof(kMagic));
    put_le(header + 4, GB_SAVESTATE_VERSION, 4);
    put_le(header + 8, quarn_savestate_rom_hash(ctx->rom_image, ctx->rom_image_size), 8);
    const Layout l = layout_of(ctx);
    const uint32_t sizes[] = {l.rom_size, l.eram_size, l.wram, l.vram, l.oam,
                              l.hram,     l.io,        l.ppu,  l.apu};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
        put_le(header + 16 + 4 * i, sizes[i], 4);
}

Layout header_layout(const uint8_t* header) {
    Layout l{};
    uint32_t* fields[] = {&l.rom_size, &l.eram_size, &l.wram, &l.vram, &l.oam,
                          &l.hram,     &l.io,        &l.ppu,  &l.apu};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        *fields[i] = uint32_t(get_le(header + 16 + 4 * i, 4));
    return l;
}

// ---- Checks of what a file restores -------------------------------------------------------------

struct Range {
    const char* name;
    uint64_t value;
    uint64_t max;
};

const char* first_out_of_range(const Range* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (ranges[i].value > ranges[i].max) return ranges[i].name;
    return nullptr;
}

#define FLAG(s, field)                                                                             \
    Range {                                                                                        \
#field, uint64_t(s.field), 1                                                               \
    }

const char* cpu_state_invalid(const GBContext& s) {
    const Range ranges[] = {
        FLAG(s, f_z),
        FLAG(s, f_n),
        FLAG(s, f_h),
        FLAG(s, f_c),
        FLAG(s, ime),
        FLAG(s, ime_pending),
        FLAG(s, halted),
        FLAG(s, stopped),
        FLAG(s, stop_mode_active),
        FLAG(s, halt_bug),
        FLAG(s, single_step),
        FLAG(s, cgb_double_speed),
        FLAG(s, cgb_system_cycle_remainder),
        FLAG(s, frame_done),
        FLAG(s, lcd_off),
    };
    return first_out_of_range(ranges, sizeof(ranges) / sizeof(ranges[0]));
}

// A state belongs to the model that wrote it; outside CGB native mode the CGB machinery (speed
// switch, banked VRAM and work RAM, HDMA, the fast serial clock) never leaves its reset values.
const char* model_state_invalid(const GBContext* ctx, const GBContext& s) {
    if (s.config.model != ctx->config.model) return "config.model";
    if (s.config.cgb_compatibility_mode != ctx->config.cgb_compatibility_mode)
        return "config.cgb_compatibility_mode";
    if (gb_is_cgb_native(ctx)) return nullptr;
    if (s.wram_bank != 1) return "wram_bank";
    const Range ranges[] = {
        {"cgb_double_speed", s.cgb_double_speed, 0},
        {"cgb_system_cycle_remainder", s.cgb_system_cycle_remainder, 0},
        {"vram_bank", s.vram_bank, 0},
        {"hdma.source", s.hdma.source, 0},
        {"hdma.dest", s.hdma.dest, 0},
        {"hdma.blocks_remaining", s.hdma.blocks_remaining, 0},
        {"hdma.active", s.hdma.active, 0},
        {"hdma.hblank_mode", s.hdma.hblank_mode, 0},
        {"stall_cycles", s.stall_cycles, 0},
        {"stall_active", s.stall_active, 0},
        {"serial_fast_clock", s.serial_fast_clock, 0},
    };
    return first_out_of_range(ranges, sizeof(ranges) / sizeof(ranges[0]));
}

const char* mapper_state_invalid(const GBContext* ctx, const GBContext& s) {
    if (s.mbc_type != ctx->mbc_type) return "mbc_type";
    if (s.mbc1_multicart != ctx->mbc1_multicart) return "mbc1_multicart";
    if (s.rtc_reg != 0 && (s.rtc_reg < 0x08 || s.rtc_reg > 0x0C)) return "rtc_reg";
    const Range ranges[] = {
        Range{"rom_bank", s.rom_bank, 0x1FF},
        Range{"ram_bank", s.ram_bank, 0x0F},
        Range{"wram_bank", s.wram_bank, 7},
        Range{"vram_bank", s.vram_bank, 1},
        FLAG(s, ram_enabled),
        FLAG(s, mbc_mode),
        FLAG(s, rtc_mode),
        Range{"rtc.latch_state", s.rtc.latch_state, 1},
        Range{"rtc.active", s.rtc.active, 1},
        // The clock takes whole seconds out of this count one by one.
        Range{"rtc.last_time", s.rtc.last_time, 0x3FFFFF},
    };
    return first_out_of_range(ranges, sizeof(ranges) / sizeof(ranges[0]));
}

// Reload countdown 4..1, then the window 0x84..0x81 in which TIMA follows TMA.
bool tima_reload_valid(uint8_t state) {
    return state <= 4 || (state >= 0x80 && state <= 0x84);
}

const char* transfer_state_invalid(const GBContext& s) {
    if (!tima_reload_valid(s.tima_reload)) return "tima_reload";
    // The picture unit catches up by this difference in one go; the runtime never lets it grow
    // past a frame, and a file's arbitrary value could mean billions of dots.
    if (uint32_t(s.cycles - s.last_sync_cycles) > GB_FRAME_CYCLES) return "last_sync_cycles";
    if (s.hdma.dest != 0 && (s.hdma.dest < 0x8000 || s.hdma.dest > 0xA000)) return "hdma.dest";
    const Range ranges[] = {
        FLAG(s, dma.active),
        FLAG(s, dma.start_pending),
        Range{"dma.progress", s.dma.progress, 0xA0},
        Range{"dma.cycles_remaining", s.dma.cycles_remaining, 640},
        Range{"dma.start_delay", s.dma.start_delay, 8},
        Range{"hdma.blocks_remaining", s.hdma.blocks_remaining, 0x80},
        FLAG(s, hdma.active),
        FLAG(s, hdma.hblank_mode),
        FLAG(s, stall_active),
        FLAG(s, serial_active),
        FLAG(s, serial_fast_clock),
        Range{"serial_cycles_remaining", s.serial_cycles_remaining, 4096},
    };
    return first_out_of_range(ranges, sizeof(ranges) / sizeof(ranges[0]));
}

#undef FLAG

void terminate_strings(GBCoreState* state) {
    uint8_t* config = state->bytes + kConfigAt;
    config[offsetof(GBConfig, policy_id) + sizeof(GBConfig::policy_id) - 1] = 0;
    config[offsetof(GBConfig, sha256) + sizeof(GBConfig::sha256) - 1] = 0;
}

// What belongs to the run, not to the state: the save identifier decides where the player's
// saves go, and a fixed clock (a test's or a recording's) must not outlive its run.
constexpr CoreField kRunFields[] = {
    {kSaveIdAt, sizeof(GBContext::save_id), offsetof(GBContext, save_id)},
    {kConfigAt + offsetof(GBConfig, rtc_time_override), sizeof(GBConfig::rtc_time_override),
     offsetof(GBContext, config) + offsetof(GBConfig, rtc_time_override)},
    {kConfigAt + offsetof(GBConfig, rtc_unix_time), sizeof(GBConfig::rtc_unix_time),
     offsetof(GBContext, config) + offsetof(GBConfig, rtc_unix_time)},
};

void keep_run_fields(const GBContext* ctx, GBCoreState* state) {
    const auto* base = reinterpret_cast<const uint8_t*>(ctx);
    for (const CoreField& field : kRunFields)
        std::memcpy(state->bytes + field.file_offset, base + field.context_offset, field.size);
}

// ---- Loading ----------------------------------------------------------------------------------

struct LoadBuffers {
    GBCoreState core;
    uint8_t* eram;
    uint8_t* wram;
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;
    GBPPU* ppu;
    uint8_t apu[GB_SAVESTATE_APU_SIZE];
};

void free_buffers(LoadBuffers* b) {
    std::free(b->eram);
    std::free(b->wram);
    std::free(b->vram);
    std::free(b->oam);
    std::free(b->hram);
    std::free(b->io);
    std::free(b->ppu);
}

bool read_part(FILE* file, void** buffer, size_t size) {
    *buffer = std::malloc(size ? size : 1);
    return *buffer && std::fread(*buffer, 1, size, file) == size;
}

bool read_parts(FILE* file, const Layout& l, LoadBuffers* b) {
    if (std::fread(b->core.bytes, 1, GB_CORE_STATE_SIZE, file) != GB_CORE_STATE_SIZE) return false;
    if (l.eram_size && !read_part(file, reinterpret_cast<void**>(&b->eram), l.eram_size))
        return false;
    if (!read_part(file, reinterpret_cast<void**>(&b->wram), l.wram) ||
        !read_part(file, reinterpret_cast<void**>(&b->vram), l.vram) ||
        !read_part(file, reinterpret_cast<void**>(&b->oam), l.oam) ||
        !read_part(file, reinterpret_cast<void**>(&b->hram), l.hram) ||
        !read_part(file, reinterpret_cast<void**>(&b->io), l.io))
        return false;
    if (l.ppu && !read_part(file, reinterpret_cast<void**>(&b->ppu), l.ppu)) return false;
    return !l.apu || std::fread(b->apu, 1, l.apu, file) == l.apu;
}

// The header checks in order; prints the failing check's line.
bool header_matches(const GBContext* ctx, const uint8_t* header, const char* path) {
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        std::fprintf(stderr, "[QUARN] Savestate has invalid magic: %s\n", path);
        return false;
    }
    const uint32_t version = uint32_t(get_le(header + 4, 4));
    if (version != GB_SAVESTATE_VERSION) {
        std::fprintf(stderr, "[QUARN] Savestate version mismatch for %s (got %u, expected %u)\n",
                     path, version, GB_SAVESTATE_VERSION);
        return false;
    }
    const Layout file = header_layout(header);
    const Layout own = layout_of(ctx);
    const uint64_t hash = get_le(header + 8, 8);
    if (file.rom_size != ctx->rom_image_size ||
        hash != quarn_savestate_rom_hash(ctx->rom_image, ctx->rom_image_size)) {
        std::fprintf(stderr, "[QUARN] Savestate ROM mismatch for %s\n", path);
        return false;
    }
    if (file.eram_size != own.eram_size || file.wram != own.wram || file.vram != own.vram ||
        file.oam != own.oam || file.hram != own.hram || file.io != own.io) {
        std::fprintf(stderr, "[QUARN] Savestate memory layout mismatch for %s\n", path);
        return false;
    }
    if (file.ppu != own.ppu) {
        std::fprintf(stderr, "[QUARN] Savestate PPU layout mismatch for %s\n", path);
        return false;
    }
    if (file.apu != own.apu) {
        std::fprintf(stderr, "[QUARN] Savestate APU layout mismatch for %s\n", path);
        return false;
    }
    return true;
}

bool parts_valid(const GBContext* ctx, LoadBuffers* b) {
    if (quarn_validate_core_state(ctx, &b->core)) return false;
    if (b->ppu && quarn_ppu_state_invalid_field(b->ppu)) return false;
    return !ctx->apu || gb_audio_state_valid(b->apu, GB_SAVESTATE_APU_SIZE);
}

// The audio record goes first: it is the one part whose copy can refuse.
bool commit(GBContext* ctx, const LoadBuffers& b) {
    if (ctx->apu && !gb_audio_load_state(ctx->apu, b.apu, GB_SAVESTATE_APU_SIZE)) return false;
    if (ctx->eram_size) std::memcpy(ctx->eram, b.eram, size_t(ctx->eram_size));
    std::memcpy(ctx->wram, b.wram, GB_WRAM_SIZE);
    std::memcpy(ctx->vram, b.vram, GB_VRAM_SIZE);
    std::memcpy(ctx->oam, b.oam, GB_OAM_SIZE);
    std::memcpy(ctx->hram, b.hram, GB_HRAM_SIZE);
    std::memcpy(ctx->io, b.io, GB_IO_SIZE);
    if (ctx->ppu) {
        ppu_forget_published_frame(ctx->ppu);
        std::memcpy(ctx->ppu, b.ppu, sizeof(GBPPU));
    }
    quarn_restore_core_state(ctx, &b.core);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_span_marked = 0;
    ctx->audio_span_div = ctx->div_counter;
    ctx->audio_span_remainder = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_span_double_speed = ctx->cgb_double_speed ? 1 : 0;
    return true;
}

// Everything after the open: the file is closed by the caller.
bool load_from(GBContext* ctx, FILE* file, const char* path, LoadBuffers* b) {
    uint8_t header[GB_SAVESTATE_HEADER_SIZE];
    if (std::fread(header, 1, sizeof(header), file) != sizeof(header)) {
        std::fprintf(stderr, "[QUARN] Failed to read savestate header: %s\n", path);
        return false;
    }
    if (!header_matches(ctx, header, path)) return false;
    if (!read_parts(file, header_layout(header), b) || !parts_valid(ctx, b)) {
        std::fprintf(stderr, "[QUARN] Failed to load savestate data: %s\n", path);
        return false;
    }
    keep_run_fields(ctx, &b->core);
    if (!commit(ctx, *b)) {
        std::fprintf(stderr, "[QUARN] Failed to restore APU state from savestate: %s\n", path);
        return false;
    }
    return true;
}

// ---- Writing ----------------------------------------------------------------------------------

bool write_parts(GBStagedFile* sf, const GBContext* ctx, const uint8_t* apu) {
    uint8_t header[GB_SAVESTATE_HEADER_SIZE];
    fill_header(ctx, header);
    GBCoreState core;
    quarn_capture_core_state(ctx, &core);
    gb_staged_write(sf, header, sizeof(header));
    gb_staged_write(sf, core.bytes, sizeof(core.bytes));
    if (ctx->eram && ctx->eram_size) gb_staged_write(sf, ctx->eram, size_t(ctx->eram_size));
    gb_staged_write(sf, ctx->wram, GB_WRAM_SIZE);
    gb_staged_write(sf, ctx->vram, GB_VRAM_SIZE);
    gb_staged_write(sf, ctx->oam, GB_OAM_SIZE);
    gb_staged_write(sf, ctx->hram, GB_HRAM_SIZE);
    gb_staged_write(sf, ctx->io, GB_IO_SIZE);
    if (ctx->ppu) {
        ppu_convert_published_frame(ctx->ppu);
        gb_staged_write(sf, ctx->ppu, sizeof(GBPPU));
    }
    if (apu) gb_staged_write(sf, apu, GB_SAVESTATE_APU_SIZE);
    return sf->failed_step == GB_STAGED_OK;
}

bool usable(const GBContext* ctx, const char* path) {
    return ctx && path && path[0] && ctx->rom_image && ctx->rom_image_size && ctx->wram &&
           ctx->vram && ctx->oam && ctx->hram && ctx->io;
}

} // namespace

uint64_t quarn_savestate_rom_hash(const uint8_t* data, uint64_t size) {
    uint64_t hash = kFnvOffsetBasis;
    for (uint64_t i = 0; data && i < size; ++i) {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

void quarn_capture_core_state(const GBContext* ctx, GBCoreState* out) {
    std::memset(out->bytes, 0, sizeof(out->bytes));
    const auto* base = reinterpret_cast<const uint8_t*>(ctx);
    for (const CoreField& field : kCoreFields)
        std::memcpy(out->bytes + field.file_offset, base + field.context_offset, field.size);
    for (int i = 0; i < GB_HOTSPOT_COUNT; ++i) {
        const auto* hotspot = reinterpret_cast<const uint8_t*>(&ctx->hotspots[i]);
        uint8_t* record = out->bytes + kHotspotsAt + i * kHotspotSize;
        for (const HotspotField& field : kHotspotFields)
            std::memcpy(record + field.file_offset, hotspot + field.file_offset, field.size);
    }
}

void quarn_restore_core_state(GBContext* ctx, const GBCoreState* in) {
    auto* base = reinterpret_cast<uint8_t*>(ctx);
    for (const CoreField& field : kCoreFields)
        std::memcpy(base + field.context_offset, in->bytes + field.file_offset, field.size);
    for (int i = 0; i < GB_HOTSPOT_COUNT; ++i) {
        auto* hotspot = reinterpret_cast<uint8_t*>(&ctx->hotspots[i]);
        const uint8_t* record = in->bytes + kHotspotsAt + i * kHotspotSize;
        for (const HotspotField& field : kHotspotFields)
            std::memcpy(hotspot + field.file_offset, record + field.file_offset, field.size);
    }
    ctx->save_id[sizeof(ctx->save_id) - 1] = '\0';
    ctx->config.policy_id[sizeof(ctx->config.policy_id) - 1] = '\0';
    ctx->config.sha256[sizeof(ctx->config.sha256) - 1] = '\0';
    gb_deadline_reset(ctx); // the next tick sets the deadline from the restored units
}

const char* quarn_validate_core_state(const GBContext* ctx, GBCoreState* state) {
    auto* scratch = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    if (!scratch) return "memory";
    quarn_restore_core_state(scratch, state);
    const char* invalid = cpu_state_invalid(*scratch);
    if (!invalid) invalid = model_state_invalid(ctx, *scratch);
    if (!invalid) invalid = mapper_state_invalid(ctx, *scratch);
    if (!invalid) invalid = transfer_state_invalid(*scratch);
    std::free(scratch);
    if (!invalid) terminate_strings(state);
    return invalid;
}

const char* quarn_ppu_state_invalid_field(const GBPPU* p) {
    for (uint8_t index : p->line_sprite_oam_index)
        if (index >= 40) return "line_sprite_oam_index";
    const Range ranges[] = {
        {"mode", p->mode, 3},
        {"stat_mode", p->stat_mode, 3},
        {"stat_irq_mode", p->stat_irq_mode, 3},
        {"ly", p->ly, 153},
        {"line", p->line, 153},
        {"pixel_x", p->pixel_x, GB_SCREEN_WIDTH},
        {"line_sprite_count", p->line_sprite_count, 10},
        {"lcd_startup_phase", p->lcd_startup_phase, 3},
        {"mode_cycles", p->mode_cycles, 456},
        {"draw_length", p->draw_length, 456},
        {"hblank_length", p->hblank_length, 456},
    };
    return first_out_of_range(ranges, sizeof(ranges) / sizeof(ranges[0]));
}

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    if (!usable(ctx, path)) {
        errno = EINVAL;
        return false;
    }
    quarn_audio_sync(ctx);
    GBStagedFile sf;
    if (!gb_staged_open(&sf, path)) {
        std::fprintf(stderr, "[QUARN] Failed to open savestate for writing: %s: %s\n", path,
                     gb_staged_cause(&sf));
        errno = sf.error;
        return false;
    }
    uint8_t apu[GB_SAVESTATE_APU_SIZE];
    if (ctx->apu && (gb_audio_state_size() != sizeof(apu) ||
                     !gb_audio_save_state(ctx->apu, apu, sizeof(apu)))) {
        std::fprintf(stderr, "[QUARN] Failed to serialize APU state for savestate: %s\n", path);
        gb_staged_abort(&sf);
        std::fprintf(stderr, "[QUARN] Failed to write savestate: %s\n", path);
        errno = EINVAL;
        return false;
    }
    if (!write_parts(&sf, ctx, ctx->apu ? apu : nullptr) || !gb_staged_commit(&sf)) {
        gb_staged_abort(&sf);
        std::fprintf(stderr, "[QUARN] Failed to write savestate: %s: %s\n", path,
                     gb_staged_cause(&sf));
        errno = sf.error;
        return false;
    }
    std::printf("[QUARN] Saved state to %s\n", path);
    return true;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!usable(ctx, path)) return false;
    GBInputFile in;
    if (!gb_open_input(&in, path, GB_SAVESTATE_MAX_FILE_SIZE)) {
        std::fprintf(stderr, "[QUARN] Failed to open savestate for reading: %s: %s\n", path,
                     gb_input_problem(&in));
        return false;
    }
    FILE* file = in.file;
    LoadBuffers* buffers = static_cast<LoadBuffers*>(std::calloc(1, sizeof(LoadBuffers)));
    bool ok = false;
    if (buffers)
        ok = load_from(ctx, file, path, buffers);
    else
        std::fprintf(stderr, "[QUARN] Failed to load savestate data: %s\n", path);
    std::fclose(file);
    if (buffers) free_buffers(buffers);
    std::free(buffers);
    if (ok) std::printf("[QUARN] Loaded state from %s\n", path);
    return ok;
}
