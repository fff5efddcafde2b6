/*
 * Checks the audio unit's register interface, its power switch, wave RAM, envelope step and raw
 * state copies. Most tests make a new context, write registers by address, and then compare either
 * the values read back or the fields of the GBAPU record behind them. Where time matters they move
 * it with gb_audio_step_timed. The state tests treat the record as 192 plain bytes and check that
 * bad input is refused without touching it. The last two cover a missing unit and a unit that has
 * just been created.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio_fixture.h"

namespace {

// Serves as a write, as an expected read and as a read mask, depending on the table it stands in.
struct RegisterValue {
    uint16_t address;
    uint8_t value;
};

// A snapshot: later changes to the record don't reach it, so states from before and after a call
// can be compared byte by byte.
std::vector<uint8_t> record_bytes(const GBAPU* apu) {
    std::vector<uint8_t> bytes(sizeof(GBAPU));
    std::memcpy(bytes.data(), apu, sizeof(GBAPU));
    return bytes;
}

// Keeps the order of the list, which matters: a DAC has to be on before its trigger, and the low
// frequency byte has to be in place before the trigger uses it.
void write_all(GBContext* ctx, const std::vector<RegisterValue>& writes) {
    for (const RegisterValue& w : writes)
        gb_audio_write(ctx, w.address, w.value);
}

// ---- Register reads -----------------------------------------------------------------------------

TEST(AudioRegisters, ReadBackAfterReset) {
    ContextPtr ctx = make_audio_context();
    // The addresses 0xFF15, 0xFF1F, 0xFF27 and 0xFF2F hold no register and read 0xFF. NR52 reads
    // 0xF0: power on, its unused bits as ones, and no channel playing.
    const std::vector<RegisterValue> expected = {
        {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF},
        {0xFF15, 0xFF}, {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF},
        {0xFF1A, 0x7F}, {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF},
        {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF},
        {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF0}, {0xFF27, 0xFF}, {0xFF2F, 0xFF},
        {0xFF30, 0x00}, {0xFF3F, 0x00}};
    for (const RegisterValue& r : expected)
        EXPECT_EQ(gb_audio_read(ctx.get(), r.address), r.value) << std::hex << r.address;
}

// Each register written with values that neither trigger nor power off reads back through its
// mask; write-only registers read 0xFF whatever was written.
TEST(AudioRegisters, ReadsApplyTheMasks) {
    // A set mask bit reads as 1 whatever was written: 0x3C in 0xFF10 reads 0xBC, and 0x43 in
    // 0xFF11 reads 0x7F. NR52 is left out because these values would switch the power off.
    const std::vector<RegisterValue> masks = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF},
        {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F},
        {0xFF1B, 0xFF}, {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF20, 0xFF},
        {0xFF21, 0x00}, {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}};
    // Bit 7 is clear in all three, so no write to an NRx4 register triggers. 0x43 sets bit 6 and
    // 0x3C doesn't, which shows that the length enable bit can be read back.
    for (uint8_t value : {0x00, 0x3C, 0x43}) {
        ContextPtr ctx = make_audio_context();
        // All writes come before the first read, so a write that spoils another register is
        // noticed too.
        for (const RegisterValue& m : masks)
            gb_audio_write(ctx.get(), m.address, value);
        for (const RegisterValue& m : masks)
            EXPECT_EQ(gb_audio_read(ctx.get(), m.address), uint8_t(value | m.value))
                << std::hex << m.address << " value " << int(value);
    }
}

// ---- Triggers, DACs and NR52 status bits
// ----------------------------------------------------------

TEST(AudioRegisters, StatusBitsFollowTriggersAndDacs) {
    // `nr52` is the value expected from 0xFF26: 0xF0 plus one bit for each playing channel,
    // channel 1 in bit 0.
    struct Case {
        const char* name;
        std::vector<RegisterValue> writes;
        uint8_t nr52;
    };
    // A DAC is on while any of the upper five bits of NRx2 is set, so 0x08 is on and 0x07 off;
    // channel 3 uses bit 7 of 0xFF1A. The sweep cases add the frequency shifted right by one and
    // allow up to 2047: 0x7FF gives 2047 + 1023 = 3070 and stops the channel, while 0x555 gives
    // 1365 + 682 = 2047 and just fits.
    const Case cases[] = {
        {"ch1 DAC on at volume 0", {{0xFF12, 0x08}, {0xFF14, 0x80}}, 0xF1},
        {"ch1 DAC off at once", {{0xFF12, 0x08}, {0xFF14, 0x80}, {0xFF12, 0x07}}, 0xF0},
        {"ch1 trigger with DAC off", {{0xFF12, 0x07}, {0xFF14, 0x80}}, 0xF0},
        {"ch2", {{0xFF17, 0xF0}, {0xFF19, 0x80}}, 0xF2},
        {"ch2 DAC off", {{0xFF17, 0xF0}, {0xFF19, 0x80}, {0xFF17, 0x00}}, 0xF0},
        {"ch3", {{0xFF1A, 0x80}, {0xFF1E, 0x80}}, 0xF4},
        {"ch3 DAC off", {{0xFF1A, 0x80}, {0xFF1E, 0x80}, {0xFF1A, 0x7F}}, 0xF0},
        {"ch4", {{0xFF21, 0x08}, {0xFF23, 0x80}}, 0xF8},
        {"ch4 DAC off", {{0xFF21, 0x08}, {0xFF23, 0x80}, {0xFF21, 0x05}}, 0xF0},
        {"sweep overflow at trigger",
         {{0xFF10, 0x01}, {0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}},
         0xF0},
        {"sweep down never overflows",
         {{0xFF10, 0x09}, {0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}},
         0xF1},
        {"no shift, no overflow test",
         {{0xFF10, 0x70}, {0xFF12, 0xF0}, {0xFF13, 0xFF}, {0xFF14, 0x87}},
         0xF1},
        {"just below overflow",
         {{0xFF10, 0x01}, {0xFF12, 0xF0}, {0xFF13, 0x55}, {0xFF14, 0x85}},
         0xF1},
        {"all four",
         {{0xFF12, 0xF0},
          {0xFF14, 0x80},
          {0xFF17, 0xF0},
          {0xFF19, 0x80},
          {0xFF1A, 0x80},
          {0xFF1E, 0x80},
          {0xFF21, 0xF0},
          {0xFF23, 0x80}},
         0xFF},
    };
    for (const Case& c : cases) {
        // A new unit per case, so a channel started by one case can't set a status bit in the
        // next.
        ContextPtr ctx = make_audio_context();
        write_all(ctx.get(), c.writes);
        EXPECT_EQ(gb_audio_read(ctx.get(), 0xFF26), c.nr52) << c.name;
    }
}

TEST(AudioRegisters, TriggersLoadTheChannelState) {
    ContextPtr ctx = make_audio_context();
    GBContext* c = ctx.get();
    GBAPU* apu = c->apu;
    // 0x23 is sweep period 2 and shift 3, 0xA0 is volume 10 with envelope period 0, and 0x34 with
    // the low bits of 0x82 forms frequency 0x234.
    write_all(c, {{0xFF10, 0x23}, {0xFF12, 0xA0}, {0xFF13, 0x34}, {0xFF14, 0x82}});
    EXPECT_EQ(apu->ch1_length, 64u) << "a length of 0 becomes 64";
    EXPECT_EQ(apu->ch1_volume, 0xAu);
    EXPECT_EQ(apu->ch1_envelope_timer, 8) << "period 0 loads 8";
    EXPECT_EQ(apu->ch1_sweep_shadow, 0x234);
    EXPECT_EQ(apu->ch1_sweep_timer, 2);
    EXPECT_EQ(apu->ch1_sweep_enabled, 1);

    // Length data 0x3E is 62, leaving 64 - 62 = 2 steps. 0x5B is volume 5 with period 3, and 0xC0
    // triggers and enables the length counter together.
    write_all(c, {{0xFF16, 0x3E}, {0xFF17, 0x5B}, {0xFF19, 0xC0}});
    EXPECT_EQ(apu->ch2_length, 2u) << "a loaded length is kept";
    EXPECT_EQ(apu->ch2_length_enable, 1);
    EXPECT_EQ(apu->ch2_volume, 5u);
    EXPECT_EQ(apu->ch2_envelope_timer, 3);

    write_all(c, {{0xFF1A, 0x80}, {0xFF1E, 0x80}});
    EXPECT_EQ(apu->ch3_length, 256u);
    // The length loads at the write, without a new trigger: 256 - 255 = 1.
    write_all(c, {{0xFF1B, 0xFF}});
    EXPECT_EQ(apu->ch3_length, 1u);

    // 0x17 is volume 1 and period 7. The trigger also fills all fifteen LFSR bits with ones.
    write_all(c, {{0xFF21, 0x17}, {0xFF23, 0x80}});
    EXPECT_EQ(apu->ch4_length, 64u);
    EXPECT_EQ(apu->ch4_volume, 1u);
    EXPECT_EQ(apu->ch4_envelope_timer, 7);
    EXPECT_EQ(apu->ch4_lfsr, 0x7FFF);

    // With period and shift both 0 the sweep is off, yet its timer still loads 8, as the envelope
    // timer does for period 0.
    write_all(c, {{0xFF10, 0x00}, {0xFF14, 0x80}});
    EXPECT_EQ(apu->ch1_sweep_timer, 8);
    EXPECT_EQ(apu->ch1_sweep_enabled, 0);
}

// ---- Power
// ---------------------------------------------------------------------------------------

TEST(AudioPower, PowerOffClearsRegistersAndWaveRamAndIgnoresWrites) {
    ContextPtr ctx = make_audio_context();
    GBContext* c = ctx.get();
    write_all(c, {{0xFF30, 0x12}, {0xFF3F, 0x34}, {0xFF12, 0xF0}, {0xFF14, 0x80}, {0xFF24, 0x55}});
    // Set directly in the record, since no register reaches the filter history.
    c->apu->hp_out_left = 1234;
    gb_audio_write(c, 0xFF26, 0x00);
    // Bit 7 and the status bits are gone; the unused bits 4 to 6 still read as ones. The registers
    // below likewise show nothing but their masks.
    EXPECT_EQ(gb_audio_read(c, 0xFF26), 0x70);
    EXPECT_EQ(gb_audio_read(c, 0xFF10), 0x80);
    EXPECT_EQ(gb_audio_read(c, 0xFF11), 0x3F);
    EXPECT_EQ(gb_audio_read(c, 0xFF12), 0x00);
    EXPECT_EQ(gb_audio_read(c, 0xFF24), 0x00);
    EXPECT_EQ(gb_audio_read(c, 0xFF25), 0x00);
    EXPECT_EQ(gb_audio_read(c, 0xFF30), 0x00) << "wave RAM is cleared at power-off";
    EXPECT_EQ(c->apu->hp_out_left, 1234) << "the filter survives power switches";

    // Carries a duty and length data 0, which would load 64 into the counter if it got through.
    // The zero length below proves that both parts are ignored.
    gb_audio_write(c, 0xFF11, 0x80);
    gb_audio_write(c, 0xFF24, 0x77);
    EXPECT_EQ(gb_audio_read(c, 0xFF11), 0x3F);
    EXPECT_EQ(gb_audio_read(c, 0xFF24), 0x00);
    EXPECT_EQ(c->apu->ch1_length, 0u);
    gb_audio_write(c, 0xFF35, 0xAB);
    EXPECT_EQ(gb_audio_read(c, 0xFF35), 0xAB) << "wave RAM is written while off";

    // Registers accept writes again from here, but nothing that was cleared or ignored comes back.
    gb_audio_write(c, 0xFF26, 0x80);
    EXPECT_EQ(gb_audio_read(c, 0xFF26), 0xF0);
    EXPECT_EQ(gb_audio_read(c, 0xFF35), 0xAB) << "power-on keeps what power-off left";
    gb_audio_write(c, 0xFF24, 0x77);
    EXPECT_EQ(gb_audio_read(c, 0xFF24), 0x77);
}

TEST(AudioPower, PowerOnResetsTheClocksOnlyWhenItWasOff) {
    ContextPtr ctx = make_audio_context();
    GBContext* c = ctx.get();
    GBAPU* apu = c->apu;
    // Off and then on again gives a known start: an empty sample clock, and step 7, so that the
    // first sequencer clock moves to step 0.
    gb_audio_write(c, 0xFF26, 0x00);
    gb_audio_write(c, 0xFF26, 0x80);
    EXPECT_EQ(apu->sample_accumulator, 0u);
    EXPECT_EQ(apu->frame_sequencer_step, 7u);
    // Crosses divider 0x2000 once, so the sequencer clocks once, from 7 to 0. The 32 cycles add 32
    // * 44100 = 1411200 to the accumulator, too little for a sample, so it can't have wrapped
    // back.
    gb_audio_step_timed(c, 0x1FF0, 0x20, false, 0);
    const uint32_t accumulator = apu->sample_accumulator;
    ASSERT_NE(accumulator, 0u);
    ASSERT_EQ(apu->frame_sequencer_step, 0u);
    // The unit is on already, so this write must leave the running clocks alone.
    gb_audio_write(c, 0xFF26, 0x80);
    EXPECT_EQ(apu->sample_accumulator, accumulator);
    EXPECT_EQ(apu->frame_sequencer_step, 0u);
    EXPECT_NE(apu->power_cycles, 0u);
    // Power-off clears the clocks at once, without waiting for the next power-on.
    gb_audio_write(c, 0xFF26, 0x00);
    EXPECT_EQ(apu->sample_accumulator, 0u);
    EXPECT_EQ(apu->frame_sequencer_step, 7u);
    EXPECT_EQ(apu->power_cycles, 0u);
}

// ---- Wave RAM
// ------------------------------------------------------------------------------------

TEST(AudioWaveRam, WhileChannel3PlaysReadsFollowItsPositionAndWritesAreDropped) {
    ContextPtr ctx = make_audio_context();
    GBContext* c = ctx.get();
    // Byte i holds i in both nibbles, so a value read back tells which byte it came from. This has
    // to happen before the trigger, since writes are dropped while the channel plays.
    for (uint16_t i = 0; i < 16; ++i)
        gb_audio_write(c, uint16_t(0xFF30 + i), uint8_t(i * 0x11));
    // Frequency 0x7FF: one wave position every 2 cycles.
    write_all(c, {{0xFF1A, 0x80}, {0xFF1D, 0xFF}, {0xFF1E, 0x87}});
    // 10 cycles at 2 per position reach position 5, which lies in byte 5 / 2 = 2. That byte, 0x22,
    // answers at every wave RAM address.
    gb_audio_step_timed(c, 0, 10, false, 0);
    ASSERT_EQ(c->apu->ch3_wave_pos, 5u);
    for (uint16_t address : {0xFF30, 0xFF32, 0xFF3F})
        EXPECT_EQ(gb_audio_read(c, address), 0x22) << std::hex << address;
    gb_audio_write(c, 0xFF30, 0x99);
    // Turning the DAC off stops the channel, and addresses select their own bytes again. Only now
    // can the test see whether the write above got through.
    gb_audio_write(c, 0xFF1A, 0x00);
    EXPECT_EQ(gb_audio_read(c, 0xFF30), 0x00) << "the write while playing was dropped";
    EXPECT_EQ(gb_audio_read(c, 0xFF3F), 0xFF);
}

// ---- Envelope
// ------------------------------------------------------------------------------------

TEST(AudioEnvelope, OneClockOfStepEnvelope) {
    // Timer and volume before one clock, the register, and both values after it.
    struct Case {
        int32_t timer;
        uint32_t volume;
        uint8_t nrx2;
        int32_t timer_after;
        uint32_t volume_after;
    };
    // In the register value bit 3 means up and the low three bits are the period, so 0x0B is up
    // every 3 clocks and 0x03 is down every 3. The volume stays within 0 to 15, and the timer
    // reloads even when the volume can't move.
    const Case cases[] = {
        {0, 5, 0x0B, 0, 5},   // stopped
        {-3, 5, 0x0B, -3, 5}, // stopped
        {2, 5, 0x0B, 1, 5},   // counting
        {1, 5, 0x08, 8, 5},   // period 0 reloads 8 and holds
        {1, 14, 0x0B, 3, 15}, // up
        {1, 15, 0x0B, 3, 15}, // up, at the top
        {1, 5, 0x03, 3, 4},   // down
        {1, 0, 0x03, 3, 0},   // down, at the bottom
    };
    for (const Case& c : cases) {
        int32_t timer = c.timer;
        uint32_t volume = c.volume;
        step_envelope(&timer, &volume, c.nrx2);
        EXPECT_EQ(timer, c.timer_after) << c.timer << "/" << c.volume << "/" << int(c.nrx2);
        EXPECT_EQ(volume, c.volume_after) << c.timer << "/" << c.volume << "/" << int(c.nrx2);
    }
}

// ---- Raw state copies
// ----------------------------------------------------------------------------

TEST(AudioState, CopiesExactly192Bytes) {
    ContextPtr ctx = make_audio_context();
    GBAPU* apu = ctx->apu;
    write_all(ctx.get(),
              {{0xFF12, 0xF0}, {0xFF14, 0x80}, {0xFF21, 0xF0}, {0xFF23, 0x80}, {0xFF31, 0x5A}});
    ASSERT_EQ(gb_audio_state_size(), 192u);
    // One byte longer than the record, so the call with 193 has real memory behind it, and the
    // 0xEE filling reveals any byte a refused save might copy.
    std::vector<uint8_t> buffer(193, 0xEE);
    // The size must match exactly; a larger buffer is refused just like a smaller one.
    EXPECT_FALSE(gb_audio_save_state(apu, buffer.data(), 191));
    EXPECT_FALSE(gb_audio_save_state(apu, buffer.data(), 193));
    EXPECT_FALSE(gb_audio_save_state(apu, nullptr, 192));
    EXPECT_FALSE(gb_audio_save_state(nullptr, buffer.data(), 192));
    EXPECT_EQ(buffer, std::vector<uint8_t>(193, 0xEE)) << "nothing copied";
    ASSERT_TRUE(gb_audio_save_state(apu, buffer.data(), 192));
    const std::vector<uint8_t> saved(buffer.begin(), buffer.begin() + 192);
    EXPECT_EQ(saved, record_bytes(apu));
    EXPECT_EQ(saved[offsetof(GBAPU, ch4_lfsr)], 0xFF); // little-endian fields
    EXPECT_EQ(saved[offsetof(GBAPU, ch4_lfsr) + 1], 0x7F);
    EXPECT_EQ(saved[offsetof(GBAPU, wave_ram) + 1], 0x5A);
    EXPECT_EQ(saved[offsetof(GBAPU, reserved_95)], 95);

    // Makes the record differ from the saved bytes, so the refused loads can be seen to change
    // nothing and the accepted one to restore everything.
    gb_audio_reset(apu);
    EXPECT_FALSE(gb_audio_load_state(apu, buffer.data(), 191));
    EXPECT_FALSE(gb_audio_load_state(apu, buffer.data(), 193));
    EXPECT_FALSE(gb_audio_load_state(nullptr, buffer.data(), 192));
    EXPECT_NE(record_bytes(apu), saved);
    ASSERT_TRUE(gb_audio_load_state(apu, buffer.data(), 192));
    EXPECT_EQ(record_bytes(apu), saved);
}

// Fields the unit indexes tables with or loops on are checked before anything is copied.
TEST(AudioState, RefusesBlobsWithOutOfRangeFields) {
    ContextPtr ctx = make_audio_context();
    GBAPU* apu = ctx->apu;
    struct Case {
        const char* name;
        // Spoils one field in a copy of a good record, so a refusal can only come from that field.
        void (*spoil)(GBAPU*);
    };
    // Many of the values are the first ones past the end: position 8 of 8, wave position 32 of 32,
    // length 65 after 64. The timer limits are the longest periods, 4096 for the wave and 112 <<
    // 15 for the noise. The others lie far outside, or below zero.
    const Case cases[] = {
        {"duty position", [](GBAPU* s) { s->ch1_duty_pos = 8; }},
        {"duty position 2", [](GBAPU* s) { s->ch2_duty_pos = 0xFFFFFFFF; }},
        {"wave position", [](GBAPU* s) { s->ch3_wave_pos = 32; }},
        {"volume", [](GBAPU* s) { s->ch4_volume = 16; }},
        {"sequencer step", [](GBAPU* s) { s->frame_sequencer_step = 8; }},
        {"sample clock", [](GBAPU* s) { s->sample_accumulator = 0x400000; }},
        {"pulse timer", [](GBAPU* s) { s->ch1_freq_timer = 0xFFFFFFF0; }},
        {"wave timer", [](GBAPU* s) { s->ch3_freq_timer = 4096; }},
        {"noise timer", [](GBAPU* s) { s->ch4_freq_timer = 112u << 15; }},
        {"envelope timer", [](GBAPU* s) { s->ch2_envelope_timer = -1; }},
        {"sweep timer", [](GBAPU* s) { s->ch1_sweep_timer = 9; }},
        {"flag", [](GBAPU* s) { s->ch3_enabled = 2; }},
        {"length", [](GBAPU* s) { s->ch1_length = 65; }},
        {"filter", [](GBAPU* s) { s->hp_out_right = 0x7FFFFFFF; }},
    };
    for (const Case& c : cases) {
        GBAPU blob = *apu;
        c.spoil(&blob);
        // Taken before the load, so a refused blob that was copied in part would show.
        const std::vector<uint8_t> before = record_bytes(apu);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&blob);
        EXPECT_FALSE(gb_audio_state_valid(bytes, 192)) << c.name;
        EXPECT_FALSE(gb_audio_load_state(apu, bytes, 192)) << c.name;
        EXPECT_EQ(record_bytes(apu), before) << c.name;
    }
}

// Random blobs squeezed into the accepted ranges run a second of sound without faults (the
// sanitizer build watches the table lookups).
TEST(AudioState, AcceptedRandomBlobsRunSafely) {
    // A fixed seed gives the same blobs on every run, so a failing round can be repeated.
    std::mt19937 rng(56);
    ContextPtr ctx = make_audio_context(1);
    GBContext* c = ctx.get();
    for (int round = 0; round < 40; ++round) {
        GBAPU blob;
        auto* bytes = reinterpret_cast<uint8_t*>(&blob);
        for (size_t i = 0; i < sizeof(blob); ++i)
            bytes[i] = uint8_t(rng());
        // Unrestricted bytes put flags, positions and timers out of range, so the squeezing below
        // is what makes the blob loadable.
        EXPECT_FALSE(gb_audio_load_state(c->apu, bytes, 192)) << "random bytes are refused";
        blob.ch1_length_enable &= 1, blob.ch1_enabled &= 1, blob.ch1_sweep_enabled &= 1;
        blob.ch2_length_enable &= 1, blob.ch2_enabled &= 1, blob.ch3_length_enable &= 1;
        blob.ch3_enabled &= 1, blob.ch4_length_enable &= 1, blob.ch4_enabled &= 1;
        // Modulo 65 and 257 because the full lengths 64 and 256 are valid themselves.
        blob.ch1_length %= 65, blob.ch2_length %= 65, blob.ch3_length %= 257;
        blob.ch4_length %= 65, blob.ch1_volume &= 15, blob.ch2_volume &= 15;
        blob.ch4_volume &= 15;
        // The timers are signed, and a negative number modulo 9 would stay negative and be
        // refused; going through unsigned gives 0 to 8.
        blob.ch1_envelope_timer = int32_t(uint32_t(blob.ch1_envelope_timer) % 9);
        blob.ch2_envelope_timer = int32_t(uint32_t(blob.ch2_envelope_timer) % 9);
        blob.ch4_envelope_timer = int32_t(uint32_t(blob.ch4_envelope_timer) % 9);
        blob.ch1_sweep_timer = int32_t(uint32_t(blob.ch1_sweep_timer) % 9);
        // The limits are the longest possible periods, not those of the blob's own registers, so a
        // timer may lie beyond its current period and still be accepted.
        blob.ch1_freq_timer %= 8192, blob.ch2_freq_timer %= 8192, blob.ch3_freq_timer %= 4096;
        blob.ch4_freq_timer %= 112u << 15;
        blob.ch1_duty_pos &= 7, blob.ch2_duty_pos &= 7, blob.ch3_wave_pos &= 31;
        blob.ch1_sweep_shadow &= 0x7FF, blob.ch4_lfsr &= 0x7FFF;
        blob.frame_sequencer_step &= 7, blob.sample_accumulator %= 0x400000;
        // The sign survives this modulo on purpose of the range: filter values may be negative,
        // here down to -30719 and below to -(2^24 - 1).
        blob.hp_in_left %= 30720, blob.hp_in_right %= 30720;
        blob.hp_out_left %= 1 << 24, blob.hp_out_right %= 1 << 24;
        // Without the power bit the unit would make no sound, and the stepping would test nothing.
        blob.nr52 |= 0x80;
        ASSERT_TRUE(gb_audio_load_state(c->apu, bytes, 192)) << round;
        // The values don't matter here; the reads are made for the lookups behind them, such as
        // the wave byte at the current position.
        for (uint16_t address = 0xFF10; address <= 0xFF3F; ++address)
            gb_audio_read(c, address);
        gb_audio_read_pcm12(c->apu);
        gb_audio_read_pcm34(c->apu);
        // 2^20 CPU cycles are about 11025 samples at normal speed and half that at double speed.
        // Odd rounds run at double speed, and the next bit of the round number picks the phase.
        gb_audio_step_timed(c, uint16_t(rng()), 1 << 20, round & 1, uint8_t(round >> 1 & 1));
    }
    g_audio_test_samples.clear();
}

// ---- Without an audio unit
// -----------------------------------------------------------------------

TEST(AudioRegisters, WithoutAUnitEverythingAnswersNeutrally) {
    GBConfig config{};
    // With audio disabled the context has a null unit. The calls below pass both such a context
    // and a null one, and each must return without touching a record.
    config.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&config));
    ASSERT_EQ(ctx->apu, nullptr);
    EXPECT_EQ(gb_audio_read(ctx.get(), 0xFF26), 0xFF);
    EXPECT_EQ(gb_audio_read(nullptr, 0xFF26), 0xFF);
    gb_audio_write(ctx.get(), 0xFF26, 0x00);
    gb_audio_write(nullptr, 0xFF26, 0x00);
    EXPECT_EQ(gb_audio_read_pcm12(nullptr), 0);
    EXPECT_EQ(gb_audio_read_pcm34(nullptr), 0);
    uint8_t buffer[192] = {};
    EXPECT_FALSE(gb_audio_save_state(nullptr, buffer, 192));
    EXPECT_FALSE(gb_audio_load_state(nullptr, buffer, 192));
    // The largest value stands for no sample due, so a caller looking for the nearest event is
    // never held back by a missing unit.
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), 0xFFFFFFFFu);
    gb_audio_step_timed(ctx.get(), 0, 1000, false, 0);
    gb_audio_step_timed(nullptr, 0, 1000, false, 0);
    gb_audio_div_reset(nullptr, 0x1000, false);
    // Start at 5 so that the zeros below can only come from the call, which must fill both outputs
    // even without a unit.
    int16_t left = 5, right = 5;
    gb_audio_get_samples(nullptr, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

TEST(AudioRegisters, CreateGivesAZeroedRecordMarked95) {
    // Created without a context, so the test owns the unit and has to destroy it at the end.
    GBAPU* apu = gb_audio_create();
    ASSERT_NE(apu, nullptr);
    EXPECT_EQ(apu->reserved_95, 95u);
    EXPECT_EQ(apu->nr52, 0);
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 0xFFFFFFFFu) << "created unpowered";
    // The reset is what powers the unit: bit 7 of 0xF1 is the power bit. Step 7 again makes the
    // first sequencer clock land on step 0.
    gb_audio_reset(apu);
    EXPECT_EQ(apu->nr52, 0xF1);
    EXPECT_EQ(apu->frame_sequencer_step, 7u);
    gb_audio_destroy(apu);
}

} // namespace
