// Pimlo: moving over the moor, bumping into things, being bumped, and drawing.
#pragma once
#include <stdint.h>

#define DIR_DOWN 0
#define DIR_UP 1
#define DIR_LEFT 2
#define DIR_RIGHT 3

#define POSE_WALK 0
#define POSE_CHEER 1
#define POSE_SLEEP 2

typedef struct {
    uint16_t x, y; // top-left of the 16x16 frame, in moor pixels
    uint8_t dir;
    uint8_t pose;
    uint8_t steps; // walking animation clock
    uint8_t hurt;  // frames of blinking after a bump, harmless meanwhile
    uint8_t knock; // frames of being pushed back
    int8_t knock_dx, knock_dy;
    uint8_t bumping; // walked into something last frame
} Player;

extern Player player;

void player_place(uint8_t mx, uint8_t my);
void player_update(uint8_t keys);
void player_knock_back(uint16_t from_x, uint16_t from_y);
void player_draw(void);
// Pimlo's 12x12 body box overlaps a 16x16 frame at (x, y).
uint8_t player_touches(uint16_t x, uint16_t y);
