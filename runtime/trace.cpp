// Trace writers, LCD on/off accounting and the performance-counter report. External tools parse
// these lines, so the formats are fixed to the character.

#include "trace.h"

#include <cstdio>

#include "clock.h"
#include "context.h"
#include "io_regs.h"
#include "mapper.h"
#include "ppu/ppu.h"
#include "switches.h"

namespace {

using ull = unsigned long long;

// The picture-trace gate shared by every writer; yields the frame number F on success.
bool picture_trace_on(const GBContext* ctx, uint64_t* frame) {
    // An open file is not enough: the configured name must be set as well. On failure *frame is
    // left unwritten, which is why callers return at once without touching their uninitialised
    // local.
    if (!ctx || !ctx->ppu_trace_file || !quarn_ppu_trace_filename) return false;
    // Frames are numbered from 1: while completed_frames is still 0, the frame in progress is
    // logged as 1.
    const uint64_t f = ctx->completed_frames + 1;
    const uint64_t start = quarn_ppu_trace_start_frame, end = quarn_ppu_trace_end_frame;
    // Both ends are inclusive, and 0 for both means no window. With start 10 and end 12, frames
    // 10, 11 and 12 pass while 9 and 13 do not; a start above the end lets nothing through.
    if ((start != 0 || end != 0) && (f < start || f > end)) return false;
    *frame = f;
    return true;
}

// Passing null to %s is undefined, so a missing text becomes a dash, which also keeps the field
// from vanishing for parsers. An empty string goes through unchanged.
const char* or_dash(const char* text) {
    return text ? text : "-";
}

// Resolved with the mapping in force at the time of the call, so log before a bank switch if the
// old bank is wanted.
unsigned bank_of(GBContext* ctx, uint16_t pc) {
    return gb_resolve_rom_bank(ctx, pc);
}

unsigned io_ly(const GBContext* ctx) {
    return ctx->io[IO_LY];
}

// STAT keeps the mode in its low two bits; the mask drops the interrupt enables and the LY=LYC
// flag above them.
unsigned io_mode(const GBContext* ctx) {
    return ctx->io[IO_STAT] & 3u;
}

// Shared body of the VRAM and OAM writers, which differ only in the tag. The line and mode come
// from the I/O registers here, since those callers pass neither.
void log_bus_write(GBContext* ctx, const char* tag, uint16_t address, uint8_t value, bool accepted,
                   const char* reason) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X "
                 "accepted=%u reason=%s\n",
                 tag, ull(frame), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), address, value, accepted ? 1u : 0u, or_dash(reason));
}

// The mode is matched whole, not masked, so a caller that passes a full STAT byte gets UNKNOWN for
// anything above 3.
const char* lcd_mode_name(uint8_t mode) {
    switch (mode) {
    case 0: return "HBLANK";
    case 1: return "VBLANK";
    case 2: return "OAM";
    case 3: return "DRAW";
    default: return "UNKNOWN";
    }
}

} // namespace

// Gated by its own flag and file, independent of the picture trace and its frame window. The bank
// is decimal and the address four lowercase hex digits: bank 17 at 0x4A0F gives "17:4a0f".
void quarn_log_trace(GBContext* ctx, uint16_t bank, uint16_t address) {
    if (!ctx || ctx->entry_trace_enabled != 1 || !ctx->entry_trace_file) return;
    std::fprintf(ctx->entry_trace_file, "%d:%04x\n", int(bank), unsigned(address));
}

void quarn_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat,
                            uint8_t scx, uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp,
                            uint8_t obp0, uint8_t obp1, uint8_t window_line,
                            uint8_t window_triggered) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    const GBPPU* ppu = ctx->ppu;
    // Without a picture unit the visible and interrupt modes fall back to the mode passed in, and
    // the lengths and sprite count print as 0, so the line always has the same fields.
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u "
                 "mode3_dots=%u hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u "
                 "wx=%u wy=%u bgp=%02X obp0=%02X obp1=%02X window_line=%u window_triggered=%u\n",
                 ull(frame), ctx->frame_cycles, ly, mode, ppu ? ppu->stat_mode : mode,
                 ppu ? ppu->stat_irq_mode : mode, ppu ? ppu->draw_length : 0u,
                 ppu ? ppu->hblank_length : 0u, ppu ? ppu->line_sprite_count : 0u, lcdc, stat, scx,
                 scy, wx, wy, bgp, obp0, obp1, window_line, window_triggered);
}

void quarn_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value,
                                  uint8_t new_value, uint8_t ly, uint8_t mode) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 ull(frame), ctx->frame_cycles, ly, mode, address, old_value, new_value);
}

