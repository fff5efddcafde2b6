// Input scripts: what the parser accepts, when entries are active, and how the poll turns them
// into joypad bytes and joypad interrupts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_regs.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "test_context.h"

namespace {

// One row per script text. The message is compared for equality, so it carries its trailing
// newline; accepted rows leave it empty.
struct ParseCase {
    const char* script;
    bool accepted;
    const char* message; // the whole line on standard error when rejected
};

// Two tests walk this table, so a row fixes the verdict of both the setter and the checker. Blanks
// around a field are dropped, but a blank inside one is refused: " 1 : A : 1 " passes and "1
// 0:A:1" fails. Several rows sit on either side of a limit: 15 key letters pass and 16 fail; a
// period of 6 with a duration of 5 passes, while a period of 5 fails; 18446744073709551614 is the
// largest start or end, though a duration may be one more.
const ParseCase kParseCases[] = {
    {"120:A:10", true, ""},
    {"c70224:RB:4000", true, ""},
    {"P0-1000000/100000:A:5000", true, ""},
    {" 1 : A : 1 ", true, ""},
    {"p 0 - 10 / 6 :A:5", true, ""},
    {"F1:A:1,f2:B:1,C3:S:1,c4:T:1", true, ""},
    {"1:ABSTUDLR:1", true, ""},
    {"1:AAAAAAAAAAAAAAA:1", true, ""},
    {"P0-0/2:A:1", true, ""},
    {"18446744073709551614:A:1", true, ""},
    {"c0:A:18446744073709551615", true, ""},
    {"P0-18446744073709551614/10:A:1", true, ""},
    // Blank text is a recording of no presses: no entries.
    {"", true, ""},
    {"\n", true, ""},
    {" \t\n", true, ""},
    {" ,1:A:1", false, "[AUTO] Invalid input token ' '\n"},
    {",A:1:1", false, "[AUTO] Invalid input script: empty token\n"},
    {"1:A:1,", false, "[AUTO] Invalid input script: empty token\n"},
    {"1:A:1,,2:B:1", false, "[AUTO] Invalid input script: empty token\n"},
    {"1:A:1, ,2:B:1", false, "[AUTO] Invalid input token ' '\n"},
    {"1:a:1", false, "[AUTO] Invalid input token '1:a:1'\n"},
    {"f1:A:0", false, "[AUTO] Invalid input token 'f1:A:0'\n"},
    {"1:AAAAAAAAAAAAAAAA:1", false, "[AUTO] Invalid input token '1:AAAAAAAAAAAAAAAA:1'\n"},
    {"P0-10/5:A:5", false, "[AUTO] Invalid input token 'P0-10/5:A:5'\n"},
    {"P10-5/20:A:1", false, "[AUTO] Invalid input token 'P10-5/20:A:1'\n"},
    {"P0-10-20/5:A:1", false, "[AUTO] Invalid input token 'P0-10-20/5:A:1'\n"},
    {"P0-10/5/5:A:1", false, "[AUTO] Invalid input token 'P0-10/5/5:A:1'\n"},
    {"P0/5-10:A:1", false, "[AUTO] Invalid input token 'P0/5-10:A:1'\n"},
    {"P0-10:A:1", false, "[AUTO] Invalid input token 'P0-10:A:1'\n"},
    {"P0-10/0:A:1", false, "[AUTO] Invalid input token 'P0-10/0:A:1'\n"},
    {"P:A:1", false, "[AUTO] Invalid input token 'P:A:1'\n"},
    {"c:A:1", false, "[AUTO] Invalid input token 'c:A:1'\n"},
    {"+1:A:1", false, "[AUTO] Invalid input token '+1:A:1'\n"},
    {"-1:A:1", false, "[AUTO] Invalid input token '-1:A:1'\n"},
    {"1:A:-1", false, "[AUTO] Invalid input token '1:A:-1'\n"},
    {"1 0:A:1", false, "[AUTO] Invalid input token '1 0:A:1'\n"},
    {"x1:A:1", false, "[AUTO] Invalid input token 'x1:A:1'\n"},
    {"1:A B:1", false, "[AUTO] Invalid input token '1:A B:1'\n"},
    {"1:X:1", false, "[AUTO] Invalid input token '1:X:1'\n"},
    {"1:A", false, "[AUTO] Invalid input token '1:A'\n"},
    {"1", false, "[AUTO] Invalid input token '1'\n"},
    {"1::1", false, "[AUTO] Invalid input token '1::1'\n"},
    {":A:1", false, "[AUTO] Invalid input token ':A:1'\n"},
    {"1:A:", false, "[AUTO] Invalid input token '1:A:'\n"},
    {"1:A:1:2", false, "[AUTO] Invalid input token '1:A:1:2'\n"},
    {"18446744073709551615:A:1", false, "[AUTO] Invalid input token '18446744073709551615:A:1'\n"},
    {"18446744073709551616:A:1", false, "[AUTO] Invalid input token '18446744073709551616:A:1'\n"},
    {"P0-18446744073709551615/10:A:1", false,
     "[AUTO] Invalid input token 'P0-18446744073709551615/10:A:1'\n"},
    {"1:A:1,2:b:1", false, "[AUTO] Invalid input token '2:b:1'\n"},
    // Control characters of a refused token are shown escaped, never sent to the terminal.
    {"1:A:1,2:\x1b[2J:1", false, "[AUTO] Invalid input token '2:\\x1B[2J:1'\n"},
    {"1:A\x7f\x01:1", false, "[AUTO] Invalid input token '1:A\\x7F\\x01:1'\n"},
    {"1:\\x1B:1", false, "[AUTO] Invalid input token '1:\\\\x1B:1'\n"},
};

class ScriptParseTest : public testing::TestWithParam<ParseCase> {
  protected:
    // An accepted row leaves its entries installed, so every row ends by stopping the layer.
    void TearDown() override { stop_layer(); }
};

TEST_P(ScriptParseTest, AcceptsOrRejectsWithOneMessage) {
    const ParseCase& c = GetParam();
    // Both captures begin before the call and are read back before the first expectation. Google
    // Test reports failures on standard output, so a check made during a capture would have its
    // report swallowed.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool accepted = gb_platform_set_input_script(c.script);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(err, "");
        // Blank scripts must print this line too, although they hold no entries. The number of
        // entries is not checked here.
        EXPECT_NE(out.find("[AUTO] Installed "), std::string::npos);
    } else {
        // Equality also catches a second line or a missing newline, which a search for the token
        // would let through.
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(out, "");
        EXPECT_EQ(input_script_count(), 0u);
    }
}

