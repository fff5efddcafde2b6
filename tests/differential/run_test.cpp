// The lock-step run: limits, reports, injected and real divergences, fallbacks, scripts, and
// what it leaves behind.
#include <cstring>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "diff_fixture.h"
#include "ppu/ppu.h"
#include "test_dispatch.h"

namespace {

// 0150: JR 0150, forever.
std::vector<uint8_t> spin_image() {
    return program_image({0x18, 0xFE});
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The dispatcher under test is chosen through the globals g_test_game and g_broken_half_carry.
// Each test starts with the null game, where ROM code falls back to the interpreter, and a test
// that wants a translation sets it after SetUp.
class DiffRun : public testing::Test {
  protected:
    void SetUp() override { g_test_game = &quarn_null_game_dispatch; }
    // Runs after a failed assertion too, so a translation or the broken flag cannot leak into the
    // next test.
    void TearDown() override {
        g_test_game = &quarn_null_game_dispatch;
        g_broken_half_carry = false;
    }
    GBDifferentialResult result_{};
    bool matched_ = false;
};

// The run ends at whichever limit is reached first, and a limit of 0 is not applied. With both at
// 0 the default of 10,000 steps holds: 16 cycles for the JP and 9,999 times 12 make 120,004, which
// is past one frame but short of two.
TEST_F(DiffRun, StepAndFrameLimits) {
    struct Case {
        uint64_t steps, frames;
        uint64_t expected_steps; // 0: decided by the frames
        uint64_t expected_frames;
    };
    // JR takes 12 cycles: 5,852 steps to a frame of 70,224 cycles.
    const Case cases[] = {
        {0, 0, 10000, 1},
        {0, 5, 0, 5},
        {200, 5, 200, 0},
        {30000, 1, 0, 1},
    };
    for (const Case& c : cases) {
        // A new pair for each case, since a run leaves its contexts where it stopped.
        ContextPair pair = make_pair(spin_image());
        const GBDifferentialOptions options = quiet_options(c.steps, c.frames);
        const std::string err = run_captured(pair, &options, &result_, &matched_);
        EXPECT_TRUE(matched_) << err;
        EXPECT_EQ(result_.matched, 1);
        EXPECT_EQ(result_.frames, c.expected_frames);
        if (c.expected_steps) {
            EXPECT_EQ(result_.steps, c.expected_steps);
        } else {
            // A loose lower bound, below the 5,852 steps of a frame, so the exact point where a
            // frame is published does not matter.
            EXPECT_GT(result_.steps, 5000 * c.expected_frames);
        }
        EXPECT_EQ(result_.failing_step, 0u);
        EXPECT_STREQ(result_.message, "matched");
        // Compares the whole output, so a stray progress line would fail here too.
        EXPECT_EQ(err, "[DIFF] Matched generated and interpreter execution for " +
                           std::to_string(result_.steps) + " steps / " +
                           std::to_string(result_.frames) + " frames\n");
    }
}

// With the LCD off no frame is published; 70,224 cycles count as one, so a frame limit still ends
// the run (and frame entries of a script still come and go).
TEST_F(DiffRun, FramesCountWhileTheLcdIsOff) {
    // XOR A; LDH (LCDC),A; JR to itself. Writing 0 clears bit 7 of LCDC, which turns the display
    // off within the first three steps.
    ContextPair pair = make_pair(program_image({0xAF, 0xE0, 0x40, 0x18, 0xFE}));
    const GBDifferentialOptions options = quiet_options(0, 3);
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_TRUE(matched_) << err;
    EXPECT_EQ(result_.frames, 3u);
    EXPECT_EQ(pair.generated->ppu->lcdc & 0x80, 0);
    // Three frames of 12-cycle steps are 17,556 steps. The tolerance covers the JP, XOR and LDH at
    // the beginning, which take 16, 4 and 12 cycles.
    EXPECT_NEAR(double(result_.steps), 3 * 70224 / 12.0, 2.0);
}

TEST_F(DiffRun, NoOptionsMeansTheDefaults) {
    ContextPair pair = make_pair(spin_image());
    const std::string err = run_captured(pair, nullptr, &result_, &matched_);
    EXPECT_TRUE(matched_);
    EXPECT_EQ(result_.steps, 10000u);
    // Progress every 1,000 steps.
    const auto lines = lines_of(err);
    // Ten progress lines and the closing summary.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "[DIFF] Matched 1000/10000 steps at 000:0150 (frames=0)");
    EXPECT_EQ(lines[9], "[DIFF] Matched 10000/10000 steps at 000:0150 (frames=1)");
    EXPECT_EQ(result_.pc, 0x0150);
    EXPECT_EQ(result_.bank, 0);
}

// With a step limit the progress line shows the count against the limit, without one the count
// alone. Step 2000 ends at 16 + 1,999 * 12 = 24,004 cycles, so no frame is complete yet.
TEST_F(DiffRun, ProgressLinesWithAndWithoutAStepLimit) {
    ContextPair pair = make_pair(spin_image());
    GBDifferentialOptions options = quiet_options(2000);
    options.log_interval = 1000;
    EXPECT_EQ(run_captured(pair, &options, &result_),
              "[DIFF] Matched 1000/2000 steps at 000:0150 (frames=0)\n"
              "[DIFF] Matched 2000/2000 steps at 000:0150 (frames=0)\n"
              "[DIFF] Matched generated and interpreter execution for 2000 steps / 0 frames\n");

    // The first pair has already advanced 2,000 steps, which would shift the frame and the lines
    // below.
    ContextPair second = make_pair(spin_image());
    options = quiet_options(0, 1);
    options.log_interval = 2000;
    const auto lines = lines_of(run_captured(second, &options, &result_));
    // One frame is about 5,852 steps, so only 2000 and 4000 are reported before it ends, followed
    // by the summary.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[DIFF] Matched 2000 steps at 000:0150 (frames=0)");
    EXPECT_EQ(lines[1], "[DIFF] Matched 4000 steps at 000:0150 (frames=0)");
}

// 0150: LD A,42; 0152: JR 0150. Step 1 is the JP at 0100.
TEST_F(DiffRun, InjectedMismatchReport) {
    ContextPair pair = make_pair(program_image({0x3E, 0x42, 0x18, 0xFC}));
    GBDifferentialOptions options = quiet_options(500);
    // Step 2 is the LD, which leaves A = 0x42 = 66 on both sides. The injection then flips bit 0
    // of the interpreter's A, giving 0x43 = 67.
    options.inject_mismatch_step = 2;
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_FALSE(matched_);
    // The second line gives the address and opcode bytes from before the step, the state lines
    // what both sides hold after it. So PC has moved on from 0150 to 0152, and CYC is 16 for the
    // JP plus 8 for the LD.
    EXPECT_EQ(err, "[DIFF] Injected mismatch at step 2\n"
                   "[DIFF] Mismatch at step 2 before 000:0150 opcode=3E 42 18\n"
                   "[DIFF] a mismatch: 66 != 67\n"
                   "[DIFF] Generated PC=000:0152 SP=FFFE A=42 B=00 C=13 D=00 E=D8 H=01 L=4D F=B0 "
                   "IME=0 IME_PENDING=0 HALT=0 STOP=0 STOP_MODE=0 HALT_BUG=0 DS=0 DS_REM=0 ROM=001 "
                   "RAM=00 WRAM=1 VRAM=0 DMA=0/0 HDMA=0000->0000/0 CYC=24 FRAME=24 DIV=ABE4\n"
                   "[DIFF] Interpreter PC=000:0152 SP=FFFE A=43 B=00 C=13 D=00 E=D8 H=01 L=4D F=B0 "
                   "IME=0 IME_PENDING=0 HALT=0 STOP=0 STOP_MODE=0 HALT_BUG=0 DS=0 DS_REM=0 ROM=001 "
                   "RAM=00 WRAM=1 VRAM=0 DMA=0/0 HDMA=0000->0000/0 CYC=24 FRAME=24 DIV=ABE4\n");
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.failing_step, 2u);
    // `steps` counts only steps that matched, so it is one less than the failing step. `pc` is the
    // address of the failing instruction, not the one after it.
    EXPECT_EQ(result_.steps, 1u);
    EXPECT_EQ(result_.pc, 0x0150);
    EXPECT_EQ(result_.bank, 0);
    EXPECT_STREQ(result_.message, "a mismatch: 66 != 67");
}

TEST_F(DiffRun, InjectedMismatchAtStepThree) {
    ContextPair pair = make_pair(spin_image());
    GBDifferentialOptions options = quiet_options(500);
    options.inject_mismatch_step = 3;
    run_captured(pair, &options, &result_, &matched_);
    EXPECT_FALSE(matched_);
    EXPECT_EQ(result_.failing_step, 3u);
    EXPECT_EQ(result_.steps, 2u);
    // The injection changes the interpreter's side, so the generated A still has the value left by
    // the reset. Taking the expected text from it keeps that value out of the test.
    const unsigned a = pair.generated->a;
    EXPECT_EQ(std::string(result_.message),
              "a mismatch: " + std::to_string(a) + " != " + std::to_string(a ^ 1));
}

// 0150: JP C000; work RAM holds JR C000.
TEST_F(DiffRun, CodeInRamAddsTheCodeBytesOfBoth) {
    ContextPair pair = make_pair(program_image({0xC3, 0x00, 0xC0}));
    // Written on both sides, because a difference in work RAM would be a mismatch of its own
    // before the injected one.
    for (GBContext* ctx : {pair.generated.get(), pair.interpreted.get()}) {
        ctx->wram[0] = 0x18;
        ctx->wram[1] = 0xFE;
    }
    GBDifferentialOptions options = quiet_options(100);
    // Steps 1 and 2 are the jumps at 0100 and 0150, so step 3 is the first instruction that runs
    // from RAM.
    options.inject_mismatch_step = 3;
    const auto lines = lines_of(run_captured(pair, &options, &result_));
    // The injection, the mismatch, its message and two state lines, as for ROM, and then one line
    // of code bytes for each side.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "[DIFF] Mismatch at step 3 before 000:C000 opcode=18 FE 00");
    EXPECT_EQ(lines[5], "[DIFF] Generated bytes at 000:C000: 18 FE 00 00 00 00 00 00");
    EXPECT_EQ(lines[6], "[DIFF] Interpreter bytes at 000:C000: 18 FE 00 00 00 00 00 00");
    EXPECT_EQ(result_.pc, 0xC000);
}

// Noting the opcode bytes in video RAM brings the translated side's picture unit up to date
// first; the step's own fetch does the same on both sides, so no difference may remain.
TEST_F(DiffRun, CodeInVideoRamMatches) {
    ContextPair pair = make_pair(program_image({0xC3, 0x00, 0x80}));
    for (GBContext* ctx : {pair.generated.get(), pair.interpreted.get()}) {
        ctx->vram[0] = 0x3C; // INC A
        ctx->vram[1] = 0x18; // JR 8000
        // The offset is -3 from 8003, which leads back to 8000.
        ctx->vram[2] = 0xFD;
    }
    const GBDifferentialOptions options = quiet_options(200);
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_TRUE(matched_) << err;
    // The loop has two instructions, so the last address may be 8000 or 8001; only the page is
    // checked.
    EXPECT_EQ(result_.pc & 0xFF00, 0x8000);
}

// The first part changes work RAM and the picture on one side. With memories compared, the picture
// difference is the one reported; with the comparison off, neither is noticed and the run matches.
TEST_F(DiffRun, CompareMemoryOffMissesOnlyMemories) {
    for (uint8_t compare : {1, 0}) {
        ContextPair pair = make_pair(spin_image());
        pair.interpreted->wram[0x100] = 0x5A;
        pair.interpreted->ppu->framebuffer[7] ^= 1;
        GBDifferentialOptions options = quiet_options(50);
        options.compare_memory = compare;
        run_captured(pair, &options, &result_, &matched_);
        EXPECT_EQ(matched_, compare == 0);
        if (compare) {
            EXPECT_STREQ(result_.message, "PPU framebuffer mismatch at offset 0x7: 00 != 01");
        }
    }
    ContextPair pair = make_pair(spin_image());
    pair.interpreted->wram[0x100] = 0x5A;
    // An audio sample is not part of the memories, so this difference must stop the run even with
    // compare_memory off. The changed work RAM byte still goes unreported.
    pair.interpreted->apu->last_left = 1234;
    GBDifferentialOptions options = quiet_options(50);
    options.compare_memory = 0;
    run_captured(pair, &options, &result_, &matched_);
    EXPECT_FALSE(matched_);
    // rfind with position 0 tests for a prefix; the sample values after it are left open.
    EXPECT_EQ(std::string(result_.message).rfind("audio sample mismatch: ", 0), 0u);
}

TEST_F(DiffRun, ExternalRamOnOneSideOnly) {
    ContextPair pair = make_pair(program_image({0x18, 0xFE}, true));
    // The same cartridge type on both sides, so that the size is the first difference.
    GBContext* without = pair.interpreted.get();
    // Kept so that the context has its own buffer back before the pair is destroyed. The size
    // restored below, 8,192, is the 8 KiB that the header of the image asks for.
    uint8_t* const eram = without->eram;
    without->eram = nullptr;
    without->eram_size = 0;
    const GBDifferentialOptions options = quiet_options(50);
    run_captured(pair, &options, &result_, &matched_);
    without->eram = eram;
    without->eram_size = 8192;
    EXPECT_FALSE(matched_);
    // Both sides differ from the beginning, but the comparison comes after an instruction, so the
    // difference belongs to step 1.
    EXPECT_EQ(result_.failing_step, 1u);
    EXPECT_STREQ(result_.message, "eram_size mismatch: 8192 != 0");
}

// The run changes the global instruction limit and count and the joypad pointers of both contexts,
// and has to give them back on each way out. Injection step 0 means none and covers the matching
// end; 5 covers the failing one.
TEST_F(DiffRun, RestoresTheInstructionLimitAndJoypadOverrides) {
    const uint8_t outside[2] = {0xFF, 0xFF};
    for (uint64_t inject : {0, 5}) {
        ContextPair pair = make_pair(spin_image());
        // Only this side gets an override beforehand, so the test can tell restoring the earlier
        // pointer from simply clearing it.
        pair.generated->joypad_override = outside;
        quarn_instruction_limit = 123456;
        quarn_instruction_count = 77;
        GBDifferentialOptions options = quiet_options(300);
        options.inject_mismatch_step = inject;
        options.input_script = "F0:A:1";
        run_captured(pair, &options, &result_, &matched_);
        EXPECT_EQ(matched_, inject == 0);
        EXPECT_EQ(quarn_instruction_limit, 123456u);
        EXPECT_EQ(quarn_instruction_count, 77u);
        EXPECT_EQ(pair.generated->joypad_override, outside);
        EXPECT_EQ(pair.interpreted->joypad_override, nullptr);
        // These are globals that the fixture does not reset, so they are cleared by hand for the
        // tests that follow.
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
    }
}

TEST_F(DiffRun, AnInstructionLimitNeverEndsTheRun) {
    ContextPair pair = make_pair(spin_image());
    // Far below the 1,000 steps asked for: if the limit still applied during the run, the step
    // count would fall short.
    quarn_instruction_limit = 10;
    const GBDifferentialOptions options = quiet_options(1000);
    run_captured(pair, &options, &result_, &matched_);
    EXPECT_TRUE(matched_);
    EXPECT_EQ(result_.steps, 1000u);
    quarn_instruction_limit = 0;
}

TEST_F(DiffRun, AnInvalidScriptTouchesNothing) {
    ContextPair pair = make_pair(spin_image());
    const uint32_t cycles = pair.generated->cycles;
    quarn_instruction_limit = 99;
    GBDifferentialOptions options = quiet_options(100);
    // The first token is valid and the second is not, so this also shows that no part of a script
    // is applied before all of it has been read.
    options.input_script = "F0:A:1,F0x:A:5";
    // Filled with a pattern so that the zeros expected below can only come from the run writing
    // them, not from the initial value of the fixture.
    std::memset(&result_, 0x55, sizeof result_);
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_FALSE(matched_);
    EXPECT_EQ(err, "[DIFF] invalid input script token: F0x:A:5\n");
    EXPECT_STREQ(result_.message, "invalid input script token: F0x:A:5");
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.steps, 0u);
    EXPECT_EQ(result_.failing_step, 0u);
    EXPECT_EQ(pair.generated->cycles, cycles);
    // Still at the entry point: not even the JP has run.
    EXPECT_EQ(pair.generated->pc, 0x0100);
    EXPECT_EQ(quarn_instruction_limit, 99u);
    quarn_instruction_limit = 0;
}

