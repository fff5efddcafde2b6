// gb_tick answers most ticks on an inline path that only counts. That path must end exactly where
// the full tick ends: an instruction limit that is never reached sends every tick through the
// full path, so the same ticks on two copies of a context, one of them under such a limit, must
// leave the same state and make the same calls into the picture, audio, DMA and serial units.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "clock.h"
#include "clock_fakes.h"
#include "ppu/ppu.h"
#include "savestate.h"
#include "switches.h"
#include "test_context.h"

namespace {

constexpr uint32_t kAudioOff = 0xFFFFFFFF;

struct PathCase {
    const char* name;
    uint32_t until_sample;                  // what the audio fake reports
    std::vector<uint16_t> stalls;           // HDMA stalls the picture fake queues, one per call
    std::function<void(GBContext*)> set_up; // on top of the common start below
};

// Ticks as instructions spend them: M-cycles, accesses split 3 + 1, zero-cycle leads, an
// interrupt dispatch and a HALT skip.
const std::vector<uint32_t> kTicks = {4, 4, 8, 0, 3,  1, 4,  12, 4,   4, 24, 4, 11, 1,    3,
                                      1, 3, 1, 4, 16, 4, 20, 4,  456, 4, 8,  4, 4,  1024, 4};

// What a tick leaves behind: the context's record, its I/O page and the lazy audio span, which
// the record leaves out.
struct Snapshot {
    GBCoreState core;
    uint8_t io[GB_IO_SIZE];
    uint32_t audio_pending, audio_until;
    uint16_t audio_div;
    uint8_t audio_remainder, audio_double_speed;

    explicit Snapshot(const GBContext* ctx) {
        quarn_capture_core_state(ctx, &core);
        std::memcpy(io, ctx->io, GB_IO_SIZE);
        audio_pending = ctx->audio_pending_cycles;
        audio_until = ctx->audio_cycles_until_sample;
        audio_div = ctx->audio_span_div;
        audio_remainder = ctx->audio_span_remainder;
        audio_double_speed = ctx->audio_span_double_speed;
    }
    bool operator==(const Snapshot& o) const {
        return std::memcmp(core.bytes, o.core.bytes, sizeof core.bytes) == 0 &&
               std::memcmp(io, o.io, sizeof io) == 0 && audio_pending == o.audio_pending &&
               audio_until == o.audio_until && audio_div == o.audio_div &&
               audio_remainder == o.audio_remainder && audio_double_speed == o.audio_double_speed;
    }
};

struct TickRun {
    ClockFakes calls;
    std::vector<Snapshot> after_tick;
    std::vector<uint32_t> marks; // the audio span's sample mark after each step
    uint64_t instruction_count;
};

class ClockPaths : public ::testing::TestWithParam<PathCase> {
  protected:
    void TearDown() override {
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
        g_clock_fakes = ClockFakes{};
    }

    // The common start and the case's own; `tick` spends the cycles, noting what it leaves.
    // `quiet_dots`: what the picture fake reports (0: an event on every dot).
    TickRun run_with(bool full_path, const std::function<void(GBContext*, TickRun&)>& tick,
                     uint32_t quiet_dots = 0) {
        const PathCase& c = GetParam();
        ContextPtr owned = make_context(make_bank_stamped_image(2, 0x10, 0x02), 0);
        GBContext* ctx = owned.get();
        GBAPU* apu = ctx->apu ? nullptr : (ctx->apu = gb_audio_create());
        ctx->cycles = ctx->last_sync_cycles = 0x4000;
        ctx->div_counter = 0x1FF0;
        ctx->io[0x0F] = 0x00;
        ctx->io[GB_IO_IE] = 0x00;
        if (c.set_up) c.set_up(ctx);
        g_clock_fakes = ClockFakes{};
        g_clock_fakes.until_sample = c.until_sample;
        g_clock_fakes.quiet_dots = quiet_dots;
        g_clock_fakes.stalls_to_queue.assign(c.stalls.begin(), c.stalls.end());
        quarn_instruction_count = 0;
        quarn_instruction_limit = full_path ? ~uint64_t(0) : 0;

        TickRun r{};
        tick(ctx, r);
        r.calls = g_clock_fakes;
        r.instruction_count = quarn_instruction_count;
        quarn_instruction_limit = 0;
        if (apu) {
            gb_audio_destroy(apu);
            ctx->apu = nullptr;
        }
        return r;
    }