// Each row becomes its own test, numbered by its position, so inserting a row shifts the numbers
// used in test filters after it.
INSTANTIATE_TEST_SUITE_P(Table, ScriptParseTest, testing::ValuesIn(kParseCases));

// Builds one token per frame, for example "0:A:1,1:A:1,2:A:1" for a count of 3. The comma goes
// before every token but the first, because a trailing comma would be refused as an empty token
// and hide the limit under test.
std::string repeated_tokens(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(i) + ":A:1";
    return text;
}

TEST(ScriptInstall, TokenLimitIs2048) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_platform_set_input_script(repeated_tokens(2048).c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Installed 2048 input entries\n");

    // One token over the limit refuses the whole script; it is not cut down to the first 2048
    // entries.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_platform_set_input_script(repeated_tokens(2049).c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Invalid input script: exceeds 2048 entries\n");
    // The 2048 entries of the first call are gone as well: a refused script does not leave the
    // earlier one in place.
    EXPECT_EQ(input_script_count(), 0u);
    // The expectations above do not end the test, so this runs and removes the script even if one
    // of them failed.
    gb_platform_set_input_script(nullptr);
}

TEST(ScriptInstall, FailedOrNullScriptLeavesNoScript) {
    testing::internal::CaptureStdout();
    // Each half first installs a valid entry, so the zero count afterwards shows that it was
    // removed and not merely that nothing was ever there.
    ASSERT_TRUE(gb_platform_set_input_script("0:A:5"));
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_platform_set_input_script("0:q:5"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(input_script_count(), 0u);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_platform_set_input_script("0:A:5"));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(gb_platform_set_input_script(nullptr));
    EXPECT_EQ(input_script_count(), 0u);
    // Joypad masks are active low: a pressed key clears its bit, so 0xFF means no scripted key is
    // down.
    EXPECT_EQ(script_joypad_buttons(), 0xFF);
}

