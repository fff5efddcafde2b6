#include <gtest/gtest.h>

#include <vector>

#include "audio/audio.h"
#include "clock_fakes.h"
#include "ppu/ppu.h"
#include "test_context.h"

namespace {

constexpr uint32_t kAudioOff = 0xFFFFFFFF;

// A CGB context with an audio unit, the recording fakes cleared and the switches put back.
class ClockUnits : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = make_context(make_bank_stamped_image(2, 0x00), 1);
        ASSERT_NE(ctx_, nullptr);
        ctx = ctx_.get();
        if (!ctx->apu) own_apu_ = ctx->apu = gb_audio_create();
        ctx->io[0x07] = 0xF8;
        ctx->io[0x0F] = 0;
        ctx->io[GB_IO_IE] = 0;
        ctx->cycles = 1000;
        ctx->last_sync_cycles = 1000;
        ctx->div_counter = 0x4000;
        g_clock_fakes = ClockFakes{};
    }
    void TearDown() override {
        if (own_apu_) {
            gb_audio_destroy(own_apu_);
            ctx->apu = nullptr;
        }
        quarn_benchmark_fast_tick_enabled = 0;
        quarn_force_eager_audio = 0;
        g_clock_fakes = ClockFakes{};
    }
    void ticks(int count, uint32_t n) {
        for (int i = 0; i < count; ++i)
            gb_tick(ctx, n);
    }
    std::vector<uint32_t> ppu_dots() const {
        std::vector<uint32_t> dots;
        for (const PpuCall& call : g_clock_fakes.ppu_calls)
            dots.push_back(call.dots);
        return dots;
    }

    ContextPtr ctx_;
    GBContext* ctx = nullptr;
    GBAPU* own_apu_ = nullptr;
};

using U32s = std::vector<uint32_t>;

// DMA, serial and the timer count CPU cycles; the picture unit counts system cycles.
TEST_F(ClockUnits, ClockUnitsTimeBases) {
    ctx->cgb_double_speed = 1;
    ctx->dma.active = 1;
    ctx->serial_active = 1;
    gb_tick(ctx, 8);
    EXPECT_EQ(g_clock_fakes.dma_ticks, U32s{8});
    EXPECT_EQ(g_clock_fakes.serial_ticks, U32s{8});
    EXPECT_EQ(g_clock_fakes.timer_ticks, U32s{8});
    EXPECT_EQ(ppu_dots(), U32s{4});

    ctx->dma.active = 0;
    ctx->dma.start_pending = 1;
    ctx->serial_active = 0;
    gb_tick(ctx, 1); // no system cycle: timer still runs, the picture unit does not
    EXPECT_EQ(g_clock_fakes.dma_ticks, (U32s{8, 1}));
    EXPECT_EQ(g_clock_fakes.serial_ticks, U32s{8});
    EXPECT_EQ(g_clock_fakes.timer_ticks, (U32s{8, 1}));
    EXPECT_EQ(ppu_dots(), U32s{4});

    ctx->dma.start_pending = 0;
    gb_tick(ctx, 0);
    EXPECT_EQ(g_clock_fakes.dma_ticks, (U32s{8, 1}));
    EXPECT_EQ(g_clock_fakes.timer_ticks, (U32s{8, 1, 0}));
}

TEST_F(ClockUnits, ClockUnitsNoPictureUnit) {
    GBPPU* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    gb_tick(ctx, 4);
    ctx->ppu = ppu;
    EXPECT_TRUE(g_clock_fakes.ppu_calls.empty());
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
}

// ppu_tick does nothing with the LCD off, so the clock does not call it; the catch-up still moves
// on, so the LCD switched on again gets only the dots that pass from then on.
TEST_F(ClockUnits, ClockUnitsLcdOffSkipsPicture) {
    ctx->ppu->lcdc &= 0x7F;
    ticks(3, 4);
    gb_sync(ctx);
    EXPECT_TRUE(g_clock_fakes.ppu_calls.empty());
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);

    ctx->ppu->lcdc |= 0x80;
    gb_deadline_reset(ctx); // as the LCDC write through the bus does
    gb_tick(ctx, 4);
    EXPECT_EQ(ppu_dots(), U32s{4});
}

