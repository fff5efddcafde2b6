/*
 * Reduces a machine to a list of named byte ranges, then compares two such lists or hashes one.
 * Each snapshot brings the audio and picture data up to date, captures the core record and zeroes
 * its statistics bytes, so those counters have no effect. Comparison works on raw bytes, and the
 * name tables only put a field name on a difference already found. Sections keep pointing into the
 * live context, so it must not run until they have been used.
 */
#include "exact_state.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "audio/audio.h"
#include "clock.h"
#include "context.h"
#include "ppu/ppu.h"
#include "savestate.h"

namespace {

struct Member {
    const char* name;
    size_t offset;
    size_t size;
};

// Describes a field by its spelling, offset and size, so one routine can compare fields of
// different types as bytes.
#define MEMBER(type, field)                                                                        \
    Member {                                                                                       \
#field, offsetof(type, field), sizeof(type::field)                                         \
    }

// Fields are filled and compared as raw bytes through their offsets, which relies on this
// property.
static_assert(std::is_trivially_copyable_v<GBContext>);

// Counts of how the code ran (fallbacks, interpreter sessions, hotspots): they differ by design.
constexpr Member kStatistics[] = {
    MEMBER(GBContext, fallback_taken),
    MEMBER(GBContext, fallback_bank),
    MEMBER(GBContext, fallback_address),
    MEMBER(GBContext, frame_fallbacks),
    MEMBER(GBContext, total_fallbacks),
    MEMBER(GBContext, first_fallback_bank),
    MEMBER(GBContext, first_fallback_address),
    MEMBER(GBContext, last_fallback_bank),
    MEMBER(GBContext, last_fallback_address),
    MEMBER(GBContext, interpreter_entries),
    MEMBER(GBContext, interpreter_instructions),
    MEMBER(GBContext, interpreter_cycles),
    MEMBER(GBContext, interp_instr),
    MEMBER(GBContext, interp_cycles),
    MEMBER(GBContext, coverage_gap),
    MEMBER(GBContext, coverage_gap_opcode),
    MEMBER(GBContext, coverage_gap_bank),
    MEMBER(GBContext, coverage_gap_address),
    MEMBER(GBContext, hotspots),
};

// The core record's fields by name, to say which one differs.
constexpr Member kCoreNames[] = {
    MEMBER(GBContext, a),
    MEMBER(GBContext, f),
    MEMBER(GBContext, b),
    MEMBER(GBContext, c),
    MEMBER(GBContext, d),
    MEMBER(GBContext, e),
    MEMBER(GBContext, h),
    MEMBER(GBContext, l),
    MEMBER(GBContext, sp),
    MEMBER(GBContext, pc),
    MEMBER(GBContext, f_z),
    MEMBER(GBContext, f_n),
    MEMBER(GBContext, f_h),
    MEMBER(GBContext, f_c),
    MEMBER(GBContext, ime),
    MEMBER(GBContext, ime_pending),
    MEMBER(GBContext, halted),
    MEMBER(GBContext, stopped),
    MEMBER(GBContext, stop_mode_active),
    MEMBER(GBContext, halt_bug),
    MEMBER(GBContext, single_step),
    MEMBER(GBContext, cgb_double_speed),
    MEMBER(GBContext, cgb_system_cycle_remainder),
    MEMBER(GBContext, config),
    MEMBER(GBContext, save_id),
    MEMBER(GBContext, rom_bank),
    MEMBER(GBContext, ram_bank),
    MEMBER(GBContext, wram_bank),
    MEMBER(GBContext, vram_bank),
    MEMBER(GBContext, mbc_type),
    MEMBER(GBContext, ram_enabled),
    MEMBER(GBContext, mbc_mode),
    MEMBER(GBContext, rom_bank_low),
    MEMBER(GBContext, rom_bank_upper),
    MEMBER(GBContext, mbc1_multicart),
    MEMBER(GBContext, rtc_mode),
    MEMBER(GBContext, rtc_reg),
    MEMBER(GBContext, last_joypad),
    MEMBER(GBContext, div_counter),
    MEMBER(GBContext, tima_reload),
    MEMBER(GBContext, dma),
    MEMBER(GBContext, hdma),
    MEMBER(GBContext, stall_cycles),
    MEMBER(GBContext, stall_active),
    MEMBER(GBContext, serial_active),
    MEMBER(GBContext, serial_fast_clock),
    MEMBER(GBContext, serial_cycles_remaining),
    MEMBER(GBContext, rtc),
    MEMBER(GBContext, cycles),
    MEMBER(GBContext, total_cycles),
    MEMBER(GBContext, frame_cycles),
    MEMBER(GBContext, last_sync_cycles),
    MEMBER(GBContext, cycle_budget),
    MEMBER(GBContext, cycle_budget_start),
    MEMBER(GBContext, frame_done),
    MEMBER(GBContext, lcd_off),
    MEMBER(GBContext, lcd_off_start_cycles),
    MEMBER(GBContext, lcd_off_start_frame_cycles),
    MEMBER(GBContext, lcd_off_cycles),
    MEMBER(GBContext, lcd_transitions),
    MEMBER(GBContext, lcd_spans),
    MEMBER(GBContext, last_lcd_off_span),
    MEMBER(GBContext, total_lcd_off_cycles),
    MEMBER(GBContext, total_lcd_transitions),
    MEMBER(GBContext, total_lcd_spans),
    MEMBER(GBContext, completed_frames),
};

// The order decides which field is reported when several differ. A field absent from this table is
// still compared, as the whole GBPPU is checked as bytes; its difference then shows as an offset.
constexpr Member kPpuNames[] = {
    MEMBER(GBPPU, lcdc),
    MEMBER(GBPPU, stat),
    MEMBER(GBPPU, scy),
    MEMBER(GBPPU, scx),
    MEMBER(GBPPU, ly),
    MEMBER(GBPPU, line),
    MEMBER(GBPPU, lyc),
    MEMBER(GBPPU, dma),
    MEMBER(GBPPU, bgp),
    MEMBER(GBPPU, obp0),
    MEMBER(GBPPU, obp1),
    MEMBER(GBPPU, wy),
    MEMBER(GBPPU, wx),
    MEMBER(GBPPU, bgpi),
    MEMBER(GBPPU, obpi),
    MEMBER(GBPPU, opri),
    MEMBER(GBPPU, line_start_registers),
    MEMBER(GBPPU, stat_irq_state),
    MEMBER(GBPPU, mode),
    MEMBER(GBPPU, stat_mode),
    MEMBER(GBPPU, stat_irq_mode),
    MEMBER(GBPPU, dmg_vblank_oam_pending),
    MEMBER(GBPPU, lcd_startup_phase),
    MEMBER(GBPPU, mode_cycles),
    MEMBER(GBPPU, draw_length),
    MEMBER(GBPPU, hblank_length),
    MEMBER(GBPPU, pixel_x),
    MEMBER(GBPPU, fetch_stall),
    MEMBER(GBPPU, object_stall),
    MEMBER(GBPPU, line_sprite_count),
    MEMBER(GBPPU, line_sprite_oam_index),
    MEMBER(GBPPU, line_sprite_x),
    MEMBER(GBPPU, line_sprite_y),
    MEMBER(GBPPU, sprite_height),
    MEMBER(GBPPU, sprite_fetched_mask),
    MEMBER(GBPPU, tile_charged_mask),
    MEMBER(GBPPU, window_line),
    MEMBER(GBPPU, window_triggered),
    MEMBER(GBPPU, wy_hit),
    MEMBER(GBPPU, window_active),
    MEMBER(GBPPU, window_used),
    MEMBER(GBPPU, window_x),
    MEMBER(GBPPU, framebuffer),
    MEMBER(GBPPU, color_framebuffer),
    MEMBER(GBPPU, rgb_framebuffer),
    MEMBER(GBPPU, bg_palette_ram),
    MEMBER(GBPPU, obj_palette_ram),
    MEMBER(GBPPU, frame_ready),
};

#undef MEMBER

// The core record's bytes that hold statistics, found by letting the savestate's own capture
// place each statistics field.
std::vector<bool> statistics_mask() {
    // This buffer acts as a context that is zero except for statistics fields set to 0xFF, and a
    // record byte that comes out non-zero is taken as statistics. That relies on the capture
    // writing zero for the other fields: a constant non-zero byte would be masked too.
    std::vector<uint8_t> scratch(sizeof(GBContext), 0);
    for (const Member& m : kStatistics)
        std::memset(scratch.data() + m.offset, 0xFF, m.size);
    GBCoreState record;
    quarn_capture_core_state(reinterpret_cast<const GBContext*>(scratch.data()), &record);
    std::vector<bool> mask(GB_CORE_STATE_SIZE);
    for (size_t i = 0; i < GB_CORE_STATE_SIZE; ++i)
        mask[i] = record.bytes[i] != 0;
    return mask;
}

// A view that doesn't own its bytes. Size 0 marks a unit the machine lacks or whose state wasn't
// saved.
struct Section {
    std::string name;
    const uint8_t* bytes;
    size_t size;
};

// Sections point into this object's own core and apu buffers as well as into the context, so a
// copy would still refer to the first object's buffers.
struct Snapshot {
    GBCoreState core;
    uint8_t apu[GB_SAVESTATE_APU_SIZE] = {};
    std::vector<Section> sections;
};

void take(GBContext* ctx, Snapshot* s) {
    static const std::vector<bool> mask = statistics_mask();
    // Comes before the core capture and the audio save so that neither reads audio state lagging
    // behind the machine.
    quarn_audio_sync(ctx);
    quarn_capture_core_state(ctx, &s->core);
    for (size_t i = 0; i < GB_CORE_STATE_SIZE; ++i)
        if (mask[i]) s->core.bytes[i] = 0;
    const bool audio = ctx->apu && gb_audio_save_state(ctx->apu, s->apu, sizeof s->apu);
    // The ppu section is the raw struct, framebuffers included, so the conversion must be done
    // before those bytes are compared or hashed.
    ppu_convert_published_frame(ctx->ppu);
    // Each snapshot lists the same nine sections in this order, which allows comparison by index
    // and fixes the digest's byte order. An absent unit keeps its place with size 0, so a machine
    // with cartridge RAM against one without shows up as a size difference.
    s->sections = {
        {"core", s->core.bytes, GB_CORE_STATE_SIZE},
        {"eram", ctx->eram, ctx->eram ? size_t(ctx->eram_size) : 0},
        {"wram", ctx->wram, GB_WRAM_SIZE},
        {"vram", ctx->vram, GB_VRAM_SIZE},
        {"oam", ctx->oam, GB_OAM_SIZE},
        {"hram", ctx->hram, GB_HRAM_SIZE},
        {"io", ctx->io, GB_IO_SIZE},
        {"ppu", reinterpret_cast<const uint8_t*>(ctx->ppu), ctx->ppu ? sizeof(GBPPU) : 0},
        {"apu", s->apu, audio ? sizeof s->apu : 0},
    };
}

std::string hex_value(const uint8_t* bytes, size_t size) {
    if (size > 8) return "";
    // Bytes beyond size stay zero, so on a little-endian host the two bytes 34 12 print as 0x1234.
    uint64_t v = 0;
    std::memcpy(&v, bytes, size);
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, v);
    return text;
}

