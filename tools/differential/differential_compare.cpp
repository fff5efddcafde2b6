// Field-by-field and byte-region comparison of two machines.
#include <cstddef>
#include <cstring>

#include "audio/audio.h"
#include "differential.h"
#include "differential_internal.h"
#include "gb.h"
#include "ppu/ppu.h"

namespace {

// Decides whether two machines are in the same state and words the first difference it meets.
// Scalars are listed in tables of name, offset and width, so one loop can read a member from
// either record and name it in the message; buffers go through a byte compare that names the
// offset. Context fields, PPU, audio and memories are separate checks with one contract: true
// leaves the message untouched, false means it holds one finished line with the generated value
// before the interpreted one. The checks keep no state between calls.
struct Field {
    const char* name;
    size_t offset;
    // Must equal the real size of the member. A smaller width would miss differences in the
    // remaining bytes, a larger one would pull in the neighbouring member and report it under the
    // wrong name. Values other than 1, 2 and 4 are read as 8 bytes.
    uint8_t width; // bytes
};

// In the order of the reports: the first difference in this order is the one reported.
constexpr Field kContextFields[] = {
    {"a", offsetof(GBContext, a), 1},
    {"b", offsetof(GBContext, b), 1},
    {"c", offsetof(GBContext, c), 1},
    {"d", offsetof(GBContext, d), 1},
    {"e", offsetof(GBContext, e), 1},
    {"h", offsetof(GBContext, h), 1},
    {"l", offsetof(GBContext, l), 1},
    {"sp", offsetof(GBContext, sp), 2},
    {"pc", offsetof(GBContext, pc), 2},
    {"f_z", offsetof(GBContext, f_z), 1},
    {"f_n", offsetof(GBContext, f_n), 1},
    {"f_h", offsetof(GBContext, f_h), 1},
    {"f_c", offsetof(GBContext, f_c), 1},
    {"ime", offsetof(GBContext, ime), 1},
    {"ime_pending", offsetof(GBContext, ime_pending), 1},
    {"halted", offsetof(GBContext, halted), 1},
    {"stopped", offsetof(GBContext, stopped), 1},
    {"stop_mode_active", offsetof(GBContext, stop_mode_active), 1},
    {"halt_bug", offsetof(GBContext, halt_bug), 1},
    {"cgb_double_speed", offsetof(GBContext, cgb_double_speed), 1},
    {"cgb_system_cycle_remainder", offsetof(GBContext, cgb_system_cycle_remainder), 1},
    {"rom_bank", offsetof(GBContext, rom_bank), 2},
    {"ram_bank", offsetof(GBContext, ram_bank), 1},
    {"wram_bank", offsetof(GBContext, wram_bank), 1},
    {"vram_bank", offsetof(GBContext, vram_bank), 1},
    {"config.model", offsetof(GBContext, config.model), 4},
    {"config.cgb_compatibility_mode", offsetof(GBContext, config.cgb_compatibility_mode), 1},
    {"mbc_type", offsetof(GBContext, mbc_type), 1},
    {"ram_enabled", offsetof(GBContext, ram_enabled), 1},
    {"mbc_mode", offsetof(GBContext, mbc_mode), 1},
    {"rom_bank_upper", offsetof(GBContext, rom_bank_upper), 1},
    {"rtc_mode", offsetof(GBContext, rtc_mode), 1},
    {"rtc_reg", offsetof(GBContext, rtc_reg), 1},
    {"cycles", offsetof(GBContext, cycles), 4},
    {"frame_cycles", offsetof(GBContext, frame_cycles), 4},
    {"last_sync_cycles", offsetof(GBContext, last_sync_cycles), 4},
    {"frame_done", offsetof(GBContext, frame_done), 1},
    {"div_counter", offsetof(GBContext, div_counter), 2},
    {"last_joypad", offsetof(GBContext, last_joypad), 1},
    {"dma.active", offsetof(GBContext, dma.active), 1},
    {"dma.source_high", offsetof(GBContext, dma.source_high), 1},
    {"dma.active_source_high", offsetof(GBContext, dma.active_source_high), 1},
    {"dma.progress", offsetof(GBContext, dma.progress), 1},
    {"dma.cycles_remaining", offsetof(GBContext, dma.cycles_remaining), 2},
    {"hdma.source", offsetof(GBContext, hdma.source), 2},
    {"hdma.dest", offsetof(GBContext, hdma.dest), 2},
    {"hdma.blocks_remaining", offsetof(GBContext, hdma.blocks_remaining), 1},
    {"hdma.active", offsetof(GBContext, hdma.active), 1},
    {"hdma.hblank_mode", offsetof(GBContext, hdma.hblank_mode), 1},
    {"rtc.s", offsetof(GBContext, rtc.s), 1},
    {"rtc.m", offsetof(GBContext, rtc.m), 1},
    {"rtc.h", offsetof(GBContext, rtc.h), 1},
    {"rtc.dl", offsetof(GBContext, rtc.dl), 1},
    {"rtc.dh", offsetof(GBContext, rtc.dh), 1},
    {"rtc.latched_s", offsetof(GBContext, rtc.latched_s), 1},
    {"rtc.latched_m", offsetof(GBContext, rtc.latched_m), 1},
    {"rtc.latched_h", offsetof(GBContext, rtc.latched_h), 1},
    {"rtc.latched_dl", offsetof(GBContext, rtc.latched_dl), 1},
    {"rtc.latched_dh", offsetof(GBContext, rtc.latched_dh), 1},
    {"rtc.latch_state", offsetof(GBContext, rtc.latch_state), 1},
    {"rtc.last_time", offsetof(GBContext, rtc.last_time), 8},
    {"rtc.active", offsetof(GBContext, rtc.active), 1},
};

// Offsets here are relative to GBPPU, so these entries must not be used on a GBContext. Widths
// stay at 4 or below because the PPU message prints through unsigned and would cut an 8-byte
// value.
constexpr Field kPpuFields[] = {
    {"lcdc", offsetof(GBPPU, lcdc), 1},
    {"stat", offsetof(GBPPU, stat), 1},
    {"scy", offsetof(GBPPU, scy), 1},
    {"scx", offsetof(GBPPU, scx), 1},
    {"ly", offsetof(GBPPU, ly), 1},
    {"lyc", offsetof(GBPPU, lyc), 1},
    {"dma", offsetof(GBPPU, dma), 1},
    {"bgp", offsetof(GBPPU, bgp), 1},
    {"obp0", offsetof(GBPPU, obp0), 1},
    {"obp1", offsetof(GBPPU, obp1), 1},
    {"wy", offsetof(GBPPU, wy), 1},
    {"wx", offsetof(GBPPU, wx), 1},
    {"bgpi", offsetof(GBPPU, bgpi), 1},
    {"obpi", offsetof(GBPPU, obpi), 1},
    {"opri", offsetof(GBPPU, opri), 1},
    {"stat_irq_state", offsetof(GBPPU, stat_irq_state), 1},
    {"mode", offsetof(GBPPU, mode), 4},
    {"mode_cycles", offsetof(GBPPU, mode_cycles), 4},
    {"window_line", offsetof(GBPPU, window_line), 1},
    {"window_triggered", offsetof(GBPPU, window_triggered), 1},
    {"frame_ready", offsetof(GBPPU, frame_ready), 1},
};

// Widens a member of any listed width to 64 bits, so the callers can compare all of them with one
// test. The wider members are copied out with memcpy because a byte pointer may not simply be read
// as another integer type. For example, the "sp" entry has width 2, so a stack pointer of 0xFFFE
// comes back as 65534, which is also how the message shows it.
uint64_t field_value(const void* record, const Field& field) {
    const auto* bytes = static_cast<const uint8_t*>(record) + field.offset;
    switch (field.width) {
    case 1: return *bytes;
    case 2: {
        uint16_t v;
        std::memcpy(&v, bytes, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    // Reached in the tables by rtc.last_time alone, the one entry of width 8.
    default: {
        uint64_t v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    }
}

// One buffer as seen on both sides. The pointers are borrowed, and the single size applies to
// both, so each buffer must hold at least that many bytes when both are present.
struct Region {
    const char* name;
    const void* generated;
    const void* interpreted;
    size_t size;
};

// Stops at the first region that differs, so the array order decides which buffer is named when
// several differ at once. An empty list is a match.
bool compare_regions(const Region* regions, size_t count, char* message) {
    for (size_t i = 0; i < count; ++i) {
        const Region& r = regions[i];
        if (!gb_diff_compare_region(r.name, r.generated, r.interpreted, r.size, message))
            return false;
    }
    return true;
}

// Needs both pointers to be non-null, which gb_diff_compare_ppu has settled before it calls. The
// sizes are taken with sizeof on the members, so these must remain arrays: for a pointer member
// sizeof would give the size of the pointer and nearly all of the buffer would go unchecked.
bool compare_ppu_memory(const GBPPU* g, const GBPPU* i, char* message) {
    const Region regions[] = {
        {"PPU framebuffer", g->framebuffer, i->framebuffer, sizeof g->framebuffer},
        {"PPU color framebuffer", g->color_framebuffer, i->color_framebuffer,
         sizeof g->color_framebuffer},
        {"PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram, sizeof g->bg_palette_ram},
        {"PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram, sizeof g->obj_palette_ram},
        {"PPU RGB framebuffer", g->rgb_framebuffer, i->rgb_framebuffer, sizeof g->rgb_framebuffer},
    };
    return compare_regions(regions, sizeof regions / sizeof regions[0], message);
}

} // namespace

// Covers the listed scalars only. The buffers and units that the context points to have their own
// checks, since comparing the pointers themselves would differ for any two separately allocated
// machines.
bool gb_diff_compare_context(const GBContext* generated, const GBContext* interpreted,
                             char* message) {
    for (const Field& field : kContextFields) {
        const uint64_t g = field_value(generated, field);
        const uint64_t i = field_value(interpreted, field);
        if (g == i) continue;
        // The 8-byte value needs its own format: passed through unsigned, 4294967297 would be
        // printed as 1, and two different values could look equal in the message.
        if (field.width == 8)
            std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s mismatch: %llu != %llu", field.name,
                          static_cast<unsigned long long>(g), static_cast<unsigned long long>(i));
        else
            std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s mismatch: %u != %u", field.name,
                          unsigned(g), unsigned(i));
        return false;
    }
    return true;
}

bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted,
                         bool compare_memory, char* message) {
    const GBPPU* g = generated->ppu;
    const GBPPU* i = interpreted->ppu;
    ppu_convert_published_frame(g);
    ppu_convert_published_frame(i);
    // Two machines without a PPU agree, while a PPU on one side only is a difference. Past these
    // two tests both pointers are non-null, which the field loop and the buffer compare rely on.
    if (!g && !i) return true;
    if (!g || !i) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "PPU presence mismatch");
        return false;
    }
    for (const Field& field : kPpuFields) {
        const uint64_t gv = field_value(g, field);
        const uint64_t iv = field_value(i, field);
        if (gv == iv) continue;
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "PPU field %s mismatch: %u != %u", field.name,
                      unsigned(gv), unsigned(iv));
        return false;
    }
    // The buffers are looked at only after every listed field agrees and only on request. With
    // compare_memory false, a true result says nothing about the framebuffers or palette RAM.
    return !compare_memory || compare_ppu_memory(g, i, message);
}