// A stall queued while the first one is being paid waits for the outer loop.
TEST_F(ClockUnits, ClockUnitsNestedStall) {
    g_clock_fakes.stalls_to_queue = {32, 16};
    gb_tick(ctx, 4);
    ASSERT_EQ(g_clock_fakes.ppu_calls.size(), 3u);
    EXPECT_EQ(ppu_dots(), (U32s{4, 32, 16}));
    EXPECT_EQ(g_clock_fakes.ppu_calls[0].stall_active, 0);
    EXPECT_EQ(g_clock_fakes.ppu_calls[1].stall_active, 1);
    EXPECT_EQ(g_clock_fakes.ppu_calls[2].stall_active, 1);
    EXPECT_EQ(ctx->cycles, 1052u);
    EXPECT_EQ(ctx->last_sync_cycles, 1052u);
    EXPECT_EQ(ctx->stall_cycles, 0);
    EXPECT_EQ(ctx->stall_active, 0);
}

TEST_F(ClockUnits, ClockUnitsSyncCatchesUp) {
    ctx->cycles = 1100;
    gb_sync(ctx);
    gb_sync(ctx);
    EXPECT_EQ(ppu_dots(), U32s{100});
}

struct SpanCase {
    const char* name;
    bool double_speed;
    uint32_t until_sample;
    uint32_t tick;
    int ticks_to_sample;
    uint32_t span_cpu_cycles;
};

class ClockLazyAudio : public ClockUnits, public ::testing::WithParamInterface<SpanCase> {};

// One step per sample, over the whole span in CPU cycles, replayed from the span's start.
TEST_P(ClockLazyAudio, StepsOncePerSample) {
    const SpanCase& c = GetParam();
    ctx->cgb_double_speed = c.double_speed;
    g_clock_fakes.until_sample = c.until_sample;
    ticks(c.ticks_to_sample - 1, c.tick);
    EXPECT_TRUE(g_clock_fakes.audio_steps.empty());
    gb_tick(ctx, c.tick);
    if (!c.double_speed) {
        // Single speed only marks the tick; the step waits for the catch-up.
        EXPECT_TRUE(g_clock_fakes.audio_steps.empty());
        EXPECT_EQ(ctx->audio_span_marked, c.span_cpu_cycles);
        gb_audio_catch_up_marked(ctx);
    }
    const std::vector<AudioStep> expected{{0x4000, c.span_cpu_cycles, c.double_speed, 0}};
    EXPECT_EQ(g_clock_fakes.audio_steps, expected);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
    EXPECT_EQ(ctx->audio_span_marked, 0u);
    if (c.double_speed) {
        EXPECT_EQ(ctx->audio_cycles_until_sample, 0u);
    }

    gb_tick(ctx, 4); // the next span starts where the last one ended
    EXPECT_EQ(ctx->audio_span_div, uint16_t(0x4000 + c.span_cpu_cycles));
    EXPECT_EQ(ctx->audio_pending_cycles, 4u);
}

INSTANTIATE_TEST_SUITE_P(Clock, ClockLazyAudio,
                         ::testing::Values(SpanCase{"Single", false, 95, 4, 24, 96},
                                           SpanCase{"SampleDueExactly", false, 96, 4, 24, 96},
                                           SpanCase{"Double", true, 95, 4, 48, 192},
                                           SpanCase{"DoubleLongTicks", true, 95, 12, 16, 192},
                                           SpanCase{"OneLongTick", false, 95, 400, 1, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockUnits, ClockAudioOffOpensNoSpan) {
    ticks(10, 4);
    gb_tick(ctx, 0);
    EXPECT_TRUE(g_clock_fakes.audio_steps.empty());
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);

    g_clock_fakes.until_sample = 95; // powered on
    gb_tick(ctx, 0);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_pending_cycles, 4u);
    EXPECT_EQ(ctx->audio_span_div, 0x4028);
    EXPECT_EQ(ctx->audio_cycles_until_sample, 91u);
}

