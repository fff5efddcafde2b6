/*
 * Turns the argument words into an options record, driven by one table that pairs an option's name
 * with a value test and an action. Both public readers run the same loop, which looks a word up,
 * takes and tests its value, then applies it; they differ only in a flag that holds back effects
 * outside the record. The first refused word ends the loop with 1, and what earlier words stored
 * or set stays in place. The help text walks the same table, so an entry added there is both
 * accepted and listed. "--differential" stands outside it, because its value is optional.
 */
#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform_sdl.h"
#include "switches.h"
#include "trace.h"

namespace {

using Options = GBDriverOptions;
// The value's test: 0, or the exit code (1) after the failure line.
using Check = int (*)(const char* name, const char* value);
// Fills the record; with `at_once` also what acts outside it while the word is read (echo
// lines, switches, platform setters). Returns 0 to go on, or the exit code.
using Apply = int (*)(Options* o, const char* value, bool at_once);

// Returns the exit code itself, so a check can print its failure and fail in one expression.
int invalid_value(const char* name, const char* value) {
    std::fprintf(stderr, "Invalid value for %s: %s\n", name, value);
    return 1;
}

// The parsed number is thrown away: a check only decides, and the apply step reads the same text
// again to store it.
int check_u64(const char* name, const char* value) {
    uint64_t n = 0;
    return quarn_parse_u64(value, &n) ? 0 : invalid_value(name, value);
}

int check_u32(const char* name, const char* value) {
    uint32_t n = 0;
    return quarn_parse_u32(value, &n) ? 0 : invalid_value(name, value);
}

int check_ms(const char* name, const char* value) {
    double ms = 0;
    return quarn_parse_milliseconds(value, &ms) ? 0 : invalid_value(name, value);
}

int check_rtc_time(const char*, const char* value) {
    uint64_t seconds = 0;
    if (quarn_parse_u64(value, &seconds)) return 0;
    std::fprintf(stderr, "Invalid RTC Unix time: %s\n", value);
    return 1;
}

int check_native_presentation(const char*, const char* value) {
    if (std::strcmp(value, "native") == 0 || std::strcmp(value, "original") == 0) return 0;
    std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", value);
    return 1;
}

int check_input(const char*, const char* text) {
    if (gb_platform_check_input_script(text)) return 0;
    std::fprintf(stderr, "Invalid input script\n");
    return 1;
}

int check_dump_list(const char* name, const char* list) {
    return gb_platform_check_dump_list(list) ? 0 : invalid_value(name, list);
}

// The switch lives outside the record, so a check pass has nothing to store and must leave it
// alone.
int apply_trace(Options*, const char*, bool at_once) {
    if (!at_once) return 0;
    quarn_trace_enabled = 1;
    std::printf("Trace enabled\n");
    return 0;
}

int apply_trace_entries(Options*, const char* path, bool at_once) {
    if (at_once) quarn_set_trace_file(path);
    return 0;
}

// The limit is a global with no field in the record, so without at_once there is nowhere to put
// it. The parse result is ignored because check_u64 has already accepted the same text.
int apply_limit(Options*, const char* value, bool at_once) {
    if (!at_once) return 0;
    uint64_t n = 0;
    quarn_parse_u64(value, &n);
    quarn_instruction_limit = n;
    std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(n));
    return 0;
}

// Unlike apply_limit, this fills the record on both passes; only the echo line waits for at_once.
int apply_limit_frames(Options* o, const char* value, bool at_once) {
    quarn_parse_u64(value, &o->frame_limit);
    if (at_once)
        std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(o->frame_limit));
    return 0;
}

int apply_stop_on_test_breakpoint(Options*, const char*, bool at_once) {
    if (at_once) quarn_test_breakpoint_enabled = 1;
    return 0;
}

// The record gets the script's pointer on both passes. Installing the script reports its own
// success, so its result is tested even though check_input has passed the text.
int apply_input(Options* o, const char* text, bool at_once) {
    o->input_script = text;
    if (!at_once || gb_platform_set_input_script(text)) return 0;
    std::fprintf(stderr, "Invalid input script\n");
    return 1;
}

// check_rtc_time has accepted the text by now, so rtc_given becomes true here. The separate flag
// is needed because 0 is a valid time and cannot stand for "not given".
int apply_rtc_time(Options* o, const char* value, bool) {
    o->rtc_given = quarn_parse_u64(value, &o->rtc_unix_time);
    return 0;
}

// The check lets only two words through, so whatever is not "native" here is "original" and stores
// 0.
int apply_native_presentation(Options* o, const char* value, bool) {
    o->native_presentation = std::strcmp(value, "native") == 0 ? 1 : 0;
    return 0;
}