// 0150: select the buttons, enable the joypad interrupt, EI, then HALT in a loop; the handler at
// 0060 counts in B.
std::vector<uint8_t> joypad_image() {
    // The value 0x10 serves twice. In P1 it leaves bit 5 clear, which selects the buttons, and in
    // IE it enables bit 4, the joypad interrupt. The JR goes back 4 from 0160 to the HALT at 015C,
    // so after the setup only the handler changes B.
    std::vector<uint8_t> image = program_image({
        0x06, 0x00,       // LD B,0
        0x3E, 0x10,       // LD A,10
        0xE0, 0x00,       // LDH (P1),A
        0xE0, 0xFF,       // LDH (IE),A
        0xAF, 0xE0, 0x0F, // XOR A; LDH (IF),A
        0xFB,             // EI
        0x76, 0x00,       // HALT; NOP
        0x18, 0xFC,       // JR HALT
    });
    const uint8_t handler[] = {0x04, 0xD9}; // INC B; RETI
    std::memcpy(&image[0x60], handler, sizeof handler);
    return image;
}

TEST_F(DiffRun, ScriptedPressesReachBothMachines) {
    ContextPair pair = make_pair(joypad_image());
    // Cycle entries count on total_cycles, which need not be 0 after a reset, so the script is
    // built relative to its current value.
    const uint64_t start = pair.generated->total_cycles;
    // A is held from 20,000 to 60,000 cycles and S is pressed at 100,000, so the two presses stay
    // apart. Four frames are 280,896 cycles, long enough for both and for the d-pad entry at frame
    // 3. The blank before F3 is trimmed by the parser.
    const std::string script = "C" + std::to_string(start + 20000) + ":A:40000,C" +
                               std::to_string(start + 100000) + ":S:10, F3:UD:1";
    GBDifferentialOptions options = quiet_options(0, 4);
    // The options hold only a pointer, so `script` has to live until the run is over.
    options.input_script = script.c_str();
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_TRUE(matched_) << err;
    EXPECT_EQ(result_.frames, 4u);
    EXPECT_EQ(pair.generated->b, 2) << "A, then Start; the d-pad is not selected";
    EXPECT_EQ(pair.interpreted->b, 2);
}

