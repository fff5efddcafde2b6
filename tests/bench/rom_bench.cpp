// Runs a ROM for a fixed number of emulated frames and prints the speed: linked once with a
// game's translated gb_dispatch and once with the null translation, so the two can be compared.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gb.h"
#include "rom_harness.h"

namespace {

// Loads one ROM into a new context, times a loop of frame-sized gb_run_cycles calls, and sets the
// emulated cycles against the wall clock. main loads, resets and prints; run_frames does only the
// timed part, so loading and reset stay out of the figure.
struct BenchRun {
    uint64_t frames;
    uint64_t cycles;
    double seconds;
};

BenchRun run_frames(GBContext* ctx, uint64_t frames) {
    const auto start = std::chrono::steady_clock::now();
    // The count is taken as a difference, so whatever total_cycles holds beforehand is left out.
    const uint64_t start_cycles = ctx->total_cycles;
    for (uint64_t i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        // A stop flag left set by one frame must not carry over into the next run.
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {frames, ctx->total_cycles - start_cycles, elapsed.count()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LABEL ROM [FRAMES]\n", argv[0]);
        return 2;
    }
    // Text that does not begin with a number parses as 0, and the loop then runs no frames.
    const uint64_t frames = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000;
    std::vector<uint8_t> image;
    std::string error;
    if (!rom_harness_read_file(argv[2], &image, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const GBConfig config = rom_harness_config(image);
    GBContext* ctx = gb_context_create(&config);
    if (!ctx || !gb_context_load_rom(ctx, image.data(), image.size())) return 1;
    gb_context_reset(ctx, true);
    const BenchRun run = run_frames(ctx, frames);
    // The Game Boy clock runs at 4194304 cycles a second: 8388608 cycles are 2 emulated seconds,
    // and done in 0.5 s they print as 4.0 times real speed.
    const double emulated_seconds = double(run.cycles) / 4194304.0;
    std::printf("%s: %" PRIu64 " frames, %" PRIu64 " cycles in %.3f s: %.1f times real speed\n",
                argv[1], run.frames, run.cycles, run.seconds,
                run.seconds > 0 ? emulated_seconds / run.seconds : 0.0);
    gb_context_destroy(ctx);
    return 0;
}
