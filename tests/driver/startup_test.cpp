// Start-up: the configuration and model, the order of the start-up steps in both modes, and
// the start-up failures with their exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver_internal.h"
#include "fake_platform.h"
#include "fallback.h"
#include "gb.h"
#include "serial_echo.h"
#include "test_game.h"
#include "trace.h"

namespace {

// The driver's switches and the fake platform's records are globals. Resetting on both sides keeps
// a test from seeing an earlier one's settings and from leaving its own behind.
class DriverStartup : public testing::Test {
  protected:
    void SetUp() override { reset_driver_state(); }
    void TearDown() override { reset_driver_state(); }
};

struct DriverRun {
    int code;
    std::string out;
    std::string err;
};

// Runs the driver inside the test process, so after it returns a test can still inspect the
// globals and the fake platform's call list. Both captures are ended before returning, since gtest
// allows one active capture per stream.
DriverRun run(const std::vector<std::string>& words) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DriverRun r{};
    r.code = run_driver(words);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// The calls made outside the frame loop.
std::vector<std::string> startup_calls() {
    return g_fake_platform.calls;
}

TEST(DriverModel, Choice) {
    struct Case {
        const char* model;
        uint8_t cgb_supported, cgb_only;
        int code;
        uint32_t expected_model;
        uint8_t compatibility;
        const char* err;
    };
    // "auto" follows cgb_supported. "dmg" gives model 0 even when CGB is supported, but is refused
    // for a cgb_only game. "cgb" gives model 1 in every case, and sets the compatibility mode when
    // the game does not support CGB. Names are matched by exact case, and an empty name is
    // unknown.
    const Case cases[] = {
        {"auto", 0, 0, 0, 0, 0, ""},
        {"auto", 1, 0, 0, 1, 0, ""},
        {"auto", 1, 1, 0, 1, 0, ""},
        {"dmg", 0, 0, 0, 0, 0, ""},
        {"dmg", 1, 0, 0, 0, 0, ""},
        {"dmg", 1, 1, 1, 0, 0, "CGB-only ROMs cannot run with --model dmg\n"},
        {"cgb", 0, 0, 0, 1, 1, ""},
        {"cgb", 1, 0, 0, 1, 0, ""},
        {"cgb", 1, 1, 0, 1, 0, ""},
        {"CGB", 0, 0, 1, 0, 0, "Unknown model 'CGB' (expected auto, dmg, or cgb)\n"},
        {"", 0, 0, 1, 0, 0, "Unknown model '' (expected auto, dmg, or cgb)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " supported=" + std::to_string(c.cgb_supported) +
                     " only=" + std::to_string(c.cgb_only));
        GBConfig config{};
        config.cgb_supported = c.cgb_supported;
        config.cgb_only = c.cgb_only;
        // Preset to 1 so that the cases expecting 0 prove the field is cleared and not merely left
        // alone.
        config.cgb_compatibility_mode = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(quarn_driver_choose_model(c.model, &config), c.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // After a refusal the configuration is not checked; the expected model and mode in those
        // rows are only fillers.
        if (c.code != 0) continue;
        EXPECT_EQ(config.model, c.expected_model);
        EXPECT_EQ(config.cgb_compatibility_mode, c.compatibility);
    }
}

struct Prepared {
    int code;
    GBDriverOptions options;
    GBConfig config;
    std::string out;
    std::string err;
};

// The options are taken by value because quarn_driver_prepare may fill some in. The caller's copy
// stays as it was and can be changed and prepared again, while the result is handed back in
// Prepared::options.
Prepared prepare(GBDriverOptions options) {
    Prepared p{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.code = quarn_driver_prepare(&options, test_game(), &p.config);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    p.options = options;
    return p;
}

TEST_F(DriverStartup, ConfigurationFromOptions) {
    GBDriverOptions o;
    o.rtc_given = true;
    // Time 0 is a valid override: rtc_given says whether a time was set, so zero must not be read
    // as "none".
    o.rtc_unix_time = 0;
    o.ignore_rtc_persistence = true;
    o.native_presentation = 1;
    o.scalar_timer = true;
    o.estimate_visibility = true;
    const Prepared p = prepare(o);
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.out, "[QUARN] RTC Unix time override: 0\n");
    EXPECT_EQ(p.config.rtc_time_override, 1);
    EXPECT_EQ(p.config.rtc_unix_time, 0u);
    EXPECT_EQ(p.config.ignore_rtc_persistence, 1);
    EXPECT_EQ(p.config.native_presentation, 1);
    EXPECT_EQ(p.config.audio_enabled, 1);
    EXPECT_EQ(p.config.reserved_word, 100u) << "the rest is the game's default";
    EXPECT_EQ(quarn_force_scalar_timer, 1);
    EXPECT_EQ(quarn_force_eager_audio, 0);
    EXPECT_EQ(quarn_visibility_estimator_enabled, 1);
    EXPECT_EQ(quarn_rgb_framebuffer_enabled, 1);
    EXPECT_EQ(quarn_benchmark_fast_tick_enabled, 0);
}

TEST_F(DriverStartup, BenchmarkAndHeadlessConfigurations) {
    GBDriverOptions headless;
    headless.headless = true;
    Prepared p = prepare(headless);
    EXPECT_EQ(p.config.audio_enabled, 1) << "--headless keeps the audio unit";
    EXPECT_EQ(quarn_rgb_framebuffer_enabled, 1);
    EXPECT_EQ(quarn_benchmark_fast_tick_enabled, 0);

    // A benchmark drops both sound and the RGB framebuffer and turns on the fast tick, whereas
    // headless alone changes none of the three.
    GBDriverOptions benchmark;
    benchmark.benchmark = true;
    p = prepare(benchmark);
    EXPECT_EQ(p.config.audio_enabled, 0);
    EXPECT_EQ(quarn_rgb_framebuffer_enabled, 0);
    EXPECT_EQ(quarn_benchmark_fast_tick_enabled, 1);

    GBDriverOptions no_audio;
    no_audio.no_audio = true;
    // The benchmark above left the framebuffer switch at 0 and nothing has reset it since, so the
    // 1 expected below shows that each preparation writes the switch afresh.
    p = prepare(no_audio);
    EXPECT_EQ(p.config.audio_enabled, 0);
    EXPECT_EQ(quarn_rgb_framebuffer_enabled, 1);
}

TEST_F(DriverStartup, DebugPerformanceDefaultsAndReports) {
    GBDriverOptions o;
    o.debug_performance = true;
    Prepared p = prepare(o);
    EXPECT_EQ(p.err, "[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=0.100ms, "
                     "fallbacks, LCD transitions, audio stats)\n");
    // The single debug option turns on these four others, which were not set by the test.
    EXPECT_TRUE(p.options.log_frame_fallbacks && p.options.log_lcd_transitions &&
                p.options.report_hotspots && p.options.audio_stats);

    // Thresholds the user gave are kept, and only missing ones get the defaults of 1 and 0.1 ms: 5
    // is reported as 5.000 and 0.25 as 0.250.
    o.slow_frame_ms = 5;
    o.slow_vsync_ms = 0.25;
    p = prepare(o);
    EXPECT_EQ(p.err, "[PERF] Enabled performance debug logging (frame>=5.000ms, vsync>=0.250ms, "
                     "fallbacks, LCD transitions, audio stats)\n");
}

TEST_F(DriverStartup, PrepareFailuresInOrder) {
    // Starts with several faults at once and removes them one by one, so each message shows which
    // check comes first: the save folder, then the model, then the clash between differential mode
    // and a state file.
    GBDriverOptions o;
    o.save_dir = "nowhere";
    o.model = "bogus";
    g_fake_platform.persistence_dir_ok = false;
    Prepared p = prepare(o);
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.err, "Invalid save directory: nowhere\n") << "the save folder is checked first";

    // The folder is accepted from here on, and the mode clash is added while the model is still
    // wrong; the model must be the one reported.
    g_fake_platform.persistence_dir_ok = true;
    o.differential = true;
    o.load_state_path = "x.state";
    p = prepare(o);
    EXPECT_EQ(p.err, "Unknown model 'bogus' (expected auto, dmg, or cgb)\n");

    o.model = "auto";
    p = prepare(o);
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.err, "--load-state-file is for normal execution; use --differential-state in "
                     "differential mode\n");
}

