// The audio unit's time. The clock counts cycles into an open span and marks the tick at which a
// sample falls due; the unit is stepped over the span when something reads it or a sample is
// traced.
#pragma once

#include <cstdint>

#include "context.h"
#include "switches.h"

// A sample falls due each time the accumulator, fed the sample rate every cycle, passes the point.
constexpr uint32_t GB_AUDIO_SAMPLE_RATE = 44100;
constexpr uint32_t GB_AUDIO_SAMPLE_POINT = 0x400000; // a power of two
// Two samples fall at least this many cycles apart.
constexpr uint32_t GB_AUDIO_SAMPLE_GAP = GB_AUDIO_SAMPLE_POINT / GB_AUDIO_SAMPLE_RATE;

// The audio step of a tick of `n` CPU cycles (`s` system cycles) that began with the divider at
// `d0` and the double-speed phase `r`.
void gb_audio_tick(GBContext* ctx, uint32_t n, uint32_t s, uint16_t d0, uint8_t r);

// In single speed, a tick of `n` cycles only counts into the open span.
inline bool gb_audio_span_counts(const GBContext* ctx, uint32_t n) {
    return ctx->apu && quarn_force_eager_audio != 1 && ctx->audio_pending_cycles &&
           ctx->audio_cycles_until_sample > n;
}

// Cycles until the unit needs a tick that is not only counted. Without a span, it prepares the one
// the next tick opens (tick_audio_opens).
uint32_t gb_audio_next_event(GBContext* ctx);

// Catch up: steps the unit over the whole span.
void quarn_audio_sync(GBContext* ctx);
// A sample fell due in the tick that just counted into the span.
void gb_audio_mark_sample(GBContext* ctx);
// The same for a quiet tick, which the deadline keeps off samples that are watched or taken in
// double speed: it only marks the span. Samples follow from the accumulator alone: the one after
// this tick, as a sync would find it.
inline void gb_audio_mark_quiet_sample(GBContext* ctx) {
    const uint32_t p = ctx->audio_pending_cycles;
    ctx->audio_span_marked = p;
    const uint32_t acc =
        uint32_t(ctx->audio_span_accumulator + uint64_t(p) * GB_AUDIO_SAMPLE_RATE) &
        (GB_AUDIO_SAMPLE_POINT - 1);
    ctx->audio_cycles_until_sample =
        (GB_AUDIO_SAMPLE_POINT + GB_AUDIO_SAMPLE_RATE - 1 - acc) / GB_AUDIO_SAMPLE_RATE;
}
// Brings the audio unit up to the span's last sample tick, as if it had stopped there.
void gb_audio_catch_up_marked(GBContext* ctx);
// Where in the span its last sample up to its pending cycles falls due: a tick that marked it at
// its own end may stand for shorter steps, the one that reached it marking it at its end instead.
inline uint32_t gb_audio_last_sample_position(const GBContext* ctx) {
    const uint64_t acc = ctx->audio_span_accumulator;
    const uint64_t crossings =
        (acc + uint64_t(ctx->audio_pending_cycles) * GB_AUDIO_SAMPLE_RATE) / GB_AUDIO_SAMPLE_POINT;
    return uint32_t((crossings * GB_AUDIO_SAMPLE_POINT - acc + GB_AUDIO_SAMPLE_RATE - 1) /
                    GB_AUDIO_SAMPLE_RATE);
}
