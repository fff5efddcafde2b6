// Start-up of the program: log redirection, the command line, the configuration, and one context
// with the platform layer (normal mode) or two for the differential tester.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "audio/audio.h"
#include "data_mod.h"
#include "differential.h"
#include "driver_internal.h"
#include "fallback.h"
#include "file_open.h"
#include "fingerprint.h"
#include "gb.h"
#include "persistence.h"
#include "platform_sdl.h"
#include "ppu/ppu.h"
#include "rom_prompt.h"
#include "savestate.h"
#include "serial_echo.h"
#include "snapshot.h"
#include "sha256.h"
#include "trace.h"

namespace {

using ull = unsigned long long;

// The last "--log-file" that has a value, or null.
const char* log_file_path(int argc, char** argv) {
    // A later occurrence overwrites an earlier one, so "--log-file a --log-file b" yields b.
    const char* path = nullptr;
    // The bound i + 1 < argc keeps the value lookup inside the array, so a trailing "--log-file"
    // with nothing after it is ignored. The extra increment steps over the value, which is
    // therefore not tested as an option itself.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--log-file") == 0) path = argv[++i];
    return path;
}

// Raises the log level without undoing explicit choices: a positive threshold stays, and anything
// else, including NaN because the test is negated, gets the default. With slow_frame_ms at 0 and
// slow_vsync_ms at 2.5 the result is 1.0 and 2.5. It has to run before set_normal_switches and the
// loops read these options.
void apply_debug_performance(GBDriverOptions* o) {
    if (!(o->slow_frame_ms > 0)) o->slow_frame_ms = 1.0;
    if (!(o->slow_vsync_ms > 0)) o->slow_vsync_ms = 0.1;
    std::fprintf(stderr,
                 "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, "
                 "fallbacks, LCD transitions, audio stats)\n",
                 o->slow_frame_ms, o->slow_vsync_ms);
    o->log_frame_fallbacks = true;
    o->log_lcd_transitions = true;
    o->report_hotspots = true;
    o->audio_stats = true;
}

// Starts from a full copy of the game's defaults, so whatever the caller had in the configuration
// is lost. That is why quarn_driver_settle chooses the model after this call and not before it.
void build_config(const GBDriverOptions* o, const GBGameMaterial* game, GBConfig* config) {
    *config = *game->default_config();
    // A separate flag marks the override as present, so a given time of 0 can be told apart from
    // no time at all.
    config->rtc_time_override = o->rtc_given ? 1 : 0;
    config->rtc_unix_time = o->rtc_given ? o->rtc_unix_time : 0;
    config->ignore_rtc_persistence = o->ignore_rtc_persistence ? 1 : 0;
    config->native_presentation = o->native_presentation;
    if (o->rtc_given) std::printf("[QUARN] RTC Unix time override: %llu\n", ull(o->rtc_unix_time));
    // Audio is only switched off here; a game whose default configuration has it disabled keeps it
    // disabled.
    if (o->no_audio || o->benchmark) config->audio_enabled = 0;
    // Benchmark runs set the RGB framebuffer switch to 0 and the fast tick switch to 1; other runs
    // do the reverse. Both are process-wide globals, so they apply to every context created later,
    // not to this configuration alone.
    quarn_rgb_framebuffer_enabled = o->benchmark ? 0 : 1;
    ppu_draw_beside_unseen_frame = true; // this program converts before every look at a record
    quarn_benchmark_fast_tick_enabled = o->benchmark ? 1 : 0;
}

// The chosen image runs only when it is this build's own image.
bool chosen_image_matches(const uint8_t* image, uint64_t size, const GBGameMaterial* game) {
    // Two hexadecimal digits for each digest byte plus the terminating zero.
    char digest[2 * QUARN_SHA256_SIZE + 1] = {};
    quarn_sha256_hex(image, size, digest);
    // The comparison is case-sensitive, so the expected digest must be in lower case. A game
    // without a digest accepts no chosen image at all.
    if (game->rom_sha256 && std::strcmp(digest, game->rom_sha256) == 0) return true;
    quarn_show_error_message("The chosen ROM does not match this build.");
    return false;
}

// The built-in image is the fallback: game->init puts it in place first, and a chosen image
// replaces it only if it is non-empty and its digest matches. A cancelled prompt or a mismatch
// therefore still leaves a machine that can run, and no error is returned to the caller.
void load_chosen_image(GBContext* ctx, const GBGameMaterial* game, const GBDriverOptions* o) {
    quarn_rom_prompt_configure(game->display_name, o->benchmark || o->headless);
    uint64_t size = 0;
    uint8_t* image = gb_prompt_for_rom(&size);
    // Must come before gb_context_load_rom, because init loads the built-in image and would
    // otherwise replace the chosen one.
    game->init(ctx);
    if (image && size != 0 && chosen_image_matches(image, size, game)) {
        gb_context_load_rom(ctx, image, size);
        ctx->mbc_type = image[0x147]; // the prompt refuses images without a full header
        // The reset follows the image and its cartridge type, so the machine starts with both
        // already in place.
        gb_context_reset(ctx, true);
    }
    // Reached on every path; free accepts the null of a prompt that gave no image.
    std::free(image);
}

// Copies the logging and debugging choices into process-wide switches. Audio debugging and its
// trace are only turned on here, so an earlier setting survives when the option is absent, while
// the others are assigned either way.
void set_normal_switches(const GBDriverOptions* o) {
    quarn_log_lcd_transitions = o->log_lcd_transitions ? 1 : 0;
    // Hotspot reports need the tracking as much as the per-frame fallback log does, so either
    // option turns it on.
    quarn_dispatch_fallback_tracking_enabled = o->log_frame_fallbacks || o->report_hotspots;
    quarn_fallback_entry_recording_enabled = o->fallback_entries_path ? 1 : 0;
    if (o->debug_audio) gb_audio_set_debug(true);
    gb_audio_set_debug_capture_seconds(o->debug_audio_seconds);
    if (o->debug_audio_trace) gb_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(o->audio_stats);
}

// Data mod and savestate; 0 or the exit code after shutting down and destroying.
int load_normal_extras(GBContext* ctx, const GBDriverOptions* o) {
    // The data mod goes in before the savestate is loaded, and a failed mod ends the run without
    // touching the state file.
    if (o->data_mod_path) {
        const int status = quarn_data_mod_load_file(ctx, o->data_mod_path);
        if (status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n",
                         quarn_data_mod_status_string(status));
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n",
                     size_t(quarn_data_mod_entry_count(ctx)));
    }
    // On failure this function has already shut down the platform and destroyed ctx, so the caller
    // must return at once and not use the context again.
    if (!o->load_state_path) return 0;
    if (gb_context_load_state_file(ctx, o->load_state_path)) {
        std::fprintf(stderr, "[QUARN] Loaded execution state\n");
        return 0;
    }
    std::fprintf(stderr, "Failed to load execution state\n");
    gb_platform_shutdown();
    gb_context_destroy(ctx);
    return 1;
}

