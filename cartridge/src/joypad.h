// The keys, read once a frame.
#pragma once
#include <stdint.h>

#define J_RIGHT 0x01
#define J_LEFT 0x02
#define J_UP 0x04
#define J_DOWN 0x08
#define J_A 0x10
#define J_B 0x20
#define J_SELECT 0x40
#define J_START 0x80

extern uint8_t joy_held;    // keys down now (1 = pressed)
extern uint8_t joy_pressed; // keys that went down since the last read

void joypad_read(void);
