// The unit's stepping against a plain reference: chunks up to the next sample, every period wrap
// stepped one at a time, the LFSR one step at a time and the filter in its textbook form. The
// unit jumps over whole runs of unchanged output; for random channel settings both must deliver
// the same samples and leave the same record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "audio_fixture.h"

namespace {

constexpr uint32_t SAMPLE_RATE = 44100;
// The accumulator gains SAMPLE_RATE per unit cycle and a sample is due at this value: 4194304 /
// 44100 is about 95.1, so samples lie 95 or 96 cycles apart.
constexpr uint32_t SAMPLE_POINT = 0x400000;

// Unit cycles per duty step, from the 11-bit frequency: 8192 at frequency 0 down to 4 at 0x7FF, so
// never zero.
uint32_t pulse_period(uint8_t low, uint8_t high) {
    return (2048 - (uint32_t(high & 7) << 8 | low)) * 4;
}

// Half the pulse period for the same frequency: 4096 down to 2 cycles per wave position.
uint32_t wave_period(const GBAPU& a) {
    return (2048 - (uint32_t(a.nr34 & 7) << 8 | a.nr33)) * 2;
}

// The floor of 8 keeps the period above zero, which the modulo and the division in step_channels
// rely on.
uint32_t noise_period(const GBAPU& a) {
    return std::max(NOISE_DIVISORS[a.nr43 & 7] << (a.nr43 >> 4), 8u);
}

// Wraps one period at a time and leaves the timer below the period, even when it started beyond
// it. Timer 3, period 4 and k 10 give 13: three wraps, and 1 is left.
void step_divider(uint32_t* timer, uint32_t period, uint32_t k, uint32_t* pos, uint32_t positions) {
    *timer += k;
    while (*timer >= period) {
        *timer -= period;
        *pos = (*pos + 1) % positions;
    }
}

// Works on its own copy of the record. step_timed splits CPU time at the sequencer clocks, advance
// splits it again at the sample points, and step_channels and make_sample do the work in between.
struct Reference {
    GBAPU apu;
    std::vector<StereoSample> samples;

    // A disabled channel keeps its timer and position; they don't run on silently.
    void step_channels(uint32_t k) {
        GBAPU& a = apu;
        if (a.ch1_enabled)
            step_divider(&a.ch1_freq_timer, pulse_period(a.nr13, a.nr14), k, &a.ch1_duty_pos, 8);
        if (a.ch2_enabled)
            step_divider(&a.ch2_freq_timer, pulse_period(a.nr23, a.nr24), k, &a.ch2_duty_pos, 8);
        if (a.ch3_enabled) step_divider(&a.ch3_freq_timer, wave_period(a), k, &a.ch3_wave_pos, 32);
        if (a.ch4_enabled) {
            const uint32_t period = noise_period(a), t = a.ch4_freq_timer + k;
            // The modulo leaves what repeated subtraction would, so only the LFSR steps need a
            // loop.
            a.ch4_freq_timer = t % period;
            for (uint32_t steps = t / period; steps; --steps) {
                // Bits 0 and 1 are combined by XOR before the shift, and the result enters at bit
                // 14. Bit 3 of NR43 also overwrites bit 6, which makes the sequence short. From
                // 0x7FFF the XOR is 0 and the next value is 0x3FFF.
                const uint32_t b = (a.ch4_lfsr ^ (a.ch4_lfsr >> 1)) & 1;
                uint32_t lfsr = (a.ch4_lfsr >> 1) | b << 14;
                if (a.nr43 & 0x08) lfsr = (lfsr & ~0x40u) | b << 6;
                a.ch4_lfsr = uint16_t(lfsr);
            }
        }
    }

    int32_t filtered(int32_t x, int32_t* x_prev, int32_t* y_prev) {
        // The product is taken in 64 bits because a stored output above about 8.4 million times
        // 255 would overflow 32. The shift rounds down, so a stored -1 stays at -1 and never
        // decays to 0.
        const int32_t y = x - *x_prev + int32_t((int64_t(*y_prev) * 255) >> 8);
        *x_prev = x;
        *y_prev = y;
        // Only the returned sample is clamped; the stored history keeps the full value, and the
        // next step builds on that.
        return std::clamp(y, -32768, 32767);
    }

