// The command line: every option with its echo and error lines, strict numbers, later-wins and
// the order in which bad options are found.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "gb.h"
#include "options.h"
#include "test_game.h"
#include "trace.h"

namespace {

struct Parsed {
    int code;
    GBDriverOptions options;
    std::string out;
    std::string err;
};

// Every word stays alive for the whole test program, so the stored values can be read later.
Parsed parse(const std::vector<std::string>& words) {
    // A deque does not move its elements when it grows at the end, so the pointers taken by data()
    // stay valid. In a vector, growth would move the strings, and short ones keep their characters
    // inside the object itself.
    static std::deque<std::string> kept;
    std::vector<char*> argv;
    kept.emplace_back("palewick");
    argv.push_back(kept.back().data());
    for (const std::string& w : words) {
        kept.push_back(w);
        argv.push_back(kept.back().data());
    }
    // Ends the array with a null pointer, as main gets it. The count passed below leaves it out:
    // with no words the array has two entries and the count is 1.
    argv.push_back(nullptr);
    Parsed p{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.code = quarn_driver_parse_options(int(argv.size() - 1), argv.data(), &p.options);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

using Check = std::function<void(const GBDriverOptions&)>;

// One command line with all it should produce. Without a check, only the code, both streams and
// the platform calls are compared; without a calls list, the parse must not have called any logged
// setter.
struct Case {
    std::vector<std::string> words;
    int code;
    std::string out;
    std::string err;
    Check check = nullptr;
    std::vector<std::string> calls = {}; // platform setter calls, in order
};

// Turns the stored pointers into strings, so that EXPECT_EQ compares the text and not the
// addresses, and an option left at null fails with a readable word.
std::string str(const char* s) {
    return s ? s : "(null)";
}

class DriverOptions : public testing::Test {
  protected:
    void SetUp() override { reset_driver_state(); }
    void TearDown() override { reset_driver_state(); }

    void run_cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Reading options changes globals and the fake's log, so each case has to start clean.
            // The reset also undoes any choice a test made on the fake, which is why such a test
            // calls parse itself.
            reset_driver_state();
            std::string words;
            // The brackets make empty words and stray spaces visible in a failure message.
            for (const std::string& w : c.words)
                words += "[" + w + "] ";
            SCOPED_TRACE(words);
            const Parsed p = parse(c.words);
            EXPECT_EQ(p.code, c.code);
            EXPECT_EQ(p.out, c.out);
            EXPECT_EQ(p.err, c.err);
            // Compares the whole list, so a setter called twice, in another order or without being
            // expected fails the case as well.
            EXPECT_EQ(g_fake_platform.calls, c.calls);
            // Runs before the next reset, while the globals still hold what this command line set.
            if (c.check) c.check(p.options);
        }
    }
};

TEST_F(DriverOptions, Defaults) {
    const Parsed p = parse({});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.out, "");
    const GBDriverOptions& o = p.options;
    EXPECT_EQ(o.frame_limit, 0u);
    EXPECT_EQ(o.slow_frame_ms, 0.0);
    EXPECT_EQ(o.hotspot_limit, 8u);
    EXPECT_EQ(o.debug_audio_seconds, 10u);
    EXPECT_EQ(o.smooth_lcd, GB_SMOOTH_LCD_NOT_GIVEN);
    EXPECT_EQ(str(o.model), "auto");
    EXPECT_FALSE(o.differential);
    // The count has its default even though the mode is off; only --differential turns the mode
    // on.
    EXPECT_EQ(quarn_driver_differential_steps(&o), 10000u);
    EXPECT_EQ(o.differential_log_interval, 1000u);
    EXPECT_TRUE(o.differential_compare_memory);
    EXPECT_FALSE(o.benchmark || o.headless || o.serial_stdout || o.rtc_given);
    EXPECT_EQ(quarn_instruction_limit, 0u);
    EXPECT_EQ(quarn_trace_enabled, 0);
}

