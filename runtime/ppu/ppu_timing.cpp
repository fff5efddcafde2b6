// The LCD mode machine: dot-exact events, jumped to directly so that a catch-up of any size
// equals the same dots delivered one at a time.

#include <bit>
#include <cstddef>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "context.h"
#include "dma.h"
#include "io_regs.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"
#include "switches.h"
#include "trace.h"

namespace {

constexpr uint32_t kStartupDrawDot = 79;
constexpr uint16_t kLineEndDot = 376;
constexpr uint16_t kStartupLineEndDot = 373;
constexpr uint8_t kVBlankLine = 144;
constexpr uint8_t kLastLine = 153;
constexpr uint8_t kMaxLineSprites = 10;

bool tracing(const GBContext* ctx) {
    return ctx->ppu_trace_file != nullptr;
}

uint8_t coincidence(const GBPPU* ppu) {
    return ppu->ly == ppu->lyc ? 0x04 : 0x00;
}

void refresh_stat(GBPPU* ppu, GBContext* ctx) {
    ppu->stat = uint8_t((ppu->stat & 0xF8) | (ppu->stat_mode & 3) | coincidence(ppu));
    ctx->io[IO_STAT] = ppu->stat;
    ctx->io[IO_LY] = ppu->ly;
}

// The STAT interrupt line: a rise requests the interrupt. Inline on the mode machine's paths.
[[gnu::always_inline]] inline void stat_line(GBPPU* ppu, GBContext* ctx, const char* reason) {
    // Bits: 0 HBlank, 1 VBlank, 2 OAM (modes 0-2), 3 LY=LYC; mode 3 is no source.
    uint8_t conditions = ppu->stat_irq_mode < 3 ? uint8_t(1u << ppu->stat_irq_mode) : 0;
    if (ppu->dmg_vblank_oam_pending) conditions |= 0x04;
    if (ppu->stat & 0x04) conditions |= 0x08;
    const uint8_t enables = (ppu->stat >> 3) & 0x0F;
    const uint8_t active = conditions & enables;
    const uint8_t level = active ? 1 : 0;
    const bool trace = tracing(ctx);
    if (trace)
        quarn_log_stat_irq_check(ctx, reason, ppu->ly, uint8_t(ppu->mode), ppu->stat, conditions,
                                 enables, active, ppu->stat_irq_state, level);
    if (level && !ppu->stat_irq_state) {
        const uint8_t before = ctx->io[IO_IF];
        ctx->io[IO_IF] = before | 0x02;
        if (trace)
            quarn_log_stat_irq_request(ctx, reason, ppu->ly, uint8_t(ppu->mode), ppu->stat, active,
                                       before, ctx->io[IO_IF]);
    }
    ppu->stat_irq_state = level;
}

// Moves mode_cycles on towards `target` with the dots there are; true once it stands there.
bool advance_to(GBPPU* ppu, uint32_t& dots, uint32_t target) {
    if (ppu->mode_cycles >= target) return true;
    const uint32_t need = target - ppu->mode_cycles;
    if (dots < need) {
        ppu->mode_cycles += dots;
        dots = 0;
        return false;
    }
    dots -= need;
    ppu->mode_cycles = target;
    return true;
}

uint8_t scanned_sprites(const GBPPU* ppu) {
    return ppu->line_sprite_count < kMaxLineSprites ? ppu->line_sprite_count : kMaxLineSprites;
}

// --- OAM scan ---------------------------------------------------------------------------------

// The interrupt condition leads STAT: dot 3 raises it (unless HBlank already did), dot 4 shows
// the mode; the scan ends at dot 80.
uint32_t oam_scan_event_dot(const GBPPU* ppu) {
    if (ppu->stat_mode == 0 && ppu->mode_cycles < 4) return ppu->stat_irq_mode == 2 ? 4 : 3;
    return kOamScanDots;
}

void end_oam_scan(GBPPU* ppu, GBContext* ctx) {
    ppu->mode = 3;
    ppu->stat_irq_mode = 3;
    ppu_begin_dot_transfer(ppu, ctx);
    // STAT still shows mode 2. The LY=LYC flag, visible since dot 4, reaches the interrupt line
    // only here: a simplification we keep on purpose.
    refresh_stat(ppu, ctx);
    stat_line(ppu, ctx, "oam->draw");
}

// The scan's events still ahead and its end at once: dot 4's STAT refresh is overtaken by the
// end's, and nothing reads STAT between them.
void finish_oam_scan(GBPPU* ppu, GBContext* ctx) {
    if (ppu->stat_mode == 0 && ppu->mode_cycles < 4) {
        if (ppu->stat_irq_mode != 2) {
            ppu->stat_irq_mode = 2;
            stat_line(ppu, ctx, "oam-irq-early");
        }
        ppu->stat_mode = 2;
    }
    end_oam_scan(ppu, ctx);
}

void step_oam_scan(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (ppu_lines_at_once && ppu->mode_cycles <= kOamScanDots &&
        dots >= kOamScanDots - ppu->mode_cycles) {
        dots -= kOamScanDots - ppu->mode_cycles;
        return finish_oam_scan(ppu, ctx);
    }
    const uint32_t target = oam_scan_event_dot(ppu);
    if (!advance_to(ppu, dots, target)) return;
    if (target == kOamScanDots) {
        end_oam_scan(ppu, ctx);
    } else if (ppu->stat_irq_mode == 2) {
        ppu->stat_mode = 2;
        refresh_stat(ppu, ctx);
    } else {
        ppu->stat_irq_mode = 2;
        stat_line(ppu, ctx, "oam-irq-early");
    }
}

uint32_t sprite_height(const GBPPU* ppu) {
    return (ppu->lcdc & 0x04) ? 16 : 8;
}

// The OAM entries' Y bytes side by side, for the lines of one catch-up (OAM holds still in it).
struct OamYs {
    uint8_t y[48]; // entries 40-47 at Y 0, which no visible line meets
};

void gather_oam_ys(const uint8_t* oam, OamYs* out) {
    std::memset(out->y, 0, sizeof(out->y));
    for (uint32_t i = 0; i < 40; ++i)
        out->y[i] = oam[4 * i];
}

// Bit i set for each OAM entry whose rows include line ly. The line's offset into a sprite is out
// of range (or wrapped past zero) when it misses; with ly + 16 below 256 a byte holds it exactly.
uint64_t sprites_on_line(const OamYs& ys, uint32_t ly, uint32_t height) {
#ifdef __SSE2__
    if (ly + 16 < 256) {
        const __m128i line = _mm_set1_epi8(char(ly + 16));
        const __m128i last = _mm_set1_epi8(char(height - 1));
        uint64_t mask = 0;
        for (uint32_t chunk = 0; chunk < 3; ++chunk) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys.y + 16 * chunk));
            const __m128i offset = _mm_sub_epi8(line, y);
            const __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(offset, last), offset);
            mask |= uint64_t(uint32_t(_mm_movemask_epi8(hit))) << (16 * chunk);
        }
        return mask & ((uint64_t(1) << 40) - 1);
    }
