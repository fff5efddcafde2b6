// Scheduler cases that need to see the picture unit's ticks or the interrupt log. This executable
// links with ppu_tick and quarn_log_interrupt_service replaced by the recorders below.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_cpu.h"
#include "ppu/ppu.h"
#include "test_context.h"

namespace {

// Filled by the ppu_tick recorder below: ticks keeps the length of each call in order, and dots is
// their running sum.
struct PictureRecord {
    std::vector<uint32_t> ticks;
    uint64_t dots;
    uint64_t frame_at; // the frame finishes once this many dots have passed; 0 = never
};
PictureRecord g_picture;

// Holds only the latest logged service; calls counts how many there were since the record was last
// cleared, so a test can tell one dispatch from none or several.
struct ServiceRecord {
    int calls;
    std::string name;
    uint16_t vector;
    uint8_t if_value, ie_value, mask;
    uint16_t old_pc, sp;
};
// Shared by the recorder and the tests, because the wrapped functions are plain C symbols with no
// link to the fixture.
ServiceRecord g_service;

} // namespace

// The linker's --wrap works on symbol names, so these carry the mangled C++ names.
extern "C" void __wrap__Z8ppu_tickP5GBPPUP9GBContextj(GBPPU*, GBContext* ctx, uint32_t dots) {
    g_picture.ticks.push_back(dots);
    g_picture.dots += dots;
    // The sum is compared, not the single tick, so the frame ends on the tick that reaches or
    // passes frame_at. With frame_at at 65664, ticks adding up to 65660 leave frame_done alone and
    // the next 4 dots set it.
    if (g_picture.frame_at && g_picture.dots >= g_picture.frame_at) ctx->frame_done = 1;
}

// The fake may finish the frame on any dot, so the clock catches it up on every tick.
extern "C" uint32_t __wrap__Z13ppu_lazy_dotsPK5GBPPUPK9GBContext(const GBPPU*, const GBContext*) {
    return 0;
}

// The tail of the symbol encodes the parameter types (h for uint8_t, t for uint16_t), so a change
// to the real signature needs the same change here and in the linker option.
extern "C" void __wrap__Z27quarn_log_interrupt_serviceP9GBContextPKcthhhtt(
    GBContext*, const char* name, uint16_t vector, uint8_t if_value, uint8_t ie_value, uint8_t mask,
    uint16_t old_pc, uint16_t sp) {
    // The old count is read before the assignment replaces the whole record. The name is copied
    // into a std::string, so it stays valid after the caller returns.
    g_service = {g_service.calls + 1, name, vector, if_value, ie_value, mask, old_pc, sp};
}

namespace {

constexpr uint16_t IO_TAC = 0x07;
constexpr uint16_t IO_IF = 0x0F;
constexpr uint16_t IO_LCDC = 0x40;

constexpr uint8_t NOP = 0x00, JR = 0x18;

class SchedulerWrapped : public testing::Test {
  protected:
    // The recorders are globals and would otherwise carry ticks and calls from one test into the
    // next.
    void SetUp() override {
        g_picture = {};
        g_service = {};
        fake_cpu_reset_counters();
    }
    // The flag is a global too. Clearing it here also covers a test body that a failed ASSERT left
    // early.
    void TearDown() override { quarn_benchmark_fast_tick_enabled = 0; }

    // Builds a fresh context and replaces the previous one, so table tests call it once per row.
    // It returns false when no context could be made; callers must assert on the result before
    // using ctx.
    bool load(const std::vector<uint8_t>& program) {
        ctx = make_program_context(program);
        if (!ctx) return false;
        ctx->pc = 0x0100;
        ctx->sp = 0xDFFE;
        ctx->ime = 0;
        ctx->ime_pending = 0;
        ctx->io[IO_IF] = 0x00;
        ctx->io[GB_IO_IE] = 0x00;
        // Just below a multiple of 1024, so that even the benchmark tick catches the picture up.
        ctx->cycles = 0xFFFC;
        // Equal counters mean no cycles are owed to the picture at the start, so the first
        // recorded tick holds only what the test itself ran.
        ctx->last_sync_cycles = ctx->cycles;
        return true;
    }

