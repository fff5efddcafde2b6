/*
 * Drives the audio unit with its debug outputs switched on and checks the two files they produce:
 * a raw sample capture and a text trace. A test usually flips the global switch first, then
 * creates a context, writes sound registers and steps the unit by cycles or by samples. Delivered
 * samples also land in g_audio_test_samples, which gives the capture something to be compared
 * with. The files take their final names when the debug state is reset, the context is reset or
 * destroyed, or the capture limit is reached, so reads come after one of those. Switches, counters
 * and file handles are process-wide, so the fixture restores them after each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio_fixture.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened yields an empty string, so callers check the size before they index
// the result.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file gives an empty vector, and the newline that ends the last line adds no empty
// entry.
std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Runs in a fresh temporary working directory and leaves the process-wide debug state off.
class AudioDebug : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        // Kept so that TearDown can leave the temporary directory before deleting it.
        saved_cwd_ = cwd;
        std::string pattern = (fs::temp_directory_path() / "palewick-audio-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer, and pattern
        // holds the real directory name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The debug outputs use fixed relative names, so the working directory decides where they
        // are written.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        g_audio_test_samples.clear();
    }
    void TearDown() override {
        // Swallows anything the two switches print while being turned off.
        testing::internal::CaptureStdout();
        gb_audio_set_debug(false);
        gb_audio_set_debug_trace(false);
        testing::internal::GetCapturedStdout();
        // Zero brings back the default limit of 441000 frames, so a limit set by one test does not
        // reach the next.
        gb_audio_set_debug_capture_seconds(0);
        audio_debug_capture_reset();
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        fs::remove_all(dir_);
        g_audio_test_samples.clear();
    }

    // Channel 1 loud on both sides, so every sample is audible.
    static void play_tone(GBContext* ctx) {
        // The trigger in 0xFF14 comes last because it starts the channel with the volume already
        // in 0xFF12, here 15 with no envelope. 0x77 and 0x11 set full master volume and route
        // channel 1 to both sides. Bit 6 of 0x87 is clear, so the length counter never stops the
        // tone.
        for (auto [address, value] : {std::pair<uint16_t, uint8_t>{0xFF24, 0x77},
                                      {0xFF25, 0x11},
                                      {0xFF11, 0x80},
                                      {0xFF12, 0xF0},
                                      {0xFF14, 0x87}})
            gb_audio_write(ctx, address, value);
    }

    std::string saved_cwd_;
    fs::path dir_;
};

TEST_F(AudioDebug, CaptureSecondsGiveFrameLimits) {
    // The limit is seconds times 44100, with 0 meaning ten seconds. 48695 seconds give 2147449500,
    // which still fits in a signed 32-bit value; 48696 would give 2147493600 and is clamped to
    // 2147483647, as is the largest input.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 441000},
                                                   {1, 44100},
                                                   {48695, 2147449500},
                                                   {48696, 2147483647},
                                                   {UINT32_MAX, 2147483647}};
    for (auto [seconds, frames] : cases) {
        gb_audio_set_debug_capture_seconds(seconds);
        EXPECT_EQ(g_debug_capture_limit_samples, frames) << seconds;
    }
}

TEST_F(AudioDebug, CaptureHoldsExactlyTheDeliveredFramesUpToTheLimit) {
    gb_audio_set_debug_capture_seconds(1);
    testing::internal::CaptureStdout();
    // Capture is on before the context exists, so frame 0 of the file is also entry 0 of
    // g_audio_test_samples.
    gb_audio_set_debug(true);
    ContextPtr ctx = make_audio_context();
    play_tone(ctx.get());
    DirectStepper stepper{ctx.get()};
    // 4194304 cycles are one second, or 44100 samples; the extra 20000 cycles add about 210 more,
    // enough to run past the limit.
    stepper.step(4194304 + 20000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[AUDIO] Debug audio capture enabled\n"
                   "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n");
    // No reset is needed before reading: reaching the limit has already finished the file. Its
    // size is 44100 frames of two 16-bit values, 176400 bytes.
    const std::string raw = read_file("debug_audio.raw");
    ASSERT_EQ(raw.size(), 176400u);
    ASSERT_GT(g_audio_test_samples.size(), 44100u);
    std::string expected;
    for (size_t i = 0; i < 44100; ++i)
        for (int16_t v : {g_audio_test_samples[i].first, g_audio_test_samples[i].second}) {
            // The cast to unsigned makes the split into bytes well defined for negative samples:
            // -2 becomes 0xFFFE and is stored as FE FF.
            expected.push_back(char(uint16_t(v) & 0xFF));
            expected.push_back(char(uint16_t(v) >> 8));
        }
    EXPECT_TRUE(raw == expected) << "little-endian left, right";
    stepper.step(200000);
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 176400u) << "nothing after the limit";
}

TEST_F(AudioDebug, SwitchingOnTwicePrintsTwiceAndResetsOnce) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    ContextPtr ctx = make_audio_context();
    DirectStepper stepper{ctx.get()};
    stepper.samples(10);
    ASSERT_EQ(g_debug_sample_count, 10u);
    // Switching on while already on prints the message again but must keep the open file and the
    // ten frames counted so far.
    gb_audio_set_debug(true);
    EXPECT_EQ(g_debug_sample_count, 10u);
    EXPECT_NE(g_debug_audio_file, nullptr);
    gb_audio_set_debug(false);
    EXPECT_EQ(g_debug_sample_count, 0u);
    EXPECT_EQ(g_debug_audio_file, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio capture enabled\n"
                                                      "[AUDIO] Debug audio capture enabled\n");
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 40u) << "flushed at the reset";
}

TEST_F(AudioDebug, DestroyFlushesAndClosesTheCapture) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    testing::internal::GetCapturedStdout();
    ContextPtr ctx = make_audio_context();
    DirectStepper{ctx.get()}.samples(100);
    EXPECT_FALSE(fs::exists("debug_audio.raw")) << "the file appears whole when closed";
    ctx.reset();
    EXPECT_EQ(g_debug_audio_file, nullptr);
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 400u);
}

// A capture file that cannot be opened (here a FIFO, which is never replaced nor waited on) is
// reported once and not tried again until the debug state is reset.
TEST_F(AudioDebug, UnopenableCaptureIsReportedOnce) {
    ASSERT_EQ(mkfifo("debug_audio.raw", 0600), 0);
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    testing::internal::GetCapturedStdout();
    ContextPtr ctx = make_audio_context();
    DirectStepper stepper{ctx.get()};
    testing::internal::CaptureStderr();
    stepper.samples(500);
    EXPECT_TRUE(fs::is_fifo("debug_audio.raw"));
    // With the FIFO gone an open could succeed, so the next 500 samples cover the case where a
    // retry would no longer be refused.
    fs::remove("debug_audio.raw");
    stepper.samples(500);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[AUDIO] Cannot open debug_audio.raw for writing: not a regular file; "
                            "capture stopped\n"),
              1u)
        << err;
    EXPECT_EQ(count_of(err, "\n"), 1u) << err;
    EXPECT_FALSE(fs::exists("debug_audio.raw")) << "not retried";
    EXPECT_EQ(g_audio_test_samples.size(), 1000u) << "delivery goes on";

    // The context reset also clears the stopped state, so the three samples after it open a new
    // capture of 3 times 4 bytes.
    gb_context_reset(ctx.get(), true);
    stepper.samples(3);
    audio_debug_capture_reset();
    EXPECT_EQ(fs::file_size("debug_audio.raw"), 12u) << "a reset tries again";
}

// The trace's fixed name follows the same rules: a FIFO there is refused once (no hang), and a
// link the user made keeps pointing at the file that now holds the trace.
TEST_F(AudioDebug, TraceFileFollowsTheRulesOfEveryOutput) {
    ASSERT_EQ(mkfifo("debug_audio_trace.log", 0600), 0);
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    // Creating the context logs a reset state line, which is the first attempt to open the trace.
    // The register write after it is a second chance to report the error, yet the message must
    // appear once.
    ContextPtr ctx = make_audio_context();
    gb_audio_write(ctx.get(), 0xFF11, 0x40);
    audio_debug_capture_reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUDIO] Cannot open debug_audio_trace.log for writing: not a regular file; trace "
              "stopped\n");
    EXPECT_TRUE(fs::is_fifo("debug_audio_trace.log"));

    fs::remove("debug_audio_trace.log");
    fs::create_directory("logs");
    // The link dangles at first, since logs/trace.txt does not exist until the trace is put in
    // place.
    fs::create_symlink("logs/trace.txt", "debug_audio_trace.log");
    // The context is not created again, so this write is the only line in the new trace.
    gb_audio_write(ctx.get(), 0xFF11, 0x80);
    audio_debug_capture_reset();
    EXPECT_TRUE(fs::is_symlink("debug_audio_trace.log"));
    EXPECT_EQ(read_lines("logs/trace.txt"),
              std::vector<std::string>{"[WRITE] cyc=0 addr=FF11 NR11 <= 80"});
}

TEST_F(AudioDebug, TraceLogsWritesStatesAndTheFirstAudibleSample) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    ContextPtr ctx = make_audio_context();
    // Set after creation, so the reset line shows cycle 0 and later lines show 1234. DirectStepper
    // passes its cycles straight to the audio unit and leaves this counter alone.
    ctx->cycles = 1234;
    gb_audio_write(ctx.get(), 0xFF12, 0xF0);
    gb_audio_write(ctx.get(), 0xFF14, 0x87);
    DirectStepper{ctx.get()}.samples(3);
    audio_debug_capture_reset(); // puts the trace in place
    // Channels 2 to 4 are never triggered, so this tail is the same in all three state lines.
    const std::string idle = " | ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0"
                             " | ch3 en=0 len=0 level=0 freq=1792 pos=0"
                             " | ch4 en=0 len=0 vol=0 poly=00 lfsr=0000";
    // A write is logged before the state it causes. The trigger loads length 64 and volume 15, and
    // the frequency 1792 is 0x700, from the low three bits of 0x87. Sample 1 falls at 1/44100
    // second, which prints as 0.02 ms.
    const std::vector<std::string> expected = {
        "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1"
        " | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0" +
            idle,
        "[WRITE] cyc=1234 addr=FF12 NR12 <= F0",
        "[WRITE] cyc=1234 addr=FF14 NR14 <= 87",
        "[STATE] cyc=1234 reason=trigger-ch1 nr50=77 nr51=F3 nr52=F1"
        " | ch1 en=1 len=64 vol=15 duty=2 freq=1792 pos=0" +
            idle,
        "[FIRST-NONZERO] sample=1 time_ms=0.02 cyc=1234 left=7680 right=7680 ch=[15,0,0,0]",
        "[STATE] cyc=1234 reason=first-nonzero nr50=77 nr51=F3 nr52=F1"
        " | ch1 en=1 len=64 vol=15 duty=2 freq=1792 pos=0" +
            idle,
    };
    EXPECT_EQ(read_lines("debug_audio_trace.log"), expected);
}

TEST_F(AudioDebug, TraceSummarisesEverySecond) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    ContextPtr ctx = make_audio_context();
    play_tone(ctx.get());
    DirectStepper{ctx.get()}.step(2 * 4194304);
    // Two full seconds end exactly on a summary, so the current window is empty while the total
    // stands at 88200.
    EXPECT_EQ(g_debug_trace_window_samples, 0u);
    EXPECT_EQ(g_debug_trace_total_samples, 88200u);
    audio_debug_capture_reset();
    const std::vector<std::string> lines = read_lines("debug_audio_trace.log");
    std::vector<std::string> seconds;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (lines[i].rfind("[SECOND ", 0) != 0) continue;
        seconds.push_back(lines[i]);
        ASSERT_LT(i + 1, lines.size());
        EXPECT_NE(lines[i + 1].find(" reason=second-summary "), std::string::npos);
    }
    ASSERT_EQ(seconds.size(), 2u);
    const std::regex form(R"(\[SECOND (\d)\] cyc=\d+ nonzero=(\d+)/44100 peak=(\d+) )"
                          R"(ch1=44100 ch2=0 ch3=0 ch4=0)");
    std::smatch m;
    for (size_t i = 0; i < seconds.size(); ++i) {
        ASSERT_TRUE(std::regex_match(seconds[i], m, form)) << seconds[i];
        EXPECT_EQ(m[1].str(), std::to_string(i + 1));
        // Leaves room for up to 100 zero samples in a second.
        EXPECT_GE(std::stoi(m[2].str()), 44000);
        EXPECT_GE(std::stoi(m[3].str()), 7680);
    }
}

TEST_F(AudioDebug, ResetMidTraceStartsTheFileAgain) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    ContextPtr ctx = make_audio_context();
    play_tone(ctx.get());
    DirectStepper{ctx.get()}.samples(10);
    ctx->cycles = 999;
    gb_context_reset(ctx.get(), true);
    // The reset line and the five writes of play_tone already make six lines.
    EXPECT_GT(read_lines("debug_audio_trace.log").size(), 5u) << "the reset put the first part";
    EXPECT_EQ(g_debug_trace_total_samples, 0u);
    EXPECT_EQ(g_debug_trace_first_nonzero_logged, 0);
    audio_debug_capture_reset();
    const std::vector<std::string> lines = read_lines("debug_audio_trace.log");
    ASSERT_EQ(lines.size(), 1u);
    // Cycle 0 rather than 999 shows that the line is logged after the reset has cleared the
    // counter.
    EXPECT_EQ(lines[0].rfind("[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ", 0), 0u);
}

TEST_F(AudioDebug, WriteLinesNameTheRegisters) {
    // Covers both ends of each register group. Addresses in the gaps, such as 0xFF15 and 0xFF27,
    // get the same name as wave memory at 0xFF30 to 0xFF3F.
    const std::pair<uint16_t, const char*> cases[] = {
        {0xFF10, "NR10"}, {0xFF14, "NR14"}, {0xFF15, "WAVE"}, {0xFF16, "NR21"}, {0xFF19, "NR24"},
        {0xFF1A, "NR30"}, {0xFF1E, "NR34"}, {0xFF1F, "WAVE"}, {0xFF20, "NR41"}, {0xFF23, "NR44"},
        {0xFF24, "NR50"}, {0xFF25, "NR51"}, {0xFF26, "NR52"}, {0xFF27, "WAVE"}, {0xFF2F, "WAVE"},
        {0xFF30, "WAVE"}, {0xFF3F, "WAVE"}};
    for (auto [address, name] : cases)
        EXPECT_STREQ(audio_register_name(address), name) << std::hex << address;
}

TEST_F(AudioDebug, WritesAreLoggedWhateverThePower) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    ContextPtr ctx = make_audio_context();
    ctx->cycles = 77;
    gb_audio_write(ctx.get(), 0xFF26, 0x00);
    gb_audio_write(ctx.get(), 0xFF11, 0x40);
    audio_debug_capture_reset();
    const std::vector<std::string> lines = read_lines("debug_audio_trace.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "[WRITE] cyc=77 addr=FF26 NR52 <= 00");
    EXPECT_EQ(lines[2].rfind("[STATE] cyc=77 reason=nr52-power-off nr50=00 nr51=00 nr52=01 ", 0),
              0u);
    EXPECT_EQ(lines[3], "[WRITE] cyc=77 addr=FF11 NR11 <= 40");
}

} // namespace
