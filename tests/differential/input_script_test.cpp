// The tester's own input script: parser, trimming, and the joypad state it makes.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "diff_fixture.h"
#include "io_regs.h"

namespace {

// What one parsed entry must hold. In the masks a clear bit is a pressed key. Bits 0 to 3 of
// `dpad` are R, L, U, D and those of `buttons` are A, B, T, S, so UR clears bits 0 and 2 and gives
// 0xFA.
struct Expected {
    uint32_t anchor;
    uint64_t start;
    uint64_t duration;
    uint8_t dpad;
    uint8_t buttons;
};

// For a refused token `entries` stays empty and is not compared, since the test ends after
// checking the message.
struct TokenCase {
    const char* text;
    const char* error; // null: valid
    std::vector<Expected> entries;
};

constexpr uint32_t F = GB_DIFF_ANCHOR_FRAME;
constexpr uint32_t C = GB_DIFF_ANCHOR_CYCLE;

// A start without a letter counts frames, and the letters F and C work in either case. Characters
// that name no key are ignored, lower-case `a` among them, so an entry may press nothing. An empty
// piece between commas is skipped, but one made of blanks is an error. In the row with the dots, A
// is the 31st character and still counts, while B is the 32nd and is dropped.
const TokenCase kTokenCases[] = {
    {"10:A:5", nullptr, {{F, 10, 5, 0xFF, 0xFE}}},
    {"c100:B:1", nullptr, {{C, 100, 1, 0xFF, 0xFD}}},
    {"C70224:UR:456", nullptr, {{C, 70224, 456, 0xFA, 0xFF}}},
    {"F60:A:2,C70224:UR:456", nullptr, {{F, 60, 2, 0xFF, 0xFE}, {C, 70224, 456, 0xFA, 0xFF}}},
    {" \t F0 : UR : 3 \n", nullptr, {{F, 0, 3, 0xFA, 0xFF}}},
    {"f 7:D:1", nullptr, {{F, 7, 1, 0xF7, 0xFF}}},
    {"F0:LTS:1", nullptr, {{F, 0, 1, 0xFD, 0xF3}}},
    {"F0::5", nullptr, {{F, 0, 5, 0xFF, 0xFF}}},
    {"F0:xyz:5", nullptr, {{F, 0, 5, 0xFF, 0xFF}}},
    {"F0:a:5", nullptr, {{F, 0, 5, 0xFF, 0xFF}}},
    // Only the first 31 characters of the button field count.
    {"F0:..............................AB:1", nullptr, {{F, 0, 1, 0xFF, 0xFE}}},
    {",,F0:A:1,,", nullptr, {{F, 0, 1, 0xFF, 0xFE}}},
    {"", nullptr, {}},
    {"F18446744073709551615:A:18446744073709551615",
     nullptr,
     {{F, UINT64_MAX, UINT64_MAX, 0xFF, 0xFE}}},
    {"F0:A:0", "invalid input script token: F0:A:0", {}},
    {"F0:A", "invalid input script token: F0:A", {}},
    {"F:A:5", "invalid input script token: F:A:5", {}},
    {"F0x:A:5", "invalid input script token: F0x:A:5", {}},
    {"F0:A:5x", "invalid input script token: F0:A:5x", {}},
    {"  ", "invalid input script token: ", {}},
    {"F0:A:1,  ,F1:A:1", "invalid input script token: ", {}},
    {":A:5", "invalid input script token: :A:5", {}},
    {"F0:A:", "invalid input script token: F0:A:", {}},
    {"X0:A:5", "invalid input script token: X0:A:5", {}},
    // Digits only, within 64 bits: signs and overflow would shift an entry silently.
    {"F-1:A:5", "invalid input script token: F-1:A:5", {}},
    {"F+1:A:5", "invalid input script token: F+1:A:5", {}},
    {"F0:A:-5", "invalid input script token: F0:A:-5", {}},
    {"F18446744073709551616:A:1", "invalid input script token: F18446744073709551616:A:1", {}},
    {"F0:A:1, F1 :B:x ", "invalid input script token: F1 :B:x", {}},
    // Control characters of a refused token are shown escaped, never sent to the terminal.
    {"F\x1b[2J:A:5", "invalid input script token: F\\x1B[2J:A:5", {}},
    {"F0:A:5\\", "invalid input script token: F0:A:5\\\\", {}},
};

class InputScriptParse : public testing::TestWithParam<TokenCase> {};

TEST_P(InputScriptParse, ReadsEntriesOrRejectsTheToken) {
    const TokenCase& c = GetParam();
    // Allocated on the heap because the script holds its entries in place, room for 2,048 of them.
    auto script = std::make_unique<GBDiffInputScript>();
    char error[GB_DIFF_MESSAGE_SIZE] = {};
    const bool ok = gb_diff_parse_input_script(c.text, script.get(), error);
    if (c.error) {
        ASSERT_FALSE(ok);
        EXPECT_STREQ(error, c.error);
        return;
    }
    ASSERT_TRUE(ok) << error;
    // Stops the test on a wrong count, so that the loop below does not read entries the parser
    // never filled.
    ASSERT_EQ(script->count, c.entries.size());
    EXPECT_EQ(script->frame, 0u);
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const GBDiffInputEntry& e = script->entries[i];
        EXPECT_EQ(e.anchor, c.entries[i].anchor) << i;
        EXPECT_EQ(e.start, c.entries[i].start) << i;
        EXPECT_EQ(e.duration, c.entries[i].duration) << i;
        EXPECT_EQ(e.dpad_mask, c.entries[i].dpad) << i;
        EXPECT_EQ(e.button_mask, c.entries[i].buttons) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, InputScriptParse, testing::ValuesIn(kTokenCases));

// Makes a valid script whose entry i starts at frame i: tokens(3) is "F0:A:1,F1:A:1,F2:A:1". The
// start of an entry therefore shows its position.
std::string tokens(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string("F") + std::to_string(i) + ":A:1";
    return text;
}

TEST(InputScriptParseLimits, AcceptsTheMaximumAndRejectsOneMore) {
    auto script = std::make_unique<GBDiffInputScript>();
    char error[GB_DIFF_MESSAGE_SIZE] = {};
    ASSERT_TRUE(gb_diff_parse_input_script(tokens(2048).c_str(), script.get(), error));
    EXPECT_EQ(script->count, 2048u);
    EXPECT_EQ(script->entries[2047].start, 2047u);
    // The count is checked before the token is read, so even a bad extra token reports it.
    EXPECT_FALSE(gb_diff_parse_input_script((tokens(2048) + ",junk").c_str(), script.get(), error));
    EXPECT_STREQ(error, "input script exceeds 2048 entries");
}

TEST(InputScriptParseLimits, CutsAnOverlongTokenInTheMessage) {
    auto script = std::make_unique<GBDiffInputScript>();
    char error[GB_DIFF_MESSAGE_SIZE] = {};
    // 400 nines do not fit 64 bits, so the token is refused. It is also longer than the message
    // buffer, which has to end up full but still terminated.
    const std::string token = "F0:A:" + std::string(400, '9');
    EXPECT_FALSE(gb_diff_parse_input_script(token.c_str(), script.get(), error));
    EXPECT_EQ(std::strlen(error), GB_DIFF_MESSAGE_SIZE - 1);
    EXPECT_EQ(std::string(error).rfind("invalid input script token: F0:A:999", 0), 0u);
}

struct TrimCase {
    const char* text;
    const char* trimmed;
    size_t offset; // of the result in the buffer
};

// The result must point into the buffer that was passed, not to a copy. Six leading blanks move it
// by 6, and for a text of three blanks it points at the terminator, offset 3. Blanks inside the
// text stay.
TEST(DiffTrimAscii, TrimsBothEndsInPlace) {
    const TrimCase cases[] = {
        {"abc", "abc", 0}, {" \t\n\v\f\rab c \t\n\v\f\r", "ab c", 6}, {"   ", "", 3}, {"", "", 0},
        {"x ", "x", 0},
    };
    for (const TrimCase& c : cases) {
        char buffer[64];
        // Trimming writes to its argument, so each literal is first copied to a writable buffer.
        std::snprintf(buffer, sizeof buffer, "%s", c.text);
        const char* result = gb_diff_trim_ascii(buffer);
        EXPECT_STREQ(result, c.trimmed) << '"' << c.text << '"';
        EXPECT_EQ(size_t(result - buffer), c.offset) << '"' << c.text << '"';
    }
}

// ---- Applying the state
// --------------------------------------------------------------------------

class ApplyInput : public testing::Test {
  protected:
    void SetUp() override {
        // The program is a JR to itself, but no test here runs it; only the registers of the
        // context matter.
        ctx_ = make_context(program_image({0x18, 0xFE}));
        ASSERT_TRUE(ctx_);
        ctx_->io[IO_IF] = 0;
    }
    // A second call within a test replaces the earlier script. A failed assertion leaves only this
    // helper, not the calling test.
    void parse(const char* text) {
        char error[GB_DIFF_MESSAGE_SIZE];
        ASSERT_TRUE(gb_diff_parse_input_script(text, script_.get(), error)) << error;
    }
    // Applies the state at `frame` and reports whether the joypad interrupt was requested.
    bool apply_at(uint64_t frame) {
        script_->frame = frame;
        // Cleared before each call, so the returned bit 4 tells about this call alone. The joypad
        // state is deliberately kept from one call to the next, because a press is recognised by
        // comparing with the state before it.
        ctx_->io[IO_IF] = 0;
        gb_diff_apply_input_state(script_.get(), ctx_.get(), word_);
        return (ctx_->io[IO_IF] & 0x10) != 0;
    }

