// The cartridge clock (MBC3), latched and read about once a second.
#pragma once
#include <stdint.h>

typedef struct {
    uint8_t seconds, minutes, hours;
    uint16_t days; // 0-511
    uint8_t halted;
} MoorClock;

extern MoorClock moor_clock;

// In the save bank: latches and reads the clock into moor_clock.
void clock_read_b(void);

// Times of day: the moor's palette and its creatures follow them.
#define PHASE_DAY 0
#define PHASE_DUSK 1
#define PHASE_NIGHT 2
uint8_t clock_phase(void);

// The background palette of the moor at a time of day.
uint8_t phase_palette(uint8_t phase);