TEST_F(DriverStartup, NormalModeOrder) {
    GBContext* seen = nullptr;
    // These values are checked from inside the run because some are cleared when it ends, as the
    // assertions after the run show for the summary context and the limit callback.
    g_fake_platform.on_poll = [&](GBContext* ctx) {
        // The run lasts two frames, but the checks are needed only on the first poll. A null seen
        // after the run would mean that no poll happened and nothing was checked.
        if (seen) return;
        seen = ctx;
        EXPECT_STREQ(ctx->save_id, "Test_Game");
        EXPECT_EQ(ctx->callbacks.serial_byte, quarn_serial_stdout)
            << "the echo is stored after registration replaced the callbacks";
        EXPECT_EQ(quarn_dispatch_fallback_tracking_enabled, 1);
        EXPECT_EQ(quarn_log_lcd_transitions, 1);
        EXPECT_EQ(quarn_interpreter_summary_ctx, ctx);
        EXPECT_EQ(quarn_interpreter_summary_enabled, 1);
        EXPECT_EQ(quarn_interpreter_summary_limit, 3u);
        EXPECT_EQ(quarn_instruction_limit_callback, quarn_flush_interpreter_summary);
    };
    const DriverRun r = run({"--headless", "--limit-frames", "2", "--no-smooth-lcd-transitions",
                             "--serial-stdout", "--log-lcd-transitions",
                             "--report-interpreter-hotspots", "--interpreter-hotspot-limit", "3"});
    EXPECT_EQ(r.code, 0);
    ASSERT_NE(seen, nullptr);
    // The benchmark mode is set before the layer starts, while the smooth setting needs a
    // registered context and must be in place before the game is initialised.
    const std::vector<std::string> expected = {"set_benchmark_mode(1)",
                                               "init(5)",
                                               "register_context",
                                               "set_smooth_lcd_transitions(0)",
                                               "game_init",
                                               "get_exit_action",
                                               "shutdown"};
    EXPECT_EQ(startup_calls(), expected);
    EXPECT_EQ(quarn_interpreter_summary_ctx, nullptr) << "registration cleared at the end";
    EXPECT_EQ(quarn_instruction_limit_callback, nullptr);
    EXPECT_EQ(g_test_game_inits, 1);
}

