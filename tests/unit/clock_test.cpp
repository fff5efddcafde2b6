/*
 * These tests drive gb_tick, gb_sync, gb_add_cycles and the cartridge clock on small two-bank
 * contexts and compare counters, yields and log lines with hand-worked numbers. A test sets the
 * context's fields directly, ticks it by CPU cycles, then reads back what the tick left. The
 * system-cycle counters, the picture unit's last_sync_cycles and the stopped flag are the main
 * evidence: stopped shows that the tick asked the running code to yield. Several switches the
 * clock reads are process-wide, so the shared fixture puts them back after each of its tests.
 * Tables of cases cover speed, budget, EI delay and calendar carries, while single tests cover
 * stalls, tracing and the benchmark forms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart_clock.h"
#include "clock.h"
#include "test_context.h"

namespace {

// Offsets into the I/O page rather than bus addresses: the register at 0xFF04 is io[0x04].
constexpr uint8_t IO_DIV = 0x04;
constexpr uint8_t IO_TAC = 0x07;
constexpr uint8_t IO_IF = 0x0F;

// A context on a clock cartridge with every process-wide switch the clock reads put back.
class ClockFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = make_context(make_bank_stamped_image(2, 0x10, 3));
        ASSERT_NE(ctx_, nullptr);
        ctx = ctx_.get();
        // Bit 2 of TAC is clear, so the timer stands still. With IF and IE zeroed as well, no
        // interrupt can make a tick yield unless a test arranges it.
        ctx->io[IO_TAC] = 0xF8;
        ctx->io[IO_IF] = 0;
        ctx->io[GB_IO_IE] = 0;
    }
    // These are globals, not context fields, so a value left behind would reach the next test in
    // the same process. A leftover instruction limit is the worst of them, since reaching it ends
    // the process.
    void TearDown() override {
        quarn_benchmark_fast_tick_enabled = 0;
        quarn_trace_enabled = 0;
        quarn_force_eager_audio = 0;
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
        quarn_instruction_limit_callback = nullptr;
    }
    // Requests and enables interrupt bit 0 but leaves ime alone, so each test decides whether the
    // CPU may take the interrupt now, after the EI delay, or not at all.
    void make_interrupt_ready() {
        ctx->io[IO_IF] = 0x01;
        ctx->io[GB_IO_IE] = 0x01;
    }

    ContextPtr ctx_;
    // Borrowed from ctx_, which owns the context and frees it with the fixture.
    GBContext* ctx = nullptr;
};

// The expected system_cycles is the sum over all ticks of the row, while remainder_out is the
// half-cycle carry after the last one.
struct TimeBaseCase {
    const char* name;
    bool double_speed;
    uint8_t remainder_in;
    std::vector<uint32_t> ticks;
    uint32_t system_cycles;
    uint8_t remainder_out;
};

class ClockTimeBase : public ClockFixture, public ::testing::WithParamInterface<TimeBaseCase> {};

TEST_P(ClockTimeBase, AddsSystemCycles) {
    const TimeBaseCase& c = GetParam();
    ctx->cgb_double_speed = c.double_speed;
    ctx->cgb_system_cycle_remainder = c.remainder_in;
    // Three different starting values, so a counter that was copied from another instead of
    // advanced would not match.
    ctx->cycles = 1000;
    ctx->total_cycles = 5000;
    ctx->frame_cycles = 200;
    for (uint32_t n : c.ticks)
        gb_tick(ctx, n);
    EXPECT_EQ(ctx->cycles, 1000 + c.system_cycles);
    EXPECT_EQ(ctx->total_cycles, 5000 + c.system_cycles);
    EXPECT_EQ(ctx->frame_cycles, 200 + c.system_cycles);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, c.remainder_out);
}

// In double speed two CPU cycles make one system cycle and an odd one is carried. For the dispatch
// row, 11 gives 5 and carries 1, then 1 gives 1, 3 gives 1 and carries 1, 1 gives 1, and again 3
// and 1 give 1 each: 10 in all. Halving each tick without the carry would give only 7. Single
// speed counts all 20 and clears a carry left from before.
INSTANTIATE_TEST_SUITE_P(
    Clock, ClockTimeBase,
    ::testing::Values(TimeBaseCase{"InterruptDispatchDouble", true, 0, {11, 1, 3, 1, 3, 1}, 10, 0},
                      TimeBaseCase{"InterruptDispatchSingle", false, 0, {11, 1, 3, 1, 3, 1}, 20, 0},
                      TimeBaseCase{"OddTickCarries", true, 0, {1}, 0, 1},
                      TimeBaseCase{"CarriedCyclePaid", true, 1, {3}, 2, 0},
                      TimeBaseCase{"EvenTickKeepsCarry", true, 1, {4}, 2, 1},
                      TimeBaseCase{"SingleSpeedDropsCarry", false, 1, {4}, 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A tick that adds no system cycle still yields and ends the EI delay, but leaves the picture
// unit (and any stall it owes) alone.
TEST_F(ClockFixture, ClockZeroSystemCycleTick) {
    ctx->cgb_double_speed = 1;
    ctx->cgb_system_cycle_remainder = 0;
    ctx->cycles = 100;
    // Ten cycles behind on purpose: a catch-up would move this to 100, so finding 90 afterwards
    // shows that none took place.
    ctx->last_sync_cycles = 90;
    ctx->stall_cycles = 8;
    ctx->ime = 1;
    ctx->ime_pending = 0;
    make_interrupt_ready();
    // One CPU cycle in double speed gives no system cycle, only a carry of 1. The pending
    // interrupt must still stop the run.
    gb_tick(ctx, 1);
    EXPECT_EQ(ctx->cycles, 100u);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 1);
    EXPECT_EQ(ctx->last_sync_cycles, 90u);
    EXPECT_EQ(ctx->stall_cycles, 8);
    EXPECT_EQ(ctx->stopped, 1);

    ctx->ime = 0;
    ctx->ime_pending = 1;
    ctx->stopped = 0;
    // The next tick does pass a system cycle and so reaches the picture unit. A stall still owed
    // would be paid there and push cycles past the expected 101.
    ctx->stall_cycles = 0;
    gb_tick(ctx, 1); // the carried cycle: one system cycle passes
    EXPECT_EQ(ctx->cycles, 101u);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
}

struct BudgetCase {
    const char* name;
    uint32_t start;
    // Counted from cycle_budget_start; 0 means that no budget applies.
    uint32_t budget;
    uint32_t ticks_until_stop; // 0: never within 100 ticks
};

class ClockBudget : public ClockFixture, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(ClockBudget, StopsWhenSpent) {
    const BudgetCase& c = GetParam();
    ctx->cycles = c.start;
    ctx->last_sync_cycles = c.start; // the picture unit is already there
    ctx->cycle_budget_start = c.start;
    ctx->cycle_budget = c.budget;
    // Ticks are numbered from 1, so 0 can stand for "has not stopped", which is also what the
    // NoBudget row expects.
    uint32_t stopped_at = 0;
    for (uint32_t i = 1; i <= 100 && !stopped_at; ++i) {
        gb_tick(ctx, 4);
        if (ctx->stopped) stopped_at = i;
    }
    EXPECT_EQ(stopped_at, c.ticks_until_stop);
}

// With ticks of 4, a budget of 100 is spent on tick 25. A budget of 101 has 1 left at that point
// and needs tick 26. In the wrap row the count runs from 0xFFFFFFF0 to 0x54, so the spent amount
// has to be a 32-bit difference from the start: comparing against the wrapped end would stop on
// the first tick.
INSTANTIATE_TEST_SUITE_P(Clock, ClockBudget,
                         ::testing::Values(BudgetCase{"HundredAtFifty", 50, 100, 25},
                                           BudgetCase{"AcrossWrap", 0xFFFFFFF0u, 100, 25},
                                           BudgetCase{"NotMultipleOfTick", 50, 101, 26},
                                           BudgetCase{"NoBudget", 50, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockFixture, ClockLcdOffCountsSystemCycles) {
    ctx->cgb_double_speed = 1;
    ctx->lcd_off = 1;
    ctx->lcd_off_cycles = 10;
    ctx->total_lcd_off_cycles = 1000;
    // Eight CPU cycles in double speed are 4 system cycles, so the counters go from 10 to 14 and
    // from 1000 to 1004. Both count system time, not CPU time.
    gb_tick(ctx, 8);
    EXPECT_EQ(ctx->lcd_off_cycles, 14u);
    EXPECT_EQ(ctx->total_lcd_off_cycles, 1004u);
    // With the LCD on again the count is frozen, not cleared: it still reads 14 after another
    // tick.
    ctx->lcd_off = 0;
    gb_tick(ctx, 8);
    EXPECT_EQ(ctx->lcd_off_cycles, 14u);
}

struct AddCase {
    const char* name;
    uint32_t cycles;
    uint32_t budget; // from cycles - 10
    uint8_t lcd_off;
    uint32_t n;
    uint8_t stopped;
};

class ClockAddCycles : public ClockFixture, public ::testing::WithParamInterface<AddCase> {};

// gb_add_cycles counts system cycles only: the counters, the budget and the LCD-off time; the
// next tick then looks at every unit again.
TEST_P(ClockAddCycles, CountsAndStopsOnTheBudget) {
    const AddCase& c = GetParam();
    ctx->cycles = c.cycles;
    ctx->total_cycles = 1000;
    ctx->frame_cycles = 100;
    // Ten cycles of the budget are already spent before the call. The subtraction is unsigned, so
    // it also holds for starts near the wrap.
    ctx->cycle_budget_start = c.cycles - 10;
    ctx->cycle_budget = c.budget;
    ctx->lcd_off = c.lcd_off;
    ctx->lcd_off_cycles = 5;
    ctx->total_lcd_off_cycles = 50;
    // Nonzero beforehand, so the 0 checked at the end proves that gb_add_cycles itself cancelled
    // the quiet stretch. Left standing, it would let later ticks run on a deadline worked out for
    // the old cycle count.
    ctx->tick_quiet_cycles = 1000;
    const uint16_t div = ctx->div_counter;
    gb_add_cycles(ctx, c.n);
    EXPECT_EQ(ctx->cycles, uint32_t(c.cycles + c.n));
    EXPECT_EQ(ctx->total_cycles, 1000u + c.n);
    EXPECT_EQ(ctx->frame_cycles, 100u + c.n);
    EXPECT_EQ(ctx->lcd_off_cycles, c.lcd_off ? 5u + c.n : 5u);
    EXPECT_EQ(ctx->total_lcd_off_cycles, c.lcd_off ? 50u + c.n : 50u);
    EXPECT_EQ(ctx->stopped, c.stopped);
    EXPECT_EQ(ctx->div_counter, div); // the timer is the tick's, not this count's
    EXPECT_EQ(ctx->tick_quiet_cycles, 0u);
}

// The 10 cycles already spent plus 24 make 34: below a budget of 100, exactly equal to one of 34,
// which must already stop, and above 30. That last row starts its budget at 0xFFFFFFEE and takes
// cycles from 0xFFFFFFF8 to 0x10.
INSTANTIATE_TEST_SUITE_P(Clock, ClockAddCycles,
                         ::testing::Values(AddCase{"NoBudget", 500, 0, 0, 24, 0},
                                           AddCase{"BudgetLeft", 500, 100, 0, 24, 0},
                                           AddCase{"BudgetSpentExactly", 500, 34, 0, 24, 1},
                                           AddCase{"AcrossWrap", 0xFFFFFFF8u, 30, 0, 24, 1},
                                           AddCase{"LcdOff", 500, 0, 1, 8, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The callback takes no arguments, so its count has to live in a global, which the test resets
// before use.
int g_limit_callbacks = 0;
void count_limit_callback() {
    ++g_limit_callbacks;
}

TEST_F(ClockFixture, ClockInstructionLimitEndsProcess) {
    // While the trap is in place, the end of the process arrives as a ProcessExit exception
    // carrying the exit code, so the test can look at it and go on.
    ExitTrap trap;
    g_limit_callbacks = 0;
    quarn_instruction_limit = 3;
    quarn_instruction_count = 0;
    quarn_instruction_limit_callback = count_limit_callback;
    gb_tick(ctx, 4);
    gb_tick(ctx, 0); // calls count, not cycles
    EXPECT_EQ(quarn_instruction_count, 2u);
    testing::internal::CaptureStdout();
    // Cannot be mistaken for the expected 0: if the third tick returned normally, code would still
    // be -1 and the check would fail.
    int code = -1;
    try {
        gb_tick(ctx, 4);
    } catch (const ProcessExit& e) {
        code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Instruction limit reached (3)\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(g_limit_callbacks, 1);
}

// The benchmark forms replace the count in single speed only.
TEST_F(ClockFixture, ClockInstructionLimitBenchmarkCountsOnlyDoubleSpeed) {
    quarn_instruction_limit = 1000;
    quarn_instruction_count = 0;
    quarn_benchmark_fast_tick_enabled = 1;
    // In single speed the 4-cycle and the 8-cycle tick each take a benchmark form, and neither
    // touches the instruction count. In double speed the same switch has no such effect and the
    // call is counted.
    gb_tick(ctx, 4);
    gb_tick(ctx, 8);
    EXPECT_EQ(quarn_instruction_count, 0u);
    ctx->cgb_double_speed = 1;
    gb_tick(ctx, 4);
    EXPECT_EQ(quarn_instruction_count, 1u);
}

TEST_F(ClockFixture, ClockTraceLineEveryTenThousandCycles) {
    quarn_trace_enabled = 1;
    ctx->pc = 0x1234;
    ctx->ime = 1;
    ctx->io[IO_IF] = 0xE1;
    ctx->io[GB_IO_IE] = 0x1F;
    ctx->cycles = 1000000;
    testing::internal::CaptureStderr();
    gb_tick(ctx, 4);
    ctx->cycles = 1020000; // far from any earlier line, whatever the process logged before
    gb_tick(ctx, 4);
    // Thrown away, because whether these ticks print depends on what the process logged earlier.
    // They serve to place the last trace line at a known cycle.
    testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    // The line shows the cycle count from before the tick adds its own cycles. This tick starts at
    // 1029996, 4 short of the next 10000 and stays silent; the one after it starts at 1030000 and
    // prints that number.
    ctx->cycles = 1029996;
    gb_tick(ctx, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    gb_tick(ctx, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TICK] Cycles: 1030000, PC: 0x1234, IME: 1, IF: 0xE1, IE: 0x1F\n");
}

// The cartridge's clock registers: seconds, minutes, hours, the low eight bits of the day, and dh
// with day bit 8 in bit 0, halt in bit 6 and the day overflow in bit 7.
struct ClockTime {
    uint8_t s, m, h, dl, dh;
};

struct RtcCase {
    const char* name;
    uint8_t header_type;
    int mbc_override; // -1: as loaded
    bool double_speed;
    uint64_t cpu_cycles;
    ClockTime before;
    ClockTime after;
    // System cycles already gathered towards the next second once the tick is over.
    uint64_t last_time_after;
};

class ClockCartridgeClock : public ::testing::TestWithParam<RtcCase> {};

TEST_P(ClockCartridgeClock, Advances) {
    const RtcCase& c = GetParam();
    ContextPtr owner = make_context(make_bank_stamped_image(2, c.header_type, 3), 1);
    ASSERT_NE(owner, nullptr);
    GBContext* ctx = owner.get();
    if (c.mbc_override >= 0) ctx->mbc_type = uint8_t(c.mbc_override);
    ctx->cgb_double_speed = c.double_speed;
    ctx->rtc.s = c.before.s, ctx->rtc.m = c.before.m, ctx->rtc.h = c.before.h;
    ctx->rtc.dl = c.before.dl, ctx->rtc.dh = c.before.dh;
    // The registers are written directly, not through the bus, so the running flag has to be
    // brought in line with the halt bit by hand.
    ctx->rtc.active = (c.before.dh & 0x40) ? 0 : 1;
    ctx->rtc.last_time = 0;
    // The whole span goes in as a single tick, so the clock must cope with several seconds at
    // once, not just one step per call.
    gb_tick(ctx, uint32_t(c.cpu_cycles));
    EXPECT_EQ(ctx->rtc.s, c.after.s);
    EXPECT_EQ(ctx->rtc.m, c.after.m);
    EXPECT_EQ(ctx->rtc.h, c.after.h);
    EXPECT_EQ(ctx->rtc.dl, c.after.dl);
    EXPECT_EQ(ctx->rtc.dh, c.after.dh);
    EXPECT_EQ(ctx->rtc.last_time, c.last_time_after);
}

// One second of system cycles, 4194304 of them at single speed.
constexpr uint64_t kSecond = 0x400000;

// Carries run from seconds up to the nine-bit day. Day 0x0FF rolls to 0x100, which sets dh bit 0;
// day 0x1FF rolls to 0 and sets bit 7; and with bit 7 already set, 0xFF rolls to dh 0x81, keeping
// it. In double speed a second's worth of CPU cycles is only half a second, so the seconds stand
// still and 0x200000 is gathered. A halted clock and a cartridge without one gather nothing.
INSTANTIATE_TEST_SUITE_P(
    Clock, ClockCartridgeClock,
    ::testing::Values(
        RtcCase{"SecondsToMinute", 0x10, -1, false, kSecond, {59, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, 0},
        RtcCase{"JustShortOfSecond",
                0x10,
                -1,
                false,
                kSecond - 1,
                {5, 0, 0, 0, 0},
                {5, 0, 0, 0, 0},
                kSecond - 1},
        RtcCase{"RemainderKept", 0x0F, -1, false, kSecond + 5, {5, 0, 0, 0, 0}, {6, 0, 0, 0, 0}, 5},
        RtcCase{"ThreeSecondsInOneTick",
                0x10,
                -1,
                false,
                3 * kSecond,
                {10, 0, 0, 0, 0},
                {13, 0, 0, 0, 0},
                0},
        RtcCase{"DoubleSpeedHalves",
                0x10,
                -1,
                true,
                kSecond,
                {10, 0, 0, 0, 0},
                {10, 0, 0, 0, 0},
                kSecond / 2},
        RtcCase{"MidnightNextDay",
                0x10,
                -1,
                false,
                kSecond,
                {59, 59, 23, 0x05, 0},
                {0, 0, 0, 0x06, 0},
                0},
        RtcCase{"DayBitEight",
                0x10,
                -1,
                false,
                kSecond,
                {59, 59, 23, 0xFF, 0x00},
                {0, 0, 0, 0x00, 0x01},
                0},
        RtcCase{"DayCounterOverflow",
                0x10,
                -1,
                false,
                kSecond,
                {59, 59, 23, 0xFF, 0x01},
                {0, 0, 0, 0x00, 0x80},
                0},
        RtcCase{"CarrySticky",
                0x10,
                -1,
                false,
                kSecond,
                {59, 59, 23, 0xFF, 0x80},
                {0, 0, 0, 0x00, 0x81},
                0},
        RtcCase{"HaltStops",
                0x10,
                -1,
                false,
                kSecond,
                {59, 59, 23, 0xFF, 0x41},
                {59, 59, 23, 0xFF, 0x41},
                0},
        RtcCase{"HeaderDecidesNotMapper",
                0x10,
                0x03,
                false,
                kSecond,
                {1, 0, 0, 0, 0},
                {2, 0, 0, 0, 0},
                0},
        RtcCase{"NoClockCartridge", 0x13, -1, false, kSecond, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline counts quietly up to the clock's answer: the second must fall exactly there.
TEST(ClockCartridgeClockEvent, SecondFallsOnTheAnsweredCycle) {
    ContextPtr owner = make_context(make_bank_stamped_image(2, 0x10, 3), 1);
    ASSERT_NE(owner, nullptr);
    GBContext* ctx = owner.get();
    ctx->rtc.active = 1;
    // From one cycle before the second up to a whole second away. For 4, last_time is 0x3FFFFC:
    // the answer must be 4, three cycles must change nothing, and the fourth must raise the
    // seconds to 1.
    for (const uint64_t left : {uint64_t(1), uint64_t(4), uint64_t(70000), kSecond}) {
        ctx->rtc.s = 0;
        ctx->rtc.last_time = kSecond - left;
        const uint32_t next = gb_cart_clock_next_event(ctx, true);
        ASSERT_EQ(next, left);
        gb_cart_clock_tick(ctx, next - 1);
        EXPECT_EQ(ctx->rtc.s, 0) << left;
        gb_cart_clock_tick(ctx, 1);
        EXPECT_EQ(ctx->rtc.s, 1) << left;
    }
    EXPECT_EQ(gb_cart_clock_next_event(ctx, false), GB_NO_EVENT);
}

TEST_F(ClockFixture, ClockYieldOnFrameDone) {
    ctx->frame_done = 1;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 1);
}

TEST_F(ClockFixture, ClockYieldNeedsEnabledInterrupt) {
    ctx->ime = 1;
    // IF is 0xE4 and IE becomes 0xE1. Their common bits are 0xE0, which is not zero, so a test
    // without the 0x1F mask would yield here by mistake.
    ctx->io[IO_IF] = 0xE0 | 0x04;
    ctx->io[GB_IO_IE] = 0xE0 | 0x01; // only bits 0-4 count
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 0);
    ctx->io[GB_IO_IE] |= 0x04;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 1);
}

struct EiCase {
    const char* name;
    bool benchmark;
    bool double_speed;
    // Length of EI's own tick. One cycle in double speed passes no system cycle at all; under the
    // benchmark switch 4 takes the short form and 8 the general one.
    uint32_t ei_cycles;
};

class ClockEiDelay : public ClockFixture, public ::testing::WithParamInterface<EiCase> {};

// EI, then a NOP with an interrupt pending: the yield comes in the NOP's tick, not EI's.
TEST_P(ClockEiDelay, InterruptWaitsOneInstruction) {
    const EiCase& c = GetParam();
    quarn_benchmark_fast_tick_enabled = c.benchmark;
    ctx->cgb_double_speed = c.double_speed;
    // Neither tick comes near a multiple of 1024, so in the benchmark rows the yield must come
    // from the interrupt and not from a regular catch-up point.
    ctx->cycles = 100;
    make_interrupt_ready();
    ctx->ime = 0;
    ctx->ime_pending = 1;
    gb_tick(ctx, c.ei_cycles);
    EXPECT_EQ(ctx->stopped, 0);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 1);
}

INSTANTIATE_TEST_SUITE_P(Clock, ClockEiDelay,
                         ::testing::Values(EiCase{"Normal", false, false, 4},
                                           EiCase{"DoubleSpeedNoSystemCycle", false, true, 1},
                                           EiCase{"BenchmarkTiny", true, false, 4},
                                           EiCase{"BenchmarkGeneral", true, false, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stall is paid by one nested tick; a stall still being paid is not taken again.
TEST_F(ClockFixture, ClockStallTakenOnce) {
    ctx->cycles = 100;
    ctx->last_sync_cycles = 100;
    ctx->stall_cycles = 32;
    // The tick's 4 cycles plus the 32 owed take the count from 100 to 136, and the picture unit is
    // brought to the same point.
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->cycles, 136u);
    EXPECT_EQ(ctx->last_sync_cycles, 136u);
    EXPECT_EQ(ctx->stall_cycles, 0);
    EXPECT_EQ(ctx->stall_active, 0);

    ctx->stall_cycles = 16;
    // Stands for a payment already under way. The tick then adds just its 4 cycles, 136 to 140,
    // and leaves the 16 owed; without this guard the nested tick would pay the same stall again.
    ctx->stall_active = 1;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->cycles, 140u);
    EXPECT_EQ(ctx->stall_cycles, 16);
}

TEST_F(ClockFixture, ClockSyncPaysStall) {
    ctx->cycles = 100;
    ctx->last_sync_cycles = 96;
    // Four cycles behind: catching up moves the picture unit to 100 without passing any time. Once
    // a stall is owed, the same call does advance the clock, by 32.
    gb_sync(ctx);
    EXPECT_EQ(ctx->last_sync_cycles, 100u);
    EXPECT_EQ(ctx->cycles, 100u);
    ctx->stall_cycles = 32;
    gb_sync(ctx);
    EXPECT_EQ(ctx->cycles, 132u);
    EXPECT_EQ(ctx->last_sync_cycles, 132u);
    EXPECT_EQ(ctx->stall_cycles, 0);
}

// A stall inside EI's own tick must not let the interrupt in before the next instruction.
TEST_F(ClockFixture, ClockStallKeepsEiDelay) {
    make_interrupt_ready();
    ctx->ime = 0;
    ctx->ime_pending = 1;
    ctx->stall_cycles = 32;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stall_cycles, 0);
    EXPECT_EQ(ctx->stopped, 0);
    EXPECT_EQ(ctx->ime, 1);
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 1);
}

TEST_F(ClockFixture, ClockBenchmarkTinyForm) {
    quarn_benchmark_fast_tick_enabled = 1;
    // Already on a multiple of 1024, and four cycles on reach no further one, so this tick has no
    // reason to catch up.
    ctx->cycles = 0x1000;
    ctx->last_sync_cycles = 0x1000;
    ctx->total_cycles = 7;
    ctx->frame_cycles = 9;
    // Adding 4 gives 0x1302. DIV is the high byte of this counter, so the carry out of the low
    // byte must show in the I/O page as 0x13.
    ctx->div_counter = 0x12FE;
    ctx->lcd_off = 1;
    ctx->lcd_off_cycles = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->frame_done = 1;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->cycles, 0x1004u);
    EXPECT_EQ(ctx->total_cycles, 11u);
    EXPECT_EQ(ctx->frame_cycles, 13u);
    EXPECT_EQ(ctx->lcd_off_cycles, 4u);
    EXPECT_EQ(ctx->total_lcd_off_cycles, 4u);
    EXPECT_EQ(ctx->div_counter, 0x1302);
    EXPECT_EQ(ctx->io[IO_DIV], 0x13);
    EXPECT_EQ(ctx->last_sync_cycles, 0x1000u); // no catch-up
    EXPECT_EQ(ctx->stopped, 0);                // frame_done waits for the next catch-up point
}

// A halted run of 4-cycle ticks reaches the picture unit only at multiples of 1024 cycles, or
// as soon as an interrupt could be taken.
TEST_F(ClockFixture, ClockBenchmarkCatchUpPoints) {
    quarn_benchmark_fast_tick_enabled = 1;
    ctx->cycles = 0;
    ctx->last_sync_cycles = 0;
    // Never cleared during the loop, so each point where the clock looks at it gives one more
    // yield.
    ctx->frame_done = 1;
    std::vector<uint32_t> sync_points;
    std::vector<uint32_t> yield_points;
    // 1024 ticks of 4 make 4096 cycles, which hold exactly four multiples of 1024.
    for (int i = 0; i < 1024; ++i) {
        const uint32_t synced = ctx->last_sync_cycles;
        ctx->stopped = 0;
        gb_tick(ctx, 4);
        if (ctx->last_sync_cycles != synced) sync_points.push_back(ctx->last_sync_cycles);
        if (ctx->stopped) yield_points.push_back(ctx->cycles);
    }
    const std::vector<uint32_t> multiples{1024, 2048, 3072, 4096};
    EXPECT_EQ(sync_points, multiples);
    EXPECT_EQ(yield_points, multiples); // frame_done is noticed only there

    ctx->frame_done = 0;
    ctx->stopped = 0;
    gb_tick(ctx, 8); // a general-form tick between the points
    EXPECT_EQ(ctx->last_sync_cycles, 4096u);
    // With an interrupt ready to be taken, the next tick must catch up at once, at cycle 4108,
    // though the next multiple is 5120.
    ctx->ime = 1;
    make_interrupt_ready();
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
    EXPECT_EQ(ctx->stopped, 1);

    // Interrupts go off again so that the last catch-up can only come from crossing 0x1400. The
    // count goes from 0x13FF to 0x1403 and never equals the multiple, so a check for equality
    // would miss it.
    ctx->ime = 0;
    ctx->cycles = 0x13FF; // a 4-cycle tick off the 4-cycle grid that crosses 0x1400
    ctx->last_sync_cycles = 0x13FF;
    gb_deadline_reset(ctx); // the clock moved behind the deadline's back
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->last_sync_cycles, 0x1403u);
}

// The benchmark forms are a shortcut: the counters end where the normal form leaves them.
TEST_F(ClockFixture, ClockBenchmarkMatchesNormalForm) {
    ContextPtr other = make_context(make_bank_stamped_image(2, 0x10, 3));
    ASSERT_NE(other, nullptr);
    std::vector<uint32_t> ticks;
    // Mostly 4-cycle ticks, mixed with 8 and 20 and with one of 1500 that spans more than a whole
    // 1024-cycle step. The first matching test wins, so i = 0 gives 8.
    for (int i = 0; i < 600; ++i)
        ticks.push_back(i % 7 == 0 ? 8 : i % 29 == 0 ? 20 : i % 97 == 0 ? 1500 : 4);
    // Pushes the count off the 4-cycle grid, and the 300 ticks that follow run there.
    ticks.push_back(3);
    for (int i = 0; i < 300; ++i)
        ticks.push_back(4);

    GBContext* contexts[2] = {ctx, other.get()};
    // The index doubles as the switch: context 0 runs the normal form, context 1 the benchmark
    // form. One finishes before the other starts, because the switch is process-wide.
    for (int form = 0; form < 2; ++form) {
        GBContext* c = contexts[form];
        // 16 cycles below 1024, so the first catch-up point comes within the first few ticks.
        c->cycles = 0x3F0;
        c->total_cycles = 0;
        c->frame_cycles = 0;
        c->div_counter = 0xABCD;
        // With the LCD off the two off-time counters run as well and can be compared.
        c->lcd_off = 1;
        // The second context did not pass through SetUp, so both get the same stopped timer and
        // interrupt flags here.
        c->io[IO_TAC] = 0xF8;
        c->io[IO_IF] = 0xE0;
        quarn_benchmark_fast_tick_enabled = uint8_t(form);
        for (uint32_t n : ticks)
            gb_tick(c, n);
    }
    EXPECT_EQ(other->cycles, ctx->cycles);
    EXPECT_EQ(other->total_cycles, ctx->total_cycles);
    EXPECT_EQ(other->frame_cycles, ctx->frame_cycles);
    EXPECT_EQ(other->lcd_off_cycles, ctx->lcd_off_cycles);
    EXPECT_EQ(other->total_lcd_off_cycles, ctx->total_lcd_off_cycles);
    EXPECT_EQ(other->div_counter, ctx->div_counter);
    EXPECT_EQ(other->io[IO_DIV], ctx->io[IO_DIV]);
    EXPECT_EQ(other->io[IO_IF], ctx->io[IO_IF]);
}

} // namespace
