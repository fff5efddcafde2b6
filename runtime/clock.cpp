// The tick and the deadline. Each timed unit answers "when is your next event" and "catch up to
// now" in its own file: timer.h (TIMA's overflow), cart_clock.h (the next second),
// audio/audio_span.h (the next traced sample), ppu/ppu_deadline.h (the picture unit's next
// interrupt request or frame end), dma.h and timer.h (a DMA or serial transfer steps every tick).
// The earliest answer is the deadline (quiet_cycles), up to which clock.h's inline tick only
// counts; gb_deadline_reset is the one call for anything that moves an event.
#include "clock.h"

#include <algorithm>
#include <cstdio>

#include "audio/audio.h"
#include "cart_clock.h"
#include "context.h"
#include "io_regs.h"
#include "dma.h"
#include "ppu/ppu.h"
#include "ppu/ppu_deadline.h"
#include "switches.h"
#include "timed_unit.h"
#include "timer.h"

namespace {

// Shared by every context, like the trace stream it paces.
uint32_t tick_last_log = 0;

inline bool interrupt_ready(const GBContext* ctx) {
    return ctx->ime && gb_pending_interrupts(ctx->io);
}

inline void add_cycles(GBContext* ctx, uint32_t n) {
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->cycle_budget && ctx->cycles - ctx->cycle_budget_start >= ctx->cycle_budget)
        ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
}

inline void raise_yield(GBContext* ctx) {
    if (ctx->frame_done || interrupt_ready(ctx)) ctx->stopped = 1;
}

inline void finish_ei(GBContext* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

[[gnu::noinline]] void log_tick(const GBContext* ctx) {
    tick_last_log = ctx->cycles;
    std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n",
                 unsigned(ctx->cycles), unsigned(ctx->pc), int(ctx->ime), unsigned(ctx->io[IO_IF]),
                 unsigned(ctx->io[GB_IO_IE]));
}

// The EI of the interrupted instruction must not take effect inside the stall: the outer tick
// makes it effective after its own yield test.
[[gnu::noinline]] void take_stall(GBContext* ctx) {
    const uint16_t stall = ctx->stall_cycles;
    const uint8_t ei_pending = ctx->ime_pending;
    ctx->stall_cycles = 0;
    ctx->stall_active = 1;
    ctx->ime_pending = 0;
    gb_tick(ctx, stall);
    ctx->ime_pending |= ei_pending;
    ctx->stall_active = 0;
}

inline void catch_up_picture(GBContext* ctx) {
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) {
            const uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
            ctx->last_sync_cycles = ctx->cycles;
            if (gb_ppu_runs(ctx->ppu)) ppu_tick(ctx->ppu, ctx, dots);
        }
        if (ctx->stall_cycles == 0 || ctx->stall_active) return;
        take_stall(ctx);
    }
}

// The benchmark's period: its picture unit catches up when a tick crosses one, or for an
// interrupt.
constexpr uint32_t kBenchmarkCatchUp = 0x400;

// The benchmark's tiny form: a tick of 4 with no DMA, serial transfer or timer, not reaching the
// period, and no interrupt to take only counts.
inline bool benchmark_tick_only_counts(const GBContext* ctx, uint32_t n) {
    return n == 4 && !gb_dma_busy(ctx) && !gb_serial_busy(ctx) && !(ctx->io[IO_TAC] & 0x04) &&
           !ctx->tima_reload && ((ctx->cycles + n) & (kBenchmarkCatchUp - 1)) >= n &&
           !interrupt_ready(ctx);
}

// Every step of the tick in its order; the quiet tick in gb_tick is this with nothing to do. The
// benchmark form (gb_picture_lags) skips the limit, the trace, the cartridge clock and audio.
[[gnu::noinline]] void tick_full(GBContext* ctx, uint32_t n) {
    const uint8_t r = ctx->cgb_system_cycle_remainder & 1;
    uint32_t s = n;
    if (ctx->cgb_double_speed) {
        s = (n >> 1) + (r & n & 1);
        ctx->cgb_system_cycle_remainder = uint8_t((n & 1) ^ r);
    } else {
        ctx->cgb_system_cycle_remainder = 0;
    }
    const bool benchmark = gb_picture_lags(ctx);
    if (benchmark && benchmark_tick_only_counts(ctx, n)) {
        add_cycles(ctx, n);
        gb_timer_advance_quiet(ctx, n);
        return finish_ei(ctx);
    }
    if (!benchmark) {
        if (quarn_count_instruction()) quarn_exit_at_instruction_limit();
        if (quarn_trace_enabled == 1 && ctx->cycles - tick_last_log >= 10000) log_tick(ctx);
    }
    add_cycles(ctx, s);
    if (!benchmark) gb_cart_clock_tick(ctx, s);
    if (gb_dma_busy(ctx)) gb_dma_tick(ctx, n);
    if (gb_serial_busy(ctx)) gb_serial_tick(ctx, n);
    const uint16_t d0 = ctx->div_counter;
    gb_timer_tick(ctx, n);
    if (benchmark) {
        if ((ctx->cycles & (kBenchmarkCatchUp - 1)) < n || interrupt_ready(ctx)) {
            catch_up_picture(ctx);
            raise_yield(ctx);
        }
    } else {
        // Audio before the picture: a stall tick taken in the catch-up comes after this tick's
        // cycles.
        if (n && ctx->apu) gb_audio_tick(ctx, n, s, d0, r);
        if (s) catch_up_picture(ctx);
        raise_yield(ctx);
    }
    finish_ei(ctx);
}

