#include "scheduler.h"

#include <bit>

#include "bus.h"
#include "clock.h"
#include "context.h"
#include "dma.h"
#include "io_regs.h"
#include "ppu/ppu.h"
#include "switches.h"
#include "timer.h"
#include "trace.h"

namespace {

constexpr uint32_t VBLANK_START = 144 * 456;
constexpr uint32_t NEXT_VBLANK_START = VBLANK_START + GB_FRAME_CYCLES;

struct InterruptSource {
    const char* name;
    uint16_t vector;
};

constexpr InterruptSource kSources[5] = {
    {"VBLANK", 0x0040}, {"STAT", 0x0048}, {"TIMER", 0x0050}, {"SERIAL", 0x0058}, {"JOYPAD", 0x0060},
};
constexpr InterruptSource kCancelled = {"CANCELLED", 0x0000};

uint32_t round_down4(uint32_t value) {
    return value & ~3u;
}

// Only the picture unit can end the HALT, so the next event is predictable.
bool halt_skip_possible(const GBContext* ctx) {
    return ctx->ppu && (ctx->io[IO_LCDC] & 0x80) && ctx->config.model == 0 &&
           !(ctx->io[IO_TAC] & 0x04) && ctx->tima_reload == 0 && !gb_dma_busy(ctx) &&
           !gb_serial_busy(ctx);
}

// Benchmark runs that wait for VBlank only: jump straight to the next line 144. 0 when the
// picture unit's position is out of range.
uint32_t skip_to_vblank(const GBPPU* ppu) {
    const uint32_t position = ppu_frame_dot(ppu);
    if (position >= GB_FRAME_CYCLES) return 0;
    const uint32_t target = position < VBLANK_START ? VBLANK_START : NEXT_VBLANK_START;
    const uint32_t skip = round_down4(target - position);
    return skip ? skip : 4;
}

uint32_t skip_to_mode_end(const GBPPU* ppu) {
    const uint32_t skip = round_down4(ppu_dots_to_mode_end(ppu));
    return skip ? skip : 4;
}

uint32_t halt_skip(GBContext* ctx) {
    if (!halt_skip_possible(ctx)) return 4;
    if (!gb_picture_lags(ctx)) gb_sync(ctx); // the skip starts from the unit's position
    if (quarn_benchmark_fast_tick_enabled == 1 && (ctx->io[GB_IO_IE] & 0x1F) == 0x01 &&
        !(ctx->io[IO_IF] & 0x01)) {
        const uint32_t skip = skip_to_vblank(ctx->ppu);
        if (skip) return skip;
    }
    return skip_to_mode_end(ctx->ppu);
}

// A halted pass never runs past the caller's budget.
uint32_t clip_to_budget(uint32_t skip, uint32_t remaining) {
    if (skip <= remaining) return skip;
    const uint32_t rounded = round_down4(remaining);
    return rounded ? rounded : remaining;
}

// The common head of a scheduler pass and a debug step: wake, then leave STOP when due.
// False when the CPU stays in STOP mode.
bool wake_and_leave_stop(GBContext* ctx) {
    if (ctx->halted && gb_pending_interrupts(ctx->io)) ctx->halted = 0;
    ctx->stopped = 0;
    if (!ctx->stop_mode_active) return true;
    if (!gb_stop_should_resume(ctx)) return false;
    ctx->stop_mode_active = 0;
    return true;
}

// budget is 0 when the caller set none.
void run_pass(GBContext* ctx, uint32_t budget, uint32_t start) {
    if (ctx->ime && gb_pending_interrupts(ctx->io)) gb_handle_interrupts(ctx);
    if (!wake_and_leave_stop(ctx)) {
        gb_tick(ctx, 4);
        gb_sync(ctx);
        return;
    }
    if (!ctx->halted) {
        gb_step(ctx);
        return;
    }
    // Steps of 4 that would all be quiet go at once, on the same grid: nothing in them can end
    // the HALT, and the step that reaches the deadline is taken as before. With the deadline
    // known, that is all a halted CPU does; the skips to the picture unit's next mode remain for
    // the benchmark form and for ticks that are watched (no deadline then).
    const uint32_t quiet = ctx->tick_quiet_cycles;
    uint32_t skip = quiet > 8 && !gb_picture_lags(ctx) ? 4 : halt_skip(ctx);
    if (skip == 4 && quiet > 8) {
        skip = (quiet - 1) & ~3u;
        if (budget) skip = clip_to_budget(skip, budget - (ctx->cycles - start));
        return gb_tick_halted(ctx, skip);
    }
    if (budget) skip = clip_to_budget(skip, budget - (ctx->cycles - start));
    gb_tick(ctx, skip);
}

} // namespace

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget) {
    const uint32_t start = ctx->cycles;
    const uint32_t saved_budget = ctx->cycle_budget;
    const uint32_t saved_budget_start = ctx->cycle_budget_start;
    const bool sets_budget = budget != 0 && budget != GB_NO_BUDGET;
    if (sets_budget) {
        ctx->cycle_budget = budget;
        ctx->cycle_budget_start = start;
    }
    gb_deadline_reset(ctx); // the budget, switches or the context may have changed since
    // A budget of GB_NO_BUDGET still ends the call before the 32-bit result would wrap.
    while (!ctx->frame_done) {
        if (budget != 0 && ctx->cycles - start >= budget) break;
        run_pass(ctx, sets_budget ? budget : 0, start);
    }
    if (sets_budget) {
        ctx->cycle_budget = saved_budget;
        ctx->cycle_budget_start = saved_budget_start;
    }
    gb_audio_catch_up_marked(ctx);
    gb_deadline_reset(ctx);
    // Whoever looks next finds the picture unit level with the clock, as after every tick.
    if (!gb_picture_lags(ctx)) gb_sync(ctx);
    return ctx->cycles - start;
}

