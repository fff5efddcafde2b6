// Records the clock calls, bus accesses and OAM-corruption hooks that the code under test makes,
// interleaved with the register changes seen between them. The calls are wrapped at link time.
#pragma once

#include <string>
#include <vector>

#include "gb.h"

// Starts recording the calls made with `ctx`. Ticks reach the real clock only when
// `forward_ticks` is set; bus accesses and hooks always do, so memory keeps working.
void start_recording(GBContext* ctx, bool forward_ticks = false);

// Stops recording and returns the events, ending with the register changes after the last call.
std::vector<std::string> stop_recording();