    TickRun run(bool full_path) {
        return run_with(full_path, [](GBContext* ctx, TickRun& r) {
            for (uint32_t n : kTicks) {
                ctx->stopped = 0; // the scheduler clears the yield flag before every pass
                gb_tick(ctx, n);
                r.after_tick.emplace_back(ctx);
            }
        });
    }
};

std::vector<uint32_t> ppu_dots(const ClockFakes& f) {
    std::vector<uint32_t> dots;
    for (const PpuCall& call : f.ppu_calls)
        dots.push_back(call.dots);
    return dots;
}

TEST_P(ClockPaths, InlineTicksEndWhereFullTicksEnd) {
    const TickRun inline_run = run(false);
    const TickRun full_run = run(true);
    EXPECT_GE(full_run.instruction_count, kTicks.size()); // each tick went the full way

    for (size_t i = 0; i < kTicks.size(); ++i)
        ASSERT_TRUE(inline_run.after_tick[i] == full_run.after_tick[i]) << "after tick " << i;
    EXPECT_EQ(ppu_dots(inline_run.calls), ppu_dots(full_run.calls));
    EXPECT_EQ(inline_run.calls.audio_steps, full_run.calls.audio_steps);
    EXPECT_EQ(inline_run.calls.dma_ticks, full_run.calls.dma_ticks);
    EXPECT_EQ(inline_run.calls.serial_ticks, full_run.calls.serial_ticks);
}

// `count` copies of `ticks` in a row.
std::vector<uint8_t> repeated(const std::vector<uint8_t>& ticks, int count) {
    std::vector<uint8_t> all;
    for (int i = 0; i < count; ++i)
        all.insert(all.end(), ticks.begin(), ticks.end());
    return all;
}

// Instructions' ticks, grouped as translated code adds them at once: a block, a call as the
// interpreter splits it, a return, a long stretch, and blocks that hold a sample near the first
// word of their tick ends' end or several samples past it.
const std::vector<std::vector<uint8_t>> kSequences = {{4, 4, 8},
                                                      {0, 3, 1, 4},
                                                      {12, 4, 4, 24},
                                                      {4, 11, 1},
                                                      {7, 1, 3, 1, 0, 4, 3, 1, 3, 1},
                                                      {4, 3, 1, 3, 1, 4},
                                                      {200, 200, 8},
                                                      {8, 4, 4},
                                                      {16, 4, 20, 4},
                                                      {3, 1, 3, 1, 4},
                                                      repeated({7, 1, 4, 4}, 6),
                                                      repeated({4, 3, 1, 3, 1}, 9),
                                                      repeated({4, 4, 3, 1, 3, 1, 8}, 14),
                                                      {60, 3, 1, 3, 1, 12}};

// Where a sequence's ticks end, as the translator declares it.
std::vector<uint64_t> tick_ends(const std::vector<uint8_t>& sequence) {
    uint32_t total = 0;
    for (uint8_t t : sequence)
        total += t;
    std::vector<uint64_t> ends(total / 64 + 1);
    quarn_mark_tick_ends(sequence.data(), sequence.size(), ends.data(), ends.size());
    return ends;
}

// The audio unit's first sample where its accumulator puts it, as the real unit reports it: the
// clock finds the later ones from the accumulator.
void follow_the_accumulator(GBContext* ctx) {
    if (g_clock_fakes.until_sample == kAudioOff) return;
    const auto until = [](uint64_t accumulator) {
        return uint32_t((0x400000 + 44100 - 1 - accumulator % 0x400000) / 44100);
    };
    g_clock_fakes.until_sample = until(ctx->apu->sample_accumulator);
    if (ctx->audio_pending_cycles) // a span the case left open
        ctx->audio_cycles_until_sample =
            until(ctx->audio_span_accumulator + uint64_t(ctx->audio_pending_cycles) * 44100);
}

// A sequence of ticks leaves what its ticks one by one leave, the pc and the audio span's sample
// mark included, and makes the same calls into the units.
TEST_P(ClockPaths, TickSequencesEndWhereTheirTicksEnd) {
    const auto one_by_one = [](GBContext* ctx, TickRun& r) {
        follow_the_accumulator(ctx);
        for (const std::vector<uint8_t>& sequence : kSequences) {
            ctx->stopped = 0;
            for (size_t i = 0; i < sequence.size(); ++i) {
                if (i + 1 == sequence.size()) ctx->pc = uint16_t(0x4000 + r.after_tick.size());
                gb_tick(ctx, sequence[i]);
            }
            r.after_tick.emplace_back(ctx);
            r.marks.push_back(ctx->audio_span_marked);
        }
    };
    // Each sequence at once, with its tick ends as translated blocks give them, or without.
    const auto at_once = [](bool with_ends) {
        return [with_ends](GBContext* ctx, TickRun& r) {
            follow_the_accumulator(ctx);
            for (const std::vector<uint8_t>& sequence : kSequences) {
                ctx->stopped = 0;
                uint32_t total = 0;
                for (uint8_t t : sequence)
                    total += t;
                const uint32_t count = uint32_t(sequence.size());
                const std::vector<uint64_t> ends = tick_ends(sequence);
                gb_tick_sequence(ctx, sequence.data(), count, total, count - 1,
                                 uint16_t(0x4000 + r.after_tick.size()),
                                 with_ends ? ends.data() : nullptr);
                r.after_tick.emplace_back(ctx);
                r.marks.push_back(ctx->audio_span_marked);
            }
        };
    };
    for (bool full : {false, true}) {
        const TickRun ticks = run_with(full, one_by_one, 5000);
        for (bool with_ends : {false, true}) {
            const TickRun sequences = run_with(full, at_once(with_ends), 5000);
            for (size_t i = 0; i < kSequences.size(); ++i)
                ASSERT_TRUE(ticks.after_tick[i] == sequences.after_tick[i])
                    << "after sequence " << i;
            EXPECT_EQ(ticks.marks, sequences.marks);
            EXPECT_EQ(ppu_dots(ticks.calls), ppu_dots(sequences.calls));
            EXPECT_EQ(ticks.calls.audio_steps, sequences.calls.audio_steps);
            EXPECT_EQ(ticks.calls.dma_ticks, sequences.calls.dma_ticks);
        }
    }
}

void timer(GBContext* ctx, uint8_t tac, uint8_t tima) {
    ctx->io[0x07] = tac;
    ctx->io[0x05] = tima;
    ctx->io[0x06] = 0x42;
}

// Most cases keep a span open (a sample every few ticks), so that the inline path is taken.
INSTANTIATE_TEST_SUITE_P(
    Clock, ClockPaths,
    ::testing::Values(
        PathCase{"Idle", 500, {}, nullptr}, PathCase{"AudioOff", kAudioOff, {}, nullptr},
        PathCase{"NoClockInTheCartridge", 45, {}, [](GBContext* c) { c->rom_image[0x147] = 0x03; }},
        PathCase{"TimerOverflowsAndReloads", 300, {}, [](GBContext* c) { timer(c, 0x05, 0xFD); }},
        PathCase{"TimerEveryRate",
                 400,
                 {},
                 [](GBContext* c) {
                     timer(c, 0x06, 0xF0);
                     c->div_counter = 0x1FFD;
                 }},
        PathCase{
            "TimerSlowEdgeInsideLongTick", 2000, {}, [](GBContext* c) { timer(c, 0x04, 0x10); }},
        PathCase{"AudioSamplesFallDue", 37, {}, nullptr},
        PathCase{"AudioWithTimer", 19, {}, [](GBContext* c) { timer(c, 0x07, 0xFF); }},
        PathCase{"AudioSpanLeftFromDoubleSpeed",
                 95,
                 {},
                 [](GBContext* c) {
                     c->audio_pending_cycles = 8;
                     c->audio_cycles_until_sample = 50;
                     c->audio_span_double_speed = 1;
                 }},
        PathCase{"ClockSecondFallsDue",
                 200,
                 {},
                 [](GBContext* c) {
                     c->rtc.active = 1;
                     c->rtc.last_time = 0x400000 - 100;
                 }},
        PathCase{"ClockHalted",
                 50,
                 {},
                 [](GBContext* c) {
                     c->rtc.active = 0;
                     c->rtc.last_time = 0x400000 - 100;
                 }},
        PathCase{"LcdOff",
                 60,
                 {},
                 [](GBContext* c) {
                     c->ppu->lcdc &= 0x7F;
                     c->lcd_off = 1;
                 }},
        PathCase{"HdmaStalls", 40, {0, 0, 16, 0, 32}, nullptr},
        PathCase{"InterruptAndEi",
                 90,
                 {},
                 [](GBContext* c) {
                     c->ime_pending = 1;
                     c->io[0x0F] = 0x04;
                     c->io[GB_IO_IE] = 0x04;
                 }},
        PathCase{"BudgetRunsOut",
                 90,
                 {},
                 [](GBContext* c) {
                     c->cycle_budget = 100;
                     c->cycle_budget_start = c->cycles;
                 }},
        PathCase{"DmaStarts", 30, {}, [](GBContext* c) { c->dma.start_pending = 1; }},
        PathCase{"SerialTransfer", 30, {}, [](GBContext* c) { c->serial_active = 1; }},
        PathCase{"CarriedCycleFromDoubleSpeed",
                 30,
                 {},
                 [](GBContext* c) {
                     c->cgb_system_cycle_remainder = 1;
                     c->audio_pending_cycles = 8;
                     c->audio_cycles_until_sample = 50;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