// Switches and units under which no tick only counts: double speed and its carried cycle, the
// instruction limit and the trace (they see every tick), a DMA, a serial transfer, and an audio
// span left from double speed (it takes the full tick even without an audio unit to step it).
inline bool ticks_all_full(const GBContext* ctx) {
    return ctx->cgb_double_speed || ctx->cgb_system_cycle_remainder || quarn_instruction_limit ||
           quarn_trace_enabled == 1 || gb_dma_busy(ctx) || gb_serial_busy(ctx) ||
           ctx->audio_span_double_speed;
}

// A tick with nothing to do besides counting: single speed with no carried cycle, no switch that
// changes the tick's form (benchmark, instruction limit, trace), no second of the cartridge clock
// (kClock: the clock runs), no DMA, serial transfer, timer edge or reload, and no audio span left
// from double speed. None of the steps such a tick takes changes what these tests read, so
// testing them all first equals testing each at its place in tick_full. The audio step keeps its
// full form: opening a span or a sample falling due is common enough to stay off tick_full.
template <bool kClock> inline bool tick_is_quiet(const GBContext* ctx, uint32_t n) {
    if (ticks_all_full(ctx) || quarn_benchmark_fast_tick_enabled) return false;
    if (kClock && ctx->rtc.last_time + n >= GB_CLOCK_SECOND) return false;
    return gb_timer_span_is_quiet(ctx, n);
}

// tick_full for a tick that tick_is_quiet accepted (s = n, r = 0).
template <bool kClock> inline void tick_quiet(GBContext* ctx, uint32_t n, uint32_t* picture_dots) {
    add_cycles(ctx, n);
    if (kClock) ctx->rtc.last_time += n;
    const uint16_t d0 = ctx->div_counter;
    // Mostly the span is open and not due: only counting, done before the I/O page is written
    // (a byte store there could alias any field and make the compiler read them all again).
    const bool counted = gb_audio_span_counts(ctx, n);
    if (counted) {
        ctx->audio_pending_cycles += n;
        ctx->audio_cycles_until_sample -= n;
    }
    gb_timer_advance_quiet(ctx, n);
    if (!counted && n && ctx->apu) gb_audio_tick(ctx, n, n, d0, 0);
    if (n && !gb_ppu_can_wait(ctx, picture_dots)) catch_up_picture(ctx);
    raise_yield(ctx);
    finish_ei(ctx);
}

template <bool kClock> inline void tick(GBContext* ctx, uint32_t n, uint32_t* picture_dots) {
    if (tick_is_quiet<kClock>(ctx, n)) return tick_quiet<kClock>(ctx, n, picture_dots);
    tick_full(ctx, n);
}

// --- The deadline
// --------------------------------------------------------------------------------- The quiet path
// of quarn_tick is tick_quiet without the picture unit, which catches up later: at the full tick
// that reaches the unit's next event, or when the bus touches it. A tick is quiet when it ends
// before every unit's next event; these are the cycles left to that point.

constexpr uint32_t kFar = GB_NO_EVENT;

// Besides those, what keeps the deadline at now: the picture trace logs every step, a stall is
// paid tick by tick, and a TIMA reload falls due within a tick. The benchmark's tiny form leaves
// the LCD-off time to its full ticks.
bool every_tick_full(const GBContext* ctx) {
    return ticks_all_full(ctx) || ctx->ppu_trace_file || ctx->stall_cycles || ctx->tima_reload ||
           (ctx->lcd_off && gb_picture_lags(ctx));
}

