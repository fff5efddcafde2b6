#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "audio/audio.h"
#include "context.h"

namespace {

constexpr uint32_t SAMPLE_RATE = 44100;
constexpr uint32_t SAMPLE_POINT = 0x400000;
constexpr int64_t CHUNK_BOUND = SAMPLE_POINT + SAMPLE_RATE - 1;
constexpr uint32_t AUDIO_OFF = 0xFFFFFFFF;

inline bool powered(const GBAPU* apu) {
    return apu->nr52 & 0x80;
}

inline uint32_t frequency(uint8_t low, uint8_t high) {
    return uint32_t(high & 7) << 8 | low;
}

uint32_t cycles_to_sample(uint32_t accumulator) {
    const int64_t room = CHUNK_BOUND - int64_t(accumulator);
    return room < SAMPLE_RATE ? 1 : uint32_t(room / SAMPLE_RATE);
}

// A channel's frequency timer over a span in which its period stays put.
struct Divider {
    uint32_t timer, period;
};

// Period wraps over `k` cycles; usually one compare settles it. The division is for periods
// shorter than the span and for a timer left beyond a period that a frequency write shortened.
inline uint32_t count_wraps(Divider* d, uint32_t k) {
    uint64_t t = uint64_t(d->timer) + k;
    const uint32_t once = t >= d->period;
    t -= d->period & (0u - once);
    if (t < d->period) [[likely]] {
        d->timer = uint32_t(t);
        return once;
    }
    d->timer = uint32_t(t % d->period);
    return once + uint32_t(t / d->period);
}

// Cycles from a settled timer (below its period) until it has wrapped `wraps` times.
inline uint32_t cycles_to_wrap(const Divider& d, uint32_t wraps) {
    return wraps * d.period - d.timer;
}

// `steps` LFSR steps, several at a time: each feedback bit is the XOR of two bits the shifting has
// not yet replaced, so up to 14 steps (6 in the 7-bit mode, whose low 7 bits loop on their own
// while the top 8 take the same feedback) come from one shift.
inline uint32_t jump_lfsr_15(uint32_t lfsr, uint32_t steps) {
    const uint32_t feedback = (lfsr ^ (lfsr >> 1)) & ((1u << steps) - 1);
    return (lfsr >> steps) | feedback << (15 - steps);
}

inline uint32_t jump_lfsr_7(uint32_t lfsr, uint32_t steps) {
    const uint32_t low = lfsr & 0x7F, high = lfsr >> 7;
    const uint32_t feedback = (low ^ (low >> 1)) & ((1u << steps) - 1);
    const uint32_t next_low = (low >> steps) | feedback << (7 - steps);
    const uint32_t next_high = (high >> steps) | feedback << (8 - steps);
    return next_low | next_high << 7;
}

[[gnu::noinline]] uint32_t step_lfsr_far(uint32_t lfsr, uint32_t steps, bool short_mode) {
    const uint32_t most = short_mode ? 6 : 14;
    for (;;) {
        const uint32_t now = std::min(steps, most);
        lfsr = short_mode ? jump_lfsr_7(lfsr, now) : jump_lfsr_15(lfsr, now);
        if ((steps -= now) == 0) return lfsr;
    }
}

// Between two samples the noise usually moves less than one jump.
inline uint32_t step_lfsr(uint32_t lfsr, uint32_t steps, bool short_mode) {
    if (steps > (short_mode ? 6u : 14u)) return step_lfsr_far(lfsr, steps, short_mode);
    return short_mode ? jump_lfsr_7(lfsr, steps) : jump_lfsr_15(lfsr, steps);
}

inline uint32_t pulse_period(uint8_t low, uint8_t high) {
    return (2048 - frequency(low, high)) * 4;
}

// Each channel's share of the mixer's inputs, weighted by its routing and the master volumes.
struct Share {
    int32_t left, right;
};

inline Share routed(const GBAPU* apu, int i, int32_t level) {
    const int32_t left = (((apu->nr50 >> 4) & 7) + 1) * 64;
    const int32_t right = ((apu->nr50 & 7) + 1) * 64;
    return {(apu->nr51 & (0x10 << i)) ? left * level : 0,
            (apu->nr51 & (0x01 << i)) ? right * level : 0};
}

inline Share scaled(Share s, int32_t by) {
    return {s.left * by, s.right * by};
}

constexpr uint32_t NEVER = 0xFFFFFFFF;
// Cycle counts are brought back to 0 beyond this, and runs are stepped in pieces of at most this
// many cycles, so that every change time (two pieces and at most 33 periods of 3.7 M cycles)
// stays below NEVER without saturating.
constexpr uint32_t LONGEST_RUN = 1u << 24;

// One channel over a stretch. Its divider stands at cycle `at` and is stepped lazily, when the
// stretch reaches `change`: the first cycle at which its output may differ (NEVER for a channel
// nobody hears, which is only brought along at the end).
struct Voice {
    Divider div;
    uint32_t at, change;
    uint32_t pos; // duty or wave position, or the LFSR
    Share unit;   // pulse high, wave step above the midpoint, noise bit clear
    Share out;    // its part of the mixer's inputs now
    bool on, heard;
};

// The channels over a stretch in which no register changes, so periods, levels and routing are
// worked out once.
struct Voices {
    Voice ch[4];
    uint32_t next;          // the earliest change
    Share in;               // the mixer's inputs now
    uint32_t wave_edges;    // bit p: the wave output differs between positions p and p + 1
    int8_t wave_levels[32]; // the wave output's steps above the midpoint, by position
    uint8_t duty_mask[2];
    bool short_mode; // the noise LFSR's 7-bit mode
};

// DUTY_CYCLES as bit masks, position n in bit n.
constexpr uint8_t DUTY_MASKS[4] = {0x80, 0x81, 0xE1, 0x7E};

// The wave output by position for one wave RAM and volume code. A tune keeps them for long, so
// the last ones are kept.
struct WaveTable {
    uint8_t ram[16];
    uint8_t shift;
    bool made;
    int8_t levels[32];
    uint32_t edges;
};

thread_local WaveTable t_last_wave;

void make_wave_table(WaveTable* t) {
    for (uint32_t p = 0; p < 32; ++p) {
        const uint8_t byte = t->ram[p >> 1];
        t->levels[p] = int8_t((((p & 1) ? (byte & 0x0F) : (byte >> 4)) >> t->shift) - 8);
    }
    t->edges = 0;
    for (uint32_t p = 0; p < 32; ++p)
        t->edges |= uint32_t(t->levels[p] != t->levels[(p + 1) & 31]) << p;
    t->made = true;
}

void load_wave(Voices* v, const GBAPU* apu) {
    const uint8_t code = (apu->nr32 >> 5) & 3;
    const uint8_t shift = code ? uint8_t(code - 1) : 0;
    WaveTable* t = &t_last_wave;
    if (!t->made || t->shift != shift || std::memcmp(t->ram, apu->wave_ram, sizeof t->ram) != 0) {
        std::memcpy(t->ram, apu->wave_ram, sizeof t->ram);
        t->shift = shift;
        make_wave_table(t);
    }
    std::memcpy(v->wave_levels, t->levels, sizeof v->wave_levels);
    v->wave_edges = t->edges;
}

// Wraps until a pulse's duty output flips (8 when it never does).
inline uint32_t duty_run(uint8_t mask, uint32_t pos) {
    const uint32_t rotated = uint32_t(mask >> pos | mask << (8 - pos)) & 0xFF;
    const uint32_t flips = rotated ^ (0u - (rotated & 1));
    return uint32_t(std::countr_zero((flips & 0xFF) | 0x100));
}

// Wraps until the wave output may change (33 when the whole table reads the same).
inline uint32_t wave_run(const Voices& v, uint32_t pos) {
    return uint32_t(std::countr_zero(std::rotr(v.wave_edges, int(pos)))) + 1;
}

// Steps until the LFSR's bit 0 may change: its next bits come from the bits above it, as far as
// the feedback has not reached them yet.
inline uint32_t noise_run(uint32_t lfsr, bool short_mode) {
    const uint32_t known = short_mode ? 7 : 15;
    const uint32_t flips = (lfsr ^ (0u - (lfsr & 1u))) & ((1u << known) - 1);
    return uint32_t(std::countr_zero(flips | (1u << known)));
}

inline uint32_t wraps_until(Voice* c, uint32_t now) {
    const uint32_t wraps = count_wraps(&c->div, now - c->at);
    c->at = now;
    return wraps;
}

inline void settle_pulse(Voice* c, uint8_t mask, uint32_t now) {
    c->pos = (c->pos + wraps_until(c, now)) & 7;
    c->out = scaled(c->unit, ((mask >> c->pos) & 1) ? 1 : -1);
    if (c->heard) c->change = now + cycles_to_wrap(c->div, duty_run(mask, c->pos));
}

inline void settle_wave(Voices* v, uint32_t now) {
    Voice* c = &v->ch[2];
    c->pos = (c->pos + wraps_until(c, now)) & 31;
    c->out = scaled(c->unit, v->wave_levels[c->pos]);
    if (c->heard) c->change = now + cycles_to_wrap(c->div, wave_run(*v, c->pos));
}

inline void settle_noise(Voices* v, uint32_t now) {
    Voice* c = &v->ch[3];
    if (const uint32_t steps = wraps_until(c, now))
        c->pos = step_lfsr(c->pos, steps, v->short_mode);
    c->out = scaled(c->unit, (c->pos & 1) ? -1 : 1);
    if (c->heard) c->change = now + cycles_to_wrap(c->div, noise_run(c->pos, v->short_mode));
}

// Brings every channel whose output may have changed by `now` up to it. A channel nobody hears
// never changes, and `now` stays below NEVER.
[[gnu::always_inline]] inline void catch_up(Voices* v, uint32_t now) {
    Voice* c = v->ch;
    if (c[0].change <= now) settle_pulse(&c[0], v->duty_mask[0], now);
    if (c[1].change <= now) settle_pulse(&c[1], v->duty_mask[1], now);
    if (c[2].change <= now) settle_wave(v, now);
    if (c[3].change <= now) settle_noise(v, now);
    v->in = {c[0].out.left + c[1].out.left + c[2].out.left + c[3].out.left,
             c[0].out.right + c[1].out.right + c[2].out.right + c[3].out.right};
    v->next = std::min(std::min(c[0].change, c[1].change), std::min(c[2].change, c[3].change));
}

// Every sounding channel up to `now`, heard or not.
void settle_all(Voices* v, uint32_t now) {
    for (int i = 0; i < 2; ++i)
        if (v->ch[i].on) settle_pulse(&v->ch[i], v->duty_mask[i], now);
    if (v->ch[2].on) settle_wave(v, now);
    if (v->ch[3].on) settle_noise(v, now);
}

Voice load_voice(bool on, uint32_t timer, uint32_t period, uint32_t pos, Share unit) {
    Voice c{};
    c.div = {timer, period};
    c.on = on;
    c.heard = on && (unit.left != 0 || unit.right != 0);
    c.change = c.heard ? 0 : NEVER;
    c.pos = pos;
    c.unit = c.heard ? unit : Share{0, 0};
    return c;
}

void load_voices(Voices* v, const GBAPU* apu) {
    v->duty_mask[0] = DUTY_MASKS[apu->nr11 >> 6], v->duty_mask[1] = DUTY_MASKS[apu->nr21 >> 6];
    v->short_mode = apu->nr43 & 0x08;
    const bool dac1 = apu->nr12 >= 0x10, dac2 = apu->nr22 >= 0x10, dac4 = apu->nr42 >= 0x10;
    const bool wave_heard = (apu->nr30 & 0x80) && (apu->nr32 & 0x60);
    v->ch[0] = load_voice(apu->ch1_enabled, apu->ch1_freq_timer, pulse_period(apu->nr13, apu->nr14),
                          apu->ch1_duty_pos, routed(apu, 0, dac1 ? int32_t(apu->ch1_volume) : 0));
    v->ch[1] = load_voice(apu->ch2_enabled, apu->ch2_freq_timer, pulse_period(apu->nr23, apu->nr24),
                          apu->ch2_duty_pos, routed(apu, 1, dac2 ? int32_t(apu->ch2_volume) : 0));
    v->ch[2] = load_voice(apu->ch3_enabled, apu->ch3_freq_timer,
                          (2048 - frequency(apu->nr33, apu->nr34)) * 2, apu->ch3_wave_pos,
                          routed(apu, 2, wave_heard ? 1 : 0));
    v->ch[3] = load_voice(apu->ch4_enabled, apu->ch4_freq_timer,
                          std::max(NOISE_DIVISORS[apu->nr43 & 7] << (apu->nr43 >> 4), 8u),
                          apu->ch4_lfsr, routed(apu, 3, dac4 ? int32_t(apu->ch4_volume) : 0));
    if (v->ch[2].on) load_wave(v, apu);
    catch_up(v, 0);
}

// `v` with every channel brought up to `now`.
void store_voices(GBAPU* apu, Voices v, uint32_t now) {
    settle_all(&v, now);
    apu->ch1_freq_timer = v.ch[0].div.timer, apu->ch1_duty_pos = v.ch[0].pos;
    apu->ch2_freq_timer = v.ch[1].div.timer, apu->ch2_duty_pos = v.ch[1].pos;
    apu->ch3_freq_timer = v.ch[2].div.timer, apu->ch3_wave_pos = v.ch[2].pos;
    apu->ch4_freq_timer = v.ch[3].div.timer, apu->ch4_lfsr = uint16_t(v.ch[3].pos);
}

int32_t pulse_output(uint8_t on, uint8_t nrx1, uint8_t nrx2, uint32_t pos, uint32_t volume) {
    if (!on || nrx2 < 0x10) return 0;
    return DUTY_CYCLES[nrx1 >> 6][pos & 7] ? int32_t(volume) : -int32_t(volume);
}

int32_t wave_output(const GBAPU* apu) {
    if (!apu->ch3_enabled || !(apu->nr30 & 0x80)) return 0;
    uint8_t sample = audio_wave_sample(apu);
    switch ((apu->nr32 >> 5) & 3) {
    case 0: sample = 8; break;
    case 1: break;
    case 2: sample >>= 1; break;
    default: sample >>= 2; break;
    }
    return int32_t(sample) - 8;
}

int32_t noise_output(const GBAPU* apu) {
    if (!apu->ch4_enabled || apu->nr42 < 0x10) return 0;
    return (apu->ch4_lfsr & 1) ? -int32_t(apu->ch4_volume) : int32_t(apu->ch4_volume);
}

using Frame = int16_t[2];

// The DC blocker works on both sides at once. y * 255 / 256 rounded down is y less y / 256
// rounded up: the outputs stay far inside 32 bits and the shift floors towards minus infinity, so
// small negative outputs never decay.
#ifdef __SSE2__
using Lanes = __m128i;

// Both pairs are two 32-bit values, left first, as the low half of the lanes.
inline Lanes lanes(const Share& pair) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&pair));
}

