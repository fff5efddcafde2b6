/*
 * Runs a machine one frame at a time, calling the core for a frame's cycles and then turning the
 * script into the two key bytes the context reads. Attaching comes first, as it sets the context
 * pointer each frame uses. The presented count feeds back into the script's frame anchors.
 */
#include "exact_run.h"

#include "gb.h"
#include "io_regs.h"

namespace {

bool lcd_is_off(const GBContext* ctx) {
    return ctx->lcd_off || !(ctx->io[IO_LCDC] & 0x80);
}

bool active(const ExactInputEntry& e, uint64_t frame, uint64_t cycles) {
    const uint64_t t = e.cycle_anchor ? cycles : frame;
    // Subtracting after the first test can't wrap, while start + duration could. Start 10 with
    // duration 3 holds for 10, 11 and 12.
    return t >= e.start && t - e.start < e.duration;
}

// The script's keys now; a key newly pressed on a line P1 selects requests the joypad interrupt
// and ends HALT.
void poll_input(ExactRun* run, const std::vector<ExactInputEntry>& script) {
    GBContext* ctx = run->ctx;
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (const ExactInputEntry& e : script) {
        if (!active(e, run->presented, ctx->total_cycles)) continue;
        dpad &= e.dpad_mask;
        buttons &= e.button_mask;
    }
    const uint8_t p1 = ctx->io[IO_P1];
    // A press is a bit that was 1 and is now 0: 0xFF to 0xFE gives 0x01. The run's bytes must
    // still hold the previous poll here.
    const bool dpad_fell = (run->joypad[0] & ~dpad & 0x0F) != 0;
    const bool buttons_fell = (run->joypad[1] & ~buttons & 0x0F) != 0;
    if ((!(p1 & 0x10) && dpad_fell) || (!(p1 & 0x20) && buttons_fell)) {
        ctx->io[IO_IF] |= 0x10;
        ctx->halted = 0;
    }
    run->joypad[0] = dpad;
    run->joypad[1] = buttons;
}

} // namespace

void exact_run_attach(ExactRun* run, GBContext* ctx) {
    run->ctx = ctx;
    ctx->joypad_override = run->joypad;
}

void exact_run_frame(ExactRun* run, const std::vector<ExactInputEntry>& script) {
    GBContext* ctx = run->ctx;
    gb_reset_frame(ctx);
    ctx->stopped = 0;
    for (;;) {
        const bool off_before = lcd_is_off(ctx);
        const uint64_t transitions = ctx->total_lcd_transitions;
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        poll_input(run, script);
        if (ctx->frame_done) {
            ++run->presented;
            return;
        }
        // The transition count rules out a call in which the LCD came on and went off again
        // between the two checks.
        if (off_before && lcd_is_off(ctx) && ctx->total_lcd_transitions == transitions) return;
    }
}
