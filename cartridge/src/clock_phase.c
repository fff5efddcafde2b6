// The time of day, from the last clock reading (fixed bank: every screen asks).
#include "clock.h"

MoorClock moor_clock;

uint8_t clock_phase(void) {
    uint8_t h = moor_clock.hours;
    if (h >= 7 && h < 18) return PHASE_DAY;
    if (h >= 21 || h < 5) return PHASE_NIGHT;
    return PHASE_DUSK;
}

uint8_t phase_palette(uint8_t phase) {
    static const uint8_t palettes[3] = {0xE4, 0xE5, 0xF9}; // day, dusk and dawn, night
    return palettes[phase];
}
