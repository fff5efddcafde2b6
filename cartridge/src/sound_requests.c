// The fixed-bank side of the sound engine: requests that the timer interrupt picks up.
#include "sound.h"

volatile uint8_t music_request;
volatile uint8_t sfx_request[SFX_COUNT];
volatile uint8_t sound_ticks;

void music_play(uint8_t song) {
    music_request = (uint8_t)(song + 1);
}

void sfx_play(uint8_t sfx) {
    sfx_request[sfx] = 1;
}