// Until the budget runs out, and until the timer's next event.
uint32_t budget_and_timer(const GBContext* ctx) {
    uint32_t q = kFar;
    if (ctx->cycle_budget) {
        const uint32_t used = ctx->cycles - ctx->cycle_budget_start;
        if (used >= ctx->cycle_budget) return 0;
        q = ctx->cycle_budget - used;
    }
    return std::min(q, gb_timer_next_event(ctx));
}

uint32_t quiet_cycles(GBContext* ctx, uint32_t picture_dots) {
    if (every_tick_full(ctx)) return 0;
    const uint32_t q = budget_and_timer(ctx);
    // The benchmark form leaves audio and the clock alone and the picture unit to its catch-ups.
    if (gb_picture_lags(ctx))
        return ctx->audio_pending_cycles
                   ? 0
                   : std::min(q, kBenchmarkCatchUp - (ctx->cycles & (kBenchmarkCatchUp - 1)));
    if (ctx->frame_done) return 0;
    return std::min({q, gb_audio_next_event(ctx),
                     gb_cart_clock_next_event(ctx, ctx->tick_counts_more & GB_TICK_COUNTS_CLOCK),
                     gb_ppu_next_event(ctx, picture_dots)});
}

} // namespace

void gb_tick_full(GBContext* ctx, uint32_t n) {
    // A stall paid inside this tick ticks too, and must not count on the old deadline.
    ctx->tick_quiet_cycles = 0;
    ctx->tick_audio_opens = 0;
    uint32_t picture_dots = kFar;
    if (gb_cart_clock_runs(ctx))
        tick<true>(ctx, n, &picture_dots);
    else
        tick<false>(ctx, n, &picture_dots);
    ctx->tick_counts_more = 0;
    if (!gb_picture_lags(ctx)) {
        if (gb_cart_clock_runs(ctx)) ctx->tick_counts_more |= GB_TICK_COUNTS_CLOCK;
        if (ctx->lcd_off) ctx->tick_counts_more |= GB_TICK_COUNTS_LCD_OFF;
    }
    ctx->tick_timer_shift = gb_timer_quiet_shift(ctx);
    ctx->tick_quiet_cycles = quiet_cycles(ctx, picture_dots);
}

void gb_add_cycles(GBContext* ctx, uint32_t n) {
    add_cycles(ctx, n);
    gb_deadline_reset(ctx);
}

void gb_tick_halted(GBContext* ctx, uint32_t n) {
    const uint32_t from = ctx->audio_pending_cycles;
    const uint32_t marked = ctx->audio_span_marked;
    quarn_tick(ctx, n);
    if (ctx->audio_span_marked == marked || ctx->audio_span_marked != ctx->audio_pending_cycles)
        return;
    // Steps of 4.
    ctx->audio_span_marked = from + ((gb_audio_last_sample_position(ctx) - from + 3) & ~3u);
}

namespace {

// A quiet sequence taken as one tick, which marks a sample at its end: the mark moves back to the
// end of the tick that reached the span's last sample.
void place_mark(GBContext* ctx, const uint8_t* sizes, uint32_t from) {
    const uint32_t last = gb_audio_last_sample_position(ctx);
    uint32_t end = from;
    for (uint32_t i = 0; end < last; ++i)
        end += sizes[i];
    ctx->audio_span_marked = end;
}

} // namespace

void gb_tick_sequence_split(GBContext* ctx, const uint8_t* sizes, uint32_t count, uint32_t total,
                            uint32_t pc_at, uint16_t pc) {
    if (quarn_ticks_quiet(ctx, total)) {
        // Quiet ticks differ only in where a sample is marked, at the end of the tick that
        // reaches it; the next sample's distance is the same.
        ctx->pc = pc;
        const uint32_t from = ctx->audio_pending_cycles;
        quarn_tick_quiet(ctx, total);
        if (ctx->audio_pending_cycles && ctx->audio_span_marked == ctx->audio_pending_cycles)
            place_mark(ctx, sizes, from);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (i == pc_at) ctx->pc = pc;
        quarn_tick(ctx, sizes[i]);
    }
    if (pc_at >= count) ctx->pc = pc;
}

void gb_tick_sequence(GBContext* ctx, const uint8_t* sizes, uint32_t count, uint32_t total,
                      uint32_t pc_at, uint16_t pc, const uint64_t* ends) {
    quarn_tick_sequence(ctx, sizes, count, total, pc_at, pc, ends);
}

void gb_sync(GBContext* ctx) {
    catch_up_picture(ctx);
}

void gb_tick(GBContext* ctx, uint32_t n) {
    quarn_tick(ctx, n);
}