TEST_F(DriverOptions, OptionsWithEffectsWhileRead) {
    // These options act at the moment they are read, on the runtime's globals or through a
    // platform setter, so most checks here ignore the options struct. 18446744073709551615 is the
    // largest 64-bit number and must still be taken; one more is refused further down.
    run_cases({
        {{"--trace"}, 0, "Trace enabled\n", "", [](auto&) { EXPECT_EQ(quarn_trace_enabled, 1); }},
        {{"--limit", "5"},
         0,
         "Instruction limit: 5\n",
         "",
         [](auto&) { EXPECT_EQ(quarn_instruction_limit, 5u); }},
        {{"--limit", "18446744073709551615"},
         0,
         "Instruction limit: 18446744073709551615\n",
         "",
         [](auto&) { EXPECT_EQ(quarn_instruction_limit, UINT64_MAX); }},
        {{"--limit-frames", "3"},
         0,
         "Frame limit: 3\n",
         "",
         [](auto& o) { EXPECT_EQ(o.frame_limit, 3u); }},
        {{"--stop-on-test-breakpoint"},
         0,
         "",
         "",
         [](auto&) { EXPECT_EQ(quarn_test_breakpoint_enabled, 1); }},
        {{"--trace-entries", "entries.log"},
         0,
         "",
         "",
         [](auto&) { EXPECT_EQ(str(quarn_trace_filename), "entries.log"); }},
        {{"--input", "A@10"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(str(o.input_script), "A@10"); },
         {"set_input_script(A@10)"}},
        {{"--record-input", "rec.txt"}, 0, "", "", nullptr, {"set_input_record_file(rec.txt)"}},
        {{"--dump-frames", "1,60"}, 0, "", "", nullptr, {"set_dump_frames(1,60)"}},
        {{"--dump-present-frames", "7"}, 0, "", "", nullptr, {"set_dump_present_frames(7)"}},
        {{"--screenshot-prefix", "shots/f"},
         0,
         "",
         "",
         nullptr,
         {"set_screenshot_prefix(shots/f)"}},
    });
}

TEST_F(DriverOptions, StoredValuesAndFlags) {
    // These options only fill in the struct: no output and no setter call is expected. The parser
    // takes any word as a model, so "bogus" is stored with code 0 and the name has to be judged
    // later, while a native presentation is checked at once.
    run_cases({
        {{"--dump-state", "s.json", "--save-state-file", "a.state", "--load-state-file", "b.state",
          "--data-mod", "m.mod", "--differential-state", "d.state", "--save-dir", "saves"},
         0,
         "",
         "",
         [](auto& o) {
             EXPECT_EQ(str(o.dump_state_path), "s.json");
             EXPECT_EQ(str(o.save_state_path), "a.state");
             EXPECT_EQ(str(o.load_state_path), "b.state");
             EXPECT_EQ(str(o.data_mod_path), "m.mod");
             EXPECT_EQ(str(o.differential_state_path), "d.state");
             EXPECT_EQ(str(o.save_dir), "saves");
         }},
        {{"--rtc-unix-time", "0", "--ignore-rtc-persistence"},
         0,
         "",
         "",
         [](auto& o) {
             // Time 0 is a valid choice, so the value cannot tell whether the option was given;
             // this flag does.
             EXPECT_TRUE(o.rtc_given);
             EXPECT_EQ(o.rtc_unix_time, 0u);
             EXPECT_TRUE(o.ignore_rtc_persistence);
         }},
        {{"--debug-performance", "--debug-audio", "--debug-audio-trace", "--audio-stats",
          "--no-audio", "--log-frame-fallbacks", "--log-lcd-transitions",
          "--report-interpreter-hotspots", "--report-performance-counters",
          "--estimate-visibility-regions", "--scalar-timer", "--eager-audio", "--benchmark",
          "--headless", "--serial-stdout", "--stop-on-serial-verdict"},
         0,
         "",
         "",
         [](auto& o) {
             // The list mirrors the words above one for one, and a new switch has to be added to
             // both. A failure does not say which flag was clear.
             for (bool flag :
                  {o.debug_performance, o.debug_audio, o.debug_audio_trace, o.audio_stats,
                   o.no_audio, o.log_frame_fallbacks, o.log_lcd_transitions, o.report_hotspots,
                   o.report_performance_counters, o.estimate_visibility, o.scalar_timer,
                   o.eager_audio, o.benchmark, o.headless, o.serial_stdout, o.stop_on_verdict})
                 EXPECT_TRUE(flag);
         }},
        {{"--debug-audio-seconds", "4294967295", "--interpreter-hotspot-limit", "3"},
         0,
         "",
         "",
         [](auto& o) {
             // The largest 32-bit number is still taken; 4294967296 is refused in the test of
             // strict numbers.
             EXPECT_EQ(o.debug_audio_seconds, 4294967295u);
             EXPECT_EQ(o.hotspot_limit, 3u);
         }},
        {{"--log-slow-frames", "0.5", "--log-slow-vsync", "12"},
         0,
         "",
         "",
         [](auto& o) {
             // Equality on doubles holds here because 0.5, 12 and .25 are exact in binary. The
             // case after this one shows that the digit before the point may be left out.
             EXPECT_EQ(o.slow_frame_ms, 0.5);
             EXPECT_EQ(o.slow_vsync_ms, 12.0);
         }},
        {{"--log-slow-frames", ".25"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(o.slow_frame_ms, 0.25); }},
        {{"--smooth-lcd-transitions"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(o.smooth_lcd, GB_SMOOTH_LCD_ON); }},
        {{"--no-smooth-lcd-transitions"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(o.smooth_lcd, GB_SMOOTH_LCD_OFF); }},
        {{"--model", "cgb"}, 0, "", "", [](auto& o) { EXPECT_EQ(str(o.model), "cgb"); }},
        {{"--model", "bogus"}, 0, "", "", [](auto& o) { EXPECT_EQ(str(o.model), "bogus"); }},
        {{"--native-presentation", "native"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(o.native_presentation, 1); }},
        {{"--native-presentation", "native", "--native-presentation", "original"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(o.native_presentation, 0); }},
    });
}

