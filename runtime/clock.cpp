#include "clock.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "audio/audio.h"
#include "context.h"
#include "io_regs.h"
#include "dma.h"
#include "ppu/ppu.h"
#include "switches.h"
#include "timer.h"

namespace {

constexpr uint32_t CLOCK_SECOND = 0x400000;
constexpr uint32_t AUDIO_OFF = 0xFFFFFFFF;
constexpr uint32_t SAMPLE_RATE = 44100;
constexpr uint32_t SAMPLE_POINT = 0x400000;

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

// The header decides, so a mapper type overridden after loading does not stop the clock.
inline bool image_has_clock(const GBContext* ctx) {
    if (!ctx->rom_image || ctx->rom_image_size < 0x148) return false;
    const uint8_t type = ctx->rom_image[0x147];
    return type == 0x0F || type == 0x10;
}

void advance_clock_day(GBRtc* rtc) {
    const unsigned day = unsigned(rtc->dh & 1) << 8 | rtc->dl;
    const unsigned next = day + 1;
    rtc->dl = uint8_t(next);
    if (day == 0x1FF)
        rtc->dh = uint8_t((rtc->dh & 0x7E) | 0x80); // the carry stays set until the game clears it
    else
        rtc->dh = uint8_t((rtc->dh & 0xFE) | (next >> 8 & 1));
}

void advance_clock_second(GBRtc* rtc) {
    if (rtc->s + 1 < 60) {
        ++rtc->s;
        return;
    }
    rtc->s = 0;
    if (rtc->m + 1 < 60) {
        ++rtc->m;
        return;
    }
    rtc->m = 0;
    if (rtc->h + 1 < 24) {
        ++rtc->h;
        return;
    }
    rtc->h = 0;
    advance_clock_day(rtc);
}

[[gnu::noinline]] void take_clock_seconds(GBRtc* rtc) {
    while (rtc->last_time >= CLOCK_SECOND) {
        advance_clock_second(rtc);
        rtc->last_time -= CLOCK_SECOND;
    }
}

inline bool cartridge_clock_runs(const GBContext* ctx) {
    return ctx->rtc.active == 1 && image_has_clock(ctx);
}

inline void tick_cartridge_clock(GBContext* ctx, uint32_t s) {
    if (!cartridge_clock_runs(ctx)) return;
    ctx->rtc.last_time += s;
    if (ctx->rtc.last_time >= CLOCK_SECOND) take_clock_seconds(&ctx->rtc);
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

// ppu_tick does nothing while the LCD is off, so the call can be skipped then.
inline bool picture_runs(const GBPPU* ppu) {
    return ppu && (ppu->lcdc & 0x80);
}

inline void catch_up_picture(GBContext* ctx) {
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) {
            const uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
            ctx->last_sync_cycles = ctx->cycles;
            if (picture_runs(ctx->ppu)) ppu_tick(ctx->ppu, ctx, dots);
        }
        if (ctx->stall_cycles == 0 || ctx->stall_active) return;
        take_stall(ctx);
    }
}

// The audio debug output reads the clock at every sample.
inline bool samples_watched() {
    return g_audio_debug_trace_enabled || g_audio_debug_enabled;
}

// Opens a span at the tick's start; false while the audio unit has no sample outstanding.
[[gnu::noinline]] bool open_audio_span(GBContext* ctx, uint16_t d0, uint8_t r, uint8_t ds) {
    if (ctx->audio_pending_cycles) quarn_audio_sync(ctx); // the speed changed inside the span
    const uint32_t u = gb_audio_cycles_until_sample(ctx->apu);
    if (u == AUDIO_OFF) return false;
    ctx->audio_span_div = d0;
    ctx->audio_span_remainder = r;
    ctx->audio_span_double_speed = ds;
    ctx->audio_cycles_until_sample = u;
    ctx->audio_span_marked = 0;
    ctx->audio_span_accumulator = ctx->apu->sample_accumulator;
    return true;
}

