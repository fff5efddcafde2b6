// Runs a whole ROM image in a fresh context and collects its verdict: the test-program side of
// the runtime, shared by the ROM runner and any test that wants a ROM's result.
//
// Test ROMs report on different channels: the serial port (ours, and most of blargg's), the
// cartridge RAM at A000, or only the screen. The verdict is taken from the first channel that
// has one, in that order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "context.h"

enum class RomVerdict { none, passed, failed };

struct RomRunOptions {
    uint64_t max_frames = 3000;       // gb_run_cycles calls, each at most one frame's cycles
    uint64_t max_cycles = 0;          // 0: no limit
    uint64_t tail_frames = 10;        // calls after the verdict, for the text that follows it
    uint64_t state_hash_interval = 0; // a fingerprint line on standard output every N calls
    bool benchmark = false;           // the program's --benchmark form: fast tick, no audio
    bool track_fallbacks = false;     // fills RomRunResult::fallback_sites
    // A picture test: the verdict compares the last complete frame with these shades (one byte
    // a pixel, 0x00, 0x55, 0xAA or 0xFF, 160 x 144) instead of waiting for a report.
    std::vector<uint8_t> reference_frame;
};

struct RomRunResult {
    bool loaded = false;
    std::string error;       // why the image was not run
    std::string serial;      // every byte sent on the serial port
    std::string memory_text; // the text a ROM leaves at A004 (signature DE B0 61 at A001)
    std::string screen_text; // the background map read as ASCII, as text consoles draw it
    std::string detail;      // how a register or picture verdict came about
    RomVerdict verdict = RomVerdict::none;
    uint64_t frames = 0;
    uint64_t cycles = 0;
    uint64_t translated_rom_instructions = 0;
    uint64_t interpreted_rom_instructions = 0;
    std::vector<std::string> fallback_sites; // "BBB:AAAA reason instructions", with tracking
};

bool rom_harness_read_file(const char* path, std::vector<uint8_t>* image, std::string* error);

// The per-game default configuration for this image: DMG unless the header says CGB only,
// audio and serial on.
GBConfig rom_harness_config(const std::vector<uint8_t>& image);

// The verdict in a text: the first "Passed" or "Failed".
RomVerdict rom_harness_text_verdict(const std::string& text);

// The register verdict some suites send on the serial port at their end (LD B,B): the bytes
// 3 5 8 13 21 34 when the test passed, six 0x42 when it failed.
RomVerdict rom_harness_register_verdict(const std::string& serial);

// The rows (0-143) where a frame of shades differs from the reference, and the pixel count.
struct FrameDifference {
    std::vector<int> rows;
    uint64_t pixels = 0;
};
FrameDifference rom_harness_compare_frame(const std::vector<uint8_t>& shades,
                                          const std::vector<uint8_t>& reference);

// The names of the failed checks our test programs report ("bad <name> expected ...").
std::vector<std::string> rom_harness_failed_checks(const std::string& serial);

RomRunResult rom_harness_run(const std::vector<uint8_t>& image, const RomRunOptions& options);

const char* rom_harness_verdict_name(RomVerdict verdict);