#endif
    uint64_t mask = 0;
    for (uint32_t i = 0; i < 40; ++i)
        mask |= uint64_t(ly + 16 - ys.y[i] < height) << i;
    return mask;
}

// The line's sprites from the entries in `hits`, the first ten in OAM order.
void take_line_sprites(GBPPU* ppu, const uint8_t* oam, uint64_t hits) {
    // The count in a local: the record's stores could alias the OAM bytes and reload it.
    uint8_t count = 0;
    for (; hits && count < kMaxLineSprites; hits &= hits - 1) {
        const uint32_t i = uint32_t(std::countr_zero(hits));
        ppu->line_sprite_oam_index[count] = uint8_t(i);
        ppu->line_sprite_x[count] = oam[4 * i + 1];
        ppu->line_sprite_y[count] = oam[4 * i];
        ++count;
    }
    ppu->line_sprite_count = count;
}

// The OAM scan's result: the line's sprite height and its first ten sprites (`ys`: OAM's Y bytes,
// read only when there is OAM).
void scan_line_sprites(GBPPU* ppu, const uint8_t* oam, const OamYs* ys) {
    ppu->line_sprite_count = 0;
    const uint32_t height = sprite_height(ppu);
    ppu->sprite_height = uint8_t(height);
    if (oam) take_line_sprites(ppu, oam, sprites_on_line(*ys, ppu->ly, height));
}

void scan_oam(GBPPU* ppu, const GBContext* ctx) {
    OamYs ys;
    if (ctx->oam) gather_oam_ys(ctx->oam, &ys);
    scan_line_sprites(ppu, ctx->oam, &ys);
}

static_assert(offsetof(GBPPU, lcdc) == 0 && offsetof(GBPPU, scy) == 2 &&
                  offsetof(GBPPU, scx) == 3 && offsetof(GBPPU, bgp) == 8 &&
                  offsetof(GBPPU, wx) == 12,
              "the line's registers are read as two words");

// The registers a line starts with (LCDC, SCY, SCX, BGP, OBP0, OBP1, WY, WX), from two loads;
// the transfer's position at its first dot.
void start_transfer_position(GBPPU* ppu) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(ppu);
    uint32_t head; // LCDC, STAT, SCY, SCX
    uint64_t tail; // BGP, OBP0, OBP1, WY, WX and three more
    std::memcpy(&head, bytes + offsetof(GBPPU, lcdc), sizeof(head));
    std::memcpy(&tail, bytes + offsetof(GBPPU, bgp), sizeof(tail));
    const uint64_t registers = (head & 0xFF) | ((head >> 8) & 0xFFFF00) | (tail << 24);
    std::memcpy(ppu->line_start_registers, &registers, sizeof(registers));
    ppu->mode_cycles = 0;
    ppu->draw_length = 0;
    ppu->pixel_x = 0;
    ppu->fetch_stall = uint8_t(12 + (ppu->scx & 7));
    ppu->object_stall = 0;
    ppu->sprite_fetched_mask = 0;
    ppu->tile_charged_mask = 0;
    ppu->window_active = ppu->window_used = 0;
    ppu->window_x = 0;
    if (ppu->ly == ppu->wy) ppu->wy_hit = 1;
}

// --- Pixel transfer ---------------------------------------------------------------------------

// The transfer's position and the fields its dots change. The timing helpers take it apart from
// the record (which has the same fields), so that the end of a transfer can be found on a copy.
struct TransferPosition {
    uint8_t fetch_stall;
    uint8_t object_stall;
    uint16_t pixel_x;
    uint16_t sprite_fetched_mask;
    uint64_t tile_charged_mask;
    uint8_t window_triggered;
    uint8_t window_active;
    uint8_t window_used;
    uint8_t window_x;
};