// The driver's check before any option acts: the setter's verdict and line, nothing installed.
TEST(ScriptInstall, CheckInstallsNothing) {
    for (const ParseCase& c : kParseCases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The loop runs all rows inside one test, so the script is added to the failure text to
        // tell which row went wrong.
        EXPECT_EQ(gb_platform_check_input_script(c.script), c.accepted) << c.script;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.accepted ? "" : c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Holds for accepted rows as well, provided that no earlier test in the process left a
        // script behind.
        EXPECT_EQ(input_script_count(), 0u);
    }
    EXPECT_TRUE(gb_platform_check_input_script(nullptr));
}

// Uses EXPECT because ASSERT can only return from a void function. After a failed parse the caller
// still gets a vector, so callers assert its size before they index it.
std::vector<GBInputScriptEntry> parse(const char* text) {
    std::vector<GBInputScriptEntry> entries;
    EXPECT_TRUE(parse_input_script(text, &entries)) << text;
    return entries;
}

TEST(ScriptParse, FieldsAndMasks) {
    // The four tokens cover each kind of prefix. A bare number and F give anchor 0, the frame
    // count; c and P give anchor 1, the cycle time. Only the P form fills in a separate end and a
    // period.
    const auto entries = parse("120:A:10,c70224:RB:4000,P0-1000000/100000:UT:5000,F3:LDS:2");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].anchor, 0u);
    EXPECT_EQ(entries[0].start, 120u);
    // A single press is stored as a range whose end equals its start, with period 0 marking that
    // it does not repeat.
    EXPECT_EQ(entries[0].end, 120u);
    EXPECT_EQ(entries[0].period, 0u);
    EXPECT_EQ(entries[0].duration, 10u);
    EXPECT_EQ(entries[0].dpad_mask, 0xFF);
    // A is bit 0 of the button mask, so pressing it turns 0xFF into 0xFE. The d-pad mask stays at
    // 0xFF because the token names no direction.
    EXPECT_EQ(entries[0].button_mask, 0xFE);
    EXPECT_EQ(entries[1].anchor, 1u);
    EXPECT_EQ(entries[1].dpad_mask, 0xFE);   // right
    EXPECT_EQ(entries[1].button_mask, 0xFD); // B
    EXPECT_EQ(entries[2].anchor, 1u);
    EXPECT_EQ(entries[2].start, 0u);
    EXPECT_EQ(entries[2].end, 1000000u);
    EXPECT_EQ(entries[2].period, 100000u);
    EXPECT_EQ(entries[2].dpad_mask, 0xFB);   // up
    EXPECT_EQ(entries[2].button_mask, 0xFB); // Select
    EXPECT_EQ(entries[3].anchor, 0u);
    // Left clears 0x02 and down clears 0x08, which together take 0x0A from 0xFF.
    EXPECT_EQ(entries[3].dpad_mask, 0xF5);   // left and down
    EXPECT_EQ(entries[3].button_mask, 0xF7); // Start
}

// Both clocks are given for every row, so a row can also show that an entry ignores the clock it
// is not anchored to.
struct ActiveCase {
    const char* script;
    uint64_t frame;
    uint64_t cycles;
    bool active;
};