inline void tick_audio(GBContext* ctx, uint32_t n, uint32_t s, uint16_t d0, uint8_t r) {
    const uint8_t ds = ctx->cgb_double_speed ? 1 : 0;
    if (quarn_force_eager_audio == 1) {
        quarn_audio_sync(ctx);
        gb_audio_step_timed(ctx, d0, n, ds != 0, r);
        return;
    }
    if ((ctx->audio_pending_cycles == 0 || ctx->audio_span_double_speed != ds) &&
        !open_audio_span(ctx, d0, r, ds))
        return;
    const uint32_t u = ctx->audio_cycles_until_sample;
    ctx->audio_pending_cycles += n;
    if (u > s)
        ctx->audio_cycles_until_sample = u - s;
    else
        gb_audio_mark_sample(ctx);
}

// In single speed, the lazy audio step of a tick that only counts cycles into its open span.
inline bool audio_span_counts(const GBContext* ctx, uint32_t n) {
    return ctx->apu && quarn_force_eager_audio != 1 && ctx->audio_pending_cycles &&
           ctx->audio_cycles_until_sample > n;
}

// The audio step of a quiet tick that opens a span or reaches a sample.
[[gnu::noinline]] void step_audio_single_speed(GBContext* ctx, uint32_t n, uint16_t d0) {
    tick_audio(ctx, n, n, d0, 0);
}

// Single speed only; skips the limit, the trace, the clock and audio.
void benchmark_tick(GBContext* ctx, uint32_t n) {
    const bool dma = ctx->dma.start_pending || ctx->dma.active;
    if (n == 4 && !dma && !ctx->serial_active && !(ctx->io[IO_TAC] & 0x04) && !ctx->tima_reload &&
        ((ctx->cycles + 4) & 0x3FC) && !interrupt_ready(ctx)) {
        add_cycles(ctx, 4);
        ctx->div_counter = uint16_t(ctx->div_counter + 4);
        ctx->io[IO_DIV] = uint8_t(ctx->div_counter >> 8);
    } else {
        add_cycles(ctx, n);
        if (dma) gb_dma_tick(ctx, n);
        if (ctx->serial_active) gb_serial_tick(ctx, n);
        gb_timer_tick(ctx, n);
        if ((ctx->cycles & 0x3FF) < n || interrupt_ready(ctx)) {
            catch_up_picture(ctx);
            raise_yield(ctx);
        }
    }
    finish_ei(ctx);
}

// Every step of the tick in its order; the quiet tick in gb_tick is this with nothing to do.
[[gnu::noinline]] void tick_full(GBContext* ctx, uint32_t n) {
    const uint8_t r = ctx->cgb_system_cycle_remainder & 1;
    uint32_t s = n;
    if (ctx->cgb_double_speed) {
        s = (n >> 1) + (r & n & 1);
        ctx->cgb_system_cycle_remainder = uint8_t((n & 1) ^ r);
    } else {
        ctx->cgb_system_cycle_remainder = 0;
        if (quarn_benchmark_fast_tick_enabled) return benchmark_tick(ctx, n);
    }
    if (quarn_count_instruction()) quarn_exit_at_instruction_limit();
    if (quarn_trace_enabled == 1 && ctx->cycles - tick_last_log >= 10000) log_tick(ctx);
    add_cycles(ctx, s);
    tick_cartridge_clock(ctx, s);
    if (ctx->dma.start_pending || ctx->dma.active) gb_dma_tick(ctx, n);
    if (ctx->serial_active) gb_serial_tick(ctx, n);
    const uint16_t d0 = ctx->div_counter;
    gb_timer_tick(ctx, n);
    // Audio before the picture: a stall tick taken in the catch-up comes after this tick's cycles.
    if (n && ctx->apu) tick_audio(ctx, n, s, d0, r);
    if (s) catch_up_picture(ctx);
    raise_yield(ctx);
    finish_ei(ctx);
}

// Switches and units under which no tick only counts: double speed and its carried cycle, the
// instruction limit and the trace (they see every tick), a DMA, a serial transfer, and an audio
// span left from double speed (it takes the full tick even without an audio unit to step it).
inline bool ticks_all_full(const GBContext* ctx) {
    return ctx->cgb_double_speed || ctx->cgb_system_cycle_remainder || quarn_instruction_limit ||
           quarn_trace_enabled == 1 || ctx->dma.start_pending || ctx->dma.active ||
           ctx->serial_active || ctx->audio_span_double_speed;
}