uint32_t gb_step(GBContext* ctx) {
    if (quarn_count_instruction()) quarn_exit_at_instruction_limit();
    if (ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    const uint32_t start = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - start;
}

uint32_t gb_debug_step(GBContext* ctx, bool force_interpreter) {
    const uint32_t start = ctx->cycles;
    gb_deadline_reset(ctx);
    gb_handle_interrupts(ctx);
    if (!wake_and_leave_stop(ctx) || ctx->halted) {
        gb_tick(ctx, 4);
        return ctx->cycles - start;
    }
    const uint8_t saved_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_taken = 0;
    if (force_interpreter || ctx->halt_bug)
        gb_interpret(ctx, ctx->pc);
    else
        gb_dispatch(ctx, ctx->pc);
    ctx->single_step = saved_single_step;
    gb_audio_catch_up_marked(ctx);
    if (!gb_picture_lags(ctx)) gb_sync(ctx);
    return ctx->cycles - start;
}

void gb_handle_interrupts(GBContext* ctx) {
    if (!ctx->ime || !gb_pending_interrupts(ctx->io)) return;
    const uint8_t if_at_entry = ctx->io[IO_IF];
    const uint8_t ie_at_entry = ctx->io[GB_IO_IE];
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const uint16_t old_pc = ctx->pc;

    gb_tick(ctx, 11);
    ctx->sp = uint16_t(ctx->sp - 1);
    quarn_write8_impl(ctx, ctx->sp, uint8_t(old_pc >> 8), true);
    gb_tick(ctx, 1);
    const uint8_t ie = ctx->io[GB_IO_IE]; // a push into FFFF counts
    gb_tick(ctx, 3);
    ctx->sp = uint16_t(ctx->sp - 1);
    uint8_t if_value = ctx->io[IO_IF];
    quarn_write8_impl(ctx, ctx->sp, uint8_t(old_pc), true);
    if (ctx->sp != 0xFF0F) if_value = ctx->io[IO_IF]; // a push into IF itself does not count
    gb_tick(ctx, 1);

    const uint8_t pending = ie & if_value & 0x1F;
    const uint8_t mask = uint8_t(pending & -pending);
    const InterruptSource& source = mask ? kSources[std::countr_zero(mask)] : kCancelled;
    quarn_log_interrupt_service(ctx, source.name, source.vector, if_at_entry, ie_at_entry, mask,
                                old_pc, uint16_t(ctx->sp + 2));
    ctx->io[IO_IF] &= uint8_t(~mask);

    gb_tick(ctx, 3);
    ctx->pc = source.vector;
    gb_tick(ctx, 1);
    ctx->stopped = 1;
}

void quarn_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    const bool halt_bug = !ctx->ime && gb_pending_interrupts(ctx->io);
    ctx->halted = !halt_bug;
    ctx->halt_bug = halt_bug;
    // The doubled fetch belongs to the interpreter: hand control back to the scheduler now.
    if (halt_bug) ctx->stopped = 1;
    gb_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    if (!ctx) return;
    if (gb_is_cgb_native(ctx) && (ctx->io[IO_KEY1] & 0x01)) {
        quarn_audio_sync(ctx);
        ctx->io[IO_KEY1] &= uint8_t(~0x01);
        ctx->cgb_double_speed = !ctx->cgb_double_speed;
        gb_deadline_reset(ctx); // the clock changes its form
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
}

bool gb_stop_should_resume(GBContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (gb_pending_interrupts(ctx->io)) return true;
    return (gb_joypad_read(ctx) & 0x0F) != 0x0F;
}

void gb_reset_frame(GBContext* ctx) {
    if (ctx->frame_done || ctx->frame_cycles != 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->interp_instr = 0;
    ctx->interp_cycles = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}

uint32_t* gb_get_framebuffer(GBContext* ctx) {
    return ctx->ppu ? ppu_get_framebuffer(ctx->ppu) : nullptr;
}
