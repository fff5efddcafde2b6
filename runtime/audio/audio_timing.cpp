#include <algorithm>
#include <bit>

#include "audio/audio.h"
#include "context.h"

namespace {

constexpr uint32_t SAMPLE_RATE = 44100;
constexpr uint32_t SAMPLE_POINT = 0x400000;
constexpr int64_t CHUNK_BOUND = SAMPLE_POINT + SAMPLE_RATE - 1;
constexpr uint32_t AUDIO_OFF = 0xFFFFFFFF;
constexpr uint32_t SAMPLE_CYCLES = SAMPLE_POINT / SAMPLE_RATE;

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

// Cycles until the timer has wrapped `wraps` times; 0 for a timer already past its period.
inline uint32_t cycles_to_wrap(const Divider& d, uint32_t wraps) {
    if (d.timer >= d.period) return 0;
    return d.period - d.timer + (wraps - 1) * d.period;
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

uint32_t step_lfsr(uint32_t lfsr, uint32_t steps, bool short_mode) {
    const uint32_t most = short_mode ? 6 : 14;
    for (;;) {
        const uint32_t now = std::min(steps, most);
        lfsr = short_mode ? jump_lfsr_7(lfsr, now) : jump_lfsr_15(lfsr, now);
        if ((steps -= now) == 0) return lfsr;
    }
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

// One channel over a call. Its divider stands at call cycle `at` and is stepped lazily, when the
// call reaches `change`: the first cycle at which its output may differ (NEVER for a channel
// nobody hears, which is only brought along at the end).
struct Voice {
    Divider div;
    uint32_t at, change;
    uint32_t pos; // duty or wave position, or the LFSR
    Share unit;   // pulse high, wave step above the midpoint, noise bit clear
    Share out;    // its part of the mixer's inputs now
    bool on, heard;
};

// The channels over a call in which no register changes, so periods, levels and routing are
// worked out once.
struct Voices {
    Voice ch[4];
    const uint8_t* wave_ram;
    uint8_t duty_mask[2], wave_shift;
    bool short_mode; // the noise LFSR's 7-bit mode
    uint32_t next;   // the earliest change
    Share in;        // the mixer's inputs now
};

// DUTY_CYCLES as bit masks, position n in bit n.
constexpr uint8_t DUTY_MASKS[4] = {0x80, 0x81, 0xE1, 0x7E};

inline int32_t wave_step(const Voices& v, uint32_t pos) {
    const uint8_t byte = v.wave_ram[(pos & 31) >> 1];
    return int32_t(((pos & 1) ? (byte & 0x0F) : (byte >> 4)) >> v.wave_shift) - 8;
}

// Wraps until a pulse's duty output flips (8 when it never does).
inline uint32_t duty_run(uint8_t mask, uint32_t pos) {
    const uint32_t rotated = uint32_t(mask >> pos | mask << (8 - pos)) & 0xFF;
    const uint32_t flips = rotated ^ (0u - (rotated & 1));
    return uint32_t(std::countr_zero((flips & 0xFF) | 0x100));
}

// Wraps until the wave output may change (32 when the whole table reads the same).
uint32_t wave_run(const Voices& v, uint32_t pos) {
    const int32_t now = wave_step(v, pos);
    uint32_t j = 1;
    while (j < 32 && wave_step(v, pos + j) == now)
        ++j;
    return j;
}

// Steps until the LFSR's bit 0 may change: its next bits come from the bits above it, as far as
// the feedback has not reached them yet.
inline uint32_t noise_run(uint32_t lfsr, bool short_mode) {
    const uint32_t known = short_mode ? 7 : 15;
    const uint32_t flips = (lfsr ^ (0u - (lfsr & 1u))) & ((1u << known) - 1);
    return uint32_t(std::countr_zero(flips | (1u << known)));
}

// The call cycle `wraps` wraps after `now`, saturating.
inline uint32_t change_after(const Voice& c, uint32_t now, uint32_t wraps) {
    return uint32_t(std::min<uint64_t>(uint64_t(now) + cycles_to_wrap(c.div, wraps), NEVER));
}

inline uint32_t wraps_until(Voice* c, uint32_t now) {
    const uint32_t wraps = count_wraps(&c->div, now - c->at);
    c->at = now;
    return wraps;
}

inline void settle_pulse(Voice* c, uint8_t mask, uint32_t now) {
    c->pos = (c->pos + wraps_until(c, now)) & 7;
    c->out = scaled(c->unit, ((mask >> c->pos) & 1) ? 1 : -1);
    if (c->heard) c->change = change_after(*c, now, duty_run(mask, c->pos));
}

inline void settle_wave(Voices* v, uint32_t now) {
    Voice* c = &v->ch[2];
    c->pos = (c->pos + wraps_until(c, now)) & 31;
    c->out = scaled(c->unit, wave_step(*v, c->pos));
    if (c->heard) c->change = change_after(*c, now, wave_run(*v, c->pos));
}

inline void settle_noise(Voices* v, uint32_t now) {
    Voice* c = &v->ch[3];
    if (const uint32_t steps = wraps_until(c, now))
        c->pos = step_lfsr(c->pos, steps, v->short_mode);
    c->out = scaled(c->unit, (c->pos & 1) ? -1 : 1);
    if (c->heard) c->change = change_after(*c, now, noise_run(c->pos, v->short_mode));
}

// Brings every channel whose output may have changed by `now` up to it.
[[gnu::noinline]] void catch_up(Voices* v, uint32_t now) {
    for (int i = 0; i < 2; ++i)
        if (v->ch[i].heard && v->ch[i].change <= now) settle_pulse(&v->ch[i], v->duty_mask[i], now);
    if (v->ch[2].heard && v->ch[2].change <= now) settle_wave(v, now);
    if (v->ch[3].heard && v->ch[3].change <= now) settle_noise(v, now);
    v->in = {0, 0};
    v->next = NEVER;
    for (const Voice& c : v->ch) {
        v->in.left += c.out.left;
        v->in.right += c.out.right;
        v->next = std::min(v->next, c.change);
    }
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

Voices load_voices(const GBAPU* apu) {
    Voices v{};
    v.wave_ram = apu->wave_ram;
    v.duty_mask[0] = DUTY_MASKS[apu->nr11 >> 6], v.duty_mask[1] = DUTY_MASKS[apu->nr21 >> 6];
    const uint8_t code = (apu->nr32 >> 5) & 3;
    v.wave_shift = code ? uint8_t(code - 1) : 0;
    v.short_mode = apu->nr43 & 0x08;
    const bool dac1 = apu->nr12 >= 0x10, dac2 = apu->nr22 >= 0x10, dac4 = apu->nr42 >= 0x10;
    v.ch[0] = load_voice(apu->ch1_enabled, apu->ch1_freq_timer, pulse_period(apu->nr13, apu->nr14),
                         apu->ch1_duty_pos, routed(apu, 0, dac1 ? int32_t(apu->ch1_volume) : 0));
    v.ch[1] = load_voice(apu->ch2_enabled, apu->ch2_freq_timer, pulse_period(apu->nr23, apu->nr24),
                         apu->ch2_duty_pos, routed(apu, 1, dac2 ? int32_t(apu->ch2_volume) : 0));
    v.ch[2] = load_voice(apu->ch3_enabled, apu->ch3_freq_timer,
                         (2048 - frequency(apu->nr33, apu->nr34)) * 2, apu->ch3_wave_pos,
                         routed(apu, 2, (apu->nr30 & 0x80) && code ? 1 : 0));
    v.ch[3] = load_voice(apu->ch4_enabled, apu->ch4_freq_timer,
                         std::max(NOISE_DIVISORS[apu->nr43 & 7] << (apu->nr43 >> 4), 8u),
                         apu->ch4_lfsr, routed(apu, 3, dac4 ? int32_t(apu->ch4_volume) : 0));
    catch_up(&v, 0);
    return v;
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

// One side of the DC blocker: its current input, the step in it since the last sample, and its
// output. The output stays far inside 32 bits, so y * 255 / 256 rounded down is y less y / 256
// rounded up; the shift floors towards minus infinity, so small negative outputs never decay.
struct Side {
    int32_t in, step, out;
};

inline Side load_side(int32_t last_in, int32_t out, int32_t in) {
    return {in, in - last_in, out};
}

inline void feed(Side* s, int32_t in) {
    s->step += in - s->in;
    s->in = in;
}

inline int16_t clamp16(int32_t v) {
    if (uint32_t(v + 32768) > 0xFFFF) [[unlikely]]
        return v < 0 ? int16_t(-32768) : int16_t(32767);
    return int16_t(v);
}

inline int16_t filter_sample(Side* s) {
    s->out = s->step + s->out - ((s->out + 255) >> 8);
    s->step = 0;
    return clamp16(s->out);
}

// The unit's record as it stands after a sample, for the debug output that inspects it.
struct SampleMoment {
    Side left_side, right_side;
    uint32_t accumulator, power_cycles;
    int16_t left, right;
};

void store_moment(GBAPU* apu, const SampleMoment& m) {
    apu->hp_in_left = m.left_side.in - m.left_side.step;
    apu->hp_in_right = m.right_side.in - m.right_side.step;
    apu->hp_out_left = m.left_side.out, apu->hp_out_right = m.right_side.out;
    apu->sample_accumulator = m.accumulator;
    apu->power_cycles = m.power_cycles;
    apu->last_left = m.left, apu->last_right = m.right;
}

[[gnu::noinline]] void note_sample(GBContext* ctx, GBAPU* apu, const Voices& v, uint32_t now,
                                   const SampleMoment& m) {
    store_voices(apu, v, now);
    store_moment(apu, m);
    const int32_t channels[4] = {
        pulse_output(apu->ch1_enabled, apu->nr11, apu->nr12, apu->ch1_duty_pos, apu->ch1_volume),
        pulse_output(apu->ch2_enabled, apu->nr21, apu->nr22, apu->ch2_duty_pos, apu->ch2_volume),
        wave_output(apu), noise_output(apu)};
    audio_debug_note_sample(ctx, apu, m.left_side.out, m.right_side.out, m.left, m.right, channels);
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

void advance_cpu_cycles(GBContext* ctx, GBAPU* apu, SpanConversion* conv, uint32_t cpu_cycles) {
    if (!conv->double_speed) return audio_advance(ctx, apu, cpu_cycles);
    const uint64_t t = uint64_t(conv->phase) + cpu_cycles;
    conv->phase = uint8_t(t & 1);
    audio_advance(ctx, apu, uint32_t(t >> 1));
}

} // namespace

void audio_advance(GBContext* ctx, GBAPU* apu, uint32_t apu_cycles) {
    if (apu_cycles == 0) return;
    Voices v = load_voices(apu);
    Side left_side = load_side(apu->hp_in_left, apu->hp_out_left, v.in.left);
    Side right_side = load_side(apu->hp_in_right, apu->hp_out_right, v.in.right);
    int16_t left = apu->last_left, right = apu->last_right;
    uint32_t accumulator = apu->sample_accumulator;
    const uint32_t power_cycles = apu->power_cycles;
    const bool watched = g_audio_debug_trace_enabled || g_audio_debug_enabled;
    uint32_t now = 0, made = 0, rest = apu_cycles;
    uint32_t k = cycles_to_sample(accumulator);
    while (k <= rest) {
        rest -= k;
        now += k;
        if (now >= v.next) [[unlikely]] {
            catch_up(&v, now);
            feed(&left_side, v.in.left);
            feed(&right_side, v.in.right);
        }
        accumulator = accumulator + k * SAMPLE_RATE - SAMPLE_POINT;
        left = filter_sample(&left_side);
        right = filter_sample(&right_side);
        ++made;
        if (watched) [[unlikely]]
            note_sample(ctx, apu, v, now,
                        {left_side, right_side, accumulator, power_cycles + now, left, right});
        gb_audio_callback(ctx, left, right);
        // Past a sample the accumulator is below one cycle's worth: the next is 95 or 96 away.
        k = SAMPLE_CYCLES + (accumulator < SAMPLE_POINT - SAMPLE_CYCLES * SAMPLE_RATE);
    }
    store_voices(apu, v, apu_cycles);
    store_moment(apu, {left_side, right_side, accumulator + rest * SAMPLE_RATE,
                       power_cycles + apu_cycles, left, right});
    if (made && g_audio_stats.enabled) {
        g_audio_stats.window_generated += made;
        g_audio_stats.total_generated += made;
    }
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
    uint16_t div = start_div;
    // The sequencer clocks just before the cycle on which the divider bit falls; that cycle goes
    // with the next stretch, so each stretch between clocks is one call.
    uint32_t carried = 0;
    for (;;) {
        const uint32_t edge = period - (div & (period - 1));
        if (edge > cpu_cycles) return advance_cpu_cycles(ctx, apu, &conv, carried + cpu_cycles);
        advance_cpu_cycles(ctx, apu, &conv, carried + edge - 1);
        audio_clock_frame_sequencer(apu);
        div = uint16_t(div + edge);
        cpu_cycles -= edge;
        carried = 1;
    }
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
