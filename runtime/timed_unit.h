// What every timed unit (timer, serial, DMA, picture, audio, cartridge clock) answers the clock:
// how many cycles until its next event, and how to catch up to now. The clock keeps the earliest
// answer as its deadline and counts quietly up to it.
#pragma once

#include <cstdint>

// A unit with no event ahead; small enough that sums of it never wrap.
constexpr uint32_t GB_NO_EVENT = 0x40000000;