TEST_F(DriverOptions, DifferentialOptions) {
    // The count after --differential is optional: a next word without a leading dash is taken as
    // the count and must then be a number. The step total is the count if given, such as 200, even
    // next to a frame count; without one it is 10000, or 0 when --differential-frames is given.
    run_cases({
        {{"--differential"},
         0,
         "",
         "",
         [](auto& o) {
             EXPECT_TRUE(o.differential);
             EXPECT_EQ(quarn_driver_differential_steps(&o), 10000u);
         }},
        {{"--differential", "200", "--differential-frames", "5"},
         0,
         "",
         "",
         [](auto& o) {
             EXPECT_EQ(quarn_driver_differential_steps(&o), 200u);
             EXPECT_EQ(o.differential_frames, 5u);
         }},
        {{"--differential", "--differential-frames", "5"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(quarn_driver_differential_steps(&o), 0u); }},
        // A word that starts with a dash is not the count: here it is an unknown option.
        {{"--differential", "-5"}, 1, "", "Unknown option: -5\n"},
        {{"--differential", "--benchmark"},
         0,
         "",
         "",
         [](auto& o) {
             EXPECT_TRUE(o.benchmark) << "an option after --differential is not its count";
         }},
        {{"--differential-log", "0", "--differential-no-memory", "--differential-log-fallbacks",
          "--differential-fail-on-fallback", "--differential-inject-mismatch", "42"},
         0,
         "",
         "",
         [](auto& o) {
             EXPECT_FALSE(o.differential) << "only --differential chooses the mode";
             // Zero is kept as given and not replaced by the default of 1000.
             EXPECT_EQ(o.differential_log_interval, 0u);
             EXPECT_FALSE(o.differential_compare_memory);
             EXPECT_TRUE(o.differential_log_fallbacks);
             EXPECT_TRUE(o.differential_fail_on_fallback);
             EXPECT_EQ(o.differential_inject_step, 42u);
         }},
    });
}