// A window includes its start and excludes start plus duration: c100 with duration 50 covers
// cycles 100 to 149. In p100-300/100 taps start at 100, 200 and 300, and the last runs on to 349,
// past the end value. For P0-180/100, cycle 229 would fall 29 cycles into a tap at 200, but that
// start lies beyond 180. The last two rows put a window against the top of the 64-bit range, where
// the sums must not wrap.
const ActiveCase kActiveCases[] = {
    {"0:A:2", 0, 0, true},
    {"0:A:2", 1, 0, true},
    {"0:A:2", 2, 0, false},
    {"5:A:2", 4, 5, false}, // frame-anchored entries ignore the cycle time
    {"c100:U:50", 0, 99, false},
    {"c100:U:50", 0, 100, true},
    {"c100:U:50", 0, 149, true},
    {"c100:U:50", 0, 150, false},
    {"c100:U:50", 120, 0, false}, // cycle-anchored entries ignore the frame count
    {"p100-300/100:U:50", 0, 99, false},
    {"p100-300/100:U:50", 0, 100, true},
    {"p100-300/100:U:50", 0, 149, true},
    {"p100-300/100:U:50", 0, 150, false},
    {"p100-300/100:U:50", 0, 200, true},
    {"p100-300/100:U:50", 0, 249, true},
    {"p100-300/100:U:50", 0, 250, false},
    {"p100-300/100:U:50", 0, 300, true},
    {"p100-300/100:U:50", 0, 349, true},
    {"p100-300/100:U:50", 0, 350, false},
    {"p100-300/100:U:50", 0, 400, false},
    // "end" is the last start: with end off the period's grid no tap starts after it.
    {"P0-180/100:A:50", 0, 100, true},
    {"P0-180/100:A:50", 0, 180, false},
    {"P0-180/100:A:50", 0, 200, false},
    {"P0-180/100:A:50", 0, 229, false},
    {"c18446744073709551614:A:1", 0, 18446744073709551614u, true},
    {"c18446744073709551614:A:1", 0, 18446744073709551615u, false},
};

class ScriptActiveTest : public testing::TestWithParam<ActiveCase> {};

TEST_P(ScriptActiveTest, EntryIsActiveExactlyInItsWindow) {
    const ActiveCase& c = GetParam();
    // The entry is parsed and evaluated directly, with no script installed and no poll involved.
    const auto entries = parse(c.script);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(input_script_entry_active(entries[0], c.frame, c.cycles), c.active)
        << c.script << " at F=" << c.frame << " T=" << c.cycles;
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptActiveTest, testing::ValuesIn(kActiveCases));

// All values are active low. In p1, a clear bit 4 selects the d-pad and a clear bit 5 selects the
// buttons, so 0x20 selects the d-pad alone and 0x00 selects both.
struct InterruptCase {
    uint8_t p1;
    uint8_t old_dpad, old_buttons, new_dpad, new_buttons;
    bool requested;
};

// A new press is a bit that was 1 and is now 0. From 0xFE to 0xFC bit 1 falls and requests; from
// 0xFE to 0xFF bit 0 only rises and does not.
const InterruptCase kInterruptCases[] = {
    {0x20, 0xFF, 0xFF, 0xFE, 0xFF, true},  // d-pad selected, right pressed
    {0x10, 0xFF, 0xFF, 0xFE, 0xFF, false}, // only buttons selected
    {0x10, 0xFF, 0xFF, 0xFF, 0xFE, true},  // buttons selected, A pressed
    {0x30, 0xFF, 0xFF, 0xFE, 0xFE, false}, // nothing selected
    {0x00, 0xFE, 0xFF, 0xFF, 0xFF, false}, // a release never requests
    {0x00, 0xFE, 0xFF, 0xFE, 0xFF, false}, // held, not new
    {0x00, 0xFE, 0xFF, 0xFC, 0xFF, true},  // a second line falls while one is held
};

class JoypadInterruptTest : public testing::TestWithParam<InterruptCase> {};

TEST_P(JoypadInterruptTest, OnlyNewPressesInASelectedGroup) {
    const InterruptCase& c = GetParam();
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    // The request flag starts clear and the upper three bits set, so the expected 0xF0 shows that
    // bit 4 was added and the others kept. The CPU starts halted because a request must also wake
    // it.
    ctx->io[IO_IF] = 0xE0;
    ctx->halted = 1;
    apply_joypad_interrupt_rule(ctx.get(), c.p1, c.old_dpad, c.old_buttons, c.new_dpad,
                                c.new_buttons);
    EXPECT_EQ(ctx->io[IO_IF], c.requested ? 0xF0 : 0xE0);
    EXPECT_EQ(ctx->halted, c.requested ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, JoypadInterruptTest, testing::ValuesIn(kInterruptCases));

class ScriptPollTest : public testing::Test {
  protected:
    void SetUp() override { start_headless_layer(); }
    void TearDown() override { stop_layer(); }
    // Installs a script while hiding its "Installed" line from the test output. It returns void
    // because ASSERT_TRUE requires that.
    void install(const char* script) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_platform_set_input_script(script));
        testing::internal::GetCapturedStdout();
    }
    // Google Test builds a new fixture for each test, so the context and its registers are not
    // shared between tests.
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    uint32_t frame[GB_SCREEN_PIXELS] = {};
};