// A tick with nothing to do besides counting: single speed with no carried cycle, no switch that
// changes the tick's form (benchmark, instruction limit, trace), no second of the cartridge clock
// (kClock: the clock runs), no DMA, serial transfer, timer edge or reload, and no audio span left
// from double speed. None of the steps such a tick takes changes what these tests read, so
// testing them all first equals testing each at its place in tick_full. The audio step keeps its
// full form: opening a span or a sample falling due is common enough to stay off tick_full.
template <bool kClock> inline bool tick_is_quiet(const GBContext* ctx, uint32_t n) {
    if (ticks_all_full(ctx) || quarn_benchmark_fast_tick_enabled) return false;
    if (kClock && ctx->rtc.last_time + n >= CLOCK_SECOND) return false;
    return gb_timer_span_is_quiet(ctx, n);
}

// A quiet tick that ends before the picture unit's next event leaves the unit behind, as the
// inline quiet tick does: its runs then stay whole lines. Anything that reads the unit syncs it
// first; DMA and a stall feed it on their own cycles, and a traced unit logs every step.
// `dots` keeps the unit's quiet dots for the deadline, which still hold when it waits.
inline bool picture_can_wait(const GBContext* ctx, uint32_t* dots) {
    if (!picture_runs(ctx->ppu) || ctx->stall_cycles || ctx->ppu_trace_file) return false;
    const uint32_t quiet = ppu_lazy_dots(ctx->ppu, ctx);
    if (ctx->cycles - ctx->last_sync_cycles >= quiet) return false;
    *dots = quiet;
    return true;
}