TEST_F(DriverOptions, WordsAndValues) {
    run_cases({
        // Later values win; each is echoed as it is read.
        {{"--limit-frames", "3", "--limit-frames", "4"},
         0,
         "Frame limit: 3\nFrame limit: 4\n",
         "",
         [](auto& o) { EXPECT_EQ(o.frame_limit, 4u); }},
        {{"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"},
         0,
         "",
         "",
         [](auto& o) { EXPECT_EQ(o.smooth_lcd, GB_SMOOTH_LCD_OFF); }},
        // A value may start with one dash; "-" is a file name like any other.
        {{"--dump-state", "-", "--save-state-file", "-x"},
         0,
         "",
         "",
         [](auto& o) {
             // One leading dash is allowed in a value, whereas two make it look like an option and
             // are refused. That is why "-x" is stored here and "--x" is an error in a later test.
             EXPECT_EQ(str(o.dump_state_path), "-");
             EXPECT_EQ(str(o.save_state_path), "-x");
         }},
        // The log file is read before the option loop, which skips it with its value.
        {{"--log-file", "run.log", "--trace"},
         0,
         "Trace enabled\n",
         "",
         [](auto&) { EXPECT_EQ(quarn_trace_enabled, 1); }},
    });
}

// A mistyped option, a stray word and a value option left without its value end the run before
// anything acts: the words after them are not read.
TEST_F(DriverOptions, UnknownWordsAndMissingValuesAreRefused) {
    // Names must match in full: a shortened "--limit-frame", other letter case, a single dash and
    // an empty word are all unknown. A last word that needs a value gets its own message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--savedir", "DIR"}, "Unknown option: --savedir\n"},
        {{"--save-stat-file", "run.state"}, "Unknown option: --save-stat-file\n"},
        {{"--limit-frame", "100"}, "Unknown option: --limit-frame\n"},
        {{"--LIMIT-FRAMES", "9"}, "Unknown option: --LIMIT-FRAMES\n"},
        {{"-limit-frames", "9"}, "Unknown option: -limit-frames\n"},
        {{"-h"}, "Unknown option: -h\n"},
        {{"game.gb"}, "Unknown option: game.gb\n"},
        {{""}, "Unknown option: \n"},
        {{"--limit-frames", "3", "7"}, "Unknown option: 7\n"},
        {{"--limit-frames"}, "Missing value for --limit-frames\n"},
        {{"--save-dir"}, "Missing value for --save-dir\n"},
        {{"--input"}, "Missing value for --input\n"},
        {{"--log-file"}, "Missing value for --log-file\n"},
        {{"--trace", "--record-input"}, "Missing value for --record-input\n"},
    };
    std::vector<Case> table;
    for (const auto& [words, err] : cases) {
        std::vector<std::string> line = words;
        // The extra --trace must stay unread, which proves that reading stopped at the bad word.
        // Rows with a missing value go without it, because there it would stand in the value's
        // place and change the error.
        if (err.rfind("Unknown", 0) == 0) line.push_back("--trace");
        const bool traced = words[0] == "--trace";
        // Words before the bad one have already acted and echoed. "--limit-frames 3 7" prints its
        // limit before 7 is refused, while a lone "--limit-frames" has only one word and prints
        // nothing.
        const bool limited = words[0] == "--limit-frames" && words.size() > 1;
        // The check holds its own copy of traced, since run_cases calls it after this loop has
        // ended.
        table.push_back(
            {line, 1,
             std::string(traced ? "Trace enabled\n" : "") + (limited ? "Frame limit: 3\n" : ""),
             err, [traced](auto& o) {
                 EXPECT_EQ(quarn_trace_enabled, traced ? 1 : 0) << "later words unread";
                 // Null shows that neither a near miss such as --savedir nor the real option
                 // without its value has stored anything.
                 EXPECT_EQ(o.save_dir, nullptr);
                 EXPECT_EQ(o.input_script, nullptr);
             }});
    }
    run_cases(table);
}

// "--help" is read like any option and ends the reading: what follows is neither checked nor
// acted on; what precedes it is (the first refused word decides).
TEST_F(DriverOptions, HelpEndsTheReading) {
    // Help gives code 0, but only if it is reached: an unknown word before it decides with code 1,
    // and after an option that needs a value it is taken as that value and refused.
    run_cases({
        {{"--help"}, 0, "", "", [](auto& o) { EXPECT_TRUE(o.help); }},
        {{"--help", "--savedir", "--trace", "--limit-frames", "x"},
         0,
         "",
         "",
         [](auto& o) {
             // The return code is the same as for a normal run, so a caller has to look at this
             // flag before starting anything.
             EXPECT_TRUE(o.help);
             EXPECT_EQ(quarn_trace_enabled, 0);
         }},
        {{"--savedir", "--help"}, 1, "", "Unknown option: --savedir\n"},
        {{"--save-dir", "--help"}, 1, "", "Invalid value for --save-dir: --help\n"},
    });
}

