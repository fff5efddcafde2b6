// How long the picture unit may be left behind. Between its interrupt requests and the end of a
// frame nothing outside the record sees it without catching it up first (the bus does for every
// register, video RAM and OAM access), so it may lag across whole lines, not only to its next
// mode change.

#include "context.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

constexpr uint32_t kFrameDots = 154 * kLineDots;
constexpr uint32_t kVBlankStart = 144 * kLineDots;
constexpr uint32_t kMargin = 8;

// The start of the line whose LY matches LYC; for 0, line 153, where LY turns 0.
uint32_t coincidence_line_start(const GBPPU* ppu) {
    const uint32_t line = ppu->lyc == 0 ? 153 : ppu->lyc;
    return line * kLineDots;
}

// The first of these frame positions after `now`, looking into the next frame too.
uint32_t dots_to_next(uint32_t now, uint32_t position) {
    return position > now ? position - now : position + kFrameDots - now;
}

// Dots to the line where LY meets LYC; 0 from its start until the flag has reached the
// interrupt line at the end of the OAM scan.
uint32_t dots_to_coincidence(uint32_t now, uint32_t line_start) {
    if (now >= line_start && now < line_start + kOamScanDots + 8) return 0;
    return dots_to_next(now, line_start);
}

} // namespace

uint32_t ppu_frame_dot(const GBPPU* ppu) {
    uint32_t dot;
    switch (ppu->mode) {
    case 0: dot = ppu->mode_cycles + ppu->draw_length + kOamScanDots; break;
    case 1:
    case 2: dot = ppu->mode_cycles; break;
    case 3: dot = ppu->mode_cycles + kOamScanDots; break;
    default: return kFrameDots;
    }
    if (dot >= kLineDots || ppu->line > 153) return kFrameDots;
    return ppu->line * kLineDots + dot;
}

uint32_t ppu_dots_to_mode_end(const GBPPU* ppu) {
    uint32_t end;
    switch (ppu->mode) {
    case 0: end = ppu->hblank_length; break;
    case 1: end = ppu->line == 153 && ppu->mode_cycles < 4 ? 4 : kLineDots; break;
    case 2: end = kOamScanDots; break;
    case 3: end = ppu->mode_cycles + 4; break;
    default: end = 0;
    }
    return end > ppu->mode_cycles ? end - ppu->mode_cycles : 0;
}

uint32_t ppu_lazy_dots(const GBPPU* ppu, const GBContext* ctx) {
    const uint32_t quiet = ppu_quiet_dots(ppu, ctx);
    if (ppu->lcd_startup_phase || (ppu->stat & (kHBlankSource | kOamSource))) return quiet;
    if (gb_is_cgb_native(ctx) && ctx->hdma.hblank_mode) return quiet; // copies at every HBlank
    const uint32_t now = ppu_frame_dot(ppu);
    if (now >= kFrameDots) return quiet;
    uint32_t until = dots_to_next(now, kVBlankStart);  // VBlank, its STAT source, the frame's end
    if ((ppu->stat & kLycSource) && ppu->lyc <= 153) { // LY never reaches a larger LYC
        const uint32_t lyc = dots_to_coincidence(now, coincidence_line_start(ppu));
        if (lyc < until) until = lyc;
    }
    // The margin covers what happens just before a line starts (LY moves a dot early, a CGB's
    // VBlank line raises its OAM request four early); from there the unit steps by mode.
    return until > kMargin && until - kMargin > quiet ? until - kMargin : quiet;
}