TransferPosition position_of(const GBPPU* ppu) {
    return {ppu->fetch_stall,         ppu->object_stall,      ppu->pixel_x,
            ppu->sprite_fetched_mask, ppu->tile_charged_mask, ppu->window_triggered,
            ppu->window_active,       ppu->window_used,       ppu->window_x};
}

void store_position(GBPPU* ppu, const TransferPosition& pos) {
    ppu->fetch_stall = pos.fetch_stall;
    ppu->object_stall = pos.object_stall;
    ppu->pixel_x = pos.pixel_x;
    ppu->sprite_fetched_mask = pos.sprite_fetched_mask;
    ppu->tile_charged_mask = pos.tile_charged_mask;
    ppu->window_triggered = pos.window_triggered;
    ppu->window_active = pos.window_active;
    ppu->window_used = pos.window_used;
    ppu->window_x = pos.window_x;
}

template <class P> bool window_may_start(const P* pos, const GBPPU* ppu, const GBContext* ctx) {
    return !pos->window_active && ppu->wy_hit && (ppu->lcdc & 0x20) &&
           ((ppu->lcdc & 0x01) || gb_is_cgb_native(ctx)) && ppu->wx <= 166;
}

uint32_t window_start_column(const GBPPU* ppu) {
    return (ppu->wx < 7 ? 7u : ppu->wx) - 7u;
}

template <class P> bool try_start_window(P* pos, const GBPPU* ppu, const GBContext* ctx) {
    if (!window_may_start(pos, ppu, ctx) || window_start_column(ppu) != pos->pixel_x) return false;
    pos->window_active = pos->window_used = pos->window_triggered = 1;
    pos->window_x = ppu->wx < 7 ? uint8_t(7 - ppu->wx) : 0;
    // This dot plus the stall: 6 dots, 5 when a fine-scrolled line starts its window at WX 0.
    pos->object_stall = (ppu->wx == 0 && (ppu->scx & 7)) ? 4 : 5;
    return true;
}

// The alignment penalty is charged once per tile column (background and window counted apart).
template <class P> uint32_t tile_alignment_penalty(P* pos, const GBPPU* ppu, uint8_t sprite_x) {
    const uint32_t c =
        pos->window_active ? pos->window_x : uint32_t(sprite_x - 8 + ppu->scx) & 0xFF;
    const uint32_t column = c / 8 + (pos->window_active ? 32 : 0);
    const uint64_t bit = uint64_t(1) << column;
    if (pos->tile_charged_mask & bit) return 0;
    pos->tile_charged_mask |= bit;
    return (c & 7) <= 4 ? 5 - (c & 7) : 0;
}

uint32_t sprite_column(uint8_t x) {
    return x < 8 ? 0u : x - 8u;
}

// Dots that the sprites starting at this column cost; marks them fetched.
template <class P> uint32_t sprite_penalty(P* pos, const GBPPU* ppu, const GBContext* ctx) {
    const bool charged = gb_is_cgb_native(ctx) || (ppu->lcdc & 0x02);
    const uint8_t count = scanned_sprites(ppu);
    uint32_t total = 0;
    for (uint8_t n = 0; n < count; ++n) {
        const uint16_t bit = uint16_t(1u << n);
        const uint8_t x = ppu->line_sprite_x[n];
        if ((pos->sprite_fetched_mask & bit) || x > 167) continue;
        if (sprite_column(x) != pos->pixel_x) continue;
        pos->sprite_fetched_mask |= bit;
        if (!charged) continue;
        total += 6 + tile_alignment_penalty(pos, ppu, x);
    }
    return total;
}

// Columns from pixel_x on (at most `limit`) that a dot only draws: no window start and no sprite
// fetch among them. 0 when pixel_x itself holds one.
template <class P>
uint32_t plain_columns(const P* pos, const GBPPU* ppu, const GBContext* ctx, uint32_t limit) {
    const uint32_t x = pos->pixel_x;
    if (window_may_start(pos, ppu, ctx)) {
        const uint32_t s = window_start_column(ppu);
        if (s >= x && s - x < limit) limit = s - x;
    }
    const uint8_t count = scanned_sprites(ppu);
    for (uint8_t n = 0; n < count; ++n) {
        const uint8_t sx = ppu->line_sprite_x[n];
        if ((pos->sprite_fetched_mask & (1u << n)) || sx > 167) continue;
        const uint32_t c = sprite_column(sx);
        if (c >= x && c - x < limit) limit = c - x;
    }
    return limit;
}

constexpr uint32_t kNoWindowStart = UINT32_MAX;

// The rest of a transfer if nothing is written meanwhile: its dots, the position it ends in and
// the column where the window starts on the way (kNoWindowStart when it does not).
struct TransferRest {
    uint32_t dots;
    TransferPosition end;
    uint32_t window_column;
};

