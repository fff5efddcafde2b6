/*
 * Checks the audio unit's timing and arithmetic against numbers worked out by hand: when samples
 * fall due, when the frame sequencer clocks, how long duty, wave and noise patterns last, and what
 * the mixer and DC filter make of them. Some tests step the unit directly with a divider value and
 * a cycle count; others go through bus and clock, where audio may lag and is synced before its
 * fields are read. Delivered samples collect in a global list, so a test that checks them over
 * several cases clears it before each. The closing test replays register scripts by both routes
 * and demands identical samples and state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio_fixture.h"

#include "bus.h"
#include "clock.h"
#include "switches.h"

namespace {

struct RegisterValue {
    uint16_t address;
    uint8_t value;
};

// The writes reach the audio unit in list order with no time passing between them. Callers put the
// register with the trigger bit last, so duty, length, volume and frequency are already in place
// when the channel starts.
void write_all(GBContext* ctx, const std::vector<RegisterValue>& writes) {
    for (const RegisterValue& w : writes)
        gb_audio_write(ctx, w.address, w.value);
}

// Copies the raw struct so that two states can be compared whole, including padding and fields no
// test names. The partition test compares records from different contexts, which works only while
// GBAPU holds nothing that belongs to one instance, such as a pointer to its own memory.
std::vector<uint8_t> record_bytes(const GBAPU* apu) {
    std::vector<uint8_t> bytes(sizeof(GBAPU));
    std::memcpy(bytes.data(), apu, sizeof(GBAPU));
    return bytes;
}

class AudioTiming : public ::testing::Test {
  protected:
    // The sample list is global, so leftovers from an earlier test would count as this test's
    // output.
    void SetUp() override { g_audio_test_samples.clear(); }
    void TearDown() override {
        // Cleared here too, so a test that ends early cannot leave eager mode on for the next one.
        quarn_force_eager_audio = 0;
        g_audio_test_samples.clear();
    }
};

// ---- Sample clock
// --------------------------------------------------------------------------------

TEST_F(AudioTiming, FirstSampleAfter96CyclesFromReset) {
    ContextPtr ctx = make_audio_context();
    // A sample takes 4,194,304 / 44,100 = 95.1 cycles. After 95 cycles 95 x 44,100 = 4,189,500 is
    // still short of 4,194,304, so the first one falls due on cycle 96.
    EXPECT_EQ(gb_audio_cycles_until_sample(ctx->apu), 96u);
    DirectStepper stepper{ctx.get()};
    stepper.step(95);
    EXPECT_TRUE(g_audio_test_samples.empty());
    EXPECT_EQ(gb_audio_cycles_until_sample(ctx->apu), 1u);
    stepper.step(1);
    EXPECT_EQ(g_audio_test_samples.size(), 1u);
    // The overshoot carries over: 96 x 44,100 leaves 39,296, and the remaining 4,155,008 / 44,100
    // = 94.2 rounds up to 95. Dropping the remainder would give 96 again and too few samples per
    // second.
    EXPECT_EQ(gb_audio_cycles_until_sample(ctx->apu), 95u);
}

// Exactly 44,100 samples per 4,194,304 unit cycles, through the clock with lazy catch-up, in
// either speed and from either double-speed phase.
TEST_F(AudioTiming, ExactlyOneSecondOfSamplesPerSecondOfCycles) {
    // The phase says whether the run starts in the middle of a unit cycle, which lasts two CPU
    // cycles in double speed; tick is the number of CPU cycles handed to the clock at a time.
    struct Case {
        bool double_speed;
        uint8_t phase;
        uint32_t tick;
    };
    // The tick of 3 is there because an odd number of CPU cycles ends halfway through a unit cycle
    // in double speed, so the half must be carried from tick to tick.
    for (const Case c : {Case{false, 0, 4}, Case{true, 0, 4}, Case{true, 1, 4}, Case{true, 0, 3}}) {
        g_audio_test_samples.clear();
        ContextPtr ctx = make_audio_context(1);
        ctx->cgb_double_speed = c.double_speed;
        ctx->cgb_system_cycle_remainder = c.phase;
        // At double speed the CPU passes twice as many cycles in a second, while the audio unit
        // still sees 4,194,304.
        const uint64_t cpu_cycles = c.double_speed ? 8388608 : 4194304;
        uint64_t done = 0;
        for (; done + c.tick <= cpu_cycles; done += c.tick)
            gb_tick(ctx.get(), c.tick);
        // The loop stops before it would overshoot. With ticks of 3, 8,388,608 leaves 2 cycles for
        // this call; with ticks of 4 nothing is left and the clock is given 0.
        gb_tick(ctx.get(), uint32_t(cpu_cycles - done));
        // Cycles may still be pending in the lazy catch-up; without this sync the last samples of
        // the second could be missing from the count.
        quarn_audio_sync(ctx.get());
        EXPECT_EQ(g_audio_test_samples.size(), 44100u) << c.double_speed << c.phase << c.tick;
        EXPECT_EQ(g_audio_stats.total_generated, 44100u);
        EXPECT_EQ(ctx->apu->sample_accumulator, 0u) << "a second ends on a sample boundary";
    }
}

TEST_F(AudioTiming, NothingHappensWhilePoweredOff) {
    ContextPtr ctx = make_audio_context();
    gb_audio_write(ctx.get(), 0xFF26, 0x00);
    // With the unit off no sample will ever fall due, which is reported as the largest 32-bit
    // value rather than as a distance.
    EXPECT_EQ(gb_audio_cycles_until_sample(ctx->apu), 0xFFFFFFFFu);
    // Recorded after the power-off write, so the changes that write makes itself are not held
    // against the steps that follow.
    const std::vector<uint8_t> before = record_bytes(ctx->apu);
    // A span that would matter if the unit were on: from 0x1FFF, 100,000 cycles cross 13 falling
    // edges of divider bit 12 and cover about 1,051 samples.
    gb_audio_step_timed(ctx.get(), 0x1FFF, 100000, false, 0);
    // 0x1000 has bit 12 set, so with the power on this reset would clock the sequencer.
    gb_audio_div_reset(ctx->apu, 0x1000, false);
    for (int i = 0; i < 10000; ++i)
        gb_tick(ctx.get(), 4);
    EXPECT_TRUE(g_audio_test_samples.empty());
    EXPECT_EQ(record_bytes(ctx->apu), before);
}

// ---- Frame sequencer
// -----------------------------------------------------------------------------

TEST_F(AudioTiming, SequencerClocksOnFallingDividerEdges) {
    // The sequencer follows divider bit 12, or bit 13 in double speed, which falls every 0x2000 or
    // 0x4000 cycles. The expected count is (div + cycles) / 0x2000 - div / 0x2000 in whole
    // numbers: 0x0001 and 0x6000 give 3 - 0 = 3. The same 0x1FFF plus 1 cycle gives 1 clock at
    // normal speed and 0 in double speed.
    struct Case {
        bool double_speed;
        uint16_t div;
        uint32_t cycles;
        uint32_t clocks;
    };
    const Case cases[] = {
        {false, 0x1FFF, 0x2000, 1}, {false, 0x1FFF, 1, 1},      {false, 0x1FFE, 1, 0},
        {false, 0x0000, 0x1FFF, 0}, {false, 0x0000, 0x2000, 1}, {false, 0xFFFF, 1, 1},
        {false, 0x0001, 0x6000, 3}, {true, 0x1FFF, 1, 0},       {true, 0x3FFF, 1, 1},
        {true, 0x0000, 0x8000, 2},  {true, 0x2000, 0x2000, 1},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_audio_context(1);
        gb_audio_step_timed(ctx.get(), c.div, c.cycles, c.double_speed, 0);
        // The step is 7 after reset and the first clock takes it to 0, so adding 1 modulo 8 turns
        // the step into a count. That holds for up to 7 clocks; 8 would read as 0.
        EXPECT_EQ((ctx->apu->frame_sequencer_step + 1) & 7, c.clocks)
            << c.double_speed << " " << std::hex << c.div << " " << c.cycles;
    }
}

// A DIV write that clears the sequencer's divider bit is a falling edge of it.
TEST_F(AudioTiming, DivWriteClocksTheSequencerWhenItsBitWasSet) {
    // Bit 12 counts at normal speed and bit 13 in double speed. 0x1800 has bit 12 set and clocks,
    // 0x0800 does not; 0xDFFF has every bit but 13 set, so in double speed it must not clock.
    struct Case {
        bool double_speed;
        uint16_t div;
        uint32_t clocks;
    };
    const Case cases[] = {{false, 0x1800, 1}, {false, 0x0800, 0}, {false, 0x3000, 1},
                          {true, 0x2000, 1},  {true, 0x1000, 0},  {true, 0xDFFF, 0}};
    for (const Case& c : cases) {
        ContextPtr ctx = make_audio_context(1);
        ctx->cgb_double_speed = c.double_speed;
        ctx->div_counter = c.div;
        // The written value is ignored: the whole divider goes to 0 whatever the data.
        gb_write8(ctx.get(), 0xFF04, 0x12);
        EXPECT_EQ(ctx->div_counter, 0);
        EXPECT_EQ((ctx->apu->frame_sequencer_step + 1) & 7, c.clocks)
            << c.double_speed << " " << std::hex << c.div;
    }
}

// Length data 63 leaves one length clock; the first edge after reset (step 7 to 0) clocks lengths.
TEST_F(AudioTiming, LengthExpiryClearsTheStatusBit) {
    // Lengths are clocked on steps 0, 2, 4 and 6, so on the 1st, 3rd, 5th edge and so on. A length
    // of n expires on edge 2n - 1 and edges_on is 2(n - 1): length 3 ends on the fifth edge and
    // survives 4. Channels 1, 2 and 4 count 64 minus the data, channel 3 counts 256 minus it.
    struct Case {
        const char* name;
        std::vector<RegisterValue> writes;
        uint8_t bit;
        uint32_t edges_on; // edges after which the channel is still on
    };
    const Case cases[] = {
        {"ch1", {{0xFF11, 0x3F}, {0xFF12, 0xF0}, {0xFF14, 0xC0}}, 0x01, 0},
        {"ch2 length 2", {{0xFF16, 0x3E}, {0xFF17, 0xF0}, {0xFF19, 0xC0}}, 0x02, 2},
        {"ch3", {{0xFF1A, 0x80}, {0xFF1B, 0xFF}, {0xFF1E, 0xC0}}, 0x04, 0},
        {"ch4 length 3", {{0xFF20, 0x3D}, {0xFF21, 0xF0}, {0xFF23, 0xC0}}, 0x08, 4},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = make_audio_context();
        write_all(ctx.get(), c.writes);
        DirectStepper stepper{ctx.get()};
        for (uint32_t edge = 0; edge < c.edges_on; ++edge) {
            // Bit 12 falls once in any 0x2000 cycles, so each step of this size brings exactly one
            // sequencer clock wherever the divider starts.
            stepper.step(0x2000);
            ASSERT_EQ(gb_audio_read(ctx.get(), 0xFF26) & c.bit, c.bit) << c.name << edge;
        }
        stepper.step(0x2000);
        EXPECT_EQ(gb_audio_read(ctx.get(), 0xFF26) & c.bit, 0) << c.name;
    }
    // The same short length, but with bit 6 of NR14 clear. 0x20000 cycles bring 16 edges and 8
    // length clocks, and the channel must survive them all. 0xF1 is the power bit, three unused
    // bits that read 1, and channel 1.
    ContextPtr held = make_audio_context();
    write_all(held.get(), {{0xFF11, 0x3F}, {0xFF12, 0xF0}, {0xFF14, 0x80}});
    DirectStepper{held.get()}.step(0x20000);
    EXPECT_EQ(gb_audio_read(held.get(), 0xFF26), 0xF1) << "without length enable it plays on";
}

// The first sample falls due on the 96th cycle. A length clock on that same cycle already
// silences it: the sequencer clocks before the cycle on which the divider bit falls.
TEST_F(AudioTiming, SequencerClocksBeforeTheCycleOfTheEdge) {
    // Over 96 cycles, 0x1FA1 reaches 0x2000 on cycle 95, 0x1FA0 on cycle 96 and 0x1F9F not until
    // cycle 97. So the first two silence the sample due on cycle 96, while the third leaves it at
    // full level.
    struct Case {
        uint16_t div;
        int16_t left;
    };
    for (const Case c : {Case{0x1FA1, 0}, Case{0x1FA0, 0}, Case{0x1F9F, 7680}}) {
        g_audio_test_samples.clear();
        ContextPtr ctx = make_audio_context();
        write_all(ctx.get(),
                  {{0xFF24, 0x77}, {0xFF25, 0x11}, {0xFF11, 0xBF}, {0xFF12, 0xF0}, {0xFF14, 0xC0}});
        gb_audio_step_timed(ctx.get(), c.div, 96, false, 0);
        ASSERT_EQ(g_audio_test_samples.size(), 1u);
        EXPECT_EQ(g_audio_test_samples[0].first, c.left) << std::hex << c.div;
    }
}

// Period 1, shift 1, up: the frequency grows by half at every second sequencer edge (steps 2
// and 6), until the next value would pass 2047.
TEST_F(AudioTiming, SweepRaisesTheFrequencyUntilItOverflows) {
    // NR13 and NR14 start the frequency at 0x100. Adding half each time gives 256, 384, 576, 864,
    // 1296 and 1944, the values expected below in hex.
    ContextPtr ctx = make_audio_context();
    GBAPU* apu = ctx->apu;
    write_all(ctx.get(), {{0xFF10, 0x11}, {0xFF12, 0xF0}, {0xFF13, 0x00}, {0xFF14, 0x81}});
    DirectStepper stepper{ctx.get()};
    std::vector<uint32_t> frequencies;
    // The fifth change comes on edge 19, which is step 2, so 24 edges leave a margin. The loop
    // ends by itself once the channel goes off, and that keeps the step number for the check at
    // the end.
    for (int edge = 0; edge < 24 && apu->ch1_enabled; ++edge) {
        stepper.step(0x2000);
        const uint32_t f = uint32_t(apu->nr14 & 7) << 8 | apu->nr13;
        // A value is noted only when it differs from the last one, with 0x100 as the starting
        // point. The last frequency is still caught, because the channel is tested before an edge
        // and not after it.
        if (frequencies.empty() ? f != 0x100 : f != frequencies.back()) frequencies.push_back(f);
    }
    // After 0x798 is stored, the next value is worked out at once: 1944 + 972 = 2916 is above
    // 2047, so the channel goes off on the same edge.
    EXPECT_EQ(frequencies, (std::vector<uint32_t>{0x180, 0x240, 0x360, 0x510, 0x798}));
    EXPECT_EQ(gb_audio_read(ctx.get(), 0xFF26) & 1, 0);
    EXPECT_EQ(apu->frame_sequencer_step, 2u) << "turned off by the check after the last write";
}

TEST_F(AudioTiming, EnvelopeStepsAt64Hz) {
    ContextPtr ctx = make_audio_context();
    // NR12 = 0xF1 means volume 15, direction down and a period of 1, so the volume drops at every
    // envelope clock.
    write_all(ctx.get(), {{0xFF12, 0xF1}, {0xFF14, 0x80}});
    DirectStepper stepper{ctx.get()};
    std::vector<uint32_t> volumes;
    for (int edge = 0; edge < 8 * 17; ++edge) {
        stepper.step(0x2000);
        // Starting from step 7, eight edges lead back to step 7, where envelopes are clocked.
        // Reading there gives one volume per envelope clock, a 64th of a second apart.
        if (edge % 8 == 7) volumes.push_back(ctx->apu->ch1_volume); // after step 7
    }
    std::vector<uint32_t> expected;
    for (int v = 14; v >= 0; --v)
        expected.push_back(uint32_t(v));
    // 17 rounds are run but 15 reach zero; the last two check that the volume stays at 0 and does
    // not wrap to 15.
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(volumes, expected);
}

// ---- Channel timing seen on the CGB outputs
// ---------------------------------------------------------

// PCM12/PCM34 read through the bus every 4 cycles of the clock, so the lazy catch-up is in the
// path.
std::vector<uint8_t> probe(GBContext* ctx, uint16_t address, uint32_t cycles) {
    // Entry i is read before its tick, so it shows the output at cycle 4i and entry 0 shows it at
    // the start of the probe. Outputs that change on multiples of 4 cycles are seen without
    // rounding.
    std::vector<uint8_t> values;
    for (uint32_t t = 0; t < cycles; t += 4) {
        values.push_back(gb_read8(ctx, address));
        gb_tick(ctx, 4);
    }
    return values;
}

TEST_F(AudioTiming, PulseDutyPeriodAndVolumeOnPcm12) {
    // The first high step is where the duty pattern, read from position 0, first goes high:
    // position 7 for duty 0 (7 x 64 = 448), position 0 for duties 1 and 2, position 1 for duty 3.
    struct Case {
        uint8_t duty;
        uint32_t high_steps; // of 8
        uint32_t first_high; // cycles from the trigger
    };
    const Case cases[] = {{0, 1, 448}, {1, 2, 0}, {2, 4, 0}, {3, 6, 64}};
    for (const Case& c : cases) {
        ContextPtr ctx = make_audio_context(1);
        // Frequency 2032: a duty step every 64 cycles, a wave every 512.
        gb_write8(ctx.get(), 0xFF11, uint8_t(c.duty << 6));
        // Volume 10 with envelope period 0, so the level stays at 0x0A for the whole probe.
        gb_write8(ctx.get(), 0xFF12, 0xA0);
        gb_write8(ctx.get(), 0xFF13, 0xF0);
        gb_write8(ctx.get(), 0xFF14, 0x87);
        const std::vector<uint8_t> v = probe(ctx.get(), 0xFF76, 1024);
        uint32_t high = 0, first = 0xFFFFFFFF;
        for (size_t i = 0; i < v.size(); ++i) {
            // Channel 1 sits in the low nibble. The high nibble belongs to channel 2, which is
            // never started here and must stay 0.
            EXPECT_TRUE(v[i] == 0x00 || v[i] == 0x0A) << int(v[i]);
            if (v[i]) high += 4;
            if (v[i] && first == 0xFFFFFFFF) first = uint32_t(i * 4);
            // 128 probes of 4 cycles make one wave of 512, so each probe of the second wave is
            // compared with its counterpart in the first.
            if (i >= 128) {
                EXPECT_EQ(v[i], v[i - 128]) << "period 512 at " << i;
            }
        }
        // 1,024 cycles hold two waves. Duty 3 is high for 6 steps of 64 cycles in each, or 768
        // cycles in total.
        EXPECT_EQ(high, c.high_steps * 64 * 2) << int(c.duty);
        EXPECT_EQ(first, c.first_high) << int(c.duty);
    }
}

TEST_F(AudioTiming, Channel2PeriodOnTheHighNibble) {
    ContextPtr ctx = make_audio_context(1);
    // Frequency 1750: (2048 - 1750) x 4 x 8 = 9,536 cycles per wave, half of it high.
    gb_write8(ctx.get(), 0xFF16, 0x80);
    gb_write8(ctx.get(), 0xFF17, 0x70);
    gb_write8(ctx.get(), 0xFF18, 1750 & 0xFF);
    // The shift binds tighter than the OR, so this is the trigger bit plus the top three frequency
    // bits: 0x80 | 6 = 0x86.
    gb_write8(ctx.get(), 0xFF19, 0x80 | 1750 >> 8);
    const std::vector<uint8_t> v = probe(ctx.get(), 0xFF76, 9536 * 3);
    std::vector<uint32_t> rises;
    // The output starts high at position 0, which is no rise because nothing comes before it. The
    // rises are those at position 5 of each wave, at 5,960, 15,496 and 25,032 cycles, all within
    // the 28,608 probed.
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] == 0x70 && v[i - 1] == 0x00) rises.push_back(uint32_t(i * 4));
    ASSERT_EQ(rises.size(), 3u);
    EXPECT_EQ(rises[1] - rises[0], 9536u);
    EXPECT_EQ(rises[2] - rises[1], 9536u);
    EXPECT_EQ(rises[0], 298u * 4 * 5) << "duty 2 goes high at position 5";
}

TEST_F(AudioTiming, WaveSamplesAndVolumeCodesOnPcm34) {
    for (uint8_t code = 0; code < 4; ++code) {
        ContextPtr ctx = make_audio_context(1);
        // Wave RAM is filled before the channel starts. The formula makes neighbouring bytes and
        // their two halves differ: byte 0 is 0xF0, byte 1 is 0xFD, byte 2 is 0xCE and byte 15 is
        // 0x0F, so a wrong position or nibble shows.
        for (uint16_t i = 0; i < 16; ++i)
            gb_write8(ctx.get(), uint16_t(0xFF30 + i), uint8_t(0xF0 - i * 0x11 + 0x1E * (i & 1)));
        // Frequency 2044: a wave position every 8 cycles.
        gb_write8(ctx.get(), 0xFF1A, 0x80);
        gb_write8(ctx.get(), 0xFF1C, uint8_t(code << 5));
        gb_write8(ctx.get(), 0xFF1D, 0xFC);
        gb_write8(ctx.get(), 0xFF1E, 0x87);
        // One pass through the 32 positions at 8 cycles each, giving two probes per position.
        const std::vector<uint8_t> v = probe(ctx.get(), 0xFF77, 32 * 8);
        for (uint32_t pos = 0; pos < 32; ++pos) {
            // The same byte formula, with the upper nibble played first. Position 3 is the low
            // half of byte 1 (0xFD), so 0x0D; volume code 2 halves it to 6, and code 0 mutes it.
            const uint8_t byte = uint8_t(0xF0 - (pos / 2) * 0x11 + 0x1E * ((pos / 2) & 1));
            const uint8_t sample = (pos & 1) ? (byte & 0x0F) : uint8_t(byte >> 4);
            const uint8_t expected = code ? uint8_t(sample >> (code - 1)) : 0;
            // The position advances after 8 cycles, so the probes at 8 pos and 8 pos + 4 see it.
            EXPECT_EQ(v[2 * pos], expected) << "code " << int(code) << " pos " << pos;
            EXPECT_EQ(v[2 * pos + 1], expected) << "code " << int(code) << " pos " << pos;
        }
    }
}

// The noise register read back from PCM34: 15-bit mode repeats after 32,767 steps and 7-bit
// mode after 127; the step spacing is the divisor shifted by NR43's upper nibble.
TEST_F(AudioTiming, NoiseSequenceLengthsAndSpacing) {
    // 0x00 is divisor 8 unshifted in 15-bit mode, and bit 3 selects 7-bit mode. 0x29 has divisor
    // code 1, which is 16, shifted left by 2: 64 cycles per step.
    struct Case {
        uint8_t nr43;
        uint32_t period_steps;
        uint32_t cycles_per_step;
    };
    for (const Case c : {Case{0x00, 32767, 8}, Case{0x08, 127, 8}, Case{0x29, 127, 64}}) {
        ContextPtr ctx = make_audio_context(1);
        gb_write8(ctx.get(), 0xFF21, 0xF0);
        gb_write8(ctx.get(), 0xFF22, c.nr43);
        gb_write8(ctx.get(), 0xFF23, 0x80);
        std::vector<uint8_t> bits;
        // Two periods and a little more, so the comparison below covers every step of a full
        // period with another copy one period later.
        const uint32_t steps = 2 * c.period_steps + 10;
        for (uint32_t s = 0; s < steps; ++s) {
            // One tick is one step of the register, so each bit is read just after its step.
            // Channel 4 is the high nibble of PCM34.
            gb_tick(ctx.get(), c.cycles_per_step);
            bits.push_back(gb_read8(ctx.get(), 0xFF77) >> 4 ? 1 : 0);
        }
        for (uint32_t s = 0; s + c.period_steps < steps; ++s)
            ASSERT_EQ(bits[s], bits[s + c.period_steps]) << int(c.nr43) << " step " << s;
        // Stays true as long as no shorter period has been found, in spite of its name; the loop
        // stops at the first one that fits.
        bool shorter = true;
        for (uint32_t p = 1; p < c.period_steps && shorter; ++p) {
            // The smallest period of a repeating sequence divides its other periods, so only
            // divisors need a trial. 127 is prime and leaves just 1; 32,767 = 7 x 31 x 151 leaves
            // seven.
            if (c.period_steps % p) continue;
            bool repeats = true;
            for (uint32_t s = 0; s + p < steps && repeats; ++s)
                repeats = bits[s] == bits[s + p];
            shorter = !repeats;
        }
        EXPECT_TRUE(shorter) << "no shorter period, nr43 " << int(c.nr43);
    }
    ContextPtr ctx = make_audio_context(1);
    gb_write8(ctx.get(), 0xFF21, 0xF0);
    gb_write8(ctx.get(), 0xFF22, 0x29);
    gb_write8(ctx.get(), 0xFF23, 0x80);
    gb_tick(ctx.get(), 60);
    // The register is read from the record and not through the bus, so the pending cycles must be
    // brought in first.
    quarn_audio_sync(ctx.get());
    EXPECT_EQ(ctx->apu->ch4_lfsr, 0x7FFF) << "no step before 64 cycles";
    gb_tick(ctx.get(), 4);
    quarn_audio_sync(ctx.get());
    // From 0x7FFF bits 0 and 1 are equal, so the bit fed back is 0. The shift gives 0x3FFF, and
    // clearing bit 6 as well gives 0x3FBF.
    EXPECT_EQ(ctx->apu->ch4_lfsr, 0x3FBF) << "7-bit mode: bits 14 and 6 take 0";
}

// Long spans step the LFSR many times at once, heard or not; it must read as one step at a time.
TEST_F(AudioTiming, NoiseLfsrOverLongSpansMatchesSingleSteps) {
    for (const uint8_t nr43 : {uint8_t(0x00), uint8_t(0x08)}) {
        for (const uint8_t nr51 : {uint8_t(0xFF), uint8_t(0x00)}) {
            ContextPtr ctx = make_audio_context();
            write_all(ctx.get(), {{0xFF25, nr51}, {0xFF21, 0xF0}, {0xFF22, nr43}, {0xFF23, 0x80}});
            DirectStepper stepper{ctx.get()};
            uint32_t lfsr = 0x7FFF, cycles = 0;
            // The spans begin and end off the 8-cycle grid, so leftover cycles must carry into the
            // next: 1 cycle makes no step, 7 more complete the first, and 40,000 make 5,000 in one
            // call.
            for (const uint32_t span : {1u, 7u, 8u, 95u, 113u, 1000u, 8191u, 40000u}) {
                stepper.step(span);
                // Counts the multiples of 8 passed by this span. From 16 to 111 cycles that is 13
                // - 2 = 11 steps.
                for (uint32_t s = (cycles + span) / 8 - cycles / 8; s; --s) {
                    const uint32_t b = (lfsr ^ (lfsr >> 1)) & 1;
                    lfsr = (lfsr >> 1) | b << 14;
                    if (nr43 & 0x08) lfsr = (lfsr & ~0x40u) | b << 6;
                }
                cycles += span;
                ASSERT_EQ(ctx->apu->ch4_lfsr, lfsr)
                    << "nr43 " << int(nr43) << " nr51 " << int(nr51) << " after " << cycles;
            }
        }
    }
}

// ---- Mixer and filter
// ----------------------------------------------------------------------------

// Channel 1 at volume 15 with its duty high (duty 2, position 0) and a frequency too low to move
// before the first sample.
std::vector<RegisterValue> loud_channel_1(uint8_t nr50, uint8_t nr51) {
    // A duty step at frequency 0 lasts 2,048 x 4 = 8,192 cycles, far beyond the 96 before the
    // first sample, so the output is constant there.
    return {{0xFF24, nr50}, {0xFF25, nr51}, {0xFF11, 0x80},
            {0xFF12, 0xF0}, {0xFF13, 0x00}, {0xFF14, 0x80}};
}

TEST_F(AudioTiming, MixerRoutesAndScalesEachSide) {
    struct Case {
        uint8_t nr50, nr51;
        int16_t left, right;
    };
    // The level is volume x (side volume + 1) x 64, with the left volume in bits 4-6 of NR50 and
    // the right in bits 0-2. 0x77 gives 15 x 8 x 64 = 7,680; 0x30 gives 15 x 4 x 64 = 3,840 left
    // and 960 right. NR51 0x22 routes only channel 2, which is off.
    const Case cases[] = {
        {0x77, 0x11, 7680, 7680}, {0x77, 0x01, 0, 7680},   {0x77, 0x10, 7680, 0},
        {0x07, 0x11, 960, 7680},  {0x30, 0x11, 3840, 960}, {0x77, 0x22, 0, 0},
    };
    for (const Case& c : cases) {
        g_audio_test_samples.clear();
        ContextPtr ctx = make_audio_context();
        write_all(ctx.get(), loud_channel_1(c.nr50, c.nr51));
        DirectStepper{ctx.get()}.step(96);
        ASSERT_EQ(g_audio_test_samples.size(), 1u);
        EXPECT_EQ(g_audio_test_samples[0], StereoSample(c.left, c.right))
            << std::hex << int(c.nr50) << " " << int(c.nr51);
        // The getter must report the same pair as the sample just delivered.
        int16_t left = 0, right = 0;
        gb_audio_get_samples(ctx->apu, &left, &right);
        EXPECT_EQ(StereoSample(left, right), StereoSample(c.left, c.right));
    }
}

TEST_F(AudioTiming, ConstantInputDecaysThroughTheDcFilter) {
    ContextPtr ctx = make_audio_context();
    write_all(ctx.get(), loud_channel_1(0x77, 0x11));
    // 480 cycles hold five samples; the first three are checked, and the first passes the filter
    // at full height.
    DirectStepper{ctx.get()}.step(96 * 5);
    ASSERT_GE(g_audio_test_samples.size(), 3u);
    EXPECT_EQ(g_audio_test_samples[0].first, 7680);
    EXPECT_EQ(g_audio_test_samples[1].first, 7650); // floor(7680 x 255 / 256)
    EXPECT_EQ(g_audio_test_samples[2].first, 7620); // floor(7650 x 255 / 256)
}

TEST_F(AudioTiming, FilterFloorsTowardsMinusInfinityAndClampsOnlyTheOutput) {
    // With no input each sample is floor(255 x / 256). A positive value loses at least 1 each time
    // and reaches 0, while flooring holds anything from -255 to -1 where it is: -100 becomes -99.6
    // and is floored back to -100. -256 moves one step to -255 and stays.
    struct Case {
        int32_t start;
        int32_t after_many;
        int16_t first_delivered;
    };
    const Case cases[] = {{100, 0, 99},
                          {-100, -100, -100},
                          {-255, -255, -255},
                          {-256, -255, -255},
                          {-40000, -255, -32768}};
    for (const Case& c : cases) {
        g_audio_test_samples.clear();
        ContextPtr ctx = make_audio_context(); // every channel off: the input is 0
        // Sets the filter's memory directly, since the mixer cannot be made to leave such exact
        // values there.
        ctx->apu->hp_out_left = c.start;
        DirectStepper stepper{ctx.get()};
        stepper.step(96);
        ASSERT_EQ(g_audio_test_samples.size(), 1u);
        EXPECT_EQ(g_audio_test_samples[0].first, c.first_delivered) << c.start;
        // -40,000 x 255 / 256 = -39,843.75, floored to -39,844. The sample delivered is limited to
        // 16 bits, but storing the limited value would change the decay that follows.
        if (c.start == -40000) {
            EXPECT_EQ(ctx->apu->hp_out_left, -39844) << "kept unclamped";
        }
        stepper.step(4194304);
        EXPECT_EQ(ctx->apu->hp_out_left, c.after_many) << c.start;
    }
}

TEST_F(AudioTiming, OutputsAreGatedOnTheInitialVolumeRegister) {
    ContextPtr ctx = make_audio_context();
    // DAC on at volume 0, envelope up every 64th of a second.
    write_all(ctx.get(),
              {{0xFF24, 0x77}, {0xFF25, 0x11}, {0xFF11, 0x80}, {0xFF12, 0x09}, {0xFF14, 0x80}});
    // A second holds 64 envelope clocks and 15 are enough to take the volume from 0 to 15, so the
    // silence checked below is not due to a quiet channel.
    DirectStepper{ctx.get()}.step(4194304);
    EXPECT_EQ(gb_audio_read(ctx.get(), 0xFF26) & 1, 1);
    EXPECT_EQ(ctx->apu->ch1_volume, 15u);
    for (const StereoSample& s : g_audio_test_samples)
        ASSERT_EQ(s, StereoSample(0, 0));
}

TEST_F(AudioTiming, WaveChannelContributions) {
    struct Case {
        uint8_t nr32;
        int16_t first;
    };
    // Wave RAM all 0xFF: sample 15; code 1 gives 15 - 8, code 2 7 - 8, code 3 3 - 8, code 0 none.
    const Case cases[] = {{0x00, 0}, {0x20, 7 * 8 * 64}, {0x40, -1 * 8 * 64}, {0x60, -5 * 8 * 64}};
    // With all 32 wave samples equal, the position reached makes no difference to the level. A
    // muted channel must add 0 and not the -8 of a zero sample.
    for (const Case& c : cases) {
        g_audio_test_samples.clear();
        ContextPtr ctx = make_audio_context();
        for (uint16_t i = 0; i < 16; ++i)
            gb_audio_write(ctx.get(), uint16_t(0xFF30 + i), 0xFF);
        write_all(
            ctx.get(),
            {{0xFF24, 0x77}, {0xFF25, 0x44}, {0xFF1A, 0x80}, {0xFF1C, c.nr32}, {0xFF1E, 0x80}});
        DirectStepper stepper{ctx.get()};
        stepper.step(96 * 100);
        EXPECT_EQ(g_audio_test_samples[0], StereoSample(c.first, c.first)) << int(c.nr32);
        // Only the muted case is followed to the end of the run; for the others the filter soon
        // pulls the level away from its first value.
        if (c.nr32 != 0) continue;
        for (const StereoSample& s : g_audio_test_samples)
            ASSERT_EQ(s, StereoSample(0, 0));
    }
}

TEST_F(AudioTiming, NoiseIsNegativeWhileItsLowBitIsSet) {
    ContextPtr ctx = make_audio_context();
    // The longest noise period, so the register holds 0x7FFF (bit 0 set) for the first sample.
    write_all(ctx.get(),
              {{0xFF24, 0x77}, {0xFF25, 0x88}, {0xFF21, 0xF0}, {0xFF22, 0xF7}, {0xFF23, 0x80}});
    DirectStepper{ctx.get()}.step(96);
    ASSERT_EQ(g_audio_test_samples.size(), 1u);
    // -15 x 8 x 64, the full level of a channel at volume 15 but below zero.
    EXPECT_EQ(g_audio_test_samples[0], StereoSample(-7680, -7680));
}

// One second of channel 2 at about 440 Hz, half duty: the delivered samples cross from positive
// to negative once per wave.
TEST_F(AudioTiming, ToneFrequencyOnTheDeliveredSamples) {
    ContextPtr ctx = make_audio_context();
    write_all(ctx.get(), {{0xFF24, 0x77},
                          {0xFF25, 0x22},
                          {0xFF16, 0x80},
                          {0xFF17, 0xF0},
                          {0xFF18, 1750 & 0xFF},
                          {0xFF19, 0x80 | 1750 >> 8}});
    DirectStepper{ctx.get()}.step(4194304);
    ASSERT_EQ(g_audio_test_samples.size(), 44100u);
    // A fall goes from above 0 to 0 or below, so a sample of exactly 0 between the halves cannot
    // make one wave count twice. The tolerance covers the cut wave at the end and the filter
    // settling at the start.
    int falls = 0;
    for (size_t i = 1; i < g_audio_test_samples.size(); ++i)
        if (g_audio_test_samples[i - 1].first > 0 && g_audio_test_samples[i].first <= 0) ++falls;
    EXPECT_NEAR(falls, 440, 2); // 4,194,304 / 9,536 = 439.8 waves
}

// ---- Partition invariance
// --------------------------------------------------------------------------

struct ScriptEvent {
    uint32_t at; // CPU cycles from the start
    uint16_t address;
    uint8_t value;
};

// Register writes spread over a fifth of a second: notes on every channel, sweeps, envelopes,
// lengths, noise modes, wave RAM, panning, DIV writes and an occasional power cycle.
std::vector<ScriptEvent> make_script(uint32_t seed, uint32_t span) {
    // The standard fixes the output of mt19937 for a given seed, so a script is the same on every
    // platform and a failure can be repeated.
    std::mt19937 rng(seed);
    std::vector<ScriptEvent> script;
    const uint16_t useful[] = {0xFF10, 0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF16, 0xFF17, 0xFF18,
                               0xFF19, 0xFF1A, 0xFF1B, 0xFF1C, 0xFF1D, 0xFF1E, 0xFF20, 0xFF21,
                               0xFF22, 0xFF23, 0xFF24, 0xFF25, 0xFF30, 0xFF37, 0xFF04};
    uint32_t at = 0;
    for (;;) {
        // The gap is at least 1 cycle, so times never go backwards. Both runners walk the script
        // once from front to back and depend on that order.
        at += rng() % 3000 + 1;
        if (at >= span) break;
        uint16_t address = useful[rng() % std::size(useful)];
        uint8_t value = uint8_t(rng());
        if (rng() % 200 == 0) {
            // Off for a moment, then on again with the mixer open.
            script.push_back({at, 0xFF26, 0x00});
            script.push_back({at + 1000, 0xFF26, 0x80});
            at += 1000;
            // This write gets the same time as the power-on and comes after it in the list, so the
            // unit is already on when it arrives.
            address = 0xFF24, value = 0x77;
        }
        // Mostly audible: DACs on, triggers common.
        if (address == 0xFF12 || address == 0xFF17 || address == 0xFF21) value |= 0x18;
        // Bit 7 of NR30 is the wave channel's DAC. The other channels get bits 3 and 4 of their
        // volume register above: a starting volume of at least 1 and a rising envelope.
        if (address == 0xFF1A) value |= 0x80;
        script.push_back({at, address, value});
    }
    return script;
}

struct RunResult {
    std::vector<StereoSample> samples;
    std::vector<uint8_t> record;
};

// Through the clock, in ticks of random sizes, lazily or eagerly.
RunResult run_clocked(const std::vector<ScriptEvent>& script, uint32_t span, bool double_speed,
                      bool eager, uint32_t seed) {
    // The random seed changes only the tick sizes. The script is fixed, so runs with different
    // seeds must still give the same result.
    g_audio_test_samples.clear();
    quarn_force_eager_audio = eager ? 1 : 0;
    ContextPtr ctx = make_audio_context(1);
    ctx->cgb_double_speed = double_speed;
    std::mt19937 rng(seed);
    uint32_t now = 0;
    size_t next = 0;
    while (now < span) {
        // Writes due now are made before time moves on, several in a row if they share a time.
        while (next < script.size() && script[next].at <= now) {
            gb_write8(ctx.get(), script[next].address, script[next].value);
            ++next;
        }
        // A tick never passes the next write, so every write lands exactly on its cycle. The loop
        // above has used up everything due, so the limit is at least 1 and time advances.
        const uint32_t limit = (next < script.size() ? script[next].at : span) - now;
        const uint32_t n = std::min<uint32_t>(limit, rng() % 24 + 1);
        gb_tick(ctx.get(), n);
        now += n;
    }
    // Brings in the cycles the lazy clock still holds; without it both the samples and the record
    // would end early.
    quarn_audio_sync(ctx.get());
    quarn_force_eager_audio = 0;
    return {g_audio_test_samples, record_bytes(ctx->apu)};
}

// Straight to the unit: one span per gap between writes, or random pieces of it.
RunResult run_direct(const std::vector<ScriptEvent>& script, uint32_t span, bool double_speed,
                     bool pieces, uint32_t seed) {
    g_audio_test_samples.clear();
    ContextPtr ctx = make_audio_context(1);
    GBContext* c = ctx.get();
    std::mt19937 rng(seed);
    // No clock runs here, so the divider and the double-speed phase are kept by hand, starting
    // from the context's own values as the clocked run does.
    uint16_t div = c->div_counter;
    uint8_t phase = 0;
    uint32_t now = 0;
    // The unit takes divider and phase as they stand at the start of a span, so both move on after
    // the call. The divider wraps at 16 bits.
    auto step = [&](uint32_t n) {
        gb_audio_step_timed(c, div, n, double_speed, phase);
        div = uint16_t(div + n);
        if (double_speed) phase = uint8_t((phase + n) & 1);
    };
    // One round more than there are writes: the last covers the time from the final write to the
    // end of the span.
    for (size_t i = 0; i <= script.size(); ++i) {
        const uint32_t until = i < script.size() ? script[i].at : span;
        while (now < until) {
            const uint32_t n =
                pieces ? std::min<uint32_t>(until - now, rng() % 5000 + 1) : until - now;
            step(n);
            now += n;
        }
        if (i == script.size()) break;
        // DIV is not an audio register, so the bus's part is played here. The unit needs the old
        // divider to see whether its bit falls, so the call comes before the divider is cleared.
        if (script[i].address == 0xFF04) {
            gb_audio_div_reset(c->apu, div, double_speed);
            div = 0;
        } else {
            gb_audio_write(c, script[i].address, script[i].value);
        }
    }
    return {g_audio_test_samples, record_bytes(c->apu)};
}

TEST_F(AudioTiming, SamplesDoNotDependOnHowTimeIsCut) {
    // A fifth of 4,194,304 cycles, rounded up; double speed takes twice as many CPU cycles for the
    // same time and number of samples.
    const uint32_t span = 838861;
    for (bool double_speed : {false, true}) {
        const uint32_t cpu_span = double_speed ? 2 * span : span;
        const std::vector<ScriptEvent> script = make_script(double_speed ? 7 : 3, cpu_span);
        // The run with the longest spans is the reference for the other three.
        const RunResult whole = run_direct(script, cpu_span, double_speed, false, 1);
        // Guards against four silent runs agreeing with each other: of about 8,820 samples more
        // than 4,000 must be non-zero.
        int audible = 0;
        for (const StereoSample& s : whole.samples)
            audible += s.first != 0 || s.second != 0;
        ASSERT_GT(audible, 4000) << "the script makes sound";

        const RunResult pieces = run_direct(script, cpu_span, double_speed, true, 2);
        // Compared as a whole and reported as true or false, which keeps thousands of samples out
        // of the failure message.
        EXPECT_TRUE(pieces.samples == whole.samples) << "random pieces, ds " << double_speed;
        EXPECT_EQ(pieces.record, whole.record);
        const RunResult lazy = run_clocked(script, cpu_span, double_speed, false, 3);
        EXPECT_TRUE(lazy.samples == whole.samples) << "lazy clock, ds " << double_speed;
        EXPECT_EQ(lazy.record, whole.record);
        const RunResult eager = run_clocked(script, cpu_span, double_speed, true, 4);
        EXPECT_TRUE(eager.samples == whole.samples) << "eager clock, ds " << double_speed;
        EXPECT_EQ(eager.record, whole.record);
    }
}

} // namespace
