// The frame loops: frame limits, the LCD-off rule, the serial verdict, the per-frame lines, and
// the ends of a run with their order and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver_internal.h"
#include "fake_platform.h"
#include "gb.h"
#include "serial_echo.h"
#include "test_context.h"
#include "test_game.h"

namespace {

struct DriverRun {
    int code;
    std::string out;
    std::string err;
};

// Runs the whole driver inside the test process. GoogleTest allows one capture per stream at a
// time, so this must not be called while a test holds a capture of its own.
DriverRun run(const std::vector<std::string>& words) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DriverRun r{};
    r.code = run_driver(words);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Moves on one character after a match, so overlapping ones count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class DriverLoops : public testing::Test {
  protected:
    // The driver's settings live in globals, so a test must neither inherit them nor pass them on.
    void SetUp() override { reset_driver_state(); }
    void TearDown() override { reset_driver_state(); }

    // A context running the test game's program, as the driver would start it.
    ContextPtr start(const std::vector<uint8_t>& program) {
        test_game_set_program(program);
        ContextPtr ctx(gb_context_create(test_game()->default_config()));
        test_game()->init(ctx.get());
        // Drops what the setup logged, so a test sees only the calls of the loop it then runs. The
        // other fields of the fake, such as smooth, keep their values.
        g_fake_platform.calls.clear();
        return ctx;
    }
};

TEST_F(DriverLoops, BenchmarkLoopRunsExactlyTheFrameLimit) {
    ContextPtr ctx = start(program_spin());
    GBDriverOptions o;
    o.frame_limit = 3;
    EXPECT_EQ(quarn_run_benchmark_loop(ctx.get(), &o), GB_LOOP_FRAME_LIMIT);
    // The third frame has ended, but no later call has reset it, so it shows in frame_done and is
    // not yet part of completed_frames.
    EXPECT_EQ(ctx->frame_done, 1);
    EXPECT_EQ(ctx->completed_frames, 2u) << "three frames: two counted at the next reset";
    EXPECT_TRUE(g_fake_platform.calls.empty()) << "no platform call between frames";
}

TEST_F(DriverLoops, BenchmarkLoopWithTheLcdHeldOffReachesTheLimit) {
    ContextPtr ctx = start(program_lcd_off());
    GBDriverOptions o;
    o.frame_limit = 5;
    EXPECT_EQ(quarn_run_benchmark_loop(ctx.get(), &o), GB_LOOP_FRAME_LIMIT);
    EXPECT_EQ(ctx->lcd_off, 1);
    // The first call switches the LCD off; every later call is an LCD-off frame of one budget.
    EXPECT_GE(ctx->total_cycles, 5u * GB_FRAME_CYCLES);
    // The lower bound is the five frames asked for; this one leaves less than two budgets for the
    // start before the switch-off and for overshoot.
    EXPECT_LT(ctx->total_cycles, 7u * GB_FRAME_CYCLES);
}

TEST_F(DriverLoops, InteractiveLoopWithTheLcdHeldOff) {
    // Both settings have to give the same counts. The choice is made after the reset, so the reset
    // cannot undo it, and before the loop starts.
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "not smooth");
        reset_driver_state();
        g_fake_platform.smooth = smooth;
        ContextPtr ctx = start(program_lcd_off());
        GBDriverOptions o;
        o.frame_limit = 4;
        testing::internal::CaptureStderr();
        EXPECT_EQ(quarn_run_interactive_loop(ctx.get(), &o), GB_LOOP_FRAME_LIMIT);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LIMIT] Reached frame limit 4\n");
        EXPECT_EQ(g_fake_platform.rendered_frames, 0u) << "no guest frame was published";
        EXPECT_GE(g_fake_platform.lcd_off_frames, 4u);
        EXPECT_EQ(g_fake_platform.mid_frame_presents, 0u);
        // Every emulated cycle is paced, so the window keeps its frame rate.
        EXPECT_EQ(g_fake_platform.paced_cycles, ctx->total_cycles);
        EXPECT_GE(g_fake_platform.polls, 4u);
    }
}

TEST_F(DriverLoops, InteractiveFramesWithTheLcdOn) {
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "not smooth");
        reset_driver_state();
        g_fake_platform.smooth = smooth;
        // Without this the per-frame calls are only counted, and the order checked below would
        // leave no trace.
        g_fake_platform.log_frame_calls = true;
        ContextPtr ctx = start(program_spin());
        GBDriverOptions o;
        o.frame_limit = 2;
        testing::internal::CaptureStderr();
        EXPECT_EQ(quarn_run_interactive_loop(ctx.get(), &o), GB_LOOP_FRAME_LIMIT);
        // The text is not needed, but the capture has to be closed before the second pass opens
        // another.
        testing::internal::GetCapturedStderr();
        const std::vector<std::string>& calls = g_fake_platform.calls;
        // One poll, one finished frame and one pacing call per frame, in that order.
        ASSERT_EQ(calls.size(), 6u);
        // Three entries per frame: frame 1 owns entries 3, 4 and 5. The vsync entry is compared by
        // its start alone, because the cycle number in it may vary.
        for (size_t frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(calls[frame * 3], "poll_events");
            EXPECT_EQ(calls[frame * 3 + 1], "render_frame");
            EXPECT_EQ(calls[frame * 3 + 2].rfind("vsync(", 0), 0u);
        }
        EXPECT_EQ(g_fake_platform.paced_cycles, ctx->total_cycles);
    }
}