// tick_full for a tick that tick_is_quiet accepted (s = n, r = 0).
template <bool kClock> inline void tick_quiet(GBContext* ctx, uint32_t n, uint32_t* picture_dots) {
    add_cycles(ctx, n);
    if (kClock) ctx->rtc.last_time += n;
    const uint16_t d0 = ctx->div_counter;
    // Mostly the span is open and not due: only counting, done before the I/O page is written
    // (a byte store there could alias any field and make the compiler read them all again).
    const bool counted = audio_span_counts(ctx, n);
    if (counted) {
        ctx->audio_pending_cycles += n;
        ctx->audio_cycles_until_sample -= n;
    }
    gb_timer_advance_quiet(ctx, n);
    if (!counted && n && ctx->apu) step_audio_single_speed(ctx, n, d0);
    if (n && !picture_can_wait(ctx, picture_dots)) catch_up_picture(ctx);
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

constexpr uint32_t kFar = 0x40000000;
constexpr uint32_t kBenchmarkCatchUp = 0x400; // benchmark_tick's period

// Besides those, what keeps the deadline at now: the picture trace logs every step, a stall and
// the LCD-off count are paid tick by tick, and a TIMA reload falls due within a tick.
bool every_tick_full(const GBContext* ctx) {
    return ticks_all_full(ctx) || ctx->ppu_trace_file || ctx->stall_cycles || ctx->lcd_off ||
           ctx->tima_reload;
}

constexpr uint8_t kTimerOff = 31;

uint8_t timer_shift(const GBContext* ctx) {
    const uint8_t tac = ctx->io[IO_TAC];
    return (tac & 0x04) ? uint8_t(std::countr_zero(2u * gb_timer_mask[tac & 3])) : kTimerOff;
}

// Until the budget runs out, and until TIMA overflows: the quiet path counts the timer's other
// edges itself.
uint32_t budget_and_timer(const GBContext* ctx) {
    uint32_t q = kFar;
    if (ctx->cycle_budget) {
        const uint32_t used = ctx->cycles - ctx->cycle_budget_start;
        if (used >= ctx->cycle_budget) return 0;
        q = ctx->cycle_budget - used;
    }
    const uint8_t shift = timer_shift(ctx);
    if (shift != kTimerOff) {
        const uint32_t period = 1u << shift;
        const uint32_t to_edge = period - (ctx->div_counter & (period - 1));
        q = std::min(q, to_edge + (0xFFu - ctx->io[IO_TIMA]) * period);
    }
    return q;
}

// The audio span's next sample. Without a span, a powered unit gets one from the next tick, quiet
// or not (open_audio_span with the same values: nothing reaches the unit in between).
// In single speed a sample only marks the span, so the unit sets no deadline unless its samples
// are traced with the clock.
uint32_t audio_quiet(GBContext* ctx) {
    if (!ctx->apu) return kFar;
    if (quarn_force_eager_audio == 1) return 0;
    const bool timed = samples_watched();
    if (ctx->audio_pending_cycles) return timed ? ctx->audio_cycles_until_sample : kFar;
    const uint32_t until = gb_audio_cycles_until_sample(ctx->apu);
    if (until == AUDIO_OFF) return kFar;
    ctx->tick_audio_opens = until;
    ctx->audio_span_accumulator = ctx->apu->sample_accumulator;
    return timed ? until : kFar;
}

uint32_t clock_quiet(const GBContext* ctx) {
    if (!ctx->tick_clock_runs) return kFar;
    return ctx->rtc.last_time >= CLOCK_SECOND ? 0 : uint32_t(CLOCK_SECOND - ctx->rtc.last_time);
}

// `known`: the unit's quiet dots when the tick already found them, else kFar.
uint32_t picture_quiet(const GBContext* ctx, uint32_t known) {
    if (!picture_runs(ctx->ppu)) return kFar;
    const uint32_t dots = known != kFar ? known : ppu_lazy_dots(ctx->ppu, ctx);
    const uint32_t lag = ctx->cycles - ctx->last_sync_cycles;
    return dots > lag ? dots - lag : 0;
}

uint32_t quiet_cycles(GBContext* ctx, uint32_t picture_dots) {
    if (every_tick_full(ctx)) return 0;
    const uint32_t q = budget_and_timer(ctx);
    // benchmark_tick leaves audio and the clock alone and the picture unit to its catch-ups.
    if (gb_picture_lags(ctx))
        return ctx->audio_pending_cycles
                   ? 0
                   : std::min(q, kBenchmarkCatchUp - (ctx->cycles & (kBenchmarkCatchUp - 1)));
    if (ctx->frame_done) return 0;
    return std::min({q, audio_quiet(ctx), clock_quiet(ctx), picture_quiet(ctx, picture_dots)});
}

} // namespace

void gb_tick_full(GBContext* ctx, uint32_t n) {
    // A stall paid inside this tick ticks too, and must not count on the old deadline.
    ctx->tick_quiet_cycles = 0;
    ctx->tick_audio_opens = 0;
    uint32_t picture_dots = kFar;
    if (cartridge_clock_runs(ctx))
        tick<true>(ctx, n, &picture_dots);
    else
        tick<false>(ctx, n, &picture_dots);
    ctx->tick_clock_runs = cartridge_clock_runs(ctx) && !gb_picture_lags(ctx);
    ctx->tick_timer_shift = timer_shift(ctx);
    ctx->tick_quiet_cycles = quiet_cycles(ctx, picture_dots);
}

void gb_add_cycles(GBContext* ctx, uint32_t n) {
    add_cycles(ctx, n);
    gb_deadline_reset(ctx);
}

void quarn_audio_sync(GBContext* ctx) {
    if (!ctx->apu || ctx->audio_pending_cycles == 0) return;
    gb_deadline_reset(ctx); // the next tick opens a span
    gb_audio_step_timed(ctx, ctx->audio_span_div, ctx->audio_pending_cycles,
                        ctx->audio_span_double_speed != 0, ctx->audio_span_remainder);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_span_marked = 0;
}

void gb_audio_mark_sample(GBContext* ctx) {
    if (ctx->audio_span_double_speed || samples_watched()) return quarn_audio_sync(ctx);
    const uint32_t p = ctx->audio_pending_cycles;
    ctx->audio_span_marked = p;
    // Samples follow from the accumulator alone: the one after this tick, as a sync would find it.
    const uint64_t acc =
        (uint64_t(ctx->audio_span_accumulator) + uint64_t(p) * SAMPLE_RATE) % SAMPLE_POINT;
    ctx->audio_cycles_until_sample = uint32_t((SAMPLE_POINT + SAMPLE_RATE - 1 - acc) / SAMPLE_RATE);
}

