/*
 * Builds the images, context pairs and options for a differential run and captures what it prints.
 * make_pair loads the same bytes into two separate contexts, so both sides start equal without
 * sharing state. run_captured then hands both to gb_run_differential, which advances them; a test
 * that needs a fresh start makes a new pair.
 */
#include "diff_fixture.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

// The copy is not bounded, so `program` may hold at most 0x8000 - 0x150 = 32,432 bytes.
std::vector<uint8_t> program_image(const std::vector<uint8_t>& program, bool ram) {
    std::vector<uint8_t> image(0x8000, 0x00);
    const uint8_t jump[] = {0xC3, 0x50, 0x01};
    std::memcpy(&image[0x100], jump, sizeof jump);
    image[0x147] = ram ? 0x03 : 0x00;
    image[0x149] = ram ? 0x02 : 0x00;
    std::memcpy(&image[0x150], program.data(), program.size());
    return image;
}

ContextPtr make_context(const std::vector<uint8_t>& image, bool audio) {
    GBConfig config{};
    config.audio_enabled = audio ? 1 : 0;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    // A failed creation is passed on as a null pointer, which callers have to check.
    ContextPtr ctx(gb_context_create(&config));
    if (ctx) {
        gb_context_load_rom(ctx.get(), image.data(), image.size());
        gb_context_reset(ctx.get(), true);
    }
    return ctx;
}

ContextPair make_pair(const std::vector<uint8_t>& image) {
    return ContextPair{make_context(image), make_context(image)};
}

GBDifferentialOptions quiet_options(uint64_t steps, uint64_t frames) {
    GBDifferentialOptions options = gb_differential_default_options();
    options.steps = steps;
    options.frames = frames;
    options.log_interval = 0;
    return options;
}

std::string run_captured(ContextPair& pair, const GBDifferentialOptions* options,
                         GBDifferentialResult* result, bool* matched) {
    testing::internal::CaptureStderr();
    const bool ok =
        gb_run_differential(pair.generated.get(), pair.interpreted.get(), options, result);
    if (matched) *matched = ok;
    return testing::internal::GetCapturedStderr();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline yields no empty last line, so the number of lines equals the number of
    // printed newlines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
