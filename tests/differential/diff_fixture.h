// Small cartridge images and context pairs for the differential tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "gb.h"

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// A 32 KiB image: 0100 JP 0150, `program` at 0150. With `ram`, an MBC1 cartridge with 8 KiB of
// RAM.
std::vector<uint8_t> program_image(const std::vector<uint8_t>& program, bool ram = false);

// A DMG context with the image loaded and fully reset; audio on unless `audio` is false.
ContextPtr make_context(const std::vector<uint8_t>& image, bool audio = true);

struct ContextPair {
    ContextPtr generated;
    ContextPtr interpreted;
};
ContextPair make_pair(const std::vector<uint8_t>& image);

// Options with nothing printed between the reports: no progress lines.
GBDifferentialOptions quiet_options(uint64_t steps, uint64_t frames = 0);

// Runs the comparison and returns what it printed on standard error.
std::string run_captured(ContextPair& pair, const GBDifferentialOptions* options,
                         GBDifferentialResult* result, bool* matched = nullptr);

std::vector<std::string> lines_of(const std::string& text);
