// rom_runner <rom> [--frames N] [--waiting-on UNIT [--waiting-checks PREFIX]]
//            [--expected-failure TEXT] [--state-hashes N] [--benchmark] [--keep-running]
//            [--reference-frame FILE] [--max-interpreted-share PERCENT] [--report-fallbacks]
//            [--record-fallback-entries FILE]
//
// Runs a ROM image to its verdict and prints what it reported. Exit code 0 on "Passed", 1
// otherwise. With --expected-failure the roles turn: 0 only for "Failed" with TEXT in what the
// ROM reported (a ROM that checks a simplification we keep on purpose); the TEXT "no verdict"
// asks instead for a ROM that runs to its frame limit without reporting (it waits for an event
// that our model never produces). With --waiting-on, a ROM
// that does not pass names the unit it waits for and exits with kSkipCode, which CTest reports as
// skipped; with --waiting-checks as well, only when every failed check of ours ("bad <name> ...")
// starts with PREFIX, so the rest of the ROM still counts. --state-hashes prints the run's
// fingerprint every N frames (the golden table); --benchmark runs in the program's benchmark form;
// --keep-running runs all N frames whatever the verdict (for timing). --reference-frame makes it
// a picture test: all N frames run and the last complete one must equal FILE (160 x 144 grey
// bytes). --max-interpreted-share fails a run whose ROM instructions ran interpreted above that
// percentage (a translated build that misses code); --report-fallbacks lists where it fell back;
// --record-fallback-entries writes those ROM locations for the translation tool's --entries.
// The translated code comes from whichever gb_dispatch the runner is linked with.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fallback.h"
#include "rom_harness.h"

namespace {

constexpr int kSkipCode = 77;

struct RunnerArgs {
    const char* rom = nullptr;
    uint64_t frames = RomRunOptions{}.max_frames;
    uint64_t state_hashes = 0;
    bool benchmark = false;
    bool keep_running = false;
    bool report_fallbacks = false;
    const char* reference_frame = nullptr;
    const char* max_interpreted_share = nullptr;
    const char* entries_file = nullptr;
    const char* waiting_on = nullptr;
    const char* waiting_checks = nullptr;
    const char* expected_failure = nullptr;
};

bool parse_count(const char* text, uint64_t* value) {
    if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    errno = 0;
    *value = std::strtoull(text, nullptr, 10);
    return errno == 0 && *value > 0;
}

// The field of an option that takes a text, or null.
const char** text_option(RunnerArgs* args, const char* name) {
    if (std::strcmp(name, "--waiting-on") == 0) return &args->waiting_on;
    if (std::strcmp(name, "--waiting-checks") == 0) return &args->waiting_checks;
    if (std::strcmp(name, "--expected-failure") == 0) return &args->expected_failure;
    if (std::strcmp(name, "--reference-frame") == 0) return &args->reference_frame;
    if (std::strcmp(name, "--max-interpreted-share") == 0) return &args->max_interpreted_share;
    if (std::strcmp(name, "--record-fallback-entries") == 0) return &args->entries_file;
    return nullptr;
}

bool parse_args(int argc, char** argv, RunnerArgs* args) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--frames") == 0) {
            if (!parse_count(value, &args->frames)) return false;
            ++i;
        } else if (std::strcmp(arg, "--state-hashes") == 0) {
            if (!parse_count(value, &args->state_hashes)) return false;
            ++i;
        } else if (std::strcmp(arg, "--benchmark") == 0) {
            args->benchmark = true;
        } else if (std::strcmp(arg, "--keep-running") == 0) {
            args->keep_running = true;
        } else if (std::strcmp(arg, "--report-fallbacks") == 0) {
            args->report_fallbacks = true;
        } else if (const char** field = text_option(args, arg)) {
            if (!value) return false;
            *field = value;
            ++i;
        } else if (!args->rom && arg[0] != '-') {
            args->rom = arg;
        } else {
            return false;
        }
    }
    return args->rom != nullptr && (!args->waiting_checks || args->waiting_on);
}

double interpreted_share(const RomRunResult& result) {
    const uint64_t all = result.translated_rom_instructions + result.interpreted_rom_instructions;
    return all ? 100.0 * double(result.interpreted_rom_instructions) / double(all) : 0.0;
}

void print_result(const RomRunResult& result) {
    std::fwrite(result.serial.data(), 1, result.serial.size(), stdout);
    if (!result.serial.empty() && result.serial.back() != '\n') std::fputc('\n', stdout);
    if (!result.memory_text.empty())
        std::printf("[ROM] cartridge RAM text:\n%s\n", result.memory_text.c_str());
    // A register verdict's details are only on the screen.
    const bool registers = result.detail.rfind("register", 0) == 0;
    if ((registers || (result.serial.empty() && result.memory_text.empty())) &&
        !result.screen_text.empty())
        std::printf("[ROM] screen text:\n%s\n", result.screen_text.c_str());
    if (!result.detail.empty()) std::printf("[ROM] %s\n", result.detail.c_str());
    for (const std::string& site : result.fallback_sites)
        std::printf("[ROM] fallback %s\n", site.c_str());
    std::printf("[ROM] ROM instructions: translated=%llu interpreted=%llu "
                "interpreted_share=%.3f%%\n",
                static_cast<unsigned long long>(result.translated_rom_instructions),
                static_cast<unsigned long long>(result.interpreted_rom_instructions),
                interpreted_share(result));
    std::printf("[ROM] verdict=%s frames=%llu cycles=%llu\n",
                rom_harness_verdict_name(result.verdict),
                static_cast<unsigned long long>(result.frames),
                static_cast<unsigned long long>(result.cycles));
}