TEST_F(DiffRun, FailOnFallbackStopsAtTheFirstFallback) {
    // With the null game the JP at 0100 already falls back, so the run ends in step 1 with no step
    // completed.
    ContextPair pair = make_pair(spin_image());
    GBDifferentialOptions options = quiet_options(100);
    options.fail_on_fallback = 1;
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_FALSE(matched_);
    // A single line: this failure is not a difference between the sides, so no states are printed.
    EXPECT_EQ(err, "[DIFF] generated fallback to interpreter at 000:0100\n");
    EXPECT_STREQ(result_.message, "generated fallback to interpreter at 000:0100");
    EXPECT_EQ(result_.failing_step, 1u);
    EXPECT_EQ(result_.steps, 0u);
    EXPECT_EQ(result_.pc, 0x0100);
    EXPECT_EQ(quarn_dispatch_fallback_tracking_enabled, 0) << "switched on for the run only";
}

TEST_F(DiffRun, LogFallbacksOncePerRunOfRepeats) {
    // NOP at 0150 and a JR back to it from 0151. The seven steps are the JP and three rounds of
    // the two.
    ContextPair pair = make_pair(program_image({0x00, 0x18, 0xFD}));
    GBDifferentialOptions options = quiet_options(7);
    options.log_fallbacks = 1;
    // Only a fallback at the same address as the one before it is left out. Here the addresses
    // alternate, so each of the seven is printed.
    EXPECT_EQ(run_captured(pair, &options, &result_, &matched_),
              "[DIFF] Generated fallback to interpreter at 000:0100\n"
              "[DIFF] Generated fallback to interpreter at 000:0150\n"
              "[DIFF] Generated fallback to interpreter at 000:0151\n"
              "[DIFF] Generated fallback to interpreter at 000:0150\n"
              "[DIFF] Generated fallback to interpreter at 000:0151\n"
              "[DIFF] Generated fallback to interpreter at 000:0150\n"
              "[DIFF] Generated fallback to interpreter at 000:0151\n"
              "[DIFF] Matched generated and interpreter execution for 7 steps / 0 frames\n");
    EXPECT_TRUE(matched_);

    ContextPair spin = make_pair(spin_image());
    const std::string err = run_captured(spin, &options, &result_);
    // The spin loop falls back at 0150 six times in a row and is reported once: one line for 0100,
    // one for 0150 and the summary.
    EXPECT_EQ(lines_of(err).size(), 3u) << err;
}

