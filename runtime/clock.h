// The cycle clock: the one place where emulated time passes.
#pragma once

#include <cstdint>

#include "audio/audio_span.h"
#include "context.h"
#include "io_regs.h"
#include "switches.h"

void gb_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_add_cycles(GBContext* ctx, uint32_t system_cycles);
// Brings the picture unit up to `cycles` and pays a deferred HDMA stall.
void gb_sync(GBContext* ctx);
// Every step of a tick, then the next deadline.
void gb_tick_full(GBContext* ctx, uint32_t cpu_cycles);

// After anything that may move a unit's next event: the next tick takes the full path.
inline void gb_deadline_reset(GBContext* ctx) {
    ctx->tick_quiet_cycles = 0;
}

// In benchmark runs (single speed) the picture unit is caught up only every 1024 cycles or for an
// interrupt, so it lags behind the clock; otherwise it is level with it after every tick.
inline bool gb_picture_lags(const GBContext* ctx) {
    return quarn_benchmark_fast_tick_enabled && !ctx->cgb_double_speed;
}

// A quiet stretch of a halted CPU, which steps by 4 cycles: n is a multiple of 4, below the
// deadline.
void gb_tick_halted(GBContext* ctx, uint32_t n);

// Whether a tick's split into smaller ticks shows: the traces and the instruction limit see every
// tick, and the benchmark form catches the picture unit up at the end of the tick that crosses
// its period. Otherwise only the audio span's sample mark (the end of the tick that reached a
// sample) depends on it.
inline bool gb_ticks_observed(const GBContext* ctx) {
    return quarn_trace_enabled == 1 || quarn_instruction_limit || ctx->ppu_trace_file ||
           quarn_benchmark_fast_tick_enabled;
}

// Ticks of `sizes` in turn (`total` cycles), with pc set to `pc` before tick `pc_at` (`count`:
// after the last). When they all end before the deadline, with no interrupt to take and no sample
// to mark, one tick of their sum stands for them.
void gb_tick_sequence(GBContext* ctx, const uint8_t* sizes, uint32_t count, uint32_t total,
                      uint32_t pc_at, uint16_t pc);

// A tick before the deadline, with no interrupt to take: it only counts.
inline void quarn_tick_quiet(GBContext* ctx, uint32_t n) {
    ctx->tick_quiet_cycles -= n;
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->tick_clock_runs) ctx->rtc.last_time += n;
    const uint32_t div = ctx->div_counter;
    ctx->io[IO_TIMA] +=
        uint8_t(((div + n) >> ctx->tick_timer_shift) - (div >> ctx->tick_timer_shift));
    ctx->div_counter = uint16_t(div + n);
    if (ctx->audio_pending_cycles) {
        ctx->audio_pending_cycles += n;
        if (n >= ctx->audio_cycles_until_sample)
            gb_audio_mark_sample(ctx);
        else
            ctx->audio_cycles_until_sample -= n;
    } else if (ctx->tick_audio_opens && n) {
        ctx->audio_span_div = uint16_t(ctx->div_counter - n);
        ctx->audio_span_remainder = 0;
        ctx->audio_span_marked = 0;
        ctx->audio_pending_cycles = n;
        if (n >= ctx->tick_audio_opens)
            gb_audio_mark_sample(ctx);
        else
            ctx->audio_cycles_until_sample = ctx->tick_audio_opens - n;
        ctx->tick_audio_opens = 0;
    }
    ctx->io[IO_DIV] = uint8_t(ctx->div_counter >> 8);
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// gb_tick with its quiet path inline; everything else goes the full way.
inline void quarn_tick(GBContext* ctx, uint32_t n) {
    if (n >= ctx->tick_quiet_cycles || (ctx->ime && gb_pending_interrupts(ctx->io)))
        return gb_tick_full(ctx, n);
    quarn_tick_quiet(ctx, n);
}