    ContextPtr ctx_;
    std::unique_ptr<GBDiffInputScript> script_ = std::make_unique<GBDiffInputScript>();
    // The state that is applied: element 0 holds the d-pad mask and element 1 the button mask.
    // Both start with no key pressed.
    uint8_t word_[2] = {0xFF, 0xFF};
};

constexpr uint8_t kSelectDpad = 0x20;    // P1 bit 4 clear
constexpr uint8_t kSelectButtons = 0x10; // P1 bit 5 clear

// At frame 1 the button mask changes although no interrupt is requested: the state is stored for
// both lines, and only the request depends on the selection in P1.
TEST_F(ApplyInput, RequestsTheInterruptOnlyForTheSelectedLine) {
    parse("F1:A:10,F2:R:10");
    ctx_->io[IO_P1] = kSelectDpad;
    EXPECT_FALSE(apply_at(0));
    EXPECT_FALSE(apply_at(1)) << "A pressed while only the d-pad is selected";
    EXPECT_EQ(word_[1], 0xFE);
    EXPECT_TRUE(apply_at(2)) << "Right pressed on the selected line";
    EXPECT_EQ(word_[0], 0xFE);
    EXPECT_EQ(ctx_->last_joypad, 0xFE);
}

// The entry covers frames 1 to 3, as the end 1 + 3 = 4 is exclusive. Only the change from released
// to pressed at frame 1 makes a request.
TEST_F(ApplyInput, AHeldKeyRequestsOnceAndAReleaseNothing) {
    parse("F1:B:3");
    ctx_->io[IO_P1] = kSelectButtons;
    EXPECT_FALSE(apply_at(0));
    EXPECT_TRUE(apply_at(1));
    EXPECT_FALSE(apply_at(2));
    EXPECT_FALSE(apply_at(3));
    EXPECT_FALSE(apply_at(4)) << "released";
    EXPECT_EQ(word_[1], 0xFF);
    EXPECT_EQ(ctx_->last_joypad, 0xFF);
}

// The first call has no earlier one to compare with, so the state before it counts as released and
// S at frame 0 is a new press.
TEST_F(ApplyInput, AnEntryActiveAtTheStartRequestsAtOnceAndWakesHalt) {
    parse("F0:S:1");
    ctx_->io[IO_P1] = kSelectButtons;
    ctx_->halted = 1;
    EXPECT_TRUE(apply_at(0));
    EXPECT_EQ(ctx_->halted, 0);
    EXPECT_EQ(word_[1], 0xF7);
}

// At frame 1 both U (frames 0 and 1) and L (frames 1 and 2) are held, so bits 2 and 1 are clear:
// 0xF9. The cycle entry covers 1000 to 1009, which includes 1005 but not 1010.
TEST_F(ApplyInput, CombinesOverlappingEntriesAndCountsCyclesOfTheContext) {
    parse("F0:U:2,F1:L:2,C1000:A:10");
    ctx_->total_cycles = 1005;
    apply_at(1);
    EXPECT_EQ(word_[0], 0xF9);
    EXPECT_EQ(word_[1], 0xFE);
    ctx_->total_cycles = 1010;
    apply_at(1);
    EXPECT_EQ(word_[1], 0xFF) << "a cycle entry ends after its duration";
    EXPECT_EQ(ctx_->last_joypad, 0xF9);
}

// With no context there is no cycle counter to read and no interrupt to request, yet both masks
// must still be filled.
TEST_F(ApplyInput, WithoutAContextOnlyStoresTheState) {
    parse("F0:A:1,C0:U:1");
    gb_diff_apply_input_state(script_.get(), nullptr, word_);
    EXPECT_EQ(word_[0], 0xFB) << "a cycle entry counts from position 0";
    EXPECT_EQ(word_[1], 0xFE);
}

// The first start is UINT64_MAX - 5, and adding 10 wraps to 4, so comparing with start + duration
// would end the entry before it began. Measured from the start, UINT64_MAX - 2 is 3 frames in and
// still active. The second script wraps in the same way: 5 + UINT64_MAX is 4.
TEST_F(ApplyInput, EntriesNearTheEndOfTheCounterDoNotWrap) {
    parse("F18446744073709551610:A:10");
    // The comma operator runs apply_at first and then looks at the mask; the interrupt result is
    // dropped here.
    EXPECT_TRUE((apply_at(UINT64_MAX - 2), word_[1] == 0xFE)) << "start + duration wraps";
    EXPECT_TRUE((apply_at(UINT64_MAX - 6), word_[1] == 0xFF)) << "before the start";
    parse("F5:A:18446744073709551615");
    EXPECT_TRUE((apply_at(UINT64_MAX), word_[1] == 0xFE));
    EXPECT_TRUE((apply_at(4), word_[1] == 0xFF));
}

} // namespace