inline Lanes minus(Lanes a, Lanes b) {
    return _mm_sub_epi32(a, b);
}

inline Lanes decayed(Lanes y) {
    return _mm_sub_epi32(y, _mm_srai_epi32(_mm_add_epi32(y, _mm_set1_epi32(255)), 8));
}

inline Lanes plus(Lanes a, Lanes b) {
    return _mm_add_epi32(a, b);
}

// The saturating pack is the clamp to 16 bits.
inline void put(Frame* frame, Lanes y) {
    const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(y, y));
    std::memcpy(*frame, &pair, sizeof pair);
}

inline void put_two(Frame* frames, Lanes a, Lanes b) {
    const Lanes both = _mm_unpacklo_epi64(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frames), _mm_packs_epi32(both, both));
}

inline Share unpack(Lanes y) {
    Share pair;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&pair), y);
    return pair;
}
#else
using Lanes = Share;

inline Lanes lanes(const Share& pair) {
    return pair;
}

inline Lanes minus(Lanes a, Lanes b) {
    return {a.left - b.left, a.right - b.right};
}

inline Lanes decayed(Lanes y) {
    return {y.left - ((y.left + 255) >> 8), y.right - ((y.right + 255) >> 8)};
}

inline Lanes plus(Lanes a, Lanes b) {
    return {a.left + b.left, a.right + b.right};
}

