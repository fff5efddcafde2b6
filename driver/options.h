// The program's command line: one record of option values, read once at start-up.
#pragma once

#include <cstdint>

enum GBSmoothLcdChoice : uint8_t {
    GB_SMOOTH_LCD_NOT_GIVEN,
    GB_SMOOTH_LCD_ON,
    GB_SMOOTH_LCD_OFF,
};

struct GBDriverOptions {
    uint64_t frame_limit = 0;         // 0 = none
    uint64_t state_hash_interval = 0; // 0 = no fingerprint lines
    double slow_frame_ms = 0;         // 0 = off
    double slow_vsync_ms = 0;
    uint32_t hotspot_limit = 8;
    uint32_t debug_audio_seconds = 10;
    GBSmoothLcdChoice smooth_lcd = GB_SMOOTH_LCD_NOT_GIVEN;

    const char* dump_state_path = nullptr;
    const char* save_state_path = nullptr;
    const char* load_state_path = nullptr;
    const char* data_mod_path = nullptr;
    const char* fallback_entries_path = nullptr; // where execution entered the interpreter
    const char* differential_state_path = nullptr;
    const char* input_script = nullptr;
    const char* save_dir = nullptr;
    const char* model = "auto";

    bool rtc_given = false;
    uint64_t rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;
    uint8_t native_presentation = 0;

    bool debug_performance = false;
    bool debug_audio = false;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    bool no_audio = false;
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool report_hotspots = false;
    bool report_performance_counters = false;
    bool estimate_visibility = false;
    bool scalar_timer = false;
    bool eager_audio = false;
    bool benchmark = false;
    bool headless = false;
    bool serial_stdout = false;
    bool stop_on_verdict = false;
    bool help = false; // "--help": the options are listed and nothing runs

    bool differential = false;
    bool differential_steps_given = false;
    uint64_t differential_steps = 10000;
    uint64_t differential_frames = 0;
    uint64_t differential_log_interval = 1000;
    bool differential_compare_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    uint64_t differential_inject_step = 0;
};

// Reads argv[1..] into `options`, with the effects that happen while a word is read: echo lines,
// the switches set at once, the platform setters and the entry trace file. Returns 0 to go on,
// or the exit code (1) after printing why the run cannot start: an unknown word, a value option
// that is the last word, or a refused value. A value option whose value starts with "--" has
// lost its value: that is an invalid value. Reading stops at "--help".
int quarn_driver_parse_options(int argc, char** argv, GBDriverOptions* options);

// The same reading and checks with no effect outside `options` (no echo line, switch or setter):
// it runs before any file of the run is opened. Only failure lines are printed.
int quarn_driver_check_options(int argc, char** argv, GBDriverOptions* options);

// The "--help" text: every option, with a word for its value, on standard output.
void quarn_driver_print_help(const char* program);

// The step count handed to the differential tester: the given one, else 10,000, but 0 (no step
// limit) when a frame count was given without a step count.
uint64_t quarn_driver_differential_steps(const GBDriverOptions* options);

// Strict readers: digits only, within range.
bool quarn_parse_u64(const char* text, uint64_t* out);
bool quarn_parse_u32(const char* text, uint32_t* out);
// Milliseconds: digits with at most one decimal point, at least one digit, at most 1e9.
bool quarn_parse_milliseconds(const char* text, double* out);