    void make_sample() {
        const GBAPU& a = apu;
        auto pulse = [](uint8_t on, uint8_t nrx1, uint8_t nrx2, uint32_t pos, uint32_t volume) {
            // The test looks at the register's starting volume, not the current one: below 0x10
            // the pulse is silent even if the envelope has raised its volume.
            if (!on || nrx2 < 0x10) return 0;
            return DUTY_CYCLES[nrx1 >> 6][pos] ? int(volume) : -int(volume);
        };
        int32_t out[4] = {pulse(a.ch1_enabled, a.nr11, a.nr12, a.ch1_duty_pos, a.ch1_volume),
                          pulse(a.ch2_enabled, a.nr21, a.nr22, a.ch2_duty_pos, a.ch2_volume), 0, 0};
        if (a.ch3_enabled && (a.nr30 & 0x80)) {
            // Two positions share a byte, the even one in the high nibble.
            const uint8_t byte = a.wave_ram[a.ch3_wave_pos / 2];
            uint8_t sample = (a.ch3_wave_pos & 1) ? (byte & 0x0F) : (byte >> 4);
            const uint8_t code = (a.nr32 >> 5) & 3;
            // Code 0 yields 8, which becomes 0 after centring. Codes 1 to 3 shift by 0, 1 or 2
            // before the 8 is taken off, so quieter codes also move the level: 15 at code 3 gives
            // 3 - 8 = -5.
            sample = code == 0 ? 8 : uint8_t(sample >> (code - 1));
            out[2] = int32_t(sample) - 8;
        }
        if (a.ch4_enabled && a.nr42 >= 0x10)
            out[3] = (a.ch4_lfsr & 1) ? -int32_t(a.ch4_volume) : int32_t(a.ch4_volume);
        int32_t left = 0, right = 0;
        // Bits 4 to 7 of NR51 route channels 1 to 4 to the left, bits 0 to 3 the same channels to
        // the right.
        for (int i = 0; i < 4; ++i) {
            if (a.nr51 & (0x10 << i)) left += out[i];
            if (a.nr51 & (0x01 << i)) right += out[i];
        }
        // The master volume counts from 1 to 8, so its value 0 is quiet but not silent.
        left *= (((a.nr50 >> 4) & 7) + 1) * 64;
        right *= ((a.nr50 & 7) + 1) * 64;
        apu.last_left = int16_t(filtered(left, &apu.hp_in_left, &apu.hp_out_left));
        apu.last_right = int16_t(filtered(right, &apu.hp_in_right, &apu.hp_out_right));
        samples.emplace_back(apu.last_left, apu.last_right);
    }

    void advance(uint32_t n) {
        while (n > 0) {
            // Rounds up to the first cycle that reaches the sample point. From 0 that is 96
            // cycles, leaving 4233600 - 4194304 = 39296; from there the next sample takes 95.
            const int64_t room = int64_t(SAMPLE_POINT) + SAMPLE_RATE - 1 - apu.sample_accumulator;
            const uint32_t k =
                std::min<uint32_t>(n, room < SAMPLE_RATE ? 1 : uint32_t(room / SAMPLE_RATE));
            // The channels move before the sample is taken, so it includes the cycle that reached
            // the sample point.
            step_channels(k);
            apu.power_cycles += k;
            apu.sample_accumulator += k * SAMPLE_RATE;
            n -= k;
            if (apu.sample_accumulator < SAMPLE_POINT) continue;
            // Subtracting instead of clearing carries the overshoot into the next sample, which
            // keeps the average rate exact.
            apu.sample_accumulator -= SAMPLE_POINT;
            make_sample();
        }
    }