TEST_F(ClockUnits, ClockAudioSpanRecordsCarriedCycle) {
    ctx->cgb_double_speed = 1;
    gb_tick(ctx, 1);
    g_clock_fakes.until_sample = 95;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_span_remainder, 1);
    EXPECT_EQ(ctx->audio_span_double_speed, 1);
    EXPECT_EQ(ctx->audio_span_div, 0x4001);
}

// A speed switch inside a span: the old span is replayed at the old speed first.
TEST_F(ClockUnits, ClockAudioSpeedSwitchMidSpan) {
    g_clock_fakes.until_sample = 95;
    ticks(2, 4);
    ctx->cgb_double_speed = 1;
    gb_tick(ctx, 4);
    const std::vector<AudioStep> expected{{0x4000, 8, false, 0}};
    EXPECT_EQ(g_clock_fakes.audio_steps, expected);
    EXPECT_EQ(ctx->audio_span_div, 0x4008);
    EXPECT_EQ(ctx->audio_span_double_speed, 1);
    EXPECT_EQ(ctx->audio_pending_cycles, 4u);
    EXPECT_EQ(ctx->audio_cycles_until_sample, 93u);
}

TEST_F(ClockUnits, ClockAudioEagerStepsEveryTick) {
    g_clock_fakes.until_sample = 95;
    ticks(2, 4); // a lazy span is open when the switch flips
    quarn_force_eager_audio = 1;
    ticks(2, 4);
    gb_tick(ctx, 0);
    const std::vector<AudioStep> expected{
        {0x4000, 8, false, 0}, {0x4008, 4, false, 0}, {0x400C, 4, false, 0}};
    EXPECT_EQ(g_clock_fakes.audio_steps, expected);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

TEST_F(ClockUnits, ClockAudioSyncNeedsPendingAndUnit) {
    quarn_audio_sync(ctx);
    EXPECT_TRUE(g_clock_fakes.audio_steps.empty());

    GBAPU* apu = ctx->apu;
    ctx->apu = nullptr;
    ctx->audio_pending_cycles = 12;
    quarn_audio_sync(ctx);
    ctx->apu = apu;
    EXPECT_TRUE(g_clock_fakes.audio_steps.empty());
    EXPECT_EQ(ctx->audio_pending_cycles, 12u);
}

// The tick's own cycles come first in the span, then the stall paid in its catch-up.
TEST_F(ClockUnits, ClockAudioStallAfterTick) {
    g_clock_fakes.until_sample = 95;
    g_clock_fakes.stalls_to_queue = {32};
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_span_div, 0x4000);
    EXPECT_EQ(ctx->audio_pending_cycles, 36u);
    EXPECT_EQ(ctx->audio_cycles_until_sample, 59u);
}

TEST_F(ClockUnits, ClockBenchmarkFormsLeaveUnitsAlone) {
    quarn_benchmark_fast_tick_enabled = 1;
    g_clock_fakes.until_sample = 95;
    gb_tick(ctx, 4); // tiny form: only counters and the divider
    EXPECT_TRUE(g_clock_fakes.timer_ticks.empty());
    EXPECT_EQ(ctx->div_counter, 0x4004);

    ctx->dma.active = 1;
    gb_deadline_reset(ctx); // as the FF46 write through the bus does
    gb_tick(ctx, 4);
    EXPECT_EQ(g_clock_fakes.dma_ticks, U32s{4});
    EXPECT_EQ(g_clock_fakes.timer_ticks, U32s{4});
    EXPECT_TRUE(g_clock_fakes.ppu_calls.empty());
    EXPECT_TRUE(g_clock_fakes.audio_steps.empty());
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);

    ctx->dma.active = 0;
    ctx->cycles = 2040;
    gb_deadline_reset(ctx);
    gb_tick(ctx, 12); // crosses 2048
    EXPECT_EQ(ppu_dots(), U32s{1052});
}

} // namespace