// Reports the lowest differing offset. For 00 12 34 against 00 12 35 in WRAM the message is "WRAM
// mismatch at offset 0x2: 34 != 35". With both buffers present, a size of 0 counts as a match.
bool gb_diff_compare_region(const char* name, const void* generated_bytes,
                            const void* interpreted_bytes, size_t size, char* message) {
    // The null tests come before memcmp, which must not be handed a null pointer. Two absent
    // buffers match whatever the size says.
    if (!generated_bytes && !interpreted_bytes) return true;
    if (!generated_bytes || !interpreted_bytes) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s presence mismatch", name);
        return false;
    }
    // Most steps change nothing here: one memcmp decides, the scan only finds the offset.
    if (std::memcmp(generated_bytes, interpreted_bytes, size) == 0) return true;
    const auto* g = static_cast<const uint8_t*>(generated_bytes);
    const auto* i = static_cast<const uint8_t*>(interpreted_bytes);
    size_t offset = 0;
    // This loop needs no bound: memcmp has just shown that some byte below size differs, so it
    // stops there at the latest. Without that earlier test it would run past the end of equal
    // buffers.
    while (g[offset] == i[offset])
        ++offset;
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s mismatch at offset 0x%zX: %02X != %02X", name,
                  offset, unsigned(g[offset]), unsigned(i[offset]));
    return false;
}

