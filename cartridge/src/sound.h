// Music and sound effects. The game only asks; the timer interrupt runs the engine (sound.c, in
// its own bank) at the tempo of the current song.
#pragma once
#include <stdint.h>

#define SONG_TITLE 0
#define SONG_DAY 1
#define SONG_NIGHT 2
#define SONG_WIN 3
#define SONG_OVER 4
#define SONG_COUNT 5
#define SONG_STOP 0x7F

#define SFX_LIGHT 0  // a wendle-light gathered (square with rising sweep)
#define SFX_HURT 1   // Pimlo bumped by a creature (noise)
#define SFX_BERRY 2  // bilberries eaten (square)
#define SFX_START 3  // a new outing (wave)
#define SFX_PAUSE 4  // pause and resume (square)
#define SFX_BEACON 5 // the beacon lit (square with long sweep)
#define SFX_HOP 6    // a boggler hops nearby (noise)
#define SFX_DENIED 7 // the beacon needs more lights (square)
#define SFX_COUNT 8

// Requests, taken by the next timer tick: a song number + 1, and one flag per effect.
extern volatile uint8_t music_request;
extern volatile uint8_t sfx_request[SFX_COUNT];
// Timer ticks the engine has run (the self-test watches the tempo).
extern volatile uint8_t sound_ticks;

void music_play(uint8_t song);
void sfx_play(uint8_t sfx);