inline void put(Frame* frame, Lanes y) {
    (*frame)[0] = int16_t(std::clamp(y.left, -32768, 32767));
    (*frame)[1] = int16_t(std::clamp(y.right, -32768, 32767));
}

inline void put_two(Frame* frames, Lanes a, Lanes b) {
    put(frames, a);
    put(frames + 1, b);
}

inline Share unpack(Lanes y) {
    return y;
}
#endif

// `n` samples of an input that stays put, the first taking a step of `step`.
inline Lanes filter_run(Lanes y, Lanes step, Frame* frames, uint32_t n) {
    y = plus(decayed(y), step);
    put(frames, y);
    Frame* const end = frames + n;
    Frame* f = frames + 1;
    for (; f + 1 < end; f += 2) {
        const Lanes a = decayed(y);
        y = decayed(a);
        put_two(f, a, y);
    }
    if (f < end) {
        y = decayed(y);
        put(f, y);
    }
    return y;
}

// Samples wait here for delivery in one go.
constexpr uint32_t BATCH = 256;

// The unit over one step: its channels, sample clock and filter stay here across the frame
// sequencer's clocks and go back to the record at the end.
struct Stepper {
    GBContext* ctx;
    GBAPU* apu;
    Voices v;
    Share filter;      // the DC blocker's outputs, unclamped
    Share last_in;     // the mixer's inputs at the last sample
    uint32_t now;      // cycles since the channels were loaded
    uint32_t acc;      // the sample accumulator at `now`
    uint32_t power_at; // power_cycles at cycle 0
    uint32_t made, queued;
    Frame last; // the last sample made
    bool watched;
    Frame frames[BATCH];
};

