// Input recording: the segments written, and that a recording replays as a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_test_support.h"
#include "sdl_internal.h"
#include "staged_sink.h"
#include "test_context.h"

namespace {

// Feeds sampled button lines to the input recorder and checks the text it writes, in which each
// stretch of unchanged pressed keys becomes a token of start cycle, key letters and length in
// cycles. Lines are active low, so 0xFF means nothing is pressed. A recording is named first, then
// started, then extended with samples in rising cycle order, and it must be closed before its file
// is read, since the last token is settled only then. The fixture wraps those steps: starting
// keeps the messages printed to stderr, and finishing clears the name, which closes the file, and
// returns its text.
class RecordTest : public testing::Test {
  protected:
    void TearDown() override { stop_layer(); }
    void start_recording(const std::string& path) {
        testing::internal::CaptureStderr();
        gb_platform_set_input_record_file(path.c_str());
        gb_platform_start_input_record();
        messages = testing::internal::GetCapturedStderr();
    }
    std::string finish() {
        gb_platform_set_input_record_file(nullptr);
        return read_text_file(path);
    }
    ScratchDir dir;
    std::string path = dir.file("rec.txt");
    std::string messages;
};

TEST_F(RecordTest, HeldKeyBecomesOneCycleAnchoredToken) {
    start_recording(path);
    EXPECT_EQ(messages, "[AUTO] Recording live input to " + path + " (cycle anchored)\n");
    extend_input_record(500, 0xFF, 0xFF);
    extend_input_record(1000, 0xFF, 0xFE);
    // A sample with the same lines only extends the open segment. The release at 71224 ends it, so
    // its length is 71224 - 1000 = 70224.
    extend_input_record(50000, 0xFF, 0xFE);
    extend_input_record(71224, 0xFF, 0xFF);
    // A D-pad line and a button line pressed together share one token. The idle gap before it is
    // not written, since the start cycle already places the token.
    extend_input_record(80000, 0xFB, 0xFD);
    extend_input_record(90000, 0xFF, 0xFF);
    EXPECT_EQ(finish(), "c1000:A:70224,c80000:UB:10000\n");
}

TEST_F(RecordTest, LettersInFixedOrder) {
    start_recording(path);
    // All eight lines are low at once, so the token shows the complete letter order: D-pad first,
    // then buttons.
    extend_input_record(0, 0xF0, 0xF0);
    extend_input_record(7, 0xFF, 0xFF);
    EXPECT_EQ(finish(), "c0:UDLRABST:7\n");
}

// ... and replays as a script of no entries, as the file or as the shell passes it on.
TEST_F(RecordTest, NothingPressedGivesOnlyALineBreak) {
    start_recording(path);
    for (uint64_t t = 0; t < 10; ++t)
        extend_input_record(t * 1000, 0xFF, 0xFF);
    const std::string text = finish();
    EXPECT_EQ(text, "\n");
    // The second form is the empty string, which is what remains when a shell's command
    // substitution strips the line break. Both must install cleanly with zero entries and not
    // count as a malformed script.
    for (const std::string& script : {text, std::string()}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(gb_platform_set_input_script(script.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Installed 0 input entries\n");
        EXPECT_EQ(input_script_count(), 0u);
    }
}

// Naming the file opens nothing: a run that ends before its start-up succeeded (and so never
// starts the recording) leaves the earlier recording as it was.
TEST_F(RecordTest, NothingIsWrittenBeforeTheRecordingStarts) {
    std::ofstream(path) << "c5:A:7\n";
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(path.c_str());
    // These samples would form a token if recording were on. They are ignored because a name alone
    // does not start it.
    extend_input_record(0, 0xFE, 0xFF);
    extend_input_record(9, 0xFF, 0xFF);
    gb_platform_set_input_record_file(nullptr);
    // The name was cleared just before, so starting now has nothing to open and prints nothing.
    gb_platform_start_input_record();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_text_file(path), "c5:A:7\n");
    EXPECT_TRUE(stages_of(dir.path.string(), "rec.txt").empty());
}

TEST_F(RecordTest, PressStillHeldAtTheEndIsWrittenOnClose) {
    start_recording(path);
    extend_input_record(100, 0xFE, 0xFF);
    // The last sample marks how far the press is known to reach, so closing writes a length of 300
    // - 100 = 200.
    extend_input_record(300, 0xFE, 0xFF);
    EXPECT_EQ(finish(), "c100:R:200\n");
}

TEST_F(RecordTest, PollRecordsLiveInputNotTheScript) {
    start_headless_layer();
    testing::internal::CaptureStdout();
    // The script holds B across every poll below. No B may appear in the recording, which shows
    // that only the manual input is captured.
    ASSERT_TRUE(gb_platform_set_input_script("c0:B:1000000"));
    testing::internal::GetCapturedStdout();
    start_recording(path);
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    const struct {
        uint64_t cycles;
        uint8_t buttons;
    } polls[] = {{10, 0xFF}, {20, 0xF7}, {40, 0xF7}, {70, 0xFF}};
    for (const auto& poll : polls) {
        // The poll takes its time stamp from the context, so the cycle count and the manual lines
        // are both set before it. S goes down at 20 and is seen released at 70, giving 50.
        ctx->total_cycles = poll.cycles;
        set_manual_joypad(0xFF, poll.buttons);
        gb_platform_poll_events(ctx.get());
    }
    set_manual_joypad(0xFF, 0xFF);
    EXPECT_EQ(finish(), "c20:S:50\n");
}

TEST_F(RecordTest, RecordingReplaysAsTheSameInput) {
    // Live input sampled at uneven poll times, ending released.
    std::vector<std::pair<uint64_t, uint8_t>> polls;
    uint64_t t = 1234;
    for (int i = 0; i < 200; ++i) {
        // Steps range from 17 to 4016 cycles, so segment boundaries fall at irregular times.
        t += 17 + (i * 7919) % 4000;
        // The pattern changes on every third poll, so segments also cover repeated samples. At i =
        // 3 it is 37, or 0x25, which presses R and U on the D-pad and B among the buttons.
        const uint8_t pressed = uint8_t((i / 3) * 37 % 256);
        polls.push_back({t, i == 199 ? uint8_t(0xFF) : uint8_t(~pressed)});
    }
    start_recording(path);
    // The low four bits are the D-pad and the high four the buttons. The unused upper bits are set
    // to 1, which means released.
    for (const auto& [cycles, lines] : polls)
        extend_input_record(cycles, uint8_t(0xF0 | (lines & 0x0F)), uint8_t(0xF0 | (lines >> 4)));
    std::string text = finish();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    text.pop_back();

    std::vector<GBInputScriptEntry> script;
    // Parsing separately first ends the test on a malformed recording before any of it is
    // installed for replay.
    ASSERT_TRUE(parse_input_script(text.c_str(), &script));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_platform_set_input_script(text.c_str()));
    testing::internal::GetCapturedStdout();
    for (const auto& [cycles, lines] : polls) {
        uint8_t dpad = 0, buttons = 0;
        // Evaluated at the very cycles that were sampled, so a token must cover its start but not
        // its end: at the cycle where a key was seen released, the replay must show it released
        // too.
        evaluate_input_script(0, cycles, &dpad, &buttons);
        EXPECT_EQ(dpad, uint8_t(0xF0 | (lines & 0x0F))) << "at cycle " << cycles;
        EXPECT_EQ(buttons, uint8_t(0xF0 | (lines >> 4))) << "at cycle " << cycles;
    }
}

TEST_F(RecordTest, NewFileReplacesTheOldOneAndClosesIt) {
    start_recording(path);
    extend_input_record(0, 0xFE, 0xFF);
    extend_input_record(5, 0xFF, 0xFF);
    const std::string second = dir.file("second.txt");
    // Starting the second recording has to finish the first, so the old file is complete and
    // readable straight away.
    start_recording(second);
    EXPECT_EQ(read_text_file(path), "c0:R:5\n");
    extend_input_record(10, 0xFF, 0xFE);
    extend_input_record(12, 0xFF, 0xFF);
    gb_platform_set_input_record_file(nullptr);
    EXPECT_EQ(read_text_file(second), "c10:A:2\n") << "the first token of a new file has no comma";
}

// A FIFO is refused like every other output that is not a regular file, read or not, and stays.
TEST_F(RecordTest, FifoIsRefused) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    for (bool read_end : {false, true}) {
        SCOPED_TRACE(read_end);
        // Opening a FIFO for reading without blocking succeeds even with no writer; a blocking
        // open would hang here. The two rounds cover a FIFO without a reader and one with a reader
        // waiting.
        const int reader = read_end ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        start_recording(path);
        EXPECT_EQ(messages,
                  "[AUTO] Failed to open input record file '" + path + "': not a regular file\n");
        extend_input_record(0, 0xFF, 0xFE);
        extend_input_record(4, 0xFF, 0xFF);
        gb_platform_set_input_record_file(nullptr);
        struct stat st {};
        // Looks at the path itself, without following a link, to show that the FIFO was not
        // replaced by a regular file.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (reader >= 0) {
            char got[8];
            // End of file gives 0 and an error gives -1; either way no recorded byte reached the
            // reader.
            EXPECT_LE(read(reader, got, sizeof(got)), 0);
            close(reader);
        }
    }
}