TEST_F(DriverStartup, WindowedRunLeavesPlatformSettings) {
    const DriverRun r = run({"--limit-frames", "1"});
    EXPECT_EQ(r.code, 0);
    const std::vector<std::string> expected = {"init(5)", "register_context", "game_init",
                                               "get_exit_action", "shutdown"};
    EXPECT_EQ(startup_calls(), expected) << "no headless mode, the smooth setting stands";
    // One start is counted even without --record-input. The tests of failed start-ups expect 0, so
    // the start belongs after the last step that can fail.
    EXPECT_EQ(g_fake_platform.record_starts, 1);
}

TEST_F(DriverStartup, PlatformInitFailure) {
    g_fake_platform.init_ok = false;
    const DriverRun r = run({"--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Failed to initialize platform\n");
    // The list ends at the failed init: no context is registered and no game is initialised.
    const std::vector<std::string> expected = {"set_benchmark_mode(1)", "init(5)"};
    EXPECT_EQ(startup_calls(), expected) << "the layer is not shut down on this path";
    EXPECT_EQ(g_test_game_inits, 0);
}

TEST_F(DriverStartup, FailuresAfterInitShutTheLayerDown) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // Both files are opened only once the layer is running, so these failures must close it again,
    // unlike a failed init.
    const Case cases[] = {
        {{"--data-mod", "/nonexistent/mod.bin"}, "Data-mod activation failed: I/O error\n"},
        {{"--load-state-file", "/nonexistent/x.state"}, "Failed to load execution state\n"},
    };
    for (const Case& c : cases) {
        reset_driver_state();
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--headless", "--limit-frames", "1"});
        const DriverRun r = run(words);
        EXPECT_EQ(r.code, 1);
        // Searched for instead of compared whole, since other lines may be written to standard
        // error before the run ends.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(startup_calls().back(), "shutdown");
        EXPECT_EQ(g_fake_platform.polls, 0u) << "no frame ran";
        EXPECT_EQ(g_fake_platform.record_starts, 0) << "a recording is kept as it was";
    }
}

