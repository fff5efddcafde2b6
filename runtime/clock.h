// The cycle clock: the one place where emulated time passes.
#pragma once

#include <array>
#include <cstddef>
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

// What the quiet path counts besides the cycles, the divider, the timer and audio
// (tick_counts_more).
constexpr uint8_t GB_TICK_COUNTS_CLOCK = 1;   // the cartridge clock runs
constexpr uint8_t GB_TICK_COUNTS_LCD_OFF = 2; // the LCD is off: its time, and the picture unit
                                              // (which does not run) kept level

// A tick before the deadline, with no interrupt to take: it only counts. The I/O page is written
// last: a byte store there may alias any field, which would have to be read again after it.
inline void quarn_tick_quiet(GBContext* ctx, uint32_t n) {
    ctx->tick_quiet_cycles -= n;
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (const uint8_t more = ctx->tick_counts_more) {
        if (more & GB_TICK_COUNTS_CLOCK) ctx->rtc.last_time += n;
        if (more & GB_TICK_COUNTS_LCD_OFF) { // the picture unit is caught up at once
            ctx->lcd_off_cycles += n;
            ctx->total_lcd_off_cycles += n;
            ctx->last_sync_cycles = ctx->cycles;
        }
    }
    const uint32_t div = ctx->div_counter;
    const uint32_t next_div = div + n;
    const uint8_t shift = ctx->tick_timer_shift;
    ctx->div_counter = uint16_t(next_div);
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
    if (ctx->audio_pending_cycles) {
        ctx->audio_pending_cycles += n;
        if (n >= ctx->audio_cycles_until_sample)
            gb_audio_mark_quiet_sample(ctx);
        else
            ctx->audio_cycles_until_sample -= n;
    } else if (ctx->tick_audio_opens && n) {
        ctx->audio_span_div = uint16_t(div);
        ctx->audio_span_remainder = 0;
        ctx->audio_span_marked = 0;
        ctx->audio_pending_cycles = n;
        if (n >= ctx->tick_audio_opens)
            gb_audio_mark_quiet_sample(ctx);
        else
            ctx->audio_cycles_until_sample = ctx->tick_audio_opens - n;
        ctx->tick_audio_opens = 0;
    }
    ctx->io[IO_TIMA] += uint8_t((next_div >> shift) - (div >> shift));
    ctx->io[IO_DIV] = uint8_t(next_div >> 8);
}

// gb_tick with its quiet path inline; everything else goes the full way.
inline void quarn_tick(GBContext* ctx, uint32_t n) {
    if (n >= ctx->tick_quiet_cycles || (ctx->ime && gb_pending_interrupts(ctx->io)))
        return gb_tick_full(ctx, n);
    quarn_tick_quiet(ctx, n);
}

// Where the ticks of a sequence end: bit k of `ends` (`words` words, zeroed) is set when one ends
// k cycles in; words * 64 must exceed the sequence's cycles. Where the audio span's sample is
// marked follows from it: at the end of the tick that reached the sample.
constexpr void quarn_mark_tick_ends(const uint8_t* sizes, size_t count, uint64_t* ends,
                                    size_t words) {
    uint32_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        end += sizes[i];
        if (end < words * 64) ends[end / 64] |= uint64_t(1) << (end % 64);
    }
}

template <size_t W, size_t N>
constexpr std::array<uint64_t, W> quarn_tick_ends(const uint8_t (&sizes)[N]) {
    std::array<uint64_t, W> ends{};
    quarn_mark_tick_ends(sizes, N, ends.data(), W);
    return ends;
}

// Ticks of `sizes` in turn (`total` cycles), with pc set to `pc` before tick `pc_at` (`count`:
// after the last). When they all end before the deadline, with no interrupt to take, one tick of
// their sum stands for them; `ends` (when known) then places the sample it may mark.
void gb_tick_sequence(GBContext* ctx, const uint8_t* sizes, uint32_t count, uint32_t total,
                      uint32_t pc_at, uint16_t pc, const uint64_t* ends = nullptr);
// The sequence one tick at a time, or quiet with its sample mark placed from `sizes`.
void gb_tick_sequence_split(GBContext* ctx, const uint8_t* sizes, uint32_t count, uint32_t total,
                            uint32_t pc_at, uint16_t pc);

// Whether a quiet tick of n cycles marks a sample of the audio span (or opens one and marks it),
// and how many cycles into it the sample falls (`due`).
inline bool quarn_tick_marks_sample(const GBContext* ctx, uint32_t n, uint32_t* due) {
    if (ctx->audio_pending_cycles) {
        *due = ctx->audio_cycles_until_sample;
        return n >= *due;
    }
    *due = ctx->tick_audio_opens;
    return *due && n >= *due;
}

// The end of the first tick that ends `at` cycles or more into a sequence, when one does.
inline uint32_t quarn_first_end_from(const uint64_t* ends, uint32_t at) {
    uint32_t word = at / 64;
    uint64_t bits = ends[word] >> (at % 64);
    if (bits) return at + uint32_t(__builtin_ctzll(bits));
    while (!(bits = ends[++word])) {
    }
    return word * 64 + uint32_t(__builtin_ctzll(bits));
}

// Whether ticks of `total` cycles in a row all end before the deadline with no interrupt to take,
// an EI's included: then one tick of their sum stands for them.
[[gnu::always_inline]] inline bool quarn_ticks_quiet(const GBContext* ctx, uint32_t total) {
    return total < ctx->tick_quiet_cycles && !ctx->ime_pending &&
           !(ctx->ime && gb_pending_interrupts(ctx->io));
}

// gb_tick_sequence with its quiet path inline.
inline void quarn_tick_sequence(GBContext* ctx, const uint8_t* sizes, uint32_t count,
                                uint32_t total, uint32_t pc_at, uint16_t pc, const uint64_t* ends) {
    if (!quarn_ticks_quiet(ctx, total))
        return gb_tick_sequence_split(ctx, sizes, count, total, pc_at, pc);
    uint32_t due;
    const bool marks = quarn_tick_marks_sample(ctx, total, &due);
    if (marks && !ends) return gb_tick_sequence_split(ctx, sizes, count, total, pc_at, pc);
    ctx->pc = pc;
    const uint32_t from = ctx->audio_pending_cycles;
    quarn_tick_quiet(ctx, total);
    if (!marks || !ctx->audio_pending_cycles || ctx->audio_span_marked != ctx->audio_pending_cycles)
        return;
    // Samples fall at least GB_AUDIO_SAMPLE_GAP cycles apart: short of that past `due`, the
    // sequence holds one sample, at `due`.
    const uint32_t last =
        total - due < GB_AUDIO_SAMPLE_GAP ? due : gb_audio_last_sample_position(ctx) - from;
    ctx->audio_span_marked = from + quarn_first_end_from(ends, last);
}
