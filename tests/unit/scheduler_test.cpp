/*
 * Drives the scheduler's entry points (single steps, budgeted runs, HALT, STOP, interrupt entry
 * and frame reset) against a fake CPU and compares the context left behind. Each test loads a
 * short program at 0x0100, sets registers, interrupt bits or joypad state, makes the call, then
 * checks cycles, pc and flags. The fake CPU's counters separate instructions dispatched to it from
 * those run by the interpreter. Joypad and instruction-limit state is global, so the fixture
 * restores it after each test, while the table-driven tests load a fresh context for each row.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fake_cpu.h"
#include "ppu/ppu.h"
#include "test_context.h"

namespace {

// Indexes into ctx->io, which starts at bus address 0xFF00: KEY1 at 0x4D is the register the speed
// tests also reach as 0xFF4D.
constexpr uint16_t IO_P1 = 0x00;
constexpr uint16_t IO_IF = 0x0F;
constexpr uint16_t IO_KEY1 = 0x4D;

// JR takes a signed offset counted from the following instruction, so JR with 0xFE (-2) jumps to
// itself. Programs end with that pair to keep pc in a known place while the rest of a cycle budget
// runs out.
constexpr uint8_t NOP = 0x00, HALT = 0x76, INC_A = 0x3C, JR = 0x18, STOP = 0x10;

// Owns the context under test. The fake CPU's counters are cleared before a test, not by load, so
// a test that loads several times keeps accumulating them.
class SchedulerTest : public testing::Test {
  protected:
    void SetUp() override { fake_cpu_reset_counters(); }
    void TearDown() override {
        // Joypad bits are active low, so 0xFF means no key is held. These globals outlive the
        // context; a key or limit left behind would change the next test.
        g_joypad_dpad = 0xFF;
        g_joypad_buttons = 0xFF;
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
    }

    // A context running `program` from 0x0100 with A = 0, a stack in work RAM and no interrupts.
    bool load(const std::vector<uint8_t>& program, uint32_t model = 0) {
        ctx = make_program_context(program, model);
        // Reports failure instead of asserting, because a fatal assertion in a helper would only
        // leave the helper. Callers wrap the call in ASSERT_TRUE so that a null ctx is not used.
        if (!ctx) return false;
        ctx->pc = 0x0100;
        ctx->sp = 0xDFFE;
        ctx->a = 0;
        ctx->ime = 0;
        ctx->ime_pending = 0;
        set_interrupts(0x00, 0x00);
        return true;
    }
    void set_interrupts(uint8_t ie, uint8_t if_value) {
        // Stored straight into the array and not through gb_write8, so the values land exactly as
        // given.
        ctx->io[GB_IO_IE] = ie;
        ctx->io[IO_IF] = if_value;
    }
    // Only bits 0 to 4 of IF stand for interrupt sources; masking keeps the upper three out of the
    // comparisons.
    uint8_t interrupt_flags() const { return ctx->io[IO_IF] & 0x1F; }

    ContextPtr ctx;
};

// --- HALT -----------------------------------------------------------------------------------

struct HaltCase {
    const char* what;
    uint8_t ime, ie, if_value;
    bool oam_dma;
    // Expected results. In each row exactly one of them is 1: the CPU either halts or takes the
    // halt bug.
    uint8_t halted, halt_bug;
};

const HaltCase kHaltCases[] = {
    {"nothing pending", 0, 0x04, 0x00, false, 1, 0},
    {"pending but not enabled", 0, 0x04, 0x08, false, 1, 0},
    {"enabled and pending: halt bug", 0, 0x04, 0x04, false, 0, 1},
    {"IME set always halts", 1, 0x04, 0x04, false, 1, 0},
    // The bus hides IE and IF during a DMG OAM DMA; HALT must not mistake that for a pending one.
    {"OAM DMA running, nothing pending", 0, 0x00, 0x00, true, 1, 0},
};

TEST_F(SchedulerTest, HaltStates) {
    for (const HaltCase& row : kHaltCases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(load({NOP}));
        ctx->ime = row.ime;
        set_interrupts(row.ie, row.if_value);
        if (row.oam_dma) {
            ctx->dma.active = 1;
            ctx->dma.active_source_high = 0xC0;
        }
        // Called directly, so the loaded NOP never runs. The address passed must become pc
        // whichever way HALT goes. The choice rests on IE & IF: 0x04 & 0x08 is 0 and halts, while
        // 0x04 & 0x04 is nonzero and, with IME clear, gives the halt bug.
        quarn_execute_halt(ctx.get(), 0x0234, 4);
        EXPECT_EQ(ctx->pc, 0x0234);
        EXPECT_EQ(ctx->halted, row.halted);
        EXPECT_EQ(ctx->halt_bug, row.halt_bug);
        // With IME clear, only the halt bug asks the run to stop; a plain halt leaves stopped at
        // 0. The row with IME set makes no claim about it.
        if (!row.ime) {
            EXPECT_EQ(ctx->stopped, row.halt_bug);
        }
    }
}

TEST_F(SchedulerTest, HaltWakesWithoutServicingWhenImeIsClear) {
    ASSERT_TRUE(load({HALT, INC_A, JR, 0xFE}));
    set_interrupts(0x04, 0x00);
    gb_run_cycles(ctx.get(), 40);
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(ctx->a, 0);

    // Raising the enabled bit ends the halt, but with IME clear nothing is dispatched. That is why
    // sp must still be 0xDFFE and the request must stay in IF, where servicing it would have
    // pushed pc and cleared the bit.
    ctx->io[IO_IF] = 0x04;
    gb_run_cycles(ctx.get(), 40);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x0102); // parked in the JR loop after the HALT
    EXPECT_EQ(ctx->sp, 0xDFFE);
    EXPECT_EQ(interrupt_flags(), 0x04);
}

TEST_F(SchedulerTest, HaltBugRunsTheNextInstructionTwiceThroughTheInterpreter) {
    ASSERT_TRUE(load({HALT, INC_A, HALT}));
    set_interrupts(0x04, 0x04);

    // The interrupt is already pending with IME clear, so the HALT at 0x0100 does not halt. It
    // counts as the one dispatched instruction and leaves pc on the INC A that will run twice.
    gb_step(ctx.get());
    EXPECT_EQ(ctx->halt_bug, 1);
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(g_fake_cpu.dispatched, 1u);

    // One interpreter session: INC A fetched without advancing, INC A again, then the HALT.
    ctx->stopped = 0;
    EXPECT_EQ(gb_step(ctx.get()), 0u);
    // The count stays at 1 because the repeated fetch bypasses the fake CPU. Both increments
    // therefore come from the interpreter.
    EXPECT_EQ(g_fake_cpu.dispatched, 1u);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->pc, 0x0103);
    EXPECT_EQ(ctx->halt_bug, 1); // the HALT met the same pending interrupt
}

// --- STOP -----------------------------------------------------------------------------------

struct ResumeCase {
    const char* what;
    // P1 selects a key group by a low bit: 0x20 has bit 4 low and selects the d-pad, 0x10 has bit
    // 5 low and selects the buttons, 0x30 selects neither. Keys are low when held, so 0xFE is bit
    // 0 held and 0xF7 is bit 3.
    uint8_t stop_mode, p1, dpad, buttons, ie, if_value;
    bool oam_dma;
    bool resumes;
};

// The first row holds a selected key and an enabled pending interrupt at once, yet must not
// resume, because neither counts outside STOP mode.
const ResumeCase kResumeCases[] = {
    {"not in STOP mode", 0, 0x20, 0xFE, 0xFF, 0x10, 0x10, false, false},
    {"nothing pressed", 1, 0x20, 0xFF, 0xFF, 0x00, 0x00, false, false},
    {"d-pad key, d-pad selected", 1, 0x20, 0xFE, 0xFF, 0x00, 0x00, false, true},
    {"button key, d-pad selected", 1, 0x20, 0xFF, 0xFE, 0x00, 0x00, false, false},
    {"button key, buttons selected", 1, 0x10, 0xFF, 0xF7, 0x00, 0x00, false, true},
    {"key, nothing selected", 1, 0x30, 0xFE, 0xFE, 0x00, 0x00, false, false},
    {"enabled interrupt pending", 1, 0x30, 0xFF, 0xFF, 0x10, 0x10, false, true},
    {"interrupt pending but disabled", 1, 0x30, 0xFF, 0xFF, 0x08, 0x10, false, false},
    {"key during a DMG OAM DMA", 1, 0x20, 0xFE, 0xFF, 0x00, 0x00, true, true},
};

TEST_F(SchedulerTest, StopResumeTest) {
    for (const ResumeCase& row : kResumeCases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(load({NOP}));
        ctx->stop_mode_active = row.stop_mode;
        ctx->io[IO_P1] = row.p1;
        g_joypad_dpad = row.dpad;
        g_joypad_buttons = row.buttons;
        set_interrupts(row.ie, row.if_value);
        if (row.oam_dma) {
            ctx->dma.active = 1;
            ctx->dma.active_source_high = 0xC0;
        }
        EXPECT_EQ(gb_stop_should_resume(ctx.get()), row.resumes);
    }
    // A null context has nothing to resume, and gb_stop on one only has to return.
    EXPECT_FALSE(gb_stop_should_resume(nullptr));
    gb_stop(nullptr);
}

TEST_F(SchedulerTest, DmgStopWaitsForASelectedKey) {
    ASSERT_TRUE(load({STOP, 0x00, INC_A, JR, 0xFE}));
    ctx->io[IO_P1] = 0x20; // d-pad selected
    // A held button is not enough while the d-pad is selected, so the first run stays in STOP. pc
    // is 0x0102 because STOP takes up two bytes, and A stays 0 because the INC A there has not
    // run.
    g_joypad_buttons = 0xFE;
    gb_run_cycles(ctx.get(), 40);
    EXPECT_EQ(ctx->stop_mode_active, 1);
    EXPECT_EQ(ctx->cgb_double_speed, 0);
    EXPECT_EQ(ctx->pc, 0x0102);
    EXPECT_EQ(ctx->a, 0);

    g_joypad_dpad = 0xFB; // up
    gb_run_cycles(ctx.get(), 40);
    EXPECT_EQ(ctx->stop_mode_active, 0);
    EXPECT_EQ(ctx->a, 1);
}

struct SpeedSwitchCase {
    const char* what;
    uint32_t model;
    uint8_t compatibility, key1;
    // Expected results; key1_after covers bit 0 alone, the arm bit.
    uint8_t double_speed, stop_mode, key1_after;
};

// Model 1, compatibility off and the arm bit set must all hold for a switch, which uses up the arm
// bit. Failing any one of them enters STOP mode and leaves the bit as it was.
const SpeedSwitchCase kSpeedSwitchCases[] = {
    {"CGB native, switch armed", 1, 0, 0x01, 1, 0, 0x00},
    {"CGB native, not armed", 1, 0, 0x00, 0, 1, 0x00},
    {"CGB compatibility mode", 1, 1, 0x01, 0, 1, 0x01},
    {"DMG", 0, 0, 0x01, 0, 1, 0x01},
};

TEST_F(SchedulerTest, StopSwitchesSpeedOnlyOnCgbNativeWithKey1Armed) {
    for (const SpeedSwitchCase& row : kSpeedSwitchCases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(load({NOP}, row.model));
        ctx->config.cgb_compatibility_mode = row.compatibility;
        ctx->io[IO_KEY1] = row.key1;
        // Cleared so that the 1 checked below can only come from gb_stop, which ends the run on
        // both outcomes and adds no cycles itself.
        ctx->stopped = 0;
        const uint32_t cycles = ctx->cycles;
        gb_stop(ctx.get());
        EXPECT_EQ(ctx->cgb_double_speed, row.double_speed);
        EXPECT_EQ(ctx->stop_mode_active, row.stop_mode);
        EXPECT_EQ(ctx->io[IO_KEY1] & 1, row.key1_after);
        EXPECT_EQ(ctx->stopped, 1);
        EXPECT_EQ(ctx->cycles, cycles);
    }
}

TEST_F(SchedulerTest, SpeedSwitchTogglesBothWays) {
    ASSERT_TRUE(load({NOP}, 1));
    ctx->config.cgb_compatibility_mode = 0;
    gb_write8(ctx.get(), 0xFF4D, 0x01);
    gb_stop(ctx.get());
    // KEY1 reads back the speed in bit 7 and ones in the unused bits 1 to 6: 0x80 | 0x7E is 0xFE
    // at double speed, and 0x7E once back at normal speed. Bit 0 reads 0 after a switch, so the
    // second one has to be armed again.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFE);

    gb_write8(ctx.get(), 0xFF4D, 0x01);
    gb_stop(ctx.get());
    EXPECT_EQ(ctx->cgb_double_speed, 0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0x7E);
}

// --- Interrupts within a run ----------------------------------------------------------------

TEST_F(SchedulerTest, PassThatServicesAnInterruptEntersTheHandler) {
    ASSERT_TRUE(load({NOP}));
    ctx->ime = 1;
    set_interrupts(0x04, 0x04);
    EXPECT_EQ(gb_run_cycles(ctx.get(), 24), 24u); // 20 for the dispatch, 4 for one NOP
    // Bit 2 has its vector at 0x0040 + 2 * 8 = 0x0050, and one NOP there moves pc to 0x0051. The
    // pushed return address takes sp from 0xDFFE down to 0xDFFC.
    EXPECT_EQ(ctx->pc, 0x0051);
    EXPECT_EQ(ctx->sp, 0xDFFC);
    EXPECT_EQ(interrupt_flags(), 0x00);
    EXPECT_EQ(ctx->ime, 0);
}

TEST_F(SchedulerTest, InterruptEndsHaltAndStop) {
    ASSERT_TRUE(load({NOP}));
    ctx->ime = 1;
    ctx->halted = 1;
    ctx->stop_mode_active = 1;
    set_interrupts(0x01, 0x01);
    // Called on its own, so pc is still exactly at the bit 0 vector with no handler instruction
    // run. Both waiting states are set to show that one dispatch ends them together.
    gb_handle_interrupts(ctx.get());
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->stop_mode_active, 0);
    EXPECT_EQ(ctx->pc, 0x0040);
}

// --- Frames and budgets ---------------------------------------------------------------------

TEST_F(SchedulerTest, RunCyclesDoesNothingWhenTheFrameIsAlreadyDone) {
    ASSERT_TRUE(load({INC_A}));
    // A finished frame blocks further running until it is reset, with or without a budget, and not
    // even one instruction is dispatched.
    ctx->frame_done = 1;
    const uint32_t cycles = ctx->cycles;
    EXPECT_EQ(gb_run_cycles(ctx.get(), GB_NO_BUDGET), 0u);
    EXPECT_EQ(gb_run_cycles(ctx.get(), 100), 0u);
    EXPECT_EQ(ctx->cycles, cycles);
    EXPECT_EQ(g_fake_cpu.dispatch_calls, 0u);
    EXPECT_EQ(ctx->a, 0);
}

TEST_F(SchedulerTest, BudgetEndsTheCallAndTheOuterBudgetIsRestored) {
    ASSERT_TRUE(load({JR, 0xFE}));
    // As if an outer call had set its own budget.
    ctx->cycle_budget = 5000;
    ctx->cycle_budget_start = ctx->cycles;
    // A taken JR costs 12 cycles: eight make 96, still short of 100, and the ninth ends the call
    // at 108. Overshoot therefore stays below one instruction.
    const uint32_t ran = gb_run_cycles(ctx.get(), 100);
    EXPECT_GE(ran, 100u);
    EXPECT_LT(ran, 112u); // ends at the first instruction boundary past the budget
    EXPECT_EQ(ctx->cycle_budget, 5000u);
    // cycles - ran is the cycle count before the call, which is the start the outer budget had.
    EXPECT_EQ(ctx->cycle_budget_start, ctx->cycles - ran);
}

struct ResetFrameCase {
    const char* what;
    uint8_t frame_done;
    uint32_t frame_cycles;
    // How much completed_frames should rise over both resets together.
    uint64_t counted;
};

const ResetFrameCase kResetFrameCases[] = {
    {"finished frame", 1, 70224, 1},
    {"partial frame (LCD off)", 0, 1000, 1},
    {"nothing ran", 0, 0, 0},
};

TEST_F(SchedulerTest, ResetFrameCountsAFrameOnce) {
    for (const ResetFrameCase& row : kResetFrameCases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(load({NOP}));
        // Every field gets a nonzero value so that one the reset misses shows up below.
        ctx->completed_frames = 7;
        ctx->frame_done = row.frame_done;
        ctx->frame_cycles = row.frame_cycles;
        ctx->frame_fallbacks = 3;
        ctx->lcd_off_cycles = 4;
        ctx->lcd_transitions = 5;
        ctx->lcd_spans = 6;
        ctx->first_fallback_address = 0x1234;
        ctx->last_fallback_bank = 2;
        ctx->interp_instr = 8;
        ctx->interp_cycles = 9;
        ctx->ppu->frame_ready = 1;

        gb_reset_frame(ctx.get());
        // The first reset clears frame_done and frame_cycles, so the second sees the same state as
        // the "nothing ran" row and must add nothing: 7 becomes 8, not 9.
        gb_reset_frame(ctx.get());
        EXPECT_EQ(ctx->completed_frames, 7 + row.counted);
        EXPECT_EQ(ctx->frame_done, 0);
        EXPECT_EQ(ctx->frame_cycles, 0u);
        EXPECT_EQ(ctx->frame_fallbacks, 0u);
        EXPECT_EQ(ctx->lcd_off_cycles, 0u);
        EXPECT_EQ(ctx->lcd_transitions, 0u);
        EXPECT_EQ(ctx->lcd_spans, 0u);
        EXPECT_EQ(ctx->first_fallback_address, 0);
        EXPECT_EQ(ctx->last_fallback_bank, 0);
        EXPECT_EQ(ctx->interp_instr, 0u);
        EXPECT_EQ(ctx->interp_cycles, 0u);
        EXPECT_EQ(ctx->ppu->frame_ready, 0);
    }
}

TEST_F(SchedulerTest, FramebufferComesFromThePictureUnit) {
    ASSERT_TRUE(load({NOP}));
    EXPECT_EQ(gb_get_framebuffer(ctx.get()), ctx->ppu->rgb_framebuffer);
    GBPPU* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    EXPECT_EQ(gb_get_framebuffer(ctx.get()), nullptr);
    // Put back before the context is destroyed, so that teardown finds the unit it was created
    // with.
    ctx->ppu = ppu;
}

// --- Single steps ---------------------------------------------------------------------------

TEST_F(SchedulerTest, DebugStepRunsExactlyOneInstruction) {
    ASSERT_TRUE(load({INC_A, INC_A, INC_A}));
    EXPECT_EQ(gb_debug_step(ctx.get(), false), 4u);
    EXPECT_EQ(g_fake_cpu.dispatched, 1u);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(ctx->single_step, 0);

    ctx->single_step = 1; // a caller's own single-step request survives
    // Passing true takes the interpreter instead: A rises to 2 while dispatched stays at 1.
    EXPECT_EQ(gb_debug_step(ctx.get(), true), 4u);
    EXPECT_EQ(g_fake_cpu.dispatched, 1u);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->single_step, 1);
}

TEST_F(SchedulerTest, DebugStepServicesAndRunsTheHandlersFirstInstruction) {
    ASSERT_TRUE(load({NOP}));
    ctx->ime = 1;
    set_interrupts(0x01, 0x01);
    // One step covers both the 20-cycle dispatch and the 4-cycle instruction at 0x0040, which
    // leaves pc at 0x0041. Only the instruction counts as dispatched.
    EXPECT_EQ(gb_debug_step(ctx.get(), false), 24u);
    EXPECT_EQ(ctx->pc, 0x0041);
    EXPECT_EQ(g_fake_cpu.dispatched, 1u);
}

TEST_F(SchedulerTest, DebugStepWhileHaltedOrStoppedOnlyPassesTime) {
    ASSERT_TRUE(load({INC_A}));
    ctx->halted = 1;
    EXPECT_EQ(gb_debug_step(ctx.get(), false), 4u);
    EXPECT_EQ(ctx->halted, 1);

    ctx->halted = 0;
    ctx->stop_mode_active = 1;
    // Selects neither key group, and load left IE and IF at 0, so nothing can end STOP during the
    // step.
    ctx->io[IO_P1] = 0x30;
    EXPECT_EQ(gb_debug_step(ctx.get(), false), 4u);
    EXPECT_EQ(ctx->stop_mode_active, 1);
    EXPECT_EQ(g_fake_cpu.dispatch_calls, 0u);
    EXPECT_EQ(ctx->a, 0);
}

TEST_F(SchedulerTest, DebugStepSendsTheHaltBugToTheInterpreter) {
    ASSERT_TRUE(load({INC_A}));
    ctx->halt_bug = 1;
    ctx->pc = 0x0100;
    gb_debug_step(ctx.get(), false);
    EXPECT_EQ(g_fake_cpu.dispatch_calls, 0u);
    // The bugged fetch does not advance pc, so INC A has run once and is still the next
    // instruction.
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->a, 1);
}

TEST_F(SchedulerTest, StepEndsTheProcessAtTheInstructionLimit) {
    ASSERT_TRUE(load({INC_A}));
    // While the trap is in scope, ending the process arrives as a ProcessExit exception, which
    // lets the test read the exit code and carry on.
    ExitTrap trap;
    quarn_instruction_limit = 1;
    quarn_instruction_count = 0;
    testing::internal::CaptureStdout();
    // Starts at -1 because the expected code is 0; a step that returned normally would otherwise
    // pass.
    int code = -1;
    try {
        gb_step(ctx.get());
    } catch (const ProcessExit& exit) {
        code = exit.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Instruction limit reached (1)\n");
    EXPECT_EQ(code, 0);
    // The limit is checked before dispatch, so the instruction that reaches it never runs.
    EXPECT_EQ(g_fake_cpu.dispatch_calls, 0u);
}

} // namespace