// The RAM executor runs the JR; SWAP A falls back every time round, reported once.
TEST_F(DiffRun, LogFallbacksInRamShowsTheCodeBytes) {
    ContextPair pair = make_pair(program_image({0xC3, 0x00, 0xC0}));
    const uint8_t loop[] = {0xCB, 0x37, 0x18, 0xFC}; // SWAP A; JR C000
    for (GBContext* ctx : {pair.generated.get(), pair.interpreted.get()})
        std::memcpy(ctx->wram, loop, sizeof loop);
    // The two jumps take steps 1 and 2, which leaves seven for the loop. Because the JR does not
    // fall back, each SWAP A is preceded by a fallback at the same address, C000, and counts as a
    // repeat.
    GBDifferentialOptions options = quiet_options(9);
    options.log_fallbacks = 1;
    // The line with the bytes follows only the address in RAM; the two fallbacks in ROM have none.
    EXPECT_EQ(run_captured(pair, &options, &result_),
              "[DIFF] Generated fallback to interpreter at 000:0100\n"
              "[DIFF] Generated fallback to interpreter at 000:0150\n"
              "[DIFF] Generated fallback to interpreter at 000:C000\n"
              "[DIFF] Generated fallback bytes at 000:C000: CB 37 18 FC 00 00 00 00\n"
              "[DIFF] Matched generated and interpreter execution for 9 steps / 0 frames\n");
}