// The line's sprites the transfer has still to fetch, as column << 4 | slot, in the order it meets
// them: by column, then slot. Returns their number.
template <class P>
uint32_t sprite_stops(const P* pos, const GBPPU* ppu, uint16_t (&stops)[kMaxLineSprites]) {
    const uint8_t count = scanned_sprites(ppu);
    uint32_t found = 0;
    for (uint8_t n = 0; n < count; ++n) {
        const uint8_t sx = ppu->line_sprite_x[n];
        if ((pos->sprite_fetched_mask & (1u << n)) || sx > 167) continue;
        const uint32_t c = sprite_column(sx);
        if (c < pos->pixel_x) continue;
        const uint16_t key = uint16_t(c << 4 | n);
        uint32_t at = found++;
        for (; at > 0 && stops[at - 1] > key; --at)
            stops[at] = stops[at - 1];
        stops[at] = key;
    }
    return found;
}

// Plain columns up to `column`: one dot each.
void draw_plain_to(TransferPosition& pos, uint32_t& dots, uint32_t column) {
    const uint32_t n = column - pos.pixel_x;
    dots += n;
    pos.pixel_x = uint16_t(column);
    if (pos.window_active) pos.window_x = uint8_t(pos.window_x + n);
}

// Plain columns up to each stop (the window start, the sprites of one column), a stop at a time,
// to the line's end.
[[gnu::noinline]] void walk_stops(TransferRest& rest, const GBPPU* ppu, const GBContext* ctx) {
    TransferPosition& pos = rest.end;
    uint16_t stops[kMaxLineSprites];
    const uint32_t sprites = sprite_stops(&pos, ppu, stops);
    uint32_t window = kNoWindowStart;
    if (window_may_start(&pos, ppu, ctx) && window_start_column(ppu) >= pos.pixel_x)
        window = window_start_column(ppu);
    const bool charged = gb_is_cgb_native(ctx) || (ppu->lcdc & 0x02);
    for (uint32_t i = 0;;) {
        const uint32_t column = i < sprites ? uint32_t(stops[i] >> 4) : GB_SCREEN_WIDTH;
        if (window <= column) { // before the sprites of its column
            draw_plain_to(pos, rest.dots, window);
            try_start_window(&pos, ppu, ctx);
            rest.dots += 1 + pos.object_stall;
            pos.object_stall = 0;
            rest.window_column = window;
            window = kNoWindowStart;
            continue;
        }
        if (i == sprites) break;
        draw_plain_to(pos, rest.dots, column);
        uint32_t penalty = 0;
        for (; i < sprites && uint32_t(stops[i] >> 4) == column; ++i) {
            const uint32_t n = stops[i] & 15;
            pos.sprite_fetched_mask = uint16_t(pos.sprite_fetched_mask | (1u << n));
            if (charged) penalty += 6 + tile_alignment_penalty(&pos, ppu, ppu->line_sprite_x[n]);
        }
        // The stop's dot draws its pixel unless a fetch stalls it.
        if (penalty)
            rest.dots += penalty;
        else
            draw_plain_to(pos, rest.dots, column + 1);
    }
    draw_plain_to(pos, rest.dots, GB_SCREEN_WIDTH);
}

// The steps of transfer_dot on a copy: the stalls, then the columns.
TransferRest transfer_rest(const GBPPU* ppu, const GBContext* ctx) {
    TransferRest rest{0, position_of(ppu), kNoWindowStart};
    TransferPosition& pos = rest.end;
    rest.dots = pos.fetch_stall + pos.object_stall;
    pos.fetch_stall = pos.object_stall = 0;
    if (pos.pixel_x >= GB_SCREEN_WIDTH) // a damaged record: one dot draws past the edge
        draw_plain_to(pos, rest.dots, pos.pixel_x + 1u);
    else if (ppu->line_sprite_count == 0 && !window_may_start(&pos, ppu, ctx))
        draw_plain_to(pos, rest.dots, GB_SCREEN_WIDTH); // most lines: nothing stops the pixels
    else
        walk_stops(rest, ppu, ctx);
    return rest;
}

// The transfer's end but the HBlank copy.
void end_transfer_on_screen(GBPPU* ppu, GBContext* ctx) {
    const uint32_t t = ppu->mode_cycles;
    ppu->draw_length = uint16_t(t);
    const uint16_t line_end = ppu->lcd_startup_phase == 2 ? kStartupLineEndDot : kLineEndDot;
    ppu->hblank_length = t >= line_end ? 0 : uint16_t(line_end - t);
    if (ppu->lcd_startup_phase == 2) ppu->lcd_startup_phase = 3;
    if (ppu->window_used) ppu->window_line += 1;
    if (tracing(ctx)) {
        if (ppu->ly == 0) quarn_log_oam_snapshot(ctx, "scanline-0");
        quarn_log_ppu_scanline(ctx, ppu->ly, uint8_t(ppu->mode), ppu->lcdc, ppu->stat, ppu->scx,
                               ppu->scy, ppu->wx, ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1,
                               ppu->window_line, ppu->window_triggered);
    }
    ppu->mode = 0;
    if (ppu->line_sprite_count > 0) ppu->stat_mode = 0; // otherwise STAT shows 3 one dot longer
    ppu->stat_irq_mode = 0;
    ppu->mode_cycles = 0;
    refresh_stat(ppu, ctx);
    stat_line(ppu, ctx, "draw->hblank");
}

void end_transfer(GBPPU* ppu, GBContext* ctx) {
    end_transfer_on_screen(ppu, ctx);
    quarn_hdma_hblank(ctx);
}