void begin(Stepper* s, GBContext* ctx, GBAPU* apu) {
    s->ctx = ctx, s->apu = apu;
    load_voices(&s->v, apu);
    s->filter = {apu->hp_out_left, apu->hp_out_right};
    s->last_in = {apu->hp_in_left, apu->hp_in_right};
    s->now = 0;
    s->acc = apu->sample_accumulator;
    s->power_at = apu->power_cycles;
    s->made = s->queued = 0;
    s->last[0] = apu->last_left, s->last[1] = apu->last_right;
    s->watched = g_audio_debug_trace_enabled || g_audio_debug_enabled;
}

void deliver(Stepper* s) {
    gb_audio_deliver_frames(s->ctx, s->frames, s->queued);
    s->queued = 0;
}

// The filter state and sample clock as the record keeps them.
void store_moment(const Stepper& s) {
    GBAPU* apu = s.apu;
    apu->hp_in_left = s.last_in.left, apu->hp_in_right = s.last_in.right;
    apu->hp_out_left = s.filter.left, apu->hp_out_right = s.filter.right;
    apu->sample_accumulator = s.acc;
    apu->power_cycles = s.power_at + s.now;
    apu->last_left = s.last[0], apu->last_right = s.last[1];
}

// The record as it stands at a sample, for the debug output that inspects it.
[[gnu::noinline]] void note_sample(Stepper* s) {
    store_voices(s->apu, s->v, s->now);
    store_moment(*s);
    const GBAPU* apu = s->apu;
    const int32_t channels[4] = {
        pulse_output(apu->ch1_enabled, apu->nr11, apu->nr12, apu->ch1_duty_pos, apu->ch1_volume),
        pulse_output(apu->ch2_enabled, apu->nr21, apu->nr22, apu->ch2_duty_pos, apu->ch2_volume),
        wave_output(apu), noise_output(apu)};
    audio_debug_note_sample(s->ctx, apu, s->filter.left, s->filter.right, apu->last_left,
                            apu->last_right, channels);
}

