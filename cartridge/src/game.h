// One outing on the moor: what the play code, the status bar and the screens share.
#pragma once
#include <stdint.h>

// What game_frame reports to the main loop.
#define GAME_RUNNING 0
#define GAME_PAUSE 1
#define GAME_WON 2
#define GAME_OVER 3

#define LIGHTS_NEEDED 8
#define HEARTS_MAX 3

// Status-bar messages (status.c holds their texts).
#define MSG_NONE 0
#define MSG_FIND 1
#define MSG_BEACON 2
#define MSG_YUM 3
#define MSG_FULL 4
#define MSG_LIGHT 5
#define MSG_NIGHT 6
#define MSG_MORNING 7
#define MSG_OUCH 8
#define MSG_WELCOME 9
#define MSG_COUNT 10

typedef struct {
    uint8_t lights;   // gathered on this outing
    uint8_t hearts;   // 0 ends the outing
    uint16_t seconds; // time on the moor
    uint8_t frames;   // frames into the current second
    uint8_t phase;    // time of day the moor is drawn in (clock.h)
    uint8_t message;  // shown in the status bar while message_timer runs
    uint8_t message_timer;
} Outing;

extern Outing outing;

void game_message(uint8_t message);
// Called by the player when it walks into a solid metatile at map cell (mx, my).
void game_bump(uint8_t mx, uint8_t my);
// Called by the actors when Pimlo gathers a light.
void game_light_gathered(void);