    ContextPtr ctx;
};

// --- Interrupt dispatch ---------------------------------------------------------------------

struct DispatchCase {
    const char* what;
    uint8_t ime, ie, if_value;
    uint16_t sp, pc;
    uint16_t pc_after;
    uint8_t if_after, ie_after;
    const char* logged; // nullptr: nothing is serviced
    uint8_t mask;
    std::vector<std::pair<uint16_t, uint8_t>> stack;
};

// The IE rows depend on the high byte being pushed before the source is chosen. With SP 0 and PC
// 0x0234, 0x02 goes to 0xFFFF, which is IE; IF 0x01 no longer matches, so PC becomes 0 and IF
// keeps its bit. With PC 0x0434, IE becomes 0x04 and the timer bit of IF 0x05 still matches,
// leaving IF at 0x01.
const DispatchCase kDispatchCases[] = {
    {"timer",
     1,
     0x05,
     0x04,
     0xDFFE,
     0x1234,
     0x0050,
     0x00,
     0x05,
     "TIMER",
     0x04,
     {{0xDFFD, 0x12}, {0xDFFC, 0x34}}},
    {"lowest bit wins", 1, 0x1F, 0x1A, 0xDFFE, 0x1234, 0x0048, 0x18, 0x1F, "STAT", 0x02, {}},
    {"joypad", 1, 0x10, 0x1F, 0xDFFE, 0x1234, 0x0060, 0x0F, 0x10, "JOYPAD", 0x10, {}},
    // SP 0: the high byte lands in IE and disables the only pending source.
    {"push into IE cancels",
     1,
     0x01,
     0x01,
     0x0000,
     0x0234,
     0x0000,
     0x01,
     0x02,
     "CANCELLED",
     0x00,
     {{0xFFFE, 0x34}}},
    {"push into IE leaves another",
     1,
     0x01,
     0x05,
     0x0000,
     0x0434,
     0x0050,
     0x01,
     0x04,
     "TIMER",
     0x04,
     {}},
    // SP FF11: the low byte lands in IF; the choice uses IF from before that write.
    {"push into IF", 1, 0x1F, 0x04, 0xFF11, 0x0201, 0x0050, 0x01, 0x1F, "TIMER", 0x04, {}},
    {"IME clear", 0, 0x05, 0x04, 0xDFFE, 0x1234, 0x1234, 0x04, 0x05, nullptr, 0, {}},
    {"nothing enabled", 1, 0x02, 0x04, 0xDFFE, 0x1234, 0x1234, 0x04, 0x02, nullptr, 0, {}},
};

TEST_F(SchedulerWrapped, InterruptDispatch) {
    for (const DispatchCase& row : kDispatchCases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(load({NOP}));
        g_service = {};
        ctx->ime = row.ime;
        ctx->io[GB_IO_IE] = row.ie;
        ctx->io[IO_IF] = row.if_value;
        ctx->sp = row.sp;
        ctx->pc = row.pc;
        ctx->halted = 1;
        ctx->stopped = 0;
        const uint32_t start = ctx->cycles;

        gb_handle_interrupts(ctx.get());

        const bool serviced = row.logged != nullptr;
        // A cancelled dispatch costs the same 20 cycles as a completed one.
        EXPECT_EQ(ctx->cycles - start, serviced ? 20u : 0u);
        EXPECT_EQ(ctx->pc, row.pc_after);
        EXPECT_EQ(ctx->io[IO_IF] & 0x1F, row.if_after);
        EXPECT_EQ(ctx->io[GB_IO_IE], row.ie_after);
        EXPECT_EQ(ctx->ime, serviced ? 0 : row.ime);
        EXPECT_EQ(ctx->halted, serviced ? 0 : 1);
        EXPECT_EQ(ctx->stopped, serviced ? 1 : 0);
        // The cast wraps the result to 16 bits: from SP 0 the two pushes end at 0xFFFE.
        EXPECT_EQ(ctx->sp, serviced ? uint16_t(row.sp - 2) : row.sp);
        for (const auto& [address, value] : row.stack)
            EXPECT_EQ(gb_read8(ctx.get(), address), value) << std::hex << address;

        // Must stop the test on a mismatch, since the checks after it read the record of that one
        // call.
        ASSERT_EQ(g_service.calls, serviced ? 1 : 0);
        if (!serviced) continue;
        EXPECT_EQ(g_service.name, row.logged);
        EXPECT_EQ(g_service.vector, row.pc_after);
        EXPECT_EQ(g_service.mask, row.mask);
        EXPECT_EQ(g_service.if_value & 0x1F, row.if_value);
        // The log reports the values from before the pushes: in the cancelled row IE is logged as
        // 0x01 although it ends as 0x02. The same holds for SP.
        EXPECT_EQ(g_service.ie_value, row.ie);
        EXPECT_EQ(g_service.old_pc, row.pc);
        EXPECT_EQ(g_service.sp, row.sp);
    }
}

// --- HALT skip-ahead ------------------------------------------------------------------------

struct SkipCase {
    const char* what;
    uint32_t mode, mode_cycles;
    uint8_t line;
    uint16_t draw_length, hblank_length;
    uint8_t benchmark, ie;
    void (*blocker)(GBContext*); // something that keeps the CPU at 4-cycle passes
    uint32_t budget;
    uint32_t skip;
};

// Larger than the longest skip in the table, so the budget decides the result only in the two
// budget rows.
constexpr uint32_t kRoomy = 3 * GB_FRAME_CYCLES;

const SkipCase kSkipCases[] = {
    {"mode 2 to its end", 2, 12, 10, 172, 204, 0, 0x01, nullptr, kRoomy, 68},
    {"mode 3 steps by 4", 3, 40, 10, 172, 204, 0, 0x01, nullptr, kRoomy, 4},
    {"mode 0 to hblank end", 0, 10, 10, 172, 204, 0, 0x01, nullptr, kRoomy, 192},
    {"mode 0 nearly done", 0, 202, 10, 172, 204, 0, 0x01, nullptr, kRoomy, 4},
    {"mode 0 past its end", 0, 210, 10, 172, 204, 0, 0x01, nullptr, kRoomy, 4},
    {"mode 1 to line end", 1, 100, 150, 172, 204, 0, 0x01, nullptr, kRoomy, 356},
    {"mode 1 line 153 dot 0", 1, 0, 153, 172, 204, 0, 0x01, nullptr, kRoomy, 4},
    {"mode 1 line 153 dot 8", 1, 8, 153, 172, 204, 0, 0x01, nullptr, kRoomy, 448},
    {"unknown mode", 7, 0, 10, 172, 204, 0, 0x01, nullptr, kRoomy, 4},
    {"benchmark: line 100 to VBlank", 2, 0, 100, 172, 204, 1, 0x01, nullptr, kRoomy, 20064},
    {"benchmark: mode 0 position", 0, 10, 100, 172, 204, 1, 0x01, nullptr, kRoomy, 19800},
    {"benchmark: in VBlank to the next", 1, 0, 150, 172, 204, 1, 0x01, nullptr, kRoomy, 67488},
    {"benchmark: other sources enabled", 2, 0, 100, 172, 204, 1, 0x05, nullptr, kRoomy, 80},
    {"benchmark: line out of range", 2, 0, 160, 172, 204, 1, 0x01, nullptr, kRoomy, 80},
    {"budget clips", 1, 0, 150, 172, 204, 0, 0x01, nullptr, 102, 100},
    {"budget below 4", 1, 0, 150, 172, 204, 0, 0x01, nullptr, 2, 2},
    {"timer on", 2, 12, 10, 172, 204, 0, 0x01, [](GBContext* c) { c->io[IO_TAC] = 0x04; }, kRoomy,
     4},
    {"TIMA reload", 2, 12, 10, 172, 204, 0, 0x01, [](GBContext* c) { c->tima_reload = 1; }, kRoomy,
     4},
    {"OAM DMA", 2, 12, 10, 172, 204, 0, 0x01,
     [](GBContext* c) {
         c->dma.active = 1;
         c->dma.active_source_high = 0xC0;
         c->dma.cycles_remaining = 640;
     },
     kRoomy, 4},
    {"serial", 2, 12, 10, 172, 204, 0, 0x01,
     [](GBContext* c) {
         c->serial_active = 1;
         c->serial_cycles_remaining = 4096;
     },
     kRoomy, 4},
    {"LCD off", 2, 12, 10, 172, 204, 0, 0x01, [](GBContext* c) { c->io[IO_LCDC] = 0x11; }, kRoomy,
     4},
    {"CGB", 2, 12, 10, 172, 204, 0, 0x01, [](GBContext* c) { c->config.model = 1; }, kRoomy, 4},
};

// The recorder ends the frame at the first picture tick, so one halted pass shows its skip.
TEST_F(SchedulerWrapped, HaltSkipAhead) {
    for (const SkipCase& row : kSkipCases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(load({NOP}));
        ctx->halted = 1;
        ctx->io[IO_LCDC] = 0x91;
        ctx->io[IO_TAC] = 0x00;
        ctx->io[GB_IO_IE] = row.ie;
        GBPPU* ppu = ctx->ppu;
        ppu->mode = row.mode;
        ppu->mode_cycles = row.mode_cycles;
        ppu->line = row.line;
        ppu->draw_length = row.draw_length;
        ppu->hblank_length = row.hblank_length;
        // Runs after the common setup because some blockers overwrite LCDC or TAC set above.
        if (row.blocker) row.blocker(ctx.get());
        quarn_benchmark_fast_tick_enabled = row.benchmark;
        g_picture = {};
        g_picture.frame_at = 1;

        EXPECT_EQ(gb_run_cycles(ctx.get(), row.budget), row.skip);
        // Exactly one tick of the full length: the skip reaches the picture unit in one piece.
        EXPECT_EQ(g_picture.ticks, std::vector<uint32_t>{row.skip});
        EXPECT_EQ(ctx->halted, 1);
        quarn_benchmark_fast_tick_enabled = 0;
    }
}

// --- Whole frames ---------------------------------------------------------------------------

TEST_F(SchedulerWrapped, RunsUntilTheFrameIsDoneWithoutTouchingTheBudget) {
    // A jump with offset -2 lands on itself, so PC is back at 0x0100 after each instruction and
    // the loop runs until the frame ends.
    ASSERT_TRUE(load({JR, 0xFE}));
    ctx->cycle_budget = 0;
    // An arbitrary marker that would show any write to the field during an unbudgeted run.
    ctx->cycle_budget_start = 777;
    g_picture.frame_at = 65664;
    const uint32_t ran = gb_run_cycles(ctx.get(), GB_NO_BUDGET);
    EXPECT_GE(ran, 65664u);
    EXPECT_LT(ran, 65664u + 12); // the instruction that finished the frame completes
    EXPECT_EQ(ctx->frame_done, 1);
    EXPECT_EQ(ctx->cycle_budget, 0u);
    EXPECT_EQ(ctx->cycle_budget_start, 777u);
    EXPECT_EQ(ctx->pc, 0x0100);
}

TEST_F(SchedulerWrapped, HaltedBenchmarkFrameIsOneSkip) {
    ASSERT_TRUE(load({NOP}));
    ctx->halted = 1;
    ctx->io[IO_LCDC] = 0x91;
    ctx->io[IO_TAC] = 0x00;
    ctx->io[GB_IO_IE] = 0x01;
    ctx->ppu->mode = 2;
    ctx->ppu->line = 0;
    ctx->ppu->mode_cycles = 0;
    quarn_benchmark_fast_tick_enabled = 1;
    g_picture.frame_at = 65664;
    EXPECT_EQ(gb_run_cycles(ctx.get(), 0), 65664u);
    EXPECT_EQ(g_picture.ticks, std::vector<uint32_t>{65664});
}

} // namespace