// The sample clock from an accumulator `base` at a run's start: samples due by cycle `t` of the
// run, the cycle of its `n`th sample, and the accumulator at cycle `t` after `n` samples.
inline uint32_t samples_by(uint64_t base, uint32_t t) {
    return uint32_t((base + uint64_t(t) * SAMPLE_RATE) / SAMPLE_POINT);
}

inline uint32_t sample_cycle(uint64_t base, uint32_t n) {
    return uint32_t((uint64_t(n) * SAMPLE_POINT - base + SAMPLE_RATE - 1) / SAMPLE_RATE);
}

inline uint32_t accumulator_at(uint64_t base, uint32_t t, uint32_t n) {
    return uint32_t(base + uint64_t(t) * SAMPLE_RATE - uint64_t(n) * SAMPLE_POINT);
}

// Steps `cycles` on, at most LONGEST_RUN. Between two changes of the channels' output the mixer's
// input stays put, so the samples up to the next change come from the filter alone.
void run(Stepper* s, uint32_t cycles) {
    const uint32_t start = s->now;
    const uint64_t base = s->acc;
    const uint32_t total = samples_by(base, cycles);
    const uint32_t cap = s->watched ? 1 : BATCH;
    uint32_t done = 0, queued = s->queued;
    Lanes y = lanes(s->filter), last_in = lanes(s->last_in);
    while (done < total) {
        const uint32_t first = start + sample_cycle(base, done + 1);
        if (first >= s->v.next) catch_up(&s->v, first);
        const uint32_t upto =
            std::min(std::min(total, samples_by(base, s->v.next - 1 - start)), done + cap - queued);
        const Lanes in = lanes(s->v.in);
        y = filter_run(y, minus(in, last_in), s->frames + queued, upto - done);
        last_in = in;
        queued += upto - done;
        done = upto;
        if (queued == cap) [[unlikely]] {
            const uint32_t t = sample_cycle(base, done);
            s->now = start + t, s->acc = accumulator_at(base, t, done);
            s->queued = queued, s->filter = unpack(y), s->last_in = unpack(last_in);
            std::memcpy(s->last, s->frames[queued - 1], sizeof s->last);
            if (s->watched) note_sample(s);
            deliver(s);
            queued = 0;
        }
    }
    s->now = start + cycles, s->acc = accumulator_at(base, cycles, total);
    s->made += total;
    if (queued) std::memcpy(s->last, s->frames[queued - 1], sizeof s->last);
    s->queued = queued, s->filter = unpack(y), s->last_in = unpack(last_in);
}