TEST_F(ScriptPollTest, FrameAnchoredEntriesFollowPresentedGuestFrames) {
    // A covers frames 0 and 1, and right covers frame 2 alone. Two rendered frames therefore swap
    // one for the other, and any further step of the count would release right.
    install("0:A:2,2:R:1");
    ASSERT_TRUE(gb_platform_poll_events(ctx.get()));
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    gb_platform_render_frame(frame);
    gb_platform_render_frame(frame);
    ASSERT_TRUE(gb_platform_poll_events(ctx.get()));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    // Had this call advanced the count to 3, the next poll would show 0xFF on the d-pad.
    gb_platform_present_framebuffer(frame); // not a guest frame
    ASSERT_TRUE(gb_platform_poll_events(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
}

TEST_F(ScriptPollTest, CycleAnchoredEntriesFollowTotalCycles) {
    // The window is 100 to 149, so the three polls fall just before it, on its first cycle and
    // just after its last.
    install("c100:U:50");
    ctx->total_cycles = 99;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    ctx->total_cycles = 100;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(g_joypad_dpad, 0xFB);
    ctx->total_cycles = 150;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

TEST_F(ScriptPollTest, NoContextMeansCycleZero) {
    // The press lasts only cycle 0, so it shows only if a null context is read as exactly that
    // time.
    install("c0:B:1");
    EXPECT_TRUE(gb_platform_poll_events(nullptr));
    EXPECT_EQ(g_joypad_buttons, 0xFD);
}

TEST_F(ScriptPollTest, ScriptedPressRaisesTheJoypadInterruptOnce) {
    install("c10:A:100");
    ctx->io[IO_P1] = 0x10; // buttons selected
    ctx->io[IO_IF] = 0;
    ctx->total_cycles = 10;
    ctx->halted = 1;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(ctx->io[IO_IF] & 0x10, 0x10);
    EXPECT_EQ(ctx->halted, 0);

    // Clearing the flag by hand makes a second request visible. Cycle 20 is still inside the
    // window of 10 to 109, so A is held and no line falls.
    ctx->io[IO_IF] = 0;
    ctx->total_cycles = 20;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(ctx->io[IO_IF], 0) << "a held key requests nothing more";
    ctx->total_cycles = 200;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(ctx->io[IO_IF], 0) << "a release requests nothing";
}

TEST_F(ScriptPollTest, PressInAnUnselectedGroupRequestsNothing) {
    install("c0:A:100");
    ctx->io[IO_P1] = 0x20; // only the d-pad selected
    ctx->io[IO_IF] = 0;
    gb_platform_poll_events(ctx.get());
    EXPECT_EQ(ctx->io[IO_IF], 0);
    // Selection decides only whether an interrupt is requested; the press itself still reaches the
    // joypad state.
    EXPECT_EQ(g_joypad_buttons, 0xFE);
}

TEST_F(ScriptPollTest, ScriptAndLiveInputCombine) {
    install("c0:U:100");
    set_manual_joypad(0xFE, 0xF7); // right and Start held live
    gb_platform_poll_events(ctx.get());
    // The two sources are joined with AND, since a key is down when either holds it: up 0xFB and
    // right 0xFE give 0xFA.
    EXPECT_EQ(g_joypad_dpad, 0xFA);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    // Live input is kept outside the fixture, so both groups are released here before another test
    // polls.
    set_manual_joypad(0xFF, 0xFF);
}

} // namespace