    // CPU cycles from divider `div`, the sequencer clocking before the cycle its bit falls on.
    void step_timed(uint16_t div, uint32_t cycles, bool double_speed, uint8_t* phase) {
        // The sequencer clocks each time the divider reaches a multiple of this. The doubled value
        // offsets the doubled CPU clock, so both speeds clock every 0x2000 unit cycles.
        const uint32_t period = double_speed ? 0x4000 : 0x2000;
        // At double speed two CPU cycles make one unit cycle, and `phase` holds the odd one over.
        // Phase 1 and 3 more cycles make 4: two unit cycles, phase 0.
        auto unit = [&](uint32_t c) {
            if (!double_speed) return c;
            const uint32_t t = *phase + c;
            *phase = uint8_t(t & 1);
            return t >> 1;
        };
        while (cycles > 0) {
            // Between 1 and a full period: 16 for divider 0x1FF0, and the whole period when the
            // divider already sits on a multiple, so that edge isn't clocked twice.
            const uint32_t e = period - (div & (period - 1));
            if (e > cycles) {
                advance(unit(cycles));
                return;
            }
            // Splitting off the last cycle puts the clock before it, so a sample that falls on the
            // edge already hears the new volume or length.
            advance(unit(e - 1));
            audio_clock_frame_sequencer(&apu);
            advance(unit(1));
            // The 16-bit wrap does no harm because 65536 is a multiple of both periods.
            div = uint16_t(div + e);
            cycles -= e;
        }
    }
};

// A record the loader accepts, every field drawn at random within its range.
GBAPU random_record(std::mt19937& rng) {
    // Returns 0 to below - 1, hence pick(65) for a length that may be 64 and pick(9) for a timer
    // that may be 8.
    auto pick = [&](uint32_t below) { return uint32_t(rng() % below); };
    GBAPU a{};
    a.nr10 = uint8_t(rng()), a.nr11 = uint8_t(rng()), a.nr12 = uint8_t(rng());
    a.nr13 = uint8_t(rng()), a.nr14 = uint8_t(rng());
    a.nr21 = uint8_t(rng()), a.nr22 = uint8_t(rng()), a.nr23 = uint8_t(rng());
    a.nr24 = uint8_t(rng());
    a.nr30 = uint8_t(rng()), a.nr31 = uint8_t(rng()), a.nr32 = uint8_t(rng());
    a.nr33 = uint8_t(rng()), a.nr34 = uint8_t(rng());
    a.nr41 = uint8_t(rng()), a.nr42 = uint8_t(rng()), a.nr43 = uint8_t(rng());
    a.nr44 = uint8_t(rng());
    a.nr50 = uint8_t(rng()), a.nr51 = uint8_t(rng()), a.nr52 = 0x80;
    for (uint8_t& b : a.wave_ram)
        b = uint8_t(rng());
    a.ch1_enabled = pick(2), a.ch2_enabled = pick(2), a.ch3_enabled = pick(2);
    a.ch4_enabled = pick(2);
    a.ch1_length_enable = pick(2), a.ch2_length_enable = pick(2);
    a.ch3_length_enable = pick(2), a.ch4_length_enable = pick(2);
    a.ch1_length = pick(65), a.ch2_length = pick(65), a.ch3_length = pick(257);
    a.ch4_length = pick(65);
    a.ch1_volume = pick(16), a.ch2_volume = pick(16), a.ch4_volume = pick(16);
    a.ch1_envelope_timer = int32_t(pick(9)), a.ch2_envelope_timer = int32_t(pick(9));
    a.ch4_envelope_timer = int32_t(pick(9)), a.ch1_sweep_timer = int32_t(pick(9));
    a.ch1_sweep_enabled = pick(2), a.ch1_sweep_shadow = uint16_t(pick(0x800));
    // Timers come after the frequency registers because their limits are the periods those
    // registers give.
    a.ch1_freq_timer = pick(pulse_period(a.nr13, a.nr14));
    a.ch2_freq_timer = pick(pulse_period(a.nr23, a.nr24));
    a.ch3_freq_timer = pick(wave_period(a));
    a.ch4_freq_timer = pick(noise_period(a));
    a.ch1_duty_pos = pick(8), a.ch2_duty_pos = pick(8), a.ch3_wave_pos = pick(32);
    a.ch4_lfsr = uint16_t(pick(0x8000));
    a.frame_sequencer_step = pick(8), a.power_cycles = uint32_t(rng());
    a.sample_accumulator = pick(SAMPLE_POINT);
    // 30720 is 4 channels * 15 * 512, where 512 is the largest master factor, 8 * 64.
    a.hp_in_left = int32_t(pick(2 * 30720 + 1)) - 30720;
    a.hp_in_right = int32_t(pick(2 * 30720 + 1)) - 30720;
    a.hp_out_left = int32_t(pick(80001)) - 40000, a.hp_out_right = int32_t(pick(80001)) - 40000;
    a.last_left = int16_t(rng()), a.last_right = int16_t(rng());
    a.reserved_95 = 95;
    return a;
}

// Sounding channels: DACs on, routed to both sides at full master volume.
void audible(GBAPU* a) {
    // Length counting is switched off below so that no channel expires during a trial. Cases that
    // want fewer channels clear the flags after calling this.
    a->nr50 = 0x77, a->nr51 = 0xFF;
    a->nr12 |= 0x10, a->nr22 |= 0x10, a->nr42 |= 0x10, a->nr30 |= 0x80;
    a->ch1_enabled = a->ch2_enabled = a->ch3_enabled = a->ch4_enabled = 1;
    a->ch1_length_enable = a->ch2_length_enable = a->ch3_length_enable = 0;
    a->ch4_length_enable = 0;
}

// `shape` edits a random record to aim at one situation. It must keep every field in the range the
// loader accepts, which the test asserts before using the record.
struct SteppingCase {
    const char* name;
    bool double_speed;
    uint32_t longest_span; // CPU cycles handed over at once
    std::function<void(GBAPU*, std::mt19937&)> shape;
};

const SteppingCase kCases[] = {
    {"everything at random", false, 20000, [](GBAPU*, std::mt19937&) {}},
    {"everything at random, double speed", true, 20000, [](GBAPU*, std::mt19937&) {}},
    {"everything at random, short spans", false, 300, [](GBAPU*, std::mt19937&) {}},
    {"fast noise, both widths", false, 6000,
     [](GBAPU* a, std::mt19937& rng) {
         audible(a);
         a->ch1_enabled = a->ch2_enabled = a->ch3_enabled = 0;
         // Shifts 0 to 2 with a random width bit and divisor code. The timer is then reduced
         // because the period it was drawn for no longer applies.
         a->nr43 = uint8_t((rng() % 3) << 4 | (rng() & 0x0F));
         a->ch4_freq_timer %= std::max(NOISE_DIVISORS[a->nr43 & 7] << (a->nr43 >> 4), 8u);
         a->ch4_volume = 1 + rng() % 15;
     }},
    {"slow noise over long spans, heard or not", false, 200000,
     [](GBAPU* a, std::mt19937& rng) {
         a->ch4_enabled = 1;
         a->nr42 |= 0x10;
         a->nr43 = uint8_t((4 + rng() % 12) << 4 | (rng() & 0x0F));
         // 0x88 routes only channel 4, to both sides; 0x00 routes nothing, so the LFSR must still
         // end up right when nobody hears it.
         a->nr51 = (rng() & 1) ? 0x88 : 0x00;
     }},
    {"wave tables with long flat stretches and every volume code", false, 20000,
     [](GBAPU* a, std::mt19937& rng) {
         audible(a);
         a->ch1_enabled = a->ch2_enabled = a->ch4_enabled = 0;
         const uint8_t levels[2] = {uint8_t(rng() & 0x0F), uint8_t(rng() & 0x0F)};
         // One change of level at a random position, with small disturbances on about a quarter of
         // the positions. Volume codes that shift can hide those: 4 and 5 both become 1 at code 3,
         // so the nibble changes but the output doesn't.
         const uint32_t switch_at = rng() % 32;
         for (uint32_t p = 0; p < 32; ++p) {
             const uint8_t level = levels[p >= switch_at] | uint8_t(rng() % 4 == 0 ? rng() & 3 : 0);
             a->wave_ram[p / 2] = (p & 1) ? uint8_t((a->wave_ram[p / 2] & 0xF0) | level)
                                          : uint8_t((a->wave_ram[p / 2] & 0x0F) | level << 4);
         }
     }},
    {"fast waves and pulses, many wraps between samples", false, 20000,
     [](GBAPU* a, std::mt19937& rng) {
         audible(a);
         // The periods become at most 64 and 128 cycles for the pulses and 32 for the wave,
         // against about 95 cycles between samples.
         a->nr14 |= 7, a->nr24 |= 7, a->nr34 |= 7;
         a->nr13 = uint8_t(0xF0 | (rng() & 0x0F)), a->nr23 = uint8_t(0xE0 | (rng() & 0x1F));
         a->nr33 = uint8_t(0xF0 | (rng() & 0x0F));
     }},
    {"timers beyond periods a frequency write shortened", false, 20000,
     [](GBAPU* a, std::mt19937& rng) {
         audible(a);
         // Just under the largest periods, 8192 and 4096. The frequency bits set next cut the
         // periods to at most 1024 and 512, so a pulse timer at 8000 wraps seven times in its
         // first step.
         a->ch1_freq_timer = 8000 + rng() % 192, a->ch2_freq_timer = 8000 + rng() % 192;
         a->ch3_freq_timer = 4000 + rng() % 96;
         a->nr14 |= 7, a->nr24 |= 7, a->nr34 |= 7;
     }},
    {"envelopes, sweeps and lengths changing at sequencer clocks", false, 40000,
     [](GBAPU* a, std::mt19937& rng) {
         audible(a);
         // Timers of 1 expire at their first clock and the sweep period is at least 1, so changes
         // begin early. A span of up to 40000 cycles can cross several sequencer clocks, one every
         // 8192.
         a->nr10 = uint8_t(0x10 | (rng() & 0x7F)), a->ch1_sweep_enabled = 1;
         a->ch1_sweep_timer = 1, a->ch1_sweep_shadow = uint16_t(rng() % 0x700);
         a->nr12 = uint8_t(0x10 | (rng() & 0xEF) | 1), a->nr22 = uint8_t(0x18 | (rng() & 0xE7));
         a->nr42 = uint8_t(0x10 | (rng() & 0xEF) | 2);
         a->ch1_envelope_timer = a->ch2_envelope_timer = a->ch4_envelope_timer = 1;
         a->ch2_length_enable = a->ch3_length_enable = 1;
         // Lengths of 1 to 3 cut channels 2 and 3 off in the middle of a trial.
         a->ch2_length = 1 + rng() % 3, a->ch3_length = 1 + rng() % 3;
     }},
};

TEST(AudioStepping, MatchesPlainSteppingForRandomChannelSettings) {
    for (const SteppingCase& c : kCases) {
        // Seeded by name, so adding or moving a case leaves the draws of the others alone. The
        // hash depends on the standard library, so the records can differ between platforms.
        std::mt19937 rng(std::hash<std::string>{}(c.name) & 0xFFFF);
        for (int trial = 0; trial < 12; ++trial) {
            GBAPU record = random_record(rng);
            c.shape(&record, rng);
            ASSERT_TRUE(
                gb_audio_state_valid(reinterpret_cast<const uint8_t*>(&record), sizeof record))
                << c.name;
            // The list is global and outlives the context, so samples of the previous trial would
            // shift every comparison.
            g_audio_test_samples.clear();
            ContextPtr ctx = make_audio_context(1);
            ASSERT_TRUE(gb_audio_load_state(ctx->apu, reinterpret_cast<const uint8_t*>(&record),
                                            sizeof record));
            Reference ref{record, {}};
            uint16_t div = uint16_t(rng());
            uint8_t phase = uint8_t(rng() & 1), ref_phase = phase;
            // Spans follow on from each other with divider and phase carried along, so an error in
            // one shows up in the later ones.
            for (int span = 0; span < 24; ++span) {
                const uint32_t n = 1 + rng() % c.longest_span;
                gb_audio_step_timed(ctx.get(), div, n, c.double_speed, phase);
                ref.step_timed(div, n, c.double_speed, &ref_phase);
                div = uint16_t(div + n);
                // gb_audio_step_timed gets the phase by value, so the test works out the next one
                // itself; it matters only at double speed.
                phase = uint8_t((phase + (c.double_speed ? n : 0)) & 1);
            }
            // Has to stop the test on a mismatch, since the loop below indexes both lists by the
            // reference's size.
            ASSERT_EQ(g_audio_test_samples.size(), ref.samples.size()) << c.name;
            for (size_t i = 0; i < ref.samples.size(); ++i)
                ASSERT_EQ(g_audio_test_samples[i], ref.samples[i])
                    << c.name << ", trial " << trial << ", sample " << i;
            // Compares every byte, which also catches timers, positions and filter history that
            // the samples don't reveal.
            EXPECT_EQ(std::memcmp(ctx->apu, &ref.apu, sizeof(GBAPU)), 0)
                << c.name << ", trial " << trial;
        }
    }
    g_audio_test_samples.clear();
}

} // namespace