// Counts cycles from here on: what lies behind goes into the power count.
void rebase(Stepper* s) {
    const uint32_t d = s->now;
    for (Voice& c : s->v.ch) {
        c.at -= d;
        if (c.change != NEVER) c.change -= std::min(c.change, d);
    }
    if (s->v.next != NEVER) s->v.next -= std::min(s->v.next, d);
    s->power_at += d;
    s->now = 0;
}

// Runs of any length, in pieces that keep cycle counts below NEVER.
void run_long(Stepper* s, uint32_t cycles) {
    for (;;) {
        if (s->now > LONGEST_RUN) rebase(s);
        const uint32_t piece = std::min(cycles, LONGEST_RUN);
        run(s, piece);
        if ((cycles -= piece) == 0) return;
    }
}

void finish(Stepper* s) {
    store_voices(s->apu, s->v, s->now);
    store_moment(*s);
    if (s->queued) deliver(s);
    if (s->made && g_audio_stats.enabled) {
        g_audio_stats.window_generated += s->made;
        g_audio_stats.total_generated += s->made;
    }
}

// What the frame sequencer may change of the channels' output.
struct Sound {
    uint32_t volume1, volume2, volume4;
    uint8_t on1, on2, on3, on4, nr13, nr14;
    bool operator==(const Sound&) const = default;
};

Sound sound_of(const GBAPU* apu) {
    return {apu->ch1_volume,  apu->ch2_volume,  apu->ch4_volume, apu->ch1_enabled, apu->ch2_enabled,
            apu->ch3_enabled, apu->ch4_enabled, apu->nr13,       apu->nr14};
}

// A clock that leaves the sound as it was keeps the channels where they stand.
void clock_sequencer(Stepper* s) {
    const Sound before = sound_of(s->apu);
    audio_clock_frame_sequencer(s->apu);
    if (sound_of(s->apu) == before) return;
    store_voices(s->apu, s->v, s->now);
    rebase(s);
    load_voices(&s->v, s->apu);
}

void clock_length(uint32_t* length, uint8_t length_enable, uint8_t* enabled) {
    if (!length_enable || *length == 0) return;
    if (--*length == 0) *enabled = 0;
}