// This setter and the three after it keep nothing in the record, so a check pass leaves no trace
// of their values.
int apply_record_input(Options*, const char* path, bool at_once) {
    if (at_once) gb_platform_set_input_record_file(path);
    return 0;
}
int apply_dump_frames(Options*, const char* list, bool at_once) {
    if (at_once) gb_platform_set_dump_frames(list);
    return 0;
}
int apply_dump_present_frames(Options*, const char* list, bool at_once) {
    if (at_once) gb_platform_set_dump_present_frames(list);
    return 0;
}
int apply_screenshot_prefix(Options*, const char* prefix, bool at_once) {
    if (at_once) gb_platform_set_screenshot_prefix(prefix);
    return 0;
}

// Options that only store a value or raise a flag, by the member they fill; the value was
// checked before.
#define STORE_PATH(member)                                                                         \
    [](Options* o, const char* v, bool) {                                                          \
        o->member = v;                                                                             \
        return 0;                                                                                  \
    }
// The flag is only ever raised, so giving the option twice changes nothing.
#define SET_FLAG(member)                                                                           \
    [](Options* o, const char*, bool) {                                                            \
        o->member = true;                                                                          \
        return 0;                                                                                  \
    }
// The member's type must match the reader's out pointer: uint64_t here, uint32_t for READ_U32,
// double for READ_MS. The failing branch prints nothing, so a table entry using one of these needs
// the matching check in front of it, or a bad value would end the run without a message.
#define READ_U64(member)                                                                           \
    [](Options* o, const char* v, bool) { return quarn_parse_u64(v, &o->member) ? 0 : 1; }
#define READ_U32(member)                                                                           \
    [](Options* o, const char* v, bool) { return quarn_parse_u32(v, &o->member) ? 0 : 1; }
#define READ_MS(member)                                                                            \
    [](Options* o, const char* v, bool) { return quarn_parse_milliseconds(v, &o->member) ? 0 : 1; }

// One table row. The loop calls `check` only for an option that takes a value; for the others
// `apply` receives a null value and must not read it.
struct OptionSpec {
    const char* name;
    // When false, the following word is left alone and read as an option of its own.
    bool takes_value;
    Check check; // null: any value
    // Must be set, since the loop calls it without a null test.
    Apply apply;
};

