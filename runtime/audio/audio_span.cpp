// The clock's side of the audio unit: the span it counts cycles into, the samples it marks, and
// the unit's next event. Apart from the unit's stepping, so a test can stand in for that.
#include "audio/audio_span.h"

#include "audio/audio.h"
#include "clock.h"
#include "timed_unit.h"

namespace {

constexpr uint32_t AUDIO_OFF = 0xFFFFFFFF;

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

} // namespace

void gb_audio_tick(GBContext* ctx, uint32_t n, uint32_t s, uint16_t d0, uint8_t r) {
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

// The audio span's next sample. Without a span, a powered unit gets one from the next tick, quiet
// or not (open_audio_span with the same values: nothing reaches the unit in between).
// In single speed a sample only marks the span, so the unit sets no deadline unless its samples
// are traced with the clock.
uint32_t gb_audio_next_event(GBContext* ctx) {
    if (!ctx->apu) return GB_NO_EVENT;
    if (quarn_force_eager_audio == 1) return 0;
    const bool timed = samples_watched();
    if (ctx->audio_pending_cycles) return timed ? ctx->audio_cycles_until_sample : GB_NO_EVENT;
    const uint32_t until = gb_audio_cycles_until_sample(ctx->apu);
    if (until == AUDIO_OFF) return GB_NO_EVENT;
    ctx->tick_audio_opens = until;
    ctx->audio_span_accumulator = ctx->apu->sample_accumulator;
    return timed ? until : GB_NO_EVENT;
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
    gb_audio_mark_quiet_sample(ctx);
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
