// Shared pieces of the input tests: a port module that records its messages, and the input
// state put back between tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "port.h"

struct GBContext;

// Attaches itself to a context (which must outlive it); every message the port receives is kept
// in order.
struct PortRecorder {
    std::vector<std::pair<uint32_t, uint32_t>> messages;
    GBPortModule module{};
    GBContext* ctx;
    explicit PortRecorder(GBContext* context);
    ~PortRecorder();
    PortRecorder(const PortRecorder&) = delete;
    PortRecorder& operator=(const PortRecorder&) = delete;
    // Sets the snapshot's capture byte (1 = the module captures gameplay input).
    static void set_capture(GBContext* ctx, uint8_t value);
};

// Default bindings, nothing held, no capture, menu and overlay hidden, slot 0, speed 100 %.
void reset_input_state();