// "name: x != y" for a scalar member, "name[0x12]: x != y" for a byte inside a larger one.
std::string member_difference(const char* owner, const Member& m, const uint8_t* x,
                              const uint8_t* y) {
    const uint8_t* a = x + m.offset;
    const uint8_t* b = y + m.offset;
    if (std::memcmp(a, b, m.size) == 0) return "";
    const std::string name = std::string(owner) + m.name;
    if (m.size <= 8) return name + ": " + hex_value(a, m.size) + " != " + hex_value(b, m.size);
    size_t i = 0;
    // The memcmp above found a difference, so this stops inside the field. The index counts bytes,
    // not elements: 0x12 in an array of 16-bit values is element 9.
    while (a[i] == b[i])
        ++i;
    char text[64];
    std::snprintf(text, sizeof text, "[0x%zx]: 0x%02x != 0x%02x", i, a[i], b[i]);
    return name + text;
}

// Returns the first difference in table order, or an empty text when the listed fields agree. Both
// pointers must be to the struct the table's offsets were taken from.
template <size_t N>
std::string named_difference(const char* owner, const Member (&members)[N], const void* x,
                             const void* y) {
    for (const Member& m : members) {
        std::string text = member_difference(owner, m, static_cast<const uint8_t*>(x),
                                             static_cast<const uint8_t*>(y));
        if (!text.empty()) return text;
    }
    return "";
}