TEST_F(DriverLoops, FrameAndVsyncLines) {
    // Fixed figures in place of measured ones, so the times in the lines can be compared exactly;
    // both values are exact in binary.
    g_fake_platform.timing.render_ms = 1.0;
    g_fake_platform.timing.vsync_ms = 0.5;
    const DriverRun r = run({"--headless", "--limit-frames", "3", "--log-slow-frames", "0.5",
                             "--log-slow-vsync", "0.5"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(count(r.err, "[FRAME] #"), 3u);
    EXPECT_EQ(count(r.err, "[VSYNC] #"), 3u) << "a wait equal to the threshold is reported";
    unsigned long long number = 0;
    double emu = 0, render = 0;
    unsigned cycles = 0;
    const size_t at = r.err.find("[FRAME] #3 ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // A conversion is reached only when the text before it has matched, so a result of 4 proves
    // the wording up to the cycle count.
    ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                          "[FRAME] #%llu emu=%lfms render=%lfms upload=0.000ms compose=0.000ms "
                          "present=0.000ms cycles=%u fallbacks=0",
                          &number, &emu, &render, &cycles),
              4);
    EXPECT_EQ(render, 1.0);
    EXPECT_GE(cycles, GB_FRAME_CYCLES);
    EXPECT_NE(r.err.find("[VSYNC] #1 wait=0.500ms cycles="), std::string::npos);
}

TEST_F(DriverLoops, NoLinesBelowTheThresholds) {
    g_fake_platform.timing.vsync_ms = 0.4;
    const DriverRun r = run({"--headless", "--limit-frames", "2", "--log-slow-vsync", "0.5"});
    EXPECT_EQ(count(r.err, "[VSYNC]"), 0u);
    EXPECT_EQ(count(r.err, "[FRAME]"), 0u);
}

// The golden table's lines: every N frames in both loops, the same run giving the same line.
TEST_F(DriverLoops, StateHashLines) {
    for (const char* form : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(form);
        // With five frames and an interval of two, lines come at frames 2 and 4, and frame 5 gives
        // none. The second run starts without a reset in between, so equal output also means that
        // the first left nothing behind that changes a hash.
        const DriverRun a = run({form, "--limit-frames", "5", "--state-hashes", "2"});
        const DriverRun b = run({form, "--limit-frames", "5", "--state-hashes", "2"});
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(count(a.out, "frame "), 2u) << a.out;
        EXPECT_NE(a.out.find("frame 2 state "), std::string::npos) << a.out;
        EXPECT_NE(a.out.find("frame 4 state "), std::string::npos) << a.out;
        EXPECT_EQ(a.out, b.out);
    }
}

TEST_F(DriverLoops, FrameFallbackLog) {
    const DriverRun r = run({"--headless", "--limit-frames", "2", "--log-frame-fallbacks"});
    // Every instruction of the test program runs in the interpreter.
    EXPECT_EQ(count(r.err, "[FRAME] #"), 2u);
    EXPECT_EQ(r.err.find("fallbacks=0 "), std::string::npos);
}

TEST_F(DriverLoops, ExitCodes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> program;
        std::vector<std::string> words;
        int code;
        std::string limit_line; // empty: none
    };
    // Only a failed verdict, seen with both the echo and --stop-on-serial-verdict, expects code 1.
    // The benchmark prints its limit line after a verdict too, with the number from the command
    // line or 0 when none was given; the interactive loop prints none in that case.
    const Case cases[] = {
        {"frame limit, benchmark",
         program_spin(),
         {"--benchmark", "--limit-frames", "2"},
         0,
         "[LIMIT] Reached frame limit 2\n"},
        {"frame limit, interactive",
         program_spin(),
         {"--headless", "--limit-frames", "2"},
         0,
         "[LIMIT] Reached frame limit 2\n"},
        {"passed, benchmark",
         program_serial("Passed"),
         {"--benchmark", "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "600"},
         0,
         "[LIMIT] Reached frame limit 600\n"},
        {"failed, benchmark",
         program_serial("Failed"),
         {"--benchmark", "--serial-stdout", "--stop-on-serial-verdict"},
         1,
         "[LIMIT] Reached frame limit 0\n"},
        {"passed, interactive",
         program_serial("Passed"),
         {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "600"},
         0,
         ""},
        {"failed, interactive",
         program_serial("Failed"),
         {"--headless", "--serial-stdout", "--stop-on-serial-verdict"},
         1,
         ""},
        {"failed without stopping on it",
         program_serial("Failed"),
         {"--headless", "--serial-stdout", "--limit-frames", "20"},
         0,
         "[LIMIT] Reached frame limit 20\n"},
        {"verdict without the echo",
         program_serial("Failed"),
         {"--benchmark", "--stop-on-serial-verdict", "--limit-frames", "20"},
         0,
         "[LIMIT] Reached frame limit 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_driver_state();
        test_game_set_program(c.program);
        const DriverRun r = run(c.words);
        EXPECT_EQ(r.code, c.code) << r.err;
        // Counting the tag catches a second limit line, which the search for the text below would
        // miss.
        EXPECT_EQ(count(r.err, "[LIMIT]"), c.limit_line.empty() ? 0u : 1u) << r.err;
        if (!c.limit_line.empty()) {
            EXPECT_NE(r.err.find(c.limit_line), std::string::npos);
        }
    }
}

TEST_F(DriverLoops, VerdictRunEchoesTheText) {
    // A newline follows the verdict, but the output is compared only up to "Passed", since the run
    // may stop before that last byte is echoed.
    test_game_set_program(program_serial("ok\nPassed\n"));
    const DriverRun r = run({"--headless", "--serial-stdout", "--stop-on-serial-verdict"});
    EXPECT_EQ(r.code, 0);
    // The verdict is looked at after each call of the emulation, so the run ends soon after.
    EXPECT_EQ(r.out.rfind("ok\nPassed", 0), 0u) << r.out;
}

TEST_F(DriverLoops, VerdictSeenBeforeTheRunRunsNoFrame) {
    // Set after the fixture's reset, or it would be lost. The limit line expected below repeats
    // the 5 from the command line and is no count of frames run.
    quarn_serial_verdict_seen = 1;
    const DriverRun r = run({"--benchmark", "--stop-on-serial-verdict", "--limit-frames", "5"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("[LIMIT] Reached frame limit 5\n"), std::string::npos);
}

TEST_F(DriverLoops, QuitEndsTheInteractiveRun) {
    // No frame limit is given, so the quit is what ends this run: polls 1 and 2 are each followed
    // by a frame, and poll 3 reports the quit.
    g_fake_platform.quit_on_poll = 3;
    const DriverRun r = run({"--headless"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(g_fake_platform.polls, 3u);
    EXPECT_EQ(g_fake_platform.rendered_frames, 2u) << "the frame whose poll quit is not shown";
    EXPECT_EQ(count(r.err, "[LIMIT]"), 0u);
}

TEST_F(DriverLoops, ReportOrderAtTheEnd) {
    const std::vector<std::string> reports = {"--report-interpreter-hotspots",
                                              "--report-performance-counters"};
    struct Case {
        const char* mode;
        std::vector<std::string> order;
    };
    // Headless shuts the platform down before both reports. The benchmark prints the performance
    // counters first, then shuts down, and reports the interpreter last.
    const Case cases[] = {
        {"--headless", {"[FAKE-PLATFORM] shutdown", "[INTERP] ", "[PERF-COUNTERS]"}},
        {"--benchmark",
         {"[LIMIT] Reached", "[PERF-COUNTERS]", "[FAKE-PLATFORM] shutdown", "[INTERP] "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        reset_driver_state();
        std::vector<std::string> words = {c.mode, "--limit-frames", "2"};
        words.insert(words.end(), reports.begin(), reports.end());
        const DriverRun r = run(words);
        EXPECT_EQ(r.code, 0);
        size_t last = 0;
        for (const std::string& line : c.order) {
            // Searches from the start of the text, not from the last hit, so a marker that first
            // appears too early fails the order check.
            const size_t at = r.err.find(line);
            ASSERT_NE(at, std::string::npos) << line << " in\n" << r.err;
            EXPECT_GE(at, last) << line << " in\n" << r.err;
            last = at;
        }
        EXPECT_EQ(count(r.err, "[INTERP] Summary:"), 1u) << "printed once";
    }
}

TEST_F(DriverLoops, StateFilesAtTheEnd) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("driver_state_files_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The folder "missing" is not created, so writing the snapshot is bound to fail and the run
    // has to report it and go on.
    const std::string missing = (dir / "missing" / "s.json").string();
    const std::string state = (dir / "run.state").string();
    for (const char* mode : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(mode);
        reset_driver_state();
        // Otherwise the file from the first mode would satisfy the existence check for the second.
        std::filesystem::remove(state);
        const DriverRun r =
            run({mode, "--limit-frames", "1", "--dump-state", missing, "--save-state-file", state});
        // The run itself went to its limit, yet one file that cannot be written is enough for exit
        // code 1.
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Failed to write state snapshot: " + missing +
                             ": No such file or directory\n"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(state)) << "the savestate is still written";
    }
    std::filesystem::remove_all(dir);
}

} // namespace