TEST_F(DriverStartup, StartupFailuresBeforeAnyContext) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // All four are refused before the platform layer is touched at all, so even the call list is
    // empty. In the second case the word after --differential is another option and is not taken
    // as its step count.
    const Case cases[] = {
        {{"--model", "gbc"}, "Unknown model 'gbc' (expected auto, dmg, or cgb)\n"},
        {{"--differential", "--load-state-file", "x"},
         "--load-state-file is for normal execution; use --differential-state in differential "
         "mode\n"},
        {{"--native-presentation", "big"},
         "Unknown native presentation 'big' (expected native or original)\n"},
        {{"--limit-frames", "ten"}, "Invalid value for --limit-frames: ten\n"},
    };
    for (const Case& c : cases) {
        reset_driver_state();
        const DriverRun r = run(c.words);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(g_test_game_inits, 0);
        EXPECT_TRUE(startup_calls().empty());
    }
}

// Every option is checked before any of them acts: a refused command line records no input,
// echoes nothing and sets no switch, whatever option comes first.
TEST_F(DriverStartup, NothingActsBeforeEveryOptionIsChecked) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
        bool bad_save_dir = false;
    };
    // These options would each have a visible effect if acted on. They come before the faulty one,
    // so a driver that acted while still reading its words would be caught.
    const std::vector<std::string> acting = {
        "--trace", "--record-input", "old.txt", "--limit-frames",  "3",    "--dump-frames",
        "2",       "--input",        "A@1",     "--trace-entries", "t.log"};
    // Covers clashes and bad values as well as misspelt names. "--dump-state --benchmark" shows
    // that an option is not swallowed as the value of the one before it, and the last case ends
    // the command line where a value is due.
    const Case cases[] = {
        {{"--model", "bogus"}, "Unknown model 'bogus' (expected auto, dmg, or cgb)\n"},
        {{"--differential", "--load-state-file", "x"},
         "--load-state-file is for normal execution; use --differential-state in differential "
         "mode\n"},
        {{"--save-dir", "nowhere"}, "Invalid save directory: nowhere\n", true},
        {{"--limit", "x"}, "Invalid value for --limit: x\n"},
        {{"--dump-state", "--benchmark"}, "Invalid value for --dump-state: --benchmark\n"},
        {{"--savedir", "elsewhere"}, "Unknown option: --savedir\n"},
        {{"--save-stat-file", "run.state"}, "Unknown option: --save-stat-file\n"},
        {{"--save-dir"}, "Missing value for --save-dir\n"},
    };
    for (const Case& c : cases) {
        reset_driver_state();
        // Clears the trace file name, so that the null checked at the end of the case can only
        // have been changed by this run.
        quarn_set_trace_file(nullptr);
        g_fake_platform.persistence_dir_ok = !c.bad_save_dir;
        std::vector<std::string> words = acting;
        words.insert(words.end(), c.words.begin(), c.words.end());
        const DriverRun r = run(words);
        SCOPED_TRACE(c.err);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // Checking the save folder goes through the platform layer, so that call alone is allowed.
        // rfind with position 0 tests for a prefix.
        for (const std::string& call : startup_calls())
            EXPECT_EQ(call.rfind("set_persistence_dir(", 0), 0u) << call;
        EXPECT_EQ(quarn_trace_enabled, 0);
        EXPECT_EQ(quarn_trace_filename, nullptr);
    }
}

