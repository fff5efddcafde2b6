// The clock's deadline: quiet ticks only count and the picture unit catches up later, at its next
// event or when someone looks. An instruction limit that is never reached sends every tick down
// the full path, which catches every unit up each time; the same ticks on a second context must
// leave exactly what the full path leaves, once the picture unit is looked at.
#include <gtest/gtest.h>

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