// A value that is another option means the value was left out: the run does not start, and the
// option meant as the value is not taken either.
TEST_F(DriverOptions, ValueThatIsAnOptionIsMissing) {
    // Two leading dashes are enough, whether or not such an option exists: "--", "--native" and
    // "--x" are refused too. This test comes before the option's own check of its value, so
    // --rtc-unix-time and --input give the general message here and not the one they have for a
    // bad time or script.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--dump-state", "--benchmark"},
        {"--log-file", "--trace"},
        {"--record-input", "--headless"},
        {"--input", "--limit"},
        {"--limit-frames", "--benchmark"},
        {"--rtc-unix-time", "--benchmark"},
        {"--model", "--"},
        {"--native-presentation", "--native"},
        {"--save-dir", "--benchmark"},
        {"--dump-frames", "--x"},
    };
    std::vector<Case> table;
    for (const auto& [name, value] : cases)
        table.push_back({{name, value, "--trace"},
                         1,
                         "",
                         "Invalid value for " + name + ": " + value + "\n",
                         [](auto& o) {
                             // Shows that the refused value was not read as an option in its own
                             // right either.
                             EXPECT_FALSE(o.benchmark);
                             EXPECT_EQ(quarn_trace_enabled, 0) << "later words unread";
                         }});
    run_cases(table);
}