// Compares only the pair of samples each unit gives at this moment. A difference inside the units
// goes unnoticed here until it changes one of those samples.
bool gb_diff_compare_audio(const GBContext* generated, const GBContext* interpreted,
                           char* message) {
    if (!generated->apu && !interpreted->apu) return true;
    if (!generated->apu || !interpreted->apu) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "APU presence mismatch");
        return false;
    }
    int16_t gl, gr, il, ir;
    gb_audio_get_samples(generated->apu, &gl, &gr);
    gb_audio_get_samples(interpreted->apu, &il, &ir);
    if (gl == il && gr == ir) return true;
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "audio sample mismatch: (%d,%d) != (%d,%d)",
                  int(gl), int(gr), int(il), int(ir));
    return false;
}

bool gb_diff_compare_memories(const GBContext* generated, const GBContext* interpreted,
                              char* message) {
    // The sizes must agree before the regions are built, because the ERAM entry uses the generated
    // size for both sides. With 32768 against 8192 bytes, the compare could otherwise read 24576
    // bytes past the end of the shorter buffer.
    if (generated->eram_size != interpreted->eram_size) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "eram_size mismatch: %zu != %zu",
                      size_t(generated->eram_size), size_t(interpreted->eram_size));
        return false;
    }
    const Region regions[] = {
        {"WRAM", generated->wram, interpreted->wram, GB_WRAM_SIZE},
        {"VRAM", generated->vram, interpreted->vram, GB_VRAM_SIZE},
        {"OAM", generated->oam, interpreted->oam, GB_OAM_SIZE},
        {"HRAM", generated->hram, interpreted->hram, GB_HRAM_SIZE},
        {"IO", generated->io, interpreted->io, GB_IO_SIZE},
        {"ERAM", generated->eram, interpreted->eram, size_t(generated->eram_size)},
    };
    // Drops the last entry when there is no external RAM, leaving 5 regions of 6, so the ERAM
    // pointers are then not examined at all. ERAM must therefore stay last in the array; an entry
    // added after it would be dropped in its place.
    const size_t count = sizeof regions / sizeof regions[0] - (generated->eram_size ? 0 : 1);
    return compare_regions(regions, count, message);
}