// The order decides only how the help text is listed, as long as names stay unique: the search
// stops at the first match. "--log-file" has an action that does nothing, but its row is still
// needed so that the word and its value are consumed rather than refused.
const OptionSpec OPTIONS[] = {
    {"--help", false, nullptr, SET_FLAG(help)},
    {"--log-file", true, nullptr, [](Options*, const char*, bool) { return 0; }},
    {"--trace", false, nullptr, apply_trace},
    {"--trace-entries", true, nullptr, apply_trace_entries},
    {"--limit", true, check_u64, apply_limit},
    {"--limit-frames", true, check_u64, apply_limit_frames},
    {"--state-hashes", true, check_u64, READ_U64(state_hash_interval)},
    {"--stop-on-test-breakpoint", false, nullptr, apply_stop_on_test_breakpoint},
    {"--dump-state", true, nullptr, STORE_PATH(dump_state_path)},
    {"--save-state-file", true, nullptr, STORE_PATH(save_state_path)},
    {"--load-state-file", true, nullptr, STORE_PATH(load_state_path)},
    {"--data-mod", true, nullptr, STORE_PATH(data_mod_path)},
    {"--record-fallback-entries", true, nullptr, STORE_PATH(fallback_entries_path)},
    {"--input", true, check_input, apply_input},
    {"--save-dir", true, nullptr, STORE_PATH(save_dir)},
    {"--rtc-unix-time", true, check_rtc_time, apply_rtc_time},
    {"--ignore-rtc-persistence", false, nullptr, SET_FLAG(ignore_rtc_persistence)},
    {"--record-input", true, nullptr, apply_record_input},
    {"--dump-frames", true, check_dump_list, apply_dump_frames},
    {"--dump-present-frames", true, check_dump_list, apply_dump_present_frames},
    {"--screenshot-prefix", true, nullptr, apply_screenshot_prefix},
    {"--debug-performance", false, nullptr, SET_FLAG(debug_performance)},
    {"--debug-audio", false, nullptr, SET_FLAG(debug_audio)},
    {"--debug-audio-seconds", true, check_u32, READ_U32(debug_audio_seconds)},
    {"--debug-audio-trace", false, nullptr, SET_FLAG(debug_audio_trace)},
    {"--audio-stats", false, nullptr, SET_FLAG(audio_stats)},
    {"--no-audio", false, nullptr, SET_FLAG(no_audio)},
    {"--log-slow-frames", true, check_ms, READ_MS(slow_frame_ms)},
    {"--log-slow-vsync", true, check_ms, READ_MS(slow_vsync_ms)},
    {"--log-frame-fallbacks", false, nullptr, SET_FLAG(log_frame_fallbacks)},
    {"--log-lcd-transitions", false, nullptr, SET_FLAG(log_lcd_transitions)},
    {"--report-interpreter-hotspots", false, nullptr, SET_FLAG(report_hotspots)},
    {"--report-performance-counters", false, nullptr, SET_FLAG(report_performance_counters)},
    {"--estimate-visibility-regions", false, nullptr, SET_FLAG(estimate_visibility)},
    {"--scalar-timer", false, nullptr, SET_FLAG(scalar_timer)},
    {"--eager-audio", false, nullptr, SET_FLAG(eager_audio)},
    {"--interpreter-hotspot-limit", true, check_u32, READ_U32(hotspot_limit)},
    {"--smooth-lcd-transitions", false, nullptr,
     [](Options* o, const char*, bool) {
         // Both spellings write the same three-way field, so the last one given wins, and giving
         // neither can still be told apart from "off".
         o->smooth_lcd = GB_SMOOTH_LCD_ON;
         return 0;
     }},
    {"--no-smooth-lcd-transitions", false, nullptr,
     [](Options* o, const char*, bool) {
         o->smooth_lcd = GB_SMOOTH_LCD_OFF;
         return 0;
     }},
    {"--model", true, nullptr, STORE_PATH(model)},
    {"--differential-frames", true, check_u64, READ_U64(differential_frames)},
    {"--differential-state", true, nullptr, STORE_PATH(differential_state_path)},
    {"--differential-log", true, check_u64, READ_U64(differential_log_interval)},
    {"--differential-no-memory", false, nullptr,
     [](Options* o, const char*, bool) {
         // This field starts out true, so the option lowers it and SET_FLAG would not do.
         o->differential_compare_memory = false;
         return 0;
     }},
    {"--differential-log-fallbacks", false, nullptr, SET_FLAG(differential_log_fallbacks)},
    {"--differential-fail-on-fallback", false, nullptr, SET_FLAG(differential_fail_on_fallback)},
    {"--differential-inject-mismatch", true, check_u64, READ_U64(differential_inject_step)},
    {"--benchmark", false, nullptr, SET_FLAG(benchmark)},
    {"--headless", false, nullptr, SET_FLAG(headless)},
    {"--native-presentation", true, check_native_presentation, apply_native_presentation},
    {"--serial-stdout", false, nullptr, SET_FLAG(serial_stdout)},
    {"--stop-on-serial-verdict", false, nullptr, SET_FLAG(stop_on_verdict)},
};

// Matches whole words only: "--limit" does not find "--limit-frames", and a joined form such as
// "--limit=5" finds nothing.
const OptionSpec* find_option(const char* word) {
    for (const OptionSpec& spec : OPTIONS)
        if (std::strcmp(spec.name, word) == 0) return &spec;
    return nullptr;
}

// "--differential [STEPS]": the next word is the step count unless it looks like an option.
int read_differential(Options* o, int argc, char** argv, int* i) {
    o->differential = true;
    // One dash is enough to leave the word alone, as no step count starts with one. In
    // "--differential 500 --headless" the index moves from 1 to 2 here and the caller's loop steps
    // on to 3; in "--differential --headless" it stays at 1.
    if (*i + 1 >= argc || argv[*i + 1][0] == '-') return 0;
    ++*i;
    // Remembered apart from the count, because an explicit 10000 must differ from the default of
    // 10000 once a frame count is also given.
    o->differential_steps_given = true;
    if (check_u64("--differential", argv[*i])) return 1;
    quarn_parse_u64(argv[*i], &o->differential_steps);
    return 0;
}

// A value that is itself an option means the value was left out, so it is refused rather than
// taken as, say, a file name.
bool value_is_option(const char* value) {
    // A single dash is let through, so "-5" reaches the option's own check and "-" can be a path.
    // For an empty value the first test fails on the terminator, and the second character is not
    // read.
    return value[0] == '-' && value[1] == '-';
}

// A mistyped option or a stray word would otherwise be dropped in silence, and the run would go
// on with, say, the player's real save folder.
int unknown_option(const char* word) {
    std::fprintf(stderr, "Unknown option: %s\n", word);
    return 1;
}