// The gate is asked once for the whole snapshot, so the header and its entries carry the same
// frame number and are never split by the window.
void quarn_log_oam_snapshot(GBContext* ctx, const char* reason) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    FILE* out = ctx->ppu_trace_file;
    std::fprintf(out, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                 ull(frame), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), or_dash(reason));
    for (int i = 0; i < 40; ++i) {
        // Four bytes per sprite: entry 39 starts at byte 156 and ends the 160-byte table. Y and X
        // are printed as stored, without taking off the hardware's 16 and 8 offsets.
        const uint8_t* entry = ctx->oam + i * 4;
        std::fprintf(out, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n",
                     ull(frame), i, entry[0], entry[1], entry[2], entry[3]);
    }
}

void quarn_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode,
                              uint8_t stat, uint8_t state, uint8_t enable, uint8_t active,
                              uint8_t prev, uint8_t line) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    // IF and IE are read from the registers at the time of the call, whereas stat, ly and mode are
    // the caller's values and may differ from what the registers hold.
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X "
                 "ie=%02X reason=%s state=%X enable=%X active=%X prev=%u line=%u\n",
                 ull(frame), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), ly, mode, stat,
                 ctx->io[IO_IF], ctx->io[GB_IO_IE], or_dash(reason), state, enable, active, prev,
                 line);
}

void quarn_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode,
                                uint8_t stat, uint8_t active, uint8_t if_before, uint8_t if_after) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s "
                 "active=%X if_before=%02X if_after=%02X\n",
                 ull(frame), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), ly, mode, stat,
                 or_dash(reason), active, if_before, if_after);
}

void quarn_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector,
                                 uint8_t if_value, uint8_t ie_value, uint8_t mask, uint16_t old_pc,
                                 uint16_t sp) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    // Both pc and bank come from old_pc, so the line names the interrupted code even if ctx->pc
    // already points at the vector.
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X "
                 "if_before=%02X ie=%02X\n",
                 ull(frame), ctx->frame_cycles, old_pc, bank_of(ctx, old_pc), sp, vector,
                 or_dash(name), mask, if_value, ie_value);
}

// Refused writes are logged too, with accepted=0 and the caller's reason.
void quarn_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted,
                          const char* reason) {
    log_bus_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void quarn_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted,
                         const char* reason) {
    log_bus_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

void quarn_log_dma_start(GBContext* ctx, uint8_t value) {
    uint64_t frame;
    if (!picture_trace_on(ctx, &frame)) return;
    // The value is the high byte of the source address, so the format appends two zeros: 0xC3
    // prints as src=C300.
    std::fprintf(ctx->ppu_trace_file,
                 "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 ull(frame), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), value);
}

void quarn_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc,
                               uint8_t ly, uint8_t mode) {
    if (!ctx) return;
    ctx->lcd_transitions += 1;
    ctx->total_lcd_transitions += 1;
    // The switch silences only the text; the counters and the off-span bookkeeping below run
    // either way.
    const bool log = quarn_log_lcd_transitions == 1;
    const char* name = lcd_mode_name(mode);
    if (!on) {
        ctx->lcd_off = 1;
        // These two stamps are what the next switch-on subtracts from, so they must be taken at
        // the moment of switching off.
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (log)
            std::fprintf(stderr,
                         "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X "
                         "transition=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, name, old_lcdc, new_lcdc,
                         ull(ctx->total_lcd_transitions));
        return;
    }
    uint32_t span = 0, span_frame = 0;
    // Switching on without a recorded switch-off still counts as a transition, but closes no span:
    // the spans print as 0 and last_lcd_off_span keeps its earlier value.
    if (ctx->lcd_off) {
        // Unsigned subtraction survives one wrap of a 32-bit cycle counter: off at 0xFFFFFFF0 and
        // on at 0x10 gives 0x20.
        span = ctx->cycles - ctx->lcd_off_start_cycles;
        span_frame = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ctx->lcd_spans += 1;
        ctx->total_lcd_spans += 1;
    }
    // Logged after the span count went up, so the first completed span has index 1.
    if (log)
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X "
                     "span_cycles=%u span_frame_cycles=%u frame_lcd_off_cycles=%u "
                     "span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, ly, name, old_lcdc, new_lcdc, span, span_frame,
                     ctx->lcd_off_cycles, ull(ctx->total_lcd_spans));
}

void quarn_report_performance_counters(GBContext* ctx) {
    if (!ctx) return;
    quarn_audio_sync(ctx);
    // The labels are tied to the array purely by position, c[0] for tick_commits through c[16] for
    // audio_samples. Reordering the counters would mislabel the report without any compile error.
    // The available=0 field is fixed text and takes no argument.
    const uint64_t* c = ctx->perf_counters.counters;
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu "
                 "generated_safepoints=%llu direct_transitions=%llu indirect_dispatches=%llu "
                 "generic_reads=%llu specialized_reads=%llu generic_writes=%llu "
                 "specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
                 "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu "
                 "ppu_stable_spans=%llu ppu_stable_span_dots=%llu audio_samples=%llu\n",
                 ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]),
                 ull(c[7]), ull(c[8]), ull(c[9]), ull(c[10]), ull(c[11]), ull(c[12]), ull(c[13]),
                 ull(c[14]), ull(c[15]), ull(c[16]));
}