// Sets up the hotspot report for three ways out: the finish functions flush it directly, the
// instruction limit calls it through the callback, and any other call of exit reaches it through
// atexit.
void register_interpreter_summary(GBContext* ctx, const GBDriverOptions* o) {
    if (!o->report_hotspots) return;
    quarn_interpreter_summary_ctx = ctx;
    quarn_interpreter_summary_limit = o->hotspot_limit;
    quarn_interpreter_summary_enabled = 1;
    quarn_instruction_limit_callback = quarn_flush_interpreter_summary;
    // The C library runs a handler once for each registration, so this flag keeps a second run in
    // the same process from adding another. It stays set when the context registration is cleared.
    if (quarn_interpreter_summary_atexit_registered) return;
    std::atexit(quarn_flush_interpreter_summary);
    quarn_interpreter_summary_atexit_registered = 1;
}

// Takes nulls, because creation may have succeeded for just one of the two contexts.
void destroy_pair(GBContext* a, GBContext* b) {
    if (a) gb_context_destroy(a);
    if (b) gb_context_destroy(b);
}

// Data mod into both contexts; 0 or the exit code after destroying both.
int load_differential_data_mod(GBContext* a, GBContext* b, const char* path) {
    // Both loads are attempted even if the first fails, so the message can give the status of each
    // side.
    const int sa = quarn_data_mod_load_file(a, path);
    const int sb = quarn_data_mod_load_file(b, path);
    if (sa != 0 || sb != 0) {
        std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                     quarn_data_mod_status_string(sa), quarn_data_mod_status_string(sb));
        destroy_pair(a, b);
        return 1;
    }
    std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", size_t(quarn_data_mod_entry_count(a)));
    return 0;
}

// Unlike the data mod, the second load is skipped when the first fails. Either failure destroys
// both contexts, so the caller has nothing left to release.
int load_differential_state(GBContext* a, GBContext* b, const char* path) {
    if (gb_context_load_state_file(a, path) && gb_context_load_state_file(b, path)) {
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "Failed to load differential state: %s\n", path);
    destroy_pair(a, b);
    return 1;
}