// "--help" lists every option and ends the program with 0 before anything is set, opened or run.
TEST_F(DriverStartup, HelpListsTheOptionsAndRunsNothing) {
    quarn_set_trace_file(nullptr);
    // The help option stands between options that would act and an unknown one that would be
    // refused, and it must win over both.
    const DriverRun r = run({"--trace", "--record-input", "old.txt", "--limit-frames", "3",
                             "--help", "--savedir", "x"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: palewick [OPTION]...\nOptions:\n", 0), 0u) << r.out;
    // The line break on either side makes each entry match a whole line, so a longer option or
    // extra text would not pass for it.
    for (const char* line :
         {"\n  --save-dir VALUE\n", "\n  --limit-frames N\n", "\n  --log-slow-frames MS\n",
          "\n  --rtc-unix-time SECONDS\n", "\n  --input SCRIPT\n", "\n  --dump-frames FRAMES\n",
          "\n  --native-presentation native|original\n", "\n  --headless\n", "\n  --help\n",
          "\n  --differential [STEPS]\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    EXPECT_TRUE(startup_calls().empty());
    EXPECT_EQ(g_test_game_inits, 0);
    EXPECT_EQ(quarn_trace_enabled, 0);
    EXPECT_EQ(quarn_trace_filename, nullptr);
}

TEST_F(DriverStartup, DifferentialModeNeverStartsThePlatform) {
    const DriverRun r = run({"--differential", "300", "--differential-log", "0", "--record-input",
                             "/dev/null", "--limit-frames", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The game is initialised twice, once for each of the two contexts that are compared. There is
    // no init and no shutdown, yet the input recording is still set up.
    const std::vector<std::string> expected = {"set_input_record_file(/dev/null)", "game_init",
                                               "game_init"};
    EXPECT_EQ(startup_calls(), expected);
}

TEST_F(DriverStartup, DifferentialMismatchExitsOne) {
    // The mismatch is injected at 20, well inside the 300 steps asked for, so the run reaches it.
    const DriverRun r = run({"--differential", "300", "--differential-log", "0",
                             "--differential-inject-mismatch", "20"});
    EXPECT_EQ(r.code, 1);
}

TEST_F(DriverStartup, DifferentialEchoesOnlyTheTranslatedContext) {
    test_game_set_program(program_serial("Passed"));
    // Both contexts run the same program, so if both echoed, the text would appear twice. The step
    // count leaves room for the whole word to be sent.
    const DriverRun r = run({"--differential", "40000", "--differential-log", "0",
                             "--differential-no-memory", "--serial-stdout"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Passed");
}

TEST_F(DriverStartup, DifferentialFallbackOptionsTrackFallbacks) {
    const DriverRun r =
        run({"--differential", "50", "--differential-log", "0", "--differential-fail-on-fallback"});
    // No platform poll happens in this mode, so the switch is read after the run and before
    // TearDown resets it.
    EXPECT_EQ(quarn_dispatch_fallback_tracking_enabled, 1);
    // Every address of the test program runs in the interpreter, so the first step falls back.
    EXPECT_EQ(r.code, 1) << r.err;
}

TEST_F(DriverStartup, DifferentialStateFailure) {
    const DriverRun r =
        run({"--differential", "10", "--differential-state", "/nonexistent/d.state"});
    EXPECT_EQ(r.code, 1);
    // The message repeats the path, so the user can see which file could not be read.
    EXPECT_NE(r.err.find("Failed to load differential state: /nonexistent/d.state\n"),
              std::string::npos)
        << r.err;
}

} // namespace
