/*
 * Drives the audio statistics through their global record g_audio_stats. The tests set window
 * counters by hand, call audio_stats_tick with invented millisecond times, and check the record,
 * the summary text and what reaches stdout. The fixture resets the record around each test because
 * every test shares it. The last test steps a real audio unit instead, to show where the generated
 * counts come from.
 */
#include <gtest/gtest.h>

#include <string>

#include "audio_fixture.h"

namespace {

class AudioStats : public ::testing::Test {
  protected:
    // Reset on both sides: a test that leaves `enabled` at 0 or console logging on must not affect
    // whatever runs next in the same process.
    void SetUp() override { audio_stats_init(); }
    void TearDown() override { audio_stats_init(); }

    // Closes one window of `generated` samples over `ms` milliseconds and returns the report.
    static std::string close_window(uint32_t generated, uint32_t dropped, uint64_t ms) {
        // The start must not be 0: on a fresh record the first tick only opens a window, so a
        // nonzero start lets the single tick below close one.
        g_audio_stats.window_start_ms = 1000;
        g_audio_stats.window_generated = generated;
        g_audio_stats.window_dropped = dropped;
        // The summary prints the running total while the report prints the window's count, so both
        // are raised together.
        g_audio_stats.total_dropped += dropped;
        testing::internal::CaptureStdout();
        audio_stats_tick(1000 + ms);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AudioStats, FreshRecordShowsLowBufferAndThenAnUnderrun) {
    EXPECT_EQ(g_audio_stats.enabled, 1);
    EXPECT_EQ(g_audio_stats.log_to_console, 0);
    // No buffer update has happened, so the buffer time is 0 ms and the status reads as low.
    EXPECT_STREQ(audio_stats_get_summary(), "Audio: 0 Hz | Buf: 0 ms | Fill: 0/0 | LOW BUF\n"
                                            "Dropped: 0 | Underruns: 0 | Drop Rate: 0.00%");
    g_audio_stats.window_underruns = 1;
    g_audio_stats.total_underruns = 1;
    EXPECT_STREQ(audio_stats_get_summary(), "Audio: 0 Hz | Buf: 0 ms | Fill: 0/0 | XRUN\n"
                                            "Dropped: 0 | Underruns: 1 | Drop Rate: 0.00%");
}

TEST_F(AudioStats, WindowsCloseAfterASecond) {
    audio_stats_tick(5000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u) << "the first tick only starts";
    g_audio_stats.window_generated = 44100;
    audio_stats_tick(5999);
    EXPECT_EQ(g_audio_stats.last_generated, 0u) << "999 ms close nothing";
    EXPECT_EQ(g_audio_stats.window_generated, 44100u);
    audio_stats_tick(6000);
    EXPECT_EQ(g_audio_stats.measured_rate_hz, 44100.0f);
    EXPECT_EQ(g_audio_stats.last_generated, 44100u);
    EXPECT_EQ(g_audio_stats.window_generated, 0u);
    EXPECT_EQ(g_audio_stats.window_start_ms, 6000u);
    // 44100 samples over 1500 ms give 44100 / 1.5 = 29400 Hz, so the rate uses the real length of
    // the window, not a nominal second.
    g_audio_stats.window_generated = 44100;
    audio_stats_tick(7500);
    EXPECT_EQ(g_audio_stats.measured_rate_hz, 29400.0f);
}

TEST_F(AudioStats, ConsoleReportAndWarnings) {
    audio_stats_set_log_to_console(true);
    // 3528 samples at 44100 Hz last 80.0 ms, enough to keep the low buffer warning out of the
    // first report.
    audio_stats_update_buffer(3528, 16384, 44100);
    g_audio_stats.window_queued = 44000;
    g_audio_stats.window_underruns = 3;
    EXPECT_EQ(close_window(44100, 0, 1000),
              "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 44000 | "
              "Dropped: 0 | Buffer: 3528/16384 samples (80.0 ms) | Underruns: 3\n");
    EXPECT_EQ(g_audio_stats.window_underruns, 0u);

    // 100 / 44100 s is 2.27 ms, printed as 2.3 in the report and 2 in the summary; 441 dropped of
    // 44100 is the 1.0%.
    audio_stats_update_buffer(100, 16384, 44100);
    EXPECT_EQ(close_window(44100, 441, 1000),
              "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 0 | "
              "Dropped: 441 | Buffer: 100/16384 samples (2.3 ms) | Underruns: 0\n"
              "[AUDIO] WARNING: 1.0% samples dropped!\n"
              "[AUDIO] WARNING: Low buffer (2.3 ms) - risk of underrun!\n");
    // DROPS! wins although the buffer is low too. Underruns stay 0 because the summary prints the
    // total, and only the window's count was set to 3 above.
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 44100 Hz | Buf: 2 ms | Fill: 100/16384 | DROPS!\n"
                 "Dropped: 441 | Underruns: 0 | Drop Rate: 1.00%");

    audio_stats_set_log_to_console(false);
    EXPECT_EQ(close_window(100, 0, 1000), "");
}

TEST_F(AudioStats, StatusWordPrecedence) {
    audio_stats_update_buffer(2205, 16384, 44100); // 50 ms
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| OK\n"), std::string::npos);
    g_audio_stats.window_underruns = 2;
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| XRUN\n"), std::string::npos);
    // The status looks at the drops of the last closed window, not at those of the open one.
    g_audio_stats.last_dropped = 1;
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| DROPS!\n"), std::string::npos);
    g_audio_stats.last_dropped = 0;
    close_window(100, 0, 1000);
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| OK\n"), std::string::npos)
        << "the window close clears the underruns";
    audio_stats_update_buffer(661, 16384, 44100); // 14.99 ms
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| LOW BUF\n"), std::string::npos);
}

TEST_F(AudioStats, BufferUpdates) {
    audio_stats_update_buffer(4410, 16384, 44100);
    EXPECT_EQ(g_audio_stats.buffer_fill_ms, 100.0f);
    // The fill and capacity still change when the rate is 0, and max_fill keeps the earlier peak
    // of 4410.
    audio_stats_update_buffer(100, 8192, 0);
    EXPECT_EQ(g_audio_stats.buffer_fill_ms, 100.0f) << "a device rate of 0 keeps the time";
    EXPECT_EQ(g_audio_stats.buffer_fill, 100u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 8192u);
    EXPECT_EQ(g_audio_stats.max_fill, 4410u);
}

TEST_F(AudioStats, DisabledRecordIgnoresTicks) {
    g_audio_stats.enabled = 0;
    // On an enabled record this tick would move the window start to 1000.
    audio_stats_tick(1000);
    audio_stats_tick(3000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 0u);
}

TEST_F(AudioStats, TheUnitCountsGeneratedSamplesWhileEnabled) {
    ContextPtr ctx = make_audio_context(); // initialises the record
    // Must come after the context is made, which would wipe it; 5 plus the 10 stepped samples
    // gives the 15 below.
    g_audio_stats.total_generated = 5;
    DirectStepper stepper{ctx.get()};
    stepper.samples(10);
    EXPECT_EQ(g_audio_stats.window_generated, 10u);
    EXPECT_EQ(g_audio_stats.total_generated, 15u);
    g_audio_stats.enabled = 0;
    stepper.samples(10);
    EXPECT_EQ(g_audio_stats.total_generated, 15u);
    g_audio_test_samples.clear();
}

} // namespace
