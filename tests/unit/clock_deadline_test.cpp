// The clock's deadline: quiet ticks only count and the picture unit catches up later, at its next
// event or when someone looks. An instruction limit that is never reached sends every tick down
// the full path, which catches every unit up each time; the same ticks on a second context must
// leave exactly what the full path leaves, once the picture unit is looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/audio.h"
#include "fingerprint.h"
#include "ppu/ppu.h"
#include "savestate.h"
#include "switches.h"
#include "test_context.h"

namespace {

// Instruction-sized ticks, a long HALT-like one and a few single cycles, repeated over frames.
const std::vector<uint32_t> kPattern = {4,  4, 8, 12, 3, 1, 16, 4,   20,
                                        24, 8, 4, 11, 1, 3, 1,  456, 4};
constexpr int kRounds = 4000;

struct DeadlineCase {
    const char* name;
    bool benchmark;
    std::function<void(GBContext*)> set_up;
};

struct Observed {
    GBCoreState core;
    uint8_t io[GB_IO_SIZE];
    uint32_t audio_pending, audio_until;
    uint16_t audio_div;

    bool operator==(const Observed& o) const {
        return std::memcmp(core.bytes, o.core.bytes, sizeof core.bytes) == 0 &&
               std::memcmp(io, o.io, sizeof io) == 0 && audio_pending == o.audio_pending &&
               audio_until == o.audio_until && audio_div == o.audio_div;
    }
};

// What the bus would see: in the normal form the picture unit is caught up first.
Observed observe(GBContext* ctx, bool benchmark) {
    if (!benchmark) gb_sync(ctx);
    Observed o{};
    quarn_capture_core_state(ctx, &o.core);
    std::memcpy(o.io, ctx->io, GB_IO_SIZE);
    o.audio_pending = ctx->audio_pending_cycles;
    o.audio_until = ctx->audio_cycles_until_sample;
    o.audio_div = ctx->audio_span_div;
    return o;
}

class ClockDeadline : public ::testing::TestWithParam<DeadlineCase> {
  protected:
    void TearDown() override {
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
        quarn_benchmark_fast_tick_enabled = 0;
    }

    ContextPtr start() {
        ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x10, 0x02), 0);
        if (ctx && GetParam().set_up) GetParam().set_up(ctx.get());
        return ctx;
    }
};

TEST_P(ClockDeadline, QuietTicksEndWhereFullTicksEnd) {
    const bool benchmark = GetParam().benchmark;
    quarn_benchmark_fast_tick_enabled = benchmark ? 1 : 0;
    ContextPtr lazy = start();
    ContextPtr full = start();
    ASSERT_TRUE(lazy && full);
    for (int round = 0; round < kRounds; ++round) {
        for (uint32_t n : kPattern) {
            lazy->stopped = full->stopped = 0;
            quarn_instruction_limit = 0;
            gb_tick(lazy.get(), n);
            quarn_instruction_count = 0;
            quarn_instruction_limit = ~uint64_t(0);
            gb_tick(full.get(), n);
            quarn_instruction_limit = 0;
            ASSERT_TRUE(observe(lazy.get(), benchmark) == observe(full.get(), benchmark))
                << "round " << round << ", tick of " << n;
            // Taken at once, as the scheduler would: every request then shows when it is made.
            lazy->io[0x0F] = full->io[0x0F] = 0;
        }
        if (round % 500 == 0) {
            ASSERT_EQ(quarn_state_hash(lazy.get()), quarn_state_hash(full.get())) << round;
        }
    }
    EXPECT_GT(lazy->completed_frames + lazy->ppu->line, 0u);
    EXPECT_EQ(quarn_state_hash(lazy.get()), quarn_state_hash(full.get()));
}

// A halted CPU steps by 4 cycles; the scheduler takes a quiet stretch of them at once. The audio
// unit must then stand where the steps would have left it: at the end of the step that held the
// last sample, since catching up stops at the last sample's tick.
TEST(ClockHalted, StretchEqualsStepsOfFour) {
    ContextPtr once = make_context(make_bank_stamped_image(2, 0x10, 0x02), 0);
    ContextPtr steps = make_context(make_bank_stamped_image(2, 0x10, 0x02), 0);
    for (GBContext* c : {once.get(), steps.get()}) {
        if (!c->apu) c->apu = gb_audio_create(); // freed with the context
        gb_write8(c, 0xFF26, 0x80);
        gb_write8(c, 0xFF12, 0xF0);
        gb_write8(c, 0xFF14, 0x87);
        c->halted = 1;
    }
    for (int round = 0; round < 300; ++round) {
        gb_tick(once.get(), 4); // the step that reaches a deadline, and sets the next one
        gb_tick(steps.get(), 4);
        const uint32_t quiet = once->tick_quiet_cycles;
        if (quiet <= 8) continue;
        const uint32_t stretch = std::min((quiet - 1) & ~3u, 4u * (1 + round % 97));
        gb_tick_halted(once.get(), stretch);
        for (uint32_t done = 0; done < stretch; done += 4)
            gb_tick(steps.get(), 4);
        ASSERT_EQ(once->audio_span_marked, steps->audio_span_marked) << "round " << round;
        ASSERT_EQ(once->audio_pending_cycles, steps->audio_pending_cycles);
        ASSERT_EQ(once->audio_cycles_until_sample, steps->audio_cycles_until_sample);
        if (round % 7 == 0) {
            gb_audio_catch_up_marked(once.get());
            gb_audio_catch_up_marked(steps.get());
            gb_sync(once.get());
            gb_sync(steps.get());
            ASSERT_EQ(quarn_state_hash(once.get()), quarn_state_hash(steps.get())) << round;
        }
    }
}

void interrupts_on(GBContext* c) {
    c->ime = 1;
    c->io[GB_IO_IE] = 0x1F;
}

INSTANTIATE_TEST_SUITE_P(
    Clock, ClockDeadline,
    ::testing::Values(DeadlineCase{"PowerOn", false, nullptr},
                      DeadlineCase{"TimerAndInterrupts", false,
                                   [](GBContext* c) {
                                       interrupts_on(c);
                                       gb_write8(c, 0xFF07, 0x05);
                                       gb_write8(c, 0xFF06, 0xF0);
                                   }},
                      DeadlineCase{"StatSourcesAndLyc", false,
                                   [](GBContext* c) {
                                       interrupts_on(c);
                                       gb_write8(c, 0xFF41, 0x78);
                                       gb_write8(c, 0xFF45, 0x40);
                                   }},
                      DeadlineCase{"AudioPlaying", false,
                                   [](GBContext* c) {
                                       gb_write8(c, 0xFF26, 0x80);
                                       gb_write8(c, 0xFF12, 0xF0);
                                       gb_write8(c, 0xFF14, 0x87);
                                   }},
                      DeadlineCase{"ClockStopped", false, [](GBContext* c) { c->rtc.active = 0; }},
                      DeadlineCase{"BenchmarkForm", true, interrupts_on},
                      DeadlineCase{"BenchmarkWithTimer", true,
                                   [](GBContext* c) {
                                       interrupts_on(c);
                                       gb_write8(c, 0xFF07, 0x04);
                                   }}),
    [](const ::testing::TestParamInfo<DeadlineCase>& info) { return info.param.name; });

} // namespace