TEST_F(DiffRun, AHandTranslationMatchesWithoutFallbacks) {
    g_test_game = &g_loop_translation;
    ContextPair pair = make_pair(loop_program_image());
    GBDifferentialOptions options = quiet_options(3000);
    // Without this the run could match simply because the interpreter did the work on both sides.
    // A match now shows that the translation covered all 3,000 steps.
    options.fail_on_fallback = 1;
    const std::string err = run_captured(pair, &options, &result_, &matched_);
    EXPECT_TRUE(matched_) << err;
}

TEST_F(DiffRun, ABrokenTranslationIsCaughtAtItsFirstDivergence) {
    g_test_game = &g_loop_translation;
    // The translation now leaves the half carry clear where the interpreter sets it.
    g_broken_half_carry = true;
    ContextPair pair = make_pair(loop_program_image());
    const GBDifferentialOptions options = quiet_options(3000);
    const auto lines = lines_of(run_captured(pair, &options, &result_, &matched_));
    EXPECT_FALSE(matched_);
    // The opcode C6 01 is ADD A,1. A goes from 0F to 10, a carry out of the low four bits, so this
    // is the first step where the wrong flag shows.
    EXPECT_EQ(result_.failing_step, 3u);
    EXPECT_STREQ(result_.message, "f_h mismatch: 0 != 1");
    // The mismatch, its message and the two states. There is no line about an injection, and none
    // with code bytes because the instruction is in ROM.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[DIFF] Mismatch at step 3 before 000:0152 opcode=C6 01 18");
    EXPECT_EQ(lines[2].rfind("[DIFF] Generated PC=000:0154 ", 0), 0u);
    // A is the same on both sides and only F differs. The interpreter's 20 is the half carry bit
    // alone, so the one flag named in the message explains the whole difference.
    EXPECT_TRUE(contains(lines[2], " A=10 ") && contains(lines[2], " F=00 ")) << lines[2];
    EXPECT_TRUE(contains(lines[3], " A=10 ") && contains(lines[3], " F=20 ")) << lines[3];
}

} // namespace