void clock_sweep(GBAPU* apu) {
    if (--apu->ch1_sweep_timer > 0) return;
    const uint8_t period = (apu->nr10 >> 4) & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    if (period == 0 || (apu->nr10 & 7) == 0) return;
    const uint16_t next = audio_sweep_target(apu->ch1_sweep_shadow, apu->nr10);
    if (next > 2047) {
        apu->ch1_enabled = 0;
        return;
    }
    apu->ch1_sweep_shadow = next;
    apu->nr13 = uint8_t(next);
    apu->nr14 = uint8_t((apu->nr14 & 0xF8) | (next >> 8));
    if (audio_sweep_target(next, apu->nr10) >= 2048) apu->ch1_enabled = 0;
}

// CPU cycles into unit cycles; in double speed the odd cycle is carried in `phase`.
struct SpanConversion {
    bool double_speed;
    uint8_t phase;
};

uint32_t unit_cycles(SpanConversion* conv, uint32_t cpu_cycles) {
    if (!conv->double_speed) return cpu_cycles;
    const uint64_t t = uint64_t(conv->phase) + cpu_cycles;
    conv->phase = uint8_t(t & 1);
    return uint32_t(t >> 1);
}

} // namespace

void audio_advance(GBContext* ctx, GBAPU* apu, uint32_t apu_cycles) {
    if (apu_cycles == 0) return;
    Stepper s;
    begin(&s, ctx, apu);
    run_long(&s, apu_cycles);
    finish(&s);
}

void audio_clock_frame_sequencer(GBAPU* apu) {
    const uint32_t old = apu->frame_sequencer_step;
    const uint32_t step = (old + 1) & 7;
    apu->frame_sequencer_step = step;
    if (old & 1) {
        clock_length(&apu->ch1_length, apu->ch1_length_enable, &apu->ch1_enabled);
        clock_length(&apu->ch2_length, apu->ch2_length_enable, &apu->ch2_enabled);
        clock_length(&apu->ch3_length, apu->ch3_length_enable, &apu->ch3_enabled);
        clock_length(&apu->ch4_length, apu->ch4_length_enable, &apu->ch4_enabled);
    }
    if ((step == 2 || step == 6) && apu->ch1_sweep_enabled && apu->ch1_enabled) clock_sweep(apu);
    if (step == 7) {
        if (apu->ch1_enabled) step_envelope(&apu->ch1_envelope_timer, &apu->ch1_volume, apu->nr12);
        if (apu->ch2_enabled) step_envelope(&apu->ch2_envelope_timer, &apu->ch2_volume, apu->nr22);
        if (apu->ch4_enabled) step_envelope(&apu->ch4_envelope_timer, &apu->ch4_volume, apu->nr42);
    }
}

void gb_audio_step_timed(GBContext* ctx, uint16_t start_div, uint32_t cpu_cycles, bool double_speed,
                         uint8_t remainder) {
    GBAPU* apu = ctx ? ctx->apu : nullptr;
    if (!apu || cpu_cycles == 0 || !powered(apu)) return;
    const uint32_t period = double_speed ? 0x4000 : 0x2000;
    SpanConversion conv{double_speed, uint8_t(remainder & 1)};
    Stepper s;
    begin(&s, ctx, apu);
    uint16_t div = start_div;
    // The sequencer clocks just before the cycle on which the divider bit falls; that cycle goes
    // with the next stretch.
    uint32_t carried = 0;
    for (;;) {
        const uint32_t edge = period - (div & (period - 1));
        if (edge > cpu_cycles) break;
        run_long(&s, unit_cycles(&conv, carried + edge - 1));
        clock_sequencer(&s);
        div = uint16_t(div + edge);
        cpu_cycles -= edge;
        carried = 1;
    }
    run_long(&s, unit_cycles(&conv, carried + cpu_cycles));
    finish(&s);
}

uint32_t gb_audio_cycles_until_sample(GBAPU* apu) {
    if (!apu || !powered(apu)) return AUDIO_OFF;
    return cycles_to_sample(apu->sample_accumulator);
}

void gb_audio_div_reset(GBAPU* apu, uint16_t div_before, bool double_speed) {
    if (!apu || !powered(apu)) return;
    if (div_before & (double_speed ? 0x2000 : 0x1000)) audio_clock_frame_sequencer(apu);
}

void gb_audio_get_samples(const GBAPU* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