int missing_value(const char* name) {
    std::fprintf(stderr, "Missing value for %s\n", name);
    return 1;
}

// "--help" ends the reading: what follows it is neither checked nor acted on.
int read_options(int argc, char** argv, Options* options, bool at_once) {
    // Starts past the program name. A record that comes in with `help` already set reads nothing
    // at all.
    for (int i = 1; i < argc && !options->help; ++i) {
        const char* word = argv[i];
        // Has to come before the table search, which has no row for this word and would call it
        // unknown.
        if (std::strcmp(word, "--differential") == 0) {
            if (read_differential(options, argc, argv, &i)) return 1;
            continue;
        }
        const OptionSpec* spec = find_option(word);
        if (!spec) return unknown_option(word);
        const char* value = nullptr;
        if (spec->takes_value) {
            if (i + 1 >= argc) return missing_value(word);
            // Consumes the value, so the next turn starts at the word after it. With "--limit 500
            // --headless" the index goes from 1 to 2 here, then to 3.
            value = argv[++i];
            if (value_is_option(value)) return invalid_value(word, value);
            // Tested before apply, so a refused value changes neither the record nor anything
            // outside it.
            if (spec->check && spec->check(word, value)) return 1;
        }
        if (spec->apply(options, value, at_once)) return 1;
    }
    return 0;
}

// The word shown for an option's value, by the test the value passes.
const char* value_word(const OptionSpec& spec) {
    // The checks are told apart by function address. An option with a new check is listed as
    // "VALUE" until it gets a line here.
    if (spec.check == check_u64 || spec.check == check_u32) return "N";
    if (spec.check == check_ms) return "MS";
    if (spec.check == check_rtc_time) return "SECONDS";
    if (spec.check == check_native_presentation) return "native|original";
    if (spec.check == check_input) return "SCRIPT";
    if (spec.check == check_dump_list) return "FRAMES";
    return "VALUE";
}

} // namespace

// Writes *out only on success, so a default held there survives a refused text. Null, empty text,
// signs and spaces are all refused.
bool quarn_parse_u64(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = uint64_t(*p - '0');
        // Tests for overflow before multiplying, since the product would wrap. The maximum is
        // 18446744073709551615: with value 1844674407370955161 the digit 5 gives a bound of that
        // same number and passes, while the digit 6 lowers the bound by one and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Reads at 64 bits first, so 4294967296 is seen as too large instead of wrapping to 0; 4294967295
// still passes.
bool quarn_parse_u32(const char* text, uint32_t* out) {
    uint64_t value = 0;
    if (!quarn_parse_u64(text, &value) || value > std::numeric_limits<uint32_t>::max())
        return false;
    *out = uint32_t(value);
    return true;
}

bool quarn_parse_milliseconds(const char* text, double* out) {
    if (!text) return false;
    int digits = 0, points = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.')
            ++points;
        else if (*p >= '0' && *p <= '9')
            ++digits;
        else
            return false;
    }
    // "16.7", ".5" and "5." pass; an empty text, "." and "1.2.3" do not.
    if (digits == 0 || points > 1) return false;
    const double value = std::strtod(text, nullptr);
    // The scan has already kept out signs, exponents and words such as "inf", so the finite test
    // is there for a digit string too long for a double.
    if (!std::isfinite(value) || value > 1e9) return false;
    *out = value;
    return true;
}

// Effects happen word by word, so those before a failing word have already taken place when 1 is
// returned.
int quarn_driver_parse_options(int argc, char** argv, GBDriverOptions* options) {
    return read_options(argc, argv, options, true);
}

int quarn_driver_check_options(int argc, char** argv, GBDriverOptions* options) {
    return read_options(argc, argv, options, false);
}

void quarn_driver_print_help(const char* program) {
    std::printf("Usage: %s [OPTION]...\nOptions:\n", program);
    for (const OptionSpec& spec : OPTIONS)
        if (spec.takes_value)
            std::printf("  %s %s\n", spec.name, value_word(spec));
        else
            std::printf("  %s\n", spec.name);
    // Written by hand because the option has no row in the table.
    std::printf("  --differential [STEPS]\n");
}

// "--differential-frames 60" alone gives 0, adding "--differential 500" gives 500, and neither
// gives 10000. A bare "--differential" does not count as a given step count.
uint64_t quarn_driver_differential_steps(const GBDriverOptions* options) {
    if (options->differential_steps_given) return options->differential_steps;
    return options->differential_frames != 0 ? 0 : 10000;
}
