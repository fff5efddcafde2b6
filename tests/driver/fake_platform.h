// A recording stand-in for the platform layer: every call the driver makes is logged by name,
// and the results the driver acts on can be chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform_sdl.h"

struct GBContext;

struct FakePlatform {
    std::vector<std::string> calls;
    bool input_script_ok = true; // the script text "bad" is always refused
    bool persistence_dir_ok = true;
    bool init_ok = true;
    bool smooth = true;
    bool benchmark_mode = false;
    uint64_t quit_on_poll = 0; // the poll with this number (from 1) reports a quit; 0: never
    uint64_t polls = 0;
    int record_starts = 0; // gb_platform_start_input_record calls, kept out of the call log
    uint64_t rendered_frames = 0;
    uint64_t lcd_off_frames = 0;
    uint64_t mid_frame_presents = 0;
    uint64_t paced_cycles = 0;
    bool log_frame_calls = false; // also log the per-frame calls (poll, render, vsync)
    GBPlatformTimingInfo timing{};
    std::function<void(GBContext*)> on_poll;
};

extern FakePlatform g_fake_platform;
void fake_platform_reset();