void transfer_dot(GBPPU* ppu, GBContext* ctx) {
    ppu->mode_cycles += 1;
    if (ppu->stat_mode != 3 && ppu->mode_cycles >= 3) {
        ppu->stat_mode = 3;
        refresh_stat(ppu, ctx);
    }
    if (ppu->fetch_stall > 0) {
        ppu->fetch_stall -= 1;
        return;
    }
    if (ppu->object_stall > 0) {
        ppu->object_stall -= 1;
        return;
    }
    if (try_start_window(ppu, ppu, ctx)) return;
    const uint32_t penalty = sprite_penalty(ppu, ppu, ctx);
    if (penalty) {
        ppu->object_stall = uint8_t(penalty - 1);
        return;
    }
    const bool in_window = ppu->window_active;
    ppu_output_pixel(ppu, ctx);
    ppu->pixel_x += 1;
    if (in_window) ppu->window_x += 1;
    if (ppu->pixel_x >= GB_SCREEN_WIDTH) end_transfer(ppu, ctx);
}

// Stall dots do nothing but count down, besides STAT showing mode 3 from the transfer's third
// dot: a run of them stops there.
bool skip_stall(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    uint8_t* stall = ppu->fetch_stall ? &ppu->fetch_stall : &ppu->object_stall;
    if (*stall == 0) return false;
    uint32_t n = dots < *stall ? dots : *stall;
    const bool shown = ppu->stat_mode == 3;
    if (!shown) {
        const uint32_t to_shown = ppu->mode_cycles < 2 ? 3 - ppu->mode_cycles : 1;
        if (n > to_shown) n = to_shown;
    }
    *stall = uint8_t(*stall - n);
    ppu->mode_cycles += n;
    dots -= n;
    if (!shown && ppu->mode_cycles >= 3) {
        ppu->stat_mode = 3;
        refresh_stat(ppu, ctx);
    }
    return true;
}

// Dots that only draw, each its own column, drawn in one pass. 0 when no run of 2 or more is
// possible.
uint32_t pixel_run(const GBPPU* ppu, const GBContext* ctx, uint32_t dots) {
    if (dots < 2 || ppu->fetch_stall || ppu->object_stall || ppu->stat_mode != 3 || tracing(ctx) ||
        ppu->pixel_x >= GB_SCREEN_WIDTH - 1)
        return 0;
    const uint32_t room = GB_SCREEN_WIDTH - ppu->pixel_x;
    const uint32_t run = plain_columns(ppu, ppu, ctx, dots < room ? dots : room);
    return run >= 2 ? run : 0;
}

// Up to the end of the transfer or of the dots, one run, stall or dot at a time.
void step_transfer_dots(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (const uint32_t run = pixel_run(ppu, ctx, dots)) {
        ppu_render_run(ppu, ctx, run);
        ppu->pixel_x = uint16_t(ppu->pixel_x + run);
        if (ppu->window_active) ppu->window_x = uint8_t(ppu->window_x + run);
        ppu->mode_cycles += run;
        dots -= run;
        if (ppu->pixel_x >= GB_SCREEN_WIDTH) end_transfer(ppu, ctx);
        return;
    }
    if (skip_stall(ppu, ctx, dots)) return;
    transfer_dot(ppu, ctx);
    dots -= 1;
}

// The rest of the line's pixels in one pass: nothing can be written to the unit before the
// transfer ends, so its timing only moves the counters, and the pixels are drawn as two runs
// at most, before and after the window starts.
// The pixels and counters of finish_transfer; STAT's mode is left to the caller's refresh.
void draw_transfer_rest(GBPPU* ppu, GBContext* ctx, const TransferRest& rest) {
    if (ppu->mode_cycles + rest.dots >= 3) ppu->stat_mode = 3;
    if (rest.window_column != kNoWindowStart) {
        if (rest.window_column > ppu->pixel_x)
            ppu_render_run(ppu, ctx, rest.window_column - ppu->pixel_x);
        ppu->pixel_x = uint16_t(rest.window_column);
        ppu->window_active = 1;
        ppu->window_x = ppu->wx < 7 ? uint8_t(7 - ppu->wx) : 0;
    }
    if (ppu->pixel_x < GB_SCREEN_WIDTH) ppu_render_run(ppu, ctx, GB_SCREEN_WIDTH - ppu->pixel_x);
    store_position(ppu, rest.end);
    ppu->mode_cycles += rest.dots;
}

void finish_transfer(GBPPU* ppu, GBContext* ctx, const TransferRest& rest) {
    if (ppu->stat_mode != 3 && ppu->mode_cycles + rest.dots >= 3) {
        ppu->stat_mode = 3;
        refresh_stat(ppu, ctx);
    }
    draw_transfer_rest(ppu, ctx, rest);
    end_transfer(ppu, ctx);
}

// Fewer dots than this cannot end the transfer: each stall dot and each pixel takes one.
uint32_t least_transfer_dots(const GBPPU* ppu) {
    const uint32_t pixels = ppu->pixel_x < GB_SCREEN_WIDTH ? GB_SCREEN_WIDTH - ppu->pixel_x : 1;
    return ppu->fetch_stall + ppu->object_stall + pixels;
}