std::string section_difference(const Section& x, const Section& y, GBContext* tx, GBContext* ty) {
    if (x.size != y.size)
        return x.name + " size: " + std::to_string(x.size) + " != " + std::to_string(y.size);
    // Sizes are equal by now, so one length serves both sides, and testing for 0 first keeps an
    // absent unit's null pointer out of memcmp.
    if (x.size == 0 || std::memcmp(x.bytes, y.bytes, x.size) == 0) return "";
    std::string named;
    // The offsets in kCoreNames are into GBContext, not into the captured record, so names are
    // sought in the live contexts. For the ppu, equal non-zero sizes mean that both pointers are
    // non-null.
    if (x.name == "core") named = named_difference("", kCoreNames, tx, ty);
    if (x.name == "ppu") named = named_difference("ppu.", kPpuNames, tx->ppu, ty->ppu);
    if (!named.empty()) return named;
    size_t i = 0;
    // Reached when no listed field differs. The bytes are known to differ, so the scan ends within
    // the section.
    while (x.bytes[i] == y.bytes[i])
        ++i;
    char text[96];
    std::snprintf(text, sizeof text, "%s[0x%zx]: 0x%02x != 0x%02x", x.name.c_str(), i, x.bytes[i],
                  y.bytes[i]);
    return text;
}

} // namespace

std::string exact_state_difference(GBContext* translated, GBContext* reference) {
    Snapshot x, y;
    take(translated, &x);
    take(reference, &y);
    for (size_t i = 0; i < x.sections.size(); ++i) {
        std::string text = section_difference(x.sections[i], y.sections[i], translated, reference);
        if (!text.empty()) return text;
    }
    return "";
}

uint64_t exact_state_digest(GBContext* ctx) {
    Snapshot s;
    take(ctx, &s);
    uint64_t hash = 0xCBF29CE484222325ull;
    // Section names and sizes aren't mixed in, so an empty section leaves the hash unchanged. The
    // ppu bytes go in as they lie in memory, which ties the value to the layout of GBPPU.
    for (const Section& section : s.sections)
        for (size_t i = 0; i < section.size; ++i)
            hash = (hash ^ section.bytes[i]) * 0x100000001B3ull;
    return hash;
}
