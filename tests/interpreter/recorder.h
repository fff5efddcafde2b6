// Records what the interpreter does with a context: its clock calls, bus accesses, entry traces,
// executor offers and session records, in call order. The functions are wrapped at link time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gb.h"

// Which executor takes an instruction, and at which address.
enum class Executor { none, high_page, hram, ram };

struct ExecutorScript {
    Executor taker = Executor::none;
    uint16_t address = 0;
};

struct SessionRecord {
    uint16_t bank, address;
    uint32_t instructions, cycles;
};

// Starts recording the calls made with `ctx`. A taking executor moves PC one byte on and spends
// 4 cycles; every other executor offer declines.
void start_recording(GBContext* ctx, ExecutorScript script = {});

// Stops recording and returns the events. "pc=XXXX" marks a PC change seen before an event.
std::vector<std::string> stop_recording();

// The sessions noted since start_recording.
const std::vector<SessionRecord>& recorded_sessions();