void step_transfer(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    // A traced transfer keeps to the exact path.
    if (tracing(ctx)) return step_transfer_dots(ppu, ctx, dots);
    if (dots >= least_transfer_dots(ppu)) {
        const TransferRest rest = transfer_rest(ppu, ctx);
        if (rest.dots <= dots) {
            dots -= rest.dots;
            finish_transfer(ppu, ctx, rest);
            return;
        }
    }
    // The transfer outlasts the dots: they only count, stall and draw.
    while (dots > 0 && ppu->mode == 3)
        step_transfer_dots(ppu, ctx, dots);
}

// --- HBlank -----------------------------------------------------------------------------------

void enter_vblank(GBPPU* ppu, GBContext* ctx) {
    ppu->mode = 1;
    ppu->stat_mode = ppu->stat_irq_mode = 1;
    if (!gb_is_cgb(ctx)) ppu->dmg_vblank_oam_pending = 1;
    // An unconsumed frame stays published; the next one is dropped.
    if (!ppu->frame_ready) {
        if (quarn_rgb_framebuffer_enabled == 1) ppu_publish_frame(ppu);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[IO_IF] |= 0x01;
    refresh_stat(ppu, ctx);
    stat_line(ppu, ctx, "hblank->next");
    if (ppu->dmg_vblank_oam_pending) {
        ppu->dmg_vblank_oam_pending = 0;
        stat_line(ppu, ctx, "vblank-oam-dmg-end");
    }
}

void end_line(GBPPU* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    ppu->line += 1;
    ppu->ly = ppu->line;
    if (ppu->lcd_startup_phase == 3) {
        ppu->mode = 2;
        ppu->stat_mode = ppu->stat_irq_mode = 0;
        ppu->lcd_startup_phase = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        stat_line(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line >= kVBlankLine) {
        enter_vblank(ppu, ctx);
    } else {
        ppu->mode = 2;
        ppu->stat_mode = 0;
        if (ppu->stat_irq_mode != 2) ppu->stat_irq_mode = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        stat_line(ppu, ctx, "hblank->next");
    }
}

void start_startup_transfer(GBPPU* ppu, GBContext* ctx) {
    ppu->mode = 3;
    ppu->stat_mode = ppu->stat_irq_mode = 3;
    ppu->lcd_startup_phase = 2;
    ppu->mode_cycles = 0;
    ppu_begin_dot_transfer(ppu, ctx);
    refresh_stat(ppu, ctx);
    stat_line(ppu, ctx, "lcd-startup-draw");
}

// The next line's OAM interrupt is raised one dot before the line starts (LY moves with it);
// on a CGB the VBlank line's is raised four dots early instead. stat_irq_mode 2 marks it done.
bool early_oam_pending(const GBPPU* ppu) {
    return ppu->lcd_startup_phase == 0 && ppu->line != kVBlankLine - 1 && ppu->hblank_length > 0 &&
           ppu->stat_irq_mode != 2;
}

bool early_vblank_oam_pending(const GBPPU* ppu, const GBContext* ctx) {
    return ppu->line == kVBlankLine - 1 && gb_is_cgb(ctx) && ppu->hblank_length >= 4 &&
           ppu->stat_irq_mode != 2;
}

enum class HBlankEvent { StartupDraw, EarlyOam, EarlyVBlankOam, LineEnd };

// HBlank's next event once its first dot has passed; none of the tests depends on mode_cycles.
[[gnu::always_inline]] inline HBlankEvent next_hblank_event(const GBPPU* ppu,
                                                            const GBContext* ctx) {
    if (ppu->lcd_startup_phase == 1) return HBlankEvent::StartupDraw;
    if (early_oam_pending(ppu)) return HBlankEvent::EarlyOam;
    if (early_vblank_oam_pending(ppu, ctx)) return HBlankEvent::EarlyVBlankOam;
    return HBlankEvent::LineEnd;
}

uint32_t hblank_event_dot(const GBPPU* ppu, HBlankEvent event) {
    switch (event) {
    case HBlankEvent::StartupDraw: return kStartupDrawDot;
    case HBlankEvent::EarlyOam: return ppu->hblank_length - 1u;
    case HBlankEvent::EarlyVBlankOam: return ppu->hblank_length - 4u;
    default: return ppu->hblank_length;
    }
}

// A line without sprites shows mode 3 for one dot of HBlank.
bool hblank_first_dot_pending(const GBPPU* ppu) {
    return ppu->stat_mode == 3 && ppu->mode_cycles == 0;
}

void step_hblank(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (hblank_first_dot_pending(ppu)) {
        dots -= 1;
        ppu->mode_cycles = 1;
        ppu->stat_mode = 0;
        refresh_stat(ppu, ctx);
        return;
    }
    const HBlankEvent event = next_hblank_event(ppu, ctx);
    if (!advance_to(ppu, dots, hblank_event_dot(ppu, event))) return;
    switch (event) {
    case HBlankEvent::StartupDraw: start_startup_transfer(ppu, ctx); break;
    case HBlankEvent::EarlyOam:
        ppu->ly = uint8_t(ppu->line + 1);
        update_stat_deferring_lyc_rise(ppu, ctx);
        ppu->stat_irq_mode = 2;
        stat_line(ppu, ctx, "oam-irq-early");
        break;
    case HBlankEvent::EarlyVBlankOam:
        ppu->stat_irq_mode = 2;
        stat_line(ppu, ctx, "vblank-oam-cgb-early");
        break;
    case HBlankEvent::LineEnd: end_line(ppu, ctx); break;
    }
}

// --- VBlank -----------------------------------------------------------------------------------

void start_frame(GBPPU* ppu) {
    ppu->ly = ppu->line = 0;
    ppu->window_line = ppu->window_triggered = ppu->wy_hit = 0;
    ppu->window_active = ppu->window_used = 0;
    ppu->mode = 2;
    ppu->stat_mode = ppu->stat_irq_mode = 2; // line 0 shows mode 2 from its first dot
}

// LY reads 0 from dot 4 of line 153 on.
uint32_t vblank_event_dot(const GBPPU* ppu) {
    return ppu->line >= kLastLine && ppu->ly != 0 ? 4 : kLineDots;
}

void step_vblank(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    const uint32_t target = vblank_event_dot(ppu);
    if (!advance_to(ppu, dots, target)) return;
    if (target != kLineDots) {
        ppu->ly = 0;
        ppu->stat = uint8_t((ppu->stat & 0xF8) | (ppu->stat_mode & 3) | (ppu->lyc == 0 ? 4 : 0));
        ctx->io[IO_STAT] = ppu->stat;
        ctx->io[IO_LY] = ppu->ly;
        stat_line(ppu, ctx, "ly153-dot4");
        return;
    }
    ppu->mode_cycles = 0;
    if (ppu->line >= kLastLine) {
        start_frame(ppu);
    } else {
        ppu->line += 1;
        ppu->ly = ppu->line;
        ppu->stat_mode = ppu->stat_irq_mode = 1;
    }
    refresh_stat(ppu, ctx);
    stat_line(ppu, ctx, "vblank->next");
}

// The mode_cycles value of the current mode's next event; 0 when the next dot may hold one
// (pixel transfer and HBlank's first dot, which only their handlers step).
[[gnu::always_inline]] inline uint32_t next_event_dot(const GBPPU* ppu, const GBContext* ctx) {
    switch (ppu->mode) {
    case 0:
        if (hblank_first_dot_pending(ppu)) return 0;
        return hblank_event_dot(ppu, next_hblank_event(ppu, ctx));
    case 1: return vblank_event_dot(ppu);
    case 2: return oam_scan_event_dot(ppu);
    default: return 0;
    }
}

// --- A line at once ---------------------------------------------------------------------------

// A visible line but the last, from anywhere in it to the next line's start, when the catch-up
// covers it: the same events in the same order, less the STAT refreshes that a later one
// overtakes before anything reads STAT (the HBlank copy's hook is left out only while it has
// nothing to copy). A traced unit logs every step, so it keeps to them.
bool line_at_once_allowed(const GBPPU* ppu, const GBContext* ctx) {
    return ppu_lines_at_once && !tracing(ctx) && ppu->lcd_startup_phase == 0 &&
           ppu->line < kVBlankLine - 1 && !(gb_is_cgb_native(ctx) && ctx->hdma.hblank_mode);
}

// HBlank's first dot, its early OAM request and the line's end. The early request leaves STAT and
// the interrupt line as the end would: it finds LY, LYC and the conditions unchanged.
void finish_hblank(GBPPU* ppu, GBContext* ctx) {
    ppu->stat_mode = 0;
    if (ppu->stat_irq_mode == 2) return end_line(ppu, ctx);
    ppu->ly = uint8_t(ppu->line + 1);
    update_stat_deferring_lyc_rise(ppu, ctx);
    ppu->stat_irq_mode = 2;
    stat_line(ppu, ctx, "oam-irq-early");
    ppu->mode_cycles = 0;
    ppu->line = ppu->ly;
    ppu->mode = 2;
}

// The transfer from its place to its end, then the HBlank; a transfer shorter than the line's
// drawing part (always, from its start) leaves the line its usual length.
void finish_transfer_and_line(GBPPU* ppu, GBContext* ctx, const TransferRest& rest) {
    draw_transfer_rest(ppu, ctx, rest);
    end_transfer_on_screen(ppu, ctx);
    finish_hblank(ppu, ctx);
}

// true when it moved the unit to the next line's start, taking its dots.
bool run_line_at_once(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    if (!line_at_once_allowed(ppu, ctx)) return false;
    const uint32_t t = ppu->mode_cycles;
    switch (ppu->mode) {
    case 0:
        if (ppu->hblank_length == 0 || t > ppu->hblank_length || dots < ppu->hblank_length - t)
            return false;
        dots -= ppu->hblank_length - t;
        finish_hblank(ppu, ctx);
        return true;
    case 2:
        if (t > kOamScanDots || dots < kLineDots - t) return false;
        dots -= kLineDots - t;
        finish_oam_scan(ppu, ctx);
        finish_transfer_and_line(ppu, ctx, transfer_rest(ppu, ctx));
        return true;
    case 3: {
        if (t >= kLineEndDot || dots < kLineEndDot - t) return false;
        const TransferRest rest = transfer_rest(ppu, ctx);
        if (t + rest.dots >= kLineEndDot) return false;
        dots -= kLineEndDot - t;
        finish_transfer_and_line(ppu, ctx, rest);
        return true;
    }
    default: return false;
    }
}

// A line's start from which the whole line may be run as a unit: no STAT source but VBlank's and
// LY=LYC's, LY where the line is, the early OAM request made.
bool quiet_line_start(const GBPPU* ppu, const GBContext* ctx) {
    return ppu->mode == 2 && ppu->mode_cycles == 0 && ppu->stat_irq_mode == 2 &&
           ppu->ly == ppu->line && !(ppu->stat & (kHBlankSource | kOamSource)) &&
           !ppu->dmg_vblank_oam_pending && line_at_once_allowed(ppu, ctx);
}

// A whole line from its start. The interrupt line can only rise at the scan's end, with LY=LYC;
// the early OAM request drops it again, since LY moves on and hides a new coincidence until the
// next line's dot 4. STAT ends in mode 0 without the coincidence flag.
void run_quiet_line(GBPPU* ppu, GBContext* ctx, const OamYs* ys) {
    const bool level = ppu->ly == ppu->lyc && (ppu->stat & kLycSource);
    if (level && !ppu->stat_irq_state) ctx->io[IO_IF] |= 0x02;
    scan_line_sprites(ppu, ctx->oam, ys);
    start_transfer_position(ppu);
    if (ppu->line_sprite_count == 0 && !window_may_start(ppu, ppu, ctx)) {
        // Most lines: the first fetch's stall, then a dot per pixel.
        ppu_render_run(ppu, ctx, GB_SCREEN_WIDTH);
        ppu->mode_cycles = ppu->fetch_stall + GB_SCREEN_WIDTH;
        ppu->fetch_stall = 0;
        ppu->pixel_x = GB_SCREEN_WIDTH;
    } else {
        draw_transfer_rest(ppu, ctx, transfer_rest(ppu, ctx));
    }
    const uint32_t t = ppu->mode_cycles;
    ppu->draw_length = uint16_t(t);
    ppu->hblank_length = uint16_t(kLineEndDot - t);
    if (ppu->window_used) ppu->window_line += 1;
    ppu->mode = 2;
    ppu->stat_mode = 0;
    ppu->stat_irq_mode = 2;
    ppu->stat_irq_state = 0;
    ppu->mode_cycles = 0;
    ppu->line = ppu->ly = uint8_t(ppu->line + 1);
    ppu->stat &= 0xF8;
    ctx->io[IO_STAT] = ppu->stat;
    ctx->io[IO_LY] = ppu->ly;
}

void run_quiet_lines(GBPPU* ppu, GBContext* ctx, uint32_t& dots) {
    OamYs ys;
    if (ctx->oam) gather_oam_ys(ctx->oam, &ys);
    do {
        run_quiet_line(ppu, ctx, &ys);
        dots -= kLineDots;
    } while (dots >= kLineDots && ppu->line < kVBlankLine - 1); // the rest still holds
}

[[gnu::noinline]] void run_dots(GBPPU* ppu, GBContext* ctx, uint32_t dots) {
    while (dots > 0) {
        if (dots >= kLineDots && quiet_line_start(ppu, ctx)) {
            run_quiet_lines(ppu, ctx, dots);
            continue;
        }
        if (run_line_at_once(ppu, ctx, dots)) continue;
        switch (ppu->mode) {
        case 0: step_hblank(ppu, ctx, dots); break;
        case 1: step_vblank(ppu, ctx, dots); break;
        case 2: step_oam_scan(ppu, ctx, dots); break;
        case 3: step_transfer(ppu, ctx, dots); break;
        default: ppu->mode = 1; break; // only a damaged savestate gets here; VBlank repairs it
        }
    }
}

} // namespace

bool ppu_lines_at_once = true;

void check_stat_interrupt(GBPPU* ppu, GBContext* ctx, const char* reason) {
    stat_line(ppu, ctx, reason);
}

void update_stat_deferring_lyc_rise(GBPPU* ppu, GBContext* ctx) {
    const bool was_set = ppu->stat & 0x04;
    refresh_stat(ppu, ctx);
    if (was_set || !(ppu->stat & 0x04)) return;
    ppu->stat &= ~0x04;
    ctx->io[IO_STAT] = ppu->stat;
}

void ppu_begin_dot_transfer(GBPPU* ppu, GBContext* ctx) {
    scan_oam(ppu, ctx);
    start_transfer_position(ppu);
}

uint32_t ppu_quiet_dots(const GBPPU* ppu, const GBContext* ctx) {
    if (ppu->mode == 3) {
        // Every dot pays one stall dot or draws at most one pixel; the last pixel ends the mode.
        if (ppu->pixel_x >= GB_SCREEN_WIDTH) return 0;
        return ppu->fetch_stall + ppu->object_stall + (GB_SCREEN_WIDTH - ppu->pixel_x);
    }
    const uint32_t event = next_event_dot(ppu, ctx);
    return event > ppu->mode_cycles ? event - ppu->mode_cycles : 0;
}

void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots) {
    if (dots == 0 || !(ppu->lcdc & 0x80)) return;
    // Dots that end before the mode's next event only count: the mode's handler would add them
    // to mode_cycles and stop, whatever their number.
    const uint32_t event = next_event_dot(ppu, ctx);
    if (ppu->mode_cycles < event && dots < event - ppu->mode_cycles) {
        ppu->mode_cycles += dots;
        return;
    }
    run_dots(ppu, ctx, dots);
}