// The value initialisation zeroes any field not assigned below. The input script pointer is passed
// on as it is and must stay valid until the comparison ends.
GBDifferentialOptions differential_options(const GBDriverOptions* o) {
    GBDifferentialOptions d{};
    d.steps = quarn_driver_differential_steps(o);
    d.frames = o->differential_frames;
    d.log_interval = o->differential_log_interval;
    d.compare_memory = o->differential_compare_memory ? 1 : 0;
    d.log_fallbacks = o->differential_log_fallbacks ? 1 : 0;
    d.fail_on_fallback = o->differential_fail_on_fallback ? 1 : 0;
    d.inject_mismatch_step = o->differential_inject_step;
    d.input_script = o->input_script;
    return d;
}

} // namespace

int quarn_driver_redirect_log(int argc, char** argv) {
    const char* path = log_file_path(argc, argv);
    if (!path || !*path) return 0;
    int error = 0;
    // A failed open reports its cause through error; a failed dup2 reports it through errno, which
    // is copied before any other call can change it.
    const int fd = gb_open_output_fd(path, &error);
    // Text still in the buffer belongs to the old destination, so it is written out before the
    // descriptor changes underneath the stream.
    std::fflush(stdout);
    if (fd < 0 || dup2(fd, fileno(stdout)) < 0) {
        if (fd >= 0) error = errno;
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection: %s\n", path,
                     gb_output_problem(error));
        if (fd >= 0) close(fd);
        return 1;
    }
    close(fd);
    // Standard error is duplicated from the redirected standard output instead of opening the path
    // again. Both then share one file offset, so neither stream overwrites the other's lines.
    // Removing the buffers below keeps the lines in the order they were written.
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        // Standard output already points at the log file here, so the message goes there.
        std::printf("Failed to open log file '%s' for stderr redirection: %s\n", path,
                    std::strerror(errno));
        std::fflush(stdout);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return 0;
}

// Writes only model and cgb_compatibility_mode, and a refused choice leaves both unchanged. For a
// game with cgb_supported 0, "auto" gives model 0 and mode 0, while "cgb" gives model 1 and mode
// 1. With cgb_supported 1, "cgb" gives model 1 and mode 0.
int quarn_driver_choose_model(const char* model, GBConfig* config) {
    if (std::strcmp(model, "auto") == 0) {
        config->model = config->cgb_supported;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(model, "dmg") == 0) {
        if (config->cgb_only == 1) {
            std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            return 1;
        }
        config->model = 0;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(model, "cgb") == 0) {
        config->model = 1;
        config->cgb_compatibility_mode = config->cgb_supported == 0 ? 1 : 0;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", model);
        return 1;
    }
    return 0;
}

int quarn_driver_check_startup(const GBDriverOptions* o, const GBGameMaterial* game) {
    // The test also performs the setting, so the persistence directory is in effect from here on,
    // before any context exists.
    if (o->save_dir && !gb_platform_set_persistence_dir(o->save_dir)) {
        std::fprintf(stderr, "Invalid save directory: %s\n", o->save_dir);
        return 1;
    }
    // A scratch copy: the model choice is tried on it just to see whether it is accepted, and the
    // result is thrown away. quarn_driver_settle makes the same choice on the real configuration.
    GBConfig config = *game->default_config();
    if (quarn_driver_choose_model(o->model, &config)) return 1;
    if (o->differential && o->load_state_path) {
        std::fprintf(stderr, "--load-state-file is for normal execution; use "
                             "--differential-state in differential mode\n");
        return 1;
    }
    return 0;
}

// Must follow a successful quarn_driver_check_startup, since it ignores the result of the model
// choice. The performance defaults come first because they change the options that later steps
// read.
void quarn_driver_settle(GBDriverOptions* o, const GBGameMaterial* game, GBConfig* config) {
    quarn_visibility_estimator_enabled = o->estimate_visibility ? 1 : 0;
    quarn_force_scalar_timer = o->scalar_timer ? 1 : 0;
    quarn_force_eager_audio = o->eager_audio ? 1 : 0;
    if (o->debug_performance) apply_debug_performance(o);
    build_config(o, game, config);
    quarn_driver_choose_model(o->model, config); // checked before
}

int quarn_driver_prepare(GBDriverOptions* o, const GBGameMaterial* game, GBConfig* config) {
    if (quarn_driver_check_startup(o, game)) return 1;
    quarn_driver_settle(o, game, config);
    return 0;
}

