// Reading P1. Between reads both key groups stay selected, so that any key going down raises the
// joypad interrupt.
#include "joypad.h"
#include "hw.h"

uint8_t joy_held;
uint8_t joy_pressed;

static uint8_t read_group(uint8_t select) {
    uint8_t value;
    rP1 = select;
    value = rP1; // the lines settle after a few reads
    value = rP1;
    value = rP1;
    return (uint8_t)(~value & 0x0F);
}

void joypad_read(void) {
    uint8_t keys = read_group(0x20);
    keys |= (uint8_t)(read_group(0x10) << 4);
    rP1 = 0x00;
    joy_pressed = (uint8_t)(keys & ~joy_held);
    joy_held = keys;
}
