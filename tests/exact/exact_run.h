// One machine run as the program's headless loop runs it: frames of at most one frame's cycles
// per call, the input script evaluated after every call (smooth LCD transitions, the default),
// frame anchors counting the frames presented with the LCD on, cycle anchors the total cycles.
#pragma once

#include <cstdint>
#include <vector>

struct GBContext;

struct ExactInputEntry {
    bool cycle_anchor; // else anchored on presented frames
    uint64_t start;
    uint64_t duration;
    uint8_t dpad_mask;   // active low: Right, Left, Up, Down in bits 0-3
    uint8_t button_mask; // active low: A, B, Select, Start in bits 0-3
};

struct ExactRun {
    GBContext* ctx = nullptr;
    uint8_t joypad[2] = {0xFF, 0xFF}; // d-pad, buttons; the context reads them
    uint64_t presented = 0;           // frames that ended with the LCD on
};

// Points the context's joypad at the run's own bytes.
void exact_run_attach(ExactRun* run, GBContext* ctx);

// Runs one frame: until the picture unit finishes one, or for a call spent wholly with the LCD off.
void exact_run_frame(ExactRun* run, const std::vector<ExactInputEntry>& script);
