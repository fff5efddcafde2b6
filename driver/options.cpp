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
// Returns 0 to go on, or the exit code.
using Apply = int (*)(Options* o, const char* name, const char* value);

int invalid_value(const char* name, const char* value) {
    std::fprintf(stderr, "Invalid value for %s: %s\n", name, value);
    return 1;
}

int read_u64(const char* name, const char* value, uint64_t* out) {
    return quarn_parse_u64(value, out) ? 0 : invalid_value(name, value);
}

int read_u32(const char* name, const char* value, uint32_t* out) {
    return quarn_parse_u32(value, out) ? 0 : invalid_value(name, value);
}

int read_ms(const char* name, const char* value, double* out) {
    return quarn_parse_milliseconds(value, out) ? 0 : invalid_value(name, value);
}

int apply_trace(Options*, const char*, const char*) {
    quarn_trace_enabled = 1;
    std::printf("Trace enabled\n");
    return 0;
}

int apply_trace_entries(Options*, const char*, const char* path) {
    quarn_set_trace_file(path);
    return 0;
}

int apply_limit(Options*, const char* name, const char* value) {
    uint64_t n = 0;
    if (read_u64(name, value, &n)) return 1;
    quarn_instruction_limit = n;
    std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(n));
    return 0;
}

int apply_limit_frames(Options* o, const char* name, const char* value) {
    if (read_u64(name, value, &o->frame_limit)) return 1;
    std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(o->frame_limit));
    return 0;
}

int apply_input(Options* o, const char*, const char* text) {
    o->input_script = text;
    if (gb_platform_set_input_script(text)) return 0;
    std::fprintf(stderr, "Invalid input script\n");
    return 1;
}

int apply_rtc_time(Options* o, const char*, const char* value) {
    if (!quarn_parse_u64(value, &o->rtc_unix_time)) {
        std::fprintf(stderr, "Invalid RTC Unix time: %s\n", value);
        return 1;
    }
    o->rtc_given = true;
    return 0;
}

int apply_native_presentation(Options* o, const char*, const char* value) {
    if (std::strcmp(value, "native") == 0) {
        o->native_presentation = 1;
    } else if (std::strcmp(value, "original") == 0) {
        o->native_presentation = 0;
    } else {
        std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n",
                     value);
        return 1;
    }
    return 0;
}

int apply_record_input(Options*, const char*, const char* path) {
    gb_platform_set_input_record_file(path);
    return 0;
}
int apply_dump_frames(Options*, const char*, const char* list) {
    gb_platform_set_dump_frames(list);
    return 0;
}
int apply_dump_present_frames(Options*, const char*, const char* list) {
    gb_platform_set_dump_present_frames(list);
    return 0;
}
int apply_screenshot_prefix(Options*, const char*, const char* prefix) {
    gb_platform_set_screenshot_prefix(prefix);
    return 0;
}

// Options that only store a value or raise a flag, by the member they fill.
#define STORE_PATH(member)                                                                         \
    [](Options* o, const char*, const char* v) {                                                   \
        o->member = v;                                                                             \
        return 0;                                                                                  \
    }
#define SET_FLAG(member)                                                                           \
    [](Options* o, const char*, const char*) {                                                     \
        o->member = true;                                                                          \
        return 0;                                                                                  \
    }
#define READ_U64(member)                                                                           \
    [](Options* o, const char* n, const char* v) { return read_u64(n, v, &o->member); }
#define READ_U32(member)                                                                           \
    [](Options* o, const char* n, const char* v) { return read_u32(n, v, &o->member); }
#define READ_MS(member)                                                                            \
    [](Options* o, const char* n, const char* v) { return read_ms(n, v, &o->member); }

struct OptionSpec {
    const char* name;
    bool takes_value;
    Apply apply;
};