TEST_F(RecordTest, UnopenablePathCostsOneMessage) {
    // The "./" is absent from the expected message, as the path is reported in its normalised
    // form.
    start_recording(dir.file("missing/./rec.txt"));
    EXPECT_EQ(messages, "[AUTO] Failed to open input record file '" + dir.file("missing/rec.txt") +
                            "': No such file or directory\n");
    extend_input_record(0, 0xFE, 0xFF); // recording stays off
}

TEST_F(RecordTest, ShutdownClosesTheRecording) {
    start_headless_layer();
    start_recording(path);
    extend_input_record(0, 0xFF, 0xFE);
    extend_input_record(3, 0xFF, 0xFF);
    // Shutdown alone must close the recording: the file is read without clearing the name first.
    gb_platform_shutdown();
    EXPECT_EQ(read_text_file(path), "c0:A:3\n");
}

TEST_F(RecordTest, ProcessExitClosesTheRecording) {
    // The statement runs in a child process, so the file is the only result that reaches this one.
    // The child ends through std::exit with D still held, and its token runs to the last sample:
    // 45 - 40 = 5.
    EXPECT_EXIT(
        {
            gb_platform_set_input_record_file(path.c_str());
            gb_platform_start_input_record();
            extend_input_record(40, 0xF7, 0xFF);
            extend_input_record(45, 0xF7, 0xFF);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_text_file(path), "c40:D:5\n");
}

} // namespace
