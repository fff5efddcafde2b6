// differential_runner <rom> [--steps N] [--frames N] [--log N] [--input TEXT] [--no-memory]
//                     [--log-fallbacks] [--fail-on-fallback] [--inject N]
//                     [--expect-failure TEXT] [--expect-serial TEXT]
//
// Runs a ROM image in two contexts, translated (whichever gb_dispatch the runner is linked with)
// against interpreted, and compares them after every instruction. Exit code 0 on a match; with
// --expect-failure, 0 only when the run fails with TEXT in its message; with --expect-serial, only
// when the translated side also sent TEXT on the serial port.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "rom_harness.h"

namespace {

constexpr uint64_t kFixedUnixTime = 1700000000; // the clock cartridge must tick alike in both

struct RunnerArgs {
    const char* rom = nullptr;
    GBDifferentialOptions options = gb_differential_default_options();
    const char* expected_failure = nullptr;
    const char* expected_serial = nullptr;
};

// What the translated side sent on the serial port: shows how far the program got.
std::string g_serial;

// The callback receives only the context and the byte, with no pointer for user data, so the text
// is gathered in a global that finish() reads after the run.
void collect_serial(GBContext*, uint8_t value) {
    g_serial.push_back(char(value));
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// Accepts only a non-empty run of decimal digits that fits 64 bits. On overflow *value has already
// been overwritten when false is returned, so a caller must drop the whole result, as parse_args
// does.
bool parse_count(const char* text, uint64_t* value) {
    // The digit check comes first because strtoull itself skips leading blanks and accepts a sign:
    // "-1" would become the largest 64-bit count.
    if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for a bad number.
    errno = 0;
    *value = std::strtoull(text, nullptr, 10);
    return errno == 0;
}

// Returns the field inside `options` that the named option fills, so parse_args can write the
// number straight into it. Null means the name takes no count and the next group of options is
// tried.
uint64_t* count_option(GBDifferentialOptions* options, const char* name) {
    if (std::strcmp(name, "--steps") == 0) return &options->steps;
    if (std::strcmp(name, "--frames") == 0) return &options->frames;
    if (std::strcmp(name, "--log") == 0) return &options->log_interval;
    if (std::strcmp(name, "--inject") == 0) return &options->inject_mismatch_step;
    return nullptr;
}

uint8_t* flag_option(GBDifferentialOptions* options, const char* name) {
    if (std::strcmp(name, "--log-fallbacks") == 0) return &options->log_fallbacks;
    if (std::strcmp(name, "--fail-on-fallback") == 0) return &options->fail_on_fallback;
    return nullptr;
}

// Options may stand before or after the ROM path, and a repeated option overwrites the earlier
// value. An option that takes a value uses the next argument whatever it looks like, even when it
// starts with a dash.
bool parse_args(int argc, char** argv, RunnerArgs* args) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (uint64_t* count = count_option(&args->options, arg)) {
            // With a count option as the last argument `value` is null, which parse_count refuses.
            if (!parse_count(value, count)) return false;
            ++i;
        } else if (uint8_t* flag = flag_option(&args->options, arg)) {
            *flag = 1;
        } else if (std::strcmp(arg, "--no-memory") == 0) {
            args->options.compare_memory = 0;
        } else if (std::strcmp(arg, "--input") == 0 && value) {
            // Only the pointer is kept. It points into argv, which lives until the program ends.
            // Without a value, --input fails this test and ends in the final else, because its
            // leading dash keeps it from being taken for the ROM path.
            args->options.input_script = value;
            ++i;
        } else if (std::strcmp(arg, "--expect-failure") == 0 && value) {
            args->expected_failure = value;
            ++i;
        } else if (std::strcmp(arg, "--expect-serial") == 0 && value) {
            args->expected_serial = value;
            ++i;
        } else if (!args->rom && arg[0] != '-') {
            // Only the first plain argument is the ROM; a second one is an error.
            args->rom = arg;
        } else {
            return false;
        }
    }
    return args->rom != nullptr;
}

// Called once for each side with the same image, so both contexts get the same configuration,
// clock and reset state. Returns null when creation or loading fails; a context that was created
// but not loaded is destroyed by its ContextPtr.
ContextPtr load_context(const std::vector<uint8_t>& image) {
    GBConfig config = rom_harness_config(image);
    config.rtc_time_override = 1;
    config.rtc_unix_time = kFixedUnixTime;
    ContextPtr ctx(gb_context_create(&config));
    if (!ctx || !gb_context_load_rom(ctx.get(), image.data(), image.size())) return nullptr;
    gb_context_reset(ctx.get(), true);
    return ctx;
}

// Turns the outcome into the exit code. The two expectations add up: with both given, the run must
// fail with the expected message and must also have sent the serial text first.
int finish(const RunnerArgs& args, bool matched, const GBDifferentialResult& result) {
    std::printf("[RUNNER] serial: %s\n", g_serial.c_str());
    std::printf("[RUNNER] matched=%u steps=%llu frames=%llu message=%s\n", unsigned(matched),
                static_cast<unsigned long long>(result.steps),
                static_cast<unsigned long long>(result.frames), result.message);
    // Checked before the match result, so missing serial text gives 1 even after a run that
    // matched.
    if (args.expected_serial && g_serial.find(args.expected_serial) == std::string::npos) {
        std::printf("[RUNNER] expected on the serial port: %s\n", args.expected_serial);
        return 1;
    }
    if (!args.expected_failure) return matched ? 0 : 1;
    // A run that matches although a failure was expected falls through to exit code 1, and so does
    // one that fails with another message.
    if (!matched && std::strstr(result.message, args.expected_failure)) return 0;
    std::printf("[RUNNER] expected a failure with: %s\n", args.expected_failure);
    return 1;
}

} // namespace

// Exit code 2 is kept for a bad command line; an unreadable or refused image gives 1, the same as
// a failed comparison.
int main(int argc, char** argv) {
    RunnerArgs args;
    if (!parse_args(argc, argv, &args)) {
        std::fprintf(stderr,
                     "usage: %s <rom> [--steps N] [--frames N] [--log N] [--input TEXT] "
                     "[--no-memory] [--log-fallbacks] [--fail-on-fallback] [--inject N] "
                     "[--expect-failure TEXT] [--expect-serial TEXT]\n",
                     argv[0]);
        return 2;
    }
    std::vector<uint8_t> image;
    std::string error;
    if (!rom_harness_read_file(args.rom, &image, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    ContextPtr generated = load_context(image);
    ContextPtr interpreted = load_context(image);
    if (!generated || !interpreted) {
        std::fprintf(stderr, "%s: the image was not loaded\n", args.rom);
        return 1;
    }
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = collect_serial;
    // Installed on the translated side only. Both contexts run the same program, so a collector on
    // both would record the bytes of each in one text and could break up the expected string.
    gb_set_platform_callbacks(generated.get(), &callbacks);
    GBDifferentialResult result{};
    const bool matched =
        gb_run_differential(generated.get(), interpreted.get(), &args.options, &result);
    return finish(args, matched, result);
}