void gb_audio_catch_up_marked(GBContext* ctx) {
    const uint32_t m = ctx->audio_span_marked;
    if (!ctx->apu || m == 0) return;
    ctx->audio_span_marked = 0;
    gb_audio_step_timed(ctx, ctx->audio_span_div, m, false, 0);
    ctx->audio_span_div = uint16_t(ctx->audio_span_div + m);
    ctx->audio_pending_cycles -= m;
    ctx->audio_span_accumulator = ctx->apu->sample_accumulator;
    gb_deadline_reset(ctx);
}

namespace {

// Where in the span its last sample up to its pending cycles falls due: a tick that marked it at
// its own end may stand for shorter steps, the one that reached it marking it at its end instead.
uint32_t last_sample_position(const GBContext* ctx) {
    const uint64_t acc = ctx->audio_span_accumulator;
    const uint64_t crossings =
        (acc + uint64_t(ctx->audio_pending_cycles) * SAMPLE_RATE) / SAMPLE_POINT;
    return uint32_t((crossings * SAMPLE_POINT - acc + SAMPLE_RATE - 1) / SAMPLE_RATE);
}

} // namespace

void gb_tick_halted(GBContext* ctx, uint32_t n) {
    const uint32_t from = ctx->audio_pending_cycles;
    const uint32_t marked = ctx->audio_span_marked;
    quarn_tick(ctx, n);
    if (ctx->audio_span_marked == marked || ctx->audio_span_marked != ctx->audio_pending_cycles)
        return;
    // Steps of 4.
    ctx->audio_span_marked = from + ((last_sample_position(ctx) - from + 3) & ~3u);
}

namespace {

// A quiet tick of n cycles would mark a sample of the audio span (or open one and mark it).
inline bool tick_marks_sample(const GBContext* ctx, uint32_t n) {
    if (ctx->audio_pending_cycles) return n >= ctx->audio_cycles_until_sample;
    return ctx->tick_audio_opens && n >= ctx->tick_audio_opens;
}

inline bool sequence_is_quiet(const GBContext* ctx, uint32_t total) {
    return total < ctx->tick_quiet_cycles && !ctx->ime_pending && !interrupt_ready(ctx);
}

[[gnu::noinline]] void tick_sequence_split(GBContext* ctx, const uint8_t* sizes, uint32_t count,
                                           uint32_t total, uint32_t pc_at, uint16_t pc) {
    if (sequence_is_quiet(ctx, total)) {
        // Quiet ticks differ only in where a sample is marked, at the end of the tick that
        // reaches it; the next sample's distance is the same.
        ctx->pc = pc;
        const uint32_t from = ctx->audio_pending_cycles;
        quarn_tick_quiet(ctx, total);
        if (!ctx->audio_pending_cycles || ctx->audio_span_marked != ctx->audio_pending_cycles)
            return;
        const uint32_t last = last_sample_position(ctx);
        uint32_t end = from;
        for (uint32_t i = 0; end < last; ++i)
            end += sizes[i];
        ctx->audio_span_marked = end;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (i == pc_at) ctx->pc = pc;
        quarn_tick(ctx, sizes[i]);
    }
    if (pc_at >= count) ctx->pc = pc;
}

} // namespace

void gb_tick_sequence(GBContext* ctx, const uint8_t* sizes, uint32_t count, uint32_t total,
                      uint32_t pc_at, uint16_t pc) {
    if (!sequence_is_quiet(ctx, total) || tick_marks_sample(ctx, total))
        return tick_sequence_split(ctx, sizes, count, total, pc_at, pc);
    ctx->pc = pc;
    quarn_tick_quiet(ctx, total);
}

void gb_sync(GBContext* ctx) {
    catch_up_picture(ctx);
}

void gb_tick(GBContext* ctx, uint32_t n) {
    quarn_tick(ctx, n);
}