int quarn_driver_run_normal(const GBDriverOptions* o, const GBGameMaterial* game,
                            const GBConfig* config) {
    // From here the function owns ctx until a finish function destroys it; each early return after
    // this point has to release it, directly or through load_normal_extras.
    GBContext* ctx = gb_context_create(config);
    if (!ctx) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_context_set_save_id(ctx, game->save_id);
    set_normal_switches(o);
    // Headless runs share the platform's benchmark mode but still use the interactive loop below;
    // only the benchmark option selects the other loop.
    if (o->benchmark || o->headless) gb_platform_set_benchmark_mode(1);
    if (!gb_platform_init(5)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        gb_context_destroy(ctx);
        return 1;
    }
    // Registration replaces the context's callbacks, so it comes before anything that installs its
    // own.
    gb_platform_register_context(ctx);
    // Without the option the platform layer's own setting stays untouched; the third value exists
    // to tell "not given" from "off".
    if (o->smooth_lcd != GB_SMOOTH_LCD_NOT_GIVEN)
        gb_platform_set_smooth_lcd_transitions(o->smooth_lcd == GB_SMOOTH_LCD_ON);
    // Registration replaced every callback slot, so the echo goes in afterwards.
    if (o->serial_stdout) ctx->callbacks.serial_byte = quarn_serial_stdout;
    load_chosen_image(ctx, game, o);
    if (load_normal_extras(ctx, o)) return 1;
    gb_platform_start_input_record(); // only a run that started replaces the recording
    // Registered only once the extras have loaded, because their failure path destroys the context
    // without clearing the summary's pointer to it.
    register_interpreter_summary(ctx, o);
    if (o->state_hash_interval) quarn_fingerprint_attach(ctx);
    if (o->benchmark) {
        quarn_run_benchmark_loop(ctx, o);
        return quarn_finish_benchmark_run(ctx, o);
    }
    quarn_run_interactive_loop(ctx, o);
    return quarn_finish_interactive_run(ctx, o);
}

// Runs without the platform layer: no window set-up, prompt or frame loop, just two contexts from
// the same configuration and image. They get the same data mod and starting state, so a difference
// found by the tester arises while running.
int quarn_driver_run_differential(const GBDriverOptions* o, const GBGameMaterial* game,
                                  const GBConfig* config) {
    GBContext* a = gb_context_create(config);
    GBContext* b = gb_context_create(config);
    if (!a || !b) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        destroy_pair(a, b);
        return 1;
    }
    gb_context_set_save_id(a, game->save_id);
    gb_context_set_save_id(b, game->save_id);
    // Only the first context echoes, otherwise the same serial text would appear twice.
    if (o->serial_stdout) a->callbacks.serial_byte = quarn_serial_stdout;
    // The tester sees fallbacks only while they are tracked.
    if (o->differential_log_fallbacks || o->differential_fail_on_fallback)
        quarn_dispatch_fallback_tracking_enabled = 1;
    game->init(a);
    game->init(b);
    if (o->data_mod_path && load_differential_data_mod(a, b, o->data_mod_path)) return 1;
    if (o->differential_state_path && load_differential_state(a, b, o->differential_state_path))
        return 1;
    const GBDifferentialOptions options = differential_options(o);
    GBDifferentialResult result{};
    bool matched = gb_run_differential(a, b, &options, &result);
    if (o->report_performance_counters) quarn_report_performance_counters(a);
    // The snapshot is written whether or not the two sides matched, so a mismatch can be examined.
    // A failed write turns even a matching run into exit code 1.
    if (o->dump_state_path && !gb_context_write_state_json(a, o->dump_state_path)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s: %s\n", o->dump_state_path,
                     gb_output_problem(errno));
        matched = false;
    }
    destroy_pair(a, b);
    return matched ? 0 : 1;
}

int quarn_driver_main(int argc, char** argv, const GBGameMaterial* game) {
    // Every option is checked before the log, the input recording or any other file the run
    // writes is opened, so a refused command line leaves those files as they were.
    GBDriverOptions checked;
    // The command line is read twice: into a throwaway set for the checks, then into a fresh one
    // after the redirection, so anything the second pass prints reaches the log.
    if (quarn_driver_check_options(argc, argv, &checked)) return 1;
    if (checked.help) {
        quarn_driver_print_help(argc > 0 && argv[0] ? argv[0] : "palewick");
        return 0;
    }
    if (quarn_driver_check_startup(&checked, game)) return 1;
    if (argc > 1 && quarn_driver_redirect_log(argc, argv)) return 1;
    GBDriverOptions options;
    if (quarn_driver_parse_options(argc, argv, &options)) return 1;
    GBConfig config{};
    // The start-up checks above have accepted the same arguments, which is what lets this step
    // skip them.
    quarn_driver_settle(&options, game, &config);
    if (options.differential) return quarn_driver_run_differential(&options, game, &config);
    return quarn_driver_run_normal(&options, game, &config);
}