TEST_F(DriverOptions, CheckingHasNoEffect) {
    // Holds the options that act while they are read, plus some that are only stored. Parsing the
    // same words for real would print lines, set globals and call platform setters; the check must
    // do none of this and still fill in the struct.
    const std::vector<std::string> words = {"--trace",
                                            "--trace-entries",
                                            "entries.log",
                                            "--limit",
                                            "5",
                                            "--limit-frames",
                                            "3",
                                            "--stop-on-test-breakpoint",
                                            "--input",
                                            "A@10",
                                            "--record-input",
                                            "rec.txt",
                                            "--dump-frames",
                                            "1",
                                            "--dump-present-frames",
                                            "2",
                                            "--screenshot-prefix",
                                            "s",
                                            "--model",
                                            "dmg",
                                            "--save-dir",
                                            "saves",
                                            "--differential",
                                            "7"};
    // The pointers lead into the strings of words, which stays alive and unchanged for the whole
    // test. The casts only fit the parameter type, so the parser must not write to its words.
    // Unlike in parse, no null pointer ends the array, and the size is the count as it stands.
    std::vector<char*> argv = {const_cast<char*>("palewick")};
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    // Gives the file name a known start, so that the null expected below can only mean that
    // --trace-entries was not acted on.
    quarn_set_trace_file(nullptr);
    GBDriverOptions o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(quarn_driver_check_options(int(argv.size()), argv.data(), &o), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The script and the frame list are still examined, through the two check functions of the
    // fake, which do not log.
    EXPECT_TRUE(g_fake_platform.calls.empty());
    EXPECT_EQ(quarn_trace_enabled, 0);
    EXPECT_EQ(quarn_instruction_limit, 0u);
    EXPECT_EQ(quarn_test_breakpoint_enabled, 0);
    EXPECT_EQ(quarn_trace_filename, nullptr);
    // What the start-up checks read is filled in.
    EXPECT_EQ(str(o.model), "dmg");
    EXPECT_EQ(str(o.save_dir), "saves");
    EXPECT_TRUE(o.differential);
    EXPECT_EQ(o.frame_limit, 3u);

    // Checking finds the same errors as parsing and prints them, so a bad command line can be
    // refused before any option has acted.
    const char* bad[] = {"palewick", "--limit", "x"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(quarn_driver_check_options(3, const_cast<char**>(bad), &o), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid value for --limit: x\n");
}

TEST_F(DriverOptions, NumbersAreDigitsOnlyWithinRange) {
    // Signs, spaces, hex, exponents, "nan" and "inf" are refused, although the C library's number
    // functions would accept many of them. 18446744073709551616 and 4294967296 are each one past
    // the largest 64-bit and 32-bit number. "-1" and "-0" have a single dash, so they pass as
    // values and fail as numbers. Milliseconds have an upper bound as well: 9999999999 is refused
    // though it is all digits.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"--limit", "5x"},
        {"--limit", "-1"},
        {"--limit", "+5"},
        {"--limit", " 5"},
        {"--limit", ""},
        {"--limit", "18446744073709551616"},
        {"--limit-frames", "abc"},
        {"--limit-frames", "1e3"},
        {"--debug-audio-seconds", "4294967296"},
        {"--interpreter-hotspot-limit", "0x10"},
        {"--differential-frames", "5 "},
        {"--differential-log", "-0"},
        {"--differential-inject-mismatch", "1.5"},
        {"--differential", "abc"},
        {"--log-slow-frames", "-1"},
        {"--log-slow-frames", "1e3"},
        {"--log-slow-frames", "."},
        {"--log-slow-frames", "1.2.3"},
        {"--log-slow-vsync", "nan"},
        {"--log-slow-vsync", "inf"},
        {"--log-slow-vsync", "9999999999"},
    };
    std::vector<Case> cases;
    // Each line ends in --trace, so a number that was reported but did not stop the reading would
    // show.
    for (const auto& [name, value] : bad)
        cases.push_back({{name, value, "--trace"},
                         1,
                         "",
                         "Invalid value for " + name + ": " + value + "\n",
                         [](auto&) { EXPECT_EQ(quarn_trace_enabled, 0) << "later words unread"; }});
    run_cases(cases);
}

TEST_F(DriverOptions, CheckedValuesEndTheRunWhileRead) {
    // These options have rules and messages of their own. The value is printed exactly as given,
    // which is why " 7" leads to two spaces in the message. No case lists platform calls, so
    // neither the refused value nor the --record-input after it may reach a setter. The fake
    // refuses the text "bad" both as a script and as a frame list.
    run_cases({
        {{"--rtc-unix-time", "12a"}, 1, "", "Invalid RTC Unix time: 12a\n"},
        {{"--rtc-unix-time", ""}, 1, "", "Invalid RTC Unix time: \n"},
        {{"--rtc-unix-time", "abc"}, 1, "", "Invalid RTC Unix time: abc\n"},
        {{"--rtc-unix-time", "-1"}, 1, "", "Invalid RTC Unix time: -1\n"},
        {{"--rtc-unix-time", " 7"}, 1, "", "Invalid RTC Unix time:  7\n"},
        {{"--native-presentation", "Native"},
         1,
         "",
         "Unknown native presentation 'Native' (expected native or original)\n"},
        // The first bad option decides; the words after it are not read.
        {{"--native-presentation", "x", "--input", "bad", "--trace"},
         1,
         "",
         "Unknown native presentation 'x' (expected native or original)\n",
         [](auto&) { EXPECT_EQ(quarn_trace_enabled, 0); }},
        // The script is checked before it is installed: a refused one calls no setter.
        {{"--trace", "--input", "bad", "--native-presentation", "x", "--record-input", "r"},
         1,
         "Trace enabled\n",
         "Invalid input script\n"},
        {{"--dump-frames", "bad", "--record-input", "r"},
         1,
         "",
         "Invalid value for --dump-frames: bad\n"},
        {{"--dump-present-frames", "bad"}, 1, "", "Invalid value for --dump-present-frames: bad\n"},
    });
}

TEST_F(DriverOptions, RejectedInputScript) {
    // Makes the fake refuse any script, not just the text "bad". It is set after the fixture's
    // reset, and the words go straight to parse, because run_cases would reset the choice before
    // reading them.
    g_fake_platform.input_script_ok = false;
    const Parsed p = parse({"--input", "garbage", "--limit-frames", "3"});
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.err, "Invalid input script\n");
    EXPECT_EQ(p.out, "") << "options after the script are not read";
}

} // namespace