// Only the named checks failed, and nothing else went wrong.
bool only_waiting_checks_failed(const RomRunResult& result, const char* prefix) {
    if (result.verdict != RomVerdict::failed) return false;
    const std::vector<std::string> failed = rom_harness_failed_checks(result.serial);
    if (failed.empty()) return false;
    for (const std::string& name : failed)
        if (name.rfind(prefix, 0) != 0) return false;
    return true;
}

int finish_expected_failure(const RomRunResult& result, const char* text) {
    if (std::strcmp(text, "no verdict") == 0) {
        if (result.verdict == RomVerdict::none) {
            std::printf("[ROM] never reports, as expected\n");
            return 0;
        }
        std::printf("[ROM] expected to run without a verdict\n");
        return 1;
    }
    const std::string reported =
        result.serial + result.memory_text + result.screen_text + result.detail;
    if (result.verdict == RomVerdict::failed && reported.find(text) != std::string::npos) {
        std::printf("[ROM] fails as expected: %s\n", text);
        return 0;
    }
    std::printf("[ROM] expected to fail with: %s\n", text);
    return 1;
}

int finish_waiting(const RomRunResult& result, const RunnerArgs& args) {
    if (args.waiting_checks && !only_waiting_checks_failed(result, args.waiting_checks)) {
        std::printf("[ROM] failed beyond the checks %s* that wait for the %s\n",
                    args.waiting_checks, args.waiting_on);
        return 1;
    }
    std::printf("[ROM] skipped: waiting on the %s\n", args.waiting_on);
    return kSkipCode;
}

bool read_reference(const char* path, std::vector<uint8_t>* frame) {
    std::string error;
    if (!rom_harness_read_file(path, frame, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (frame->size() == 160 * 144) return true;
    std::fprintf(stderr, "%s: expected 160 x 144 grey bytes, found %zu bytes\n", path,
                 frame->size());
    return false;
}

bool parse_percent(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return *text && !*end && *out >= 0 && *out <= 100;
}

} // namespace

int main(int argc, char** argv) {
    RunnerArgs args;
    if (!parse_args(argc, argv, &args)) {
        std::fprintf(
            stderr,
            "usage: %s <rom> [--frames N] [--waiting-on UNIT [--waiting-checks PREFIX]] "
            "[--expected-failure TEXT] [--state-hashes N] [--benchmark] [--keep-running] "
            "[--reference-frame FILE] [--max-interpreted-share PERCENT] [--report-fallbacks] "
            "[--record-fallback-entries FILE]\n",
            argv[0]);
        return 2;
    }
    std::vector<uint8_t> image;
    std::string error;
    if (!rom_harness_read_file(args.rom, &image, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    RomRunOptions options;
    options.max_frames = args.frames;
    options.state_hash_interval = args.state_hashes;
    options.benchmark = args.benchmark;
    options.track_fallbacks = args.report_fallbacks;
    if (args.keep_running) options.tail_frames = UINT64_MAX;
    if (args.reference_frame && !read_reference(args.reference_frame, &options.reference_frame))
        return 1;
    double max_share = 100.0;
    if (args.max_interpreted_share && !parse_percent(args.max_interpreted_share, &max_share)) {
        std::fprintf(stderr, "bad --max-interpreted-share %s\n", args.max_interpreted_share);
        return 2;
    }
    quarn_clear_recorded_fallback_entries();
    quarn_fallback_entry_recording_enabled = args.entries_file ? 1 : 0;
    const RomRunResult result = rom_harness_run(image, options);
    if (!result.loaded) {
        std::fprintf(stderr, "%s: %s\n", args.rom, result.error.c_str());
        return 1;
    }
    const char* cause = nullptr;
    if (args.entries_file && !quarn_write_fallback_entries(args.entries_file, &cause)) {
        std::fprintf(stderr, "%s: %s\n", args.entries_file, cause);
        return 1;
    }
    print_result(result);
    if (interpreted_share(result) > max_share) {
        std::printf("[ROM] more than %s%% of the ROM instructions ran interpreted\n",
                    args.max_interpreted_share);
        return 1;
    }
    if (args.expected_failure) return finish_expected_failure(result, args.expected_failure);
    if (result.verdict == RomVerdict::passed) return 0;
    return args.waiting_on ? finish_waiting(result, args) : 1;
}