const OptionSpec OPTIONS[] = {
    {"--log-file", true, [](Options*, const char*, const char*) { return 0; }},
    {"--trace", false, apply_trace},
    {"--trace-entries", true, apply_trace_entries},
    {"--limit", true, apply_limit},
    {"--limit-frames", true, apply_limit_frames},
    {"--state-hashes", true, READ_U64(state_hash_interval)},
    {"--stop-on-test-breakpoint", false,
     [](Options*, const char*, const char*) {
         quarn_test_breakpoint_enabled = 1;
         return 0;
     }},
    {"--dump-state", true, STORE_PATH(dump_state_path)},
    {"--save-state-file", true, STORE_PATH(save_state_path)},
    {"--load-state-file", true, STORE_PATH(load_state_path)},
    {"--data-mod", true, STORE_PATH(data_mod_path)},
    {"--input", true, apply_input},
    {"--save-dir", true, STORE_PATH(save_dir)},
    {"--rtc-unix-time", true, apply_rtc_time},
    {"--ignore-rtc-persistence", false, SET_FLAG(ignore_rtc_persistence)},
    {"--record-input", true, apply_record_input},
    {"--dump-frames", true, apply_dump_frames},
    {"--dump-present-frames", true, apply_dump_present_frames},
    {"--screenshot-prefix", true, apply_screenshot_prefix},
    {"--debug-performance", false, SET_FLAG(debug_performance)},
    {"--debug-audio", false, SET_FLAG(debug_audio)},
    {"--debug-audio-seconds", true, READ_U32(debug_audio_seconds)},
    {"--debug-audio-trace", false, SET_FLAG(debug_audio_trace)},
    {"--audio-stats", false, SET_FLAG(audio_stats)},
    {"--no-audio", false, SET_FLAG(no_audio)},
    {"--log-slow-frames", true, READ_MS(slow_frame_ms)},
    {"--log-slow-vsync", true, READ_MS(slow_vsync_ms)},
    {"--log-frame-fallbacks", false, SET_FLAG(log_frame_fallbacks)},
    {"--log-lcd-transitions", false, SET_FLAG(log_lcd_transitions)},
    {"--report-interpreter-hotspots", false, SET_FLAG(report_hotspots)},
    {"--report-performance-counters", false, SET_FLAG(report_performance_counters)},
    {"--estimate-visibility-regions", false, SET_FLAG(estimate_visibility)},
    {"--scalar-timer", false, SET_FLAG(scalar_timer)},
    {"--eager-audio", false, SET_FLAG(eager_audio)},
    {"--interpreter-hotspot-limit", true, READ_U32(hotspot_limit)},
    {"--smooth-lcd-transitions", false,
     [](Options* o, const char*, const char*) {
         o->smooth_lcd = GB_SMOOTH_LCD_ON;
         return 0;
     }},
    {"--no-smooth-lcd-transitions", false,
     [](Options* o, const char*, const char*) {
         o->smooth_lcd = GB_SMOOTH_LCD_OFF;
         return 0;
     }},
    {"--model", true, STORE_PATH(model)},
    {"--differential-frames", true, READ_U64(differential_frames)},
    {"--differential-state", true, STORE_PATH(differential_state_path)},
    {"--differential-log", true, READ_U64(differential_log_interval)},
    {"--differential-no-memory", false,
     [](Options* o, const char*, const char*) {
         o->differential_compare_memory = false;
         return 0;
     }},
    {"--differential-log-fallbacks", false, SET_FLAG(differential_log_fallbacks)},
    {"--differential-fail-on-fallback", false, SET_FLAG(differential_fail_on_fallback)},
    {"--differential-inject-mismatch", true, READ_U64(differential_inject_step)},
    {"--benchmark", false, SET_FLAG(benchmark)},
    {"--headless", false, SET_FLAG(headless)},
    {"--native-presentation", true, apply_native_presentation},
    {"--serial-stdout", false, SET_FLAG(serial_stdout)},
    {"--stop-on-serial-verdict", false, SET_FLAG(stop_on_verdict)},
};

const OptionSpec* find_option(const char* word) {
    for (const OptionSpec& spec : OPTIONS)
        if (std::strcmp(spec.name, word) == 0) return &spec;
    return nullptr;
}

// "--differential [STEPS]": the next word is the step count unless it looks like an option.
int read_differential(Options* o, int argc, char** argv, int* i) {
    o->differential = true;
    if (*i + 1 >= argc || argv[*i + 1][0] == '-') return 0;
    ++*i;
    o->differential_steps_given = true;
    return read_u64("--differential", argv[*i], &o->differential_steps);
}

} // namespace

bool quarn_parse_u64(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = uint64_t(*p - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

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
    if (digits == 0 || points > 1) return false;
    const double value = std::strtod(text, nullptr);
    if (!std::isfinite(value) || value > 1e9) return false;
    *out = value;
    return true;
}

int quarn_driver_parse_options(int argc, char** argv, GBDriverOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--differential") == 0) {
            if (read_differential(options, argc, argv, &i)) return 1;
            continue;
        }
        const OptionSpec* spec = find_option(word);
        if (!spec) continue; // unknown words have no effect
        const char* value = nullptr;
        if (spec->takes_value) {
            if (i + 1 >= argc) continue; // a value option without its value is ignored
            value = argv[++i];
        }
        if (spec->apply(options, word, value)) return 1;
    }
    return 0;
}

uint64_t quarn_driver_differential_steps(const GBDriverOptions* options) {
    if (options->differential_steps_given) return options->differential_steps;
    return options->differential_frames != 0 ? 0 : 10000;
}
