#include <algorithm>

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

uint32_t cycles_to_sample(const GBAPU* apu) {
    const int64_t room = CHUNK_BOUND - int64_t(apu->sample_accumulator);
    return room < SAMPLE_RATE ? 1 : uint32_t(room / SAMPLE_RATE);
}

// Whole periods at once, so a chunk costs the same whatever the frequency; a chunk (one sample's
// cycles) mostly ends inside the first or second period, which needs no division. `positions` is
// a power of two.
void advance_position(uint32_t* timer, uint32_t* pos, uint32_t period, uint32_t k,
                      uint32_t positions) {
    const uint64_t t = uint64_t(*timer) + k;
    if (t < period) {
        *timer = uint32_t(t);
        return;
    }
    if (t < 2ull * period) {
        *timer = uint32_t(t - period);
        *pos = uint32_t((uint64_t(*pos) + 1) & (positions - 1));
        return;
    }
    *timer = uint32_t(t % period);
    *pos = uint32_t((*pos + t / period) & (positions - 1));
}

void step_lfsr(GBAPU* apu) {
    const uint16_t lfsr = apu->ch4_lfsr;
    const uint16_t b = (lfsr ^ (lfsr >> 1)) & 1;
    uint16_t next = uint16_t((lfsr >> 1) | (b << 14));
    if (apu->nr43 & 0x08) next = uint16_t((next & ~0x40) | (b << 6));
    apu->ch4_lfsr = next;
}

void advance_noise(GBAPU* apu, uint32_t k) {
    const uint32_t period = std::max(NOISE_DIVISORS[apu->nr43 & 7] << (apu->nr43 >> 4), 8u);
    const uint64_t t = uint64_t(apu->ch4_freq_timer) + k;
    if (t < period) {
        apu->ch4_freq_timer = uint32_t(t);
        return;
    }
    // A sample's chunk mostly ends inside the second period: no division then.
    if (t < 2ull * period) {
        apu->ch4_freq_timer = uint32_t(t - period);
        step_lfsr(apu);
        return;
    }
    apu->ch4_freq_timer = uint32_t(t % period);
    for (uint64_t steps = t / period; steps; --steps)
        step_lfsr(apu);
}

void advance_channels(GBAPU* apu, uint32_t k) {
    if (apu->ch1_enabled)
        advance_position(&apu->ch1_freq_timer, &apu->ch1_duty_pos,
                         (2048 - frequency(apu->nr13, apu->nr14)) * 4, k, 8);
    if (apu->ch2_enabled)
        advance_position(&apu->ch2_freq_timer, &apu->ch2_duty_pos,
                         (2048 - frequency(apu->nr23, apu->nr24)) * 4, k, 8);
    if (apu->ch3_enabled)
        advance_position(&apu->ch3_freq_timer, &apu->ch3_wave_pos,
                         (2048 - frequency(apu->nr33, apu->nr34)) * 2, k, 32);
    if (apu->ch4_enabled) advance_noise(apu, k);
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

// DC blocker; the shift floors towards minus infinity, so small negative outputs never decay.
int32_t dc_filter(int32_t x, int32_t* x_prev, int32_t* y_prev) {
    const int64_t y = int64_t(x) - *x_prev + ((int64_t(*y_prev) * 255) >> 8);
    *x_prev = x;
    *y_prev = int32_t(y);
    return int32_t(y);
}

inline int16_t clamp16(int32_t v) {
    return int16_t(std::clamp(v, -32768, 32767));
}

void make_sample(GBContext* ctx, GBAPU* apu) {
    if (g_audio_stats.enabled) {
        ++g_audio_stats.window_generated;
        ++g_audio_stats.total_generated;
    }
    const int32_t channels[4] = {
        pulse_output(apu->ch1_enabled, apu->nr11, apu->nr12, apu->ch1_duty_pos, apu->ch1_volume),
        pulse_output(apu->ch2_enabled, apu->nr21, apu->nr22, apu->ch2_duty_pos, apu->ch2_volume),
        wave_output(apu), noise_output(apu)};
    int32_t left_sum = 0, right_sum = 0;
    for (int i = 0; i < 4; ++i) {
        if (apu->nr51 & (0x01 << i)) right_sum += channels[i];
        if (apu->nr51 & (0x10 << i)) left_sum += channels[i];
    }
    const int32_t left_in = (((apu->nr50 >> 4) & 7) + 1) * left_sum * 64;
    const int32_t right_in = ((apu->nr50 & 7) + 1) * right_sum * 64;
    const int32_t left_out = dc_filter(left_in, &apu->hp_in_left, &apu->hp_out_left);
    const int32_t right_out = dc_filter(right_in, &apu->hp_in_right, &apu->hp_out_right);
    apu->last_left = clamp16(left_out);
    apu->last_right = clamp16(right_out);
    if (g_audio_debug_trace_enabled || g_audio_debug_enabled)
        audio_debug_note_sample(ctx, apu, left_out, right_out, apu->last_left, apu->last_right,
                                channels);
    gb_audio_callback(ctx, apu->last_left, apu->last_right);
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
    while (apu_cycles) {
        const uint32_t k = std::min(apu_cycles, cycles_to_sample(apu));
        advance_channels(apu, k);
        apu->power_cycles += k;
        apu->sample_accumulator += k * SAMPLE_RATE;
        apu_cycles -= k;
        if (apu->sample_accumulator < SAMPLE_POINT) continue;
        apu->sample_accumulator -= SAMPLE_POINT;
        make_sample(ctx, apu);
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
    // The sequencer clocks just before the cycle on which the divider bit falls.
    while (cpu_cycles) {
        const uint32_t edge = period - (div & (period - 1));
        if (edge > cpu_cycles) return advance_cpu_cycles(ctx, apu, &conv, cpu_cycles);
        if (edge >= 2) {
            advance_cpu_cycles(ctx, apu, &conv, edge - 1);
            div = uint16_t(div + edge - 1);
            cpu_cycles -= edge - 1;
        }
        audio_clock_frame_sequencer(apu);
        advance_cpu_cycles(ctx, apu, &conv, 1);
        div = uint16_t(div + 1);
        cpu_cycles -= 1;
    }
}

uint32_t gb_audio_cycles_until_sample(GBAPU* apu) {
    if (!apu || !powered(apu)) return AUDIO_OFF;
    return cycles_to_sample(apu);
}

void gb_audio_div_reset(GBAPU* apu, uint16_t div_before, bool double_speed) {
    if (!apu || !powered(apu)) return;
    if (div_before & (double_speed ? 0x2000 : 0x1000)) audio_clock_frame_sequencer(apu);
}

void gb_audio_get_samples(const GBAPU* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}
