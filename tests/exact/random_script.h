// Random play for the built-in game, as an input script of the program's syntax ("--input"):
// the same seed always gives the same script.
#pragma once

#include <cstdint>
#include <string>

// `tokens` presses spread over `frames` frames: mostly single d-pad lines and A or B, sometimes
// Start, Select or several keys at once; anchored on frames or, for about a third, on cycles.
std::string random_input_script(uint64_t seed, uint64_t frames, unsigned tokens);
