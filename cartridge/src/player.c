// Pimlo. The feet box (x+3..x+12, y+8..y+15) meets the moor; bumping into a metatile is
// reported to the game, which decides what happens (berries, the beacon).
#pragma codeseg CODE_1
#pragma constseg CODE_1
#include "hw.h"
#include "game.h"
#include "joypad.h"
#include "map.h"
#include "objects.h"
#include "player.h"
#include "tiles_sprites.h"

// The feet box is 10 pixels wide and 8 high, less than a 16-pixel metatile, so testing the two
// ends of an edge finds every metatile that edge can touch.
#define FEET_LEFT 3
#define FEET_RIGHT 12
#define FEET_TOP 8
#define FEET_BOTTOM 15

Player player;

void player_place(uint8_t mx, uint8_t my) {
    player.x = (uint16_t)mx << 4;
    player.y = (uint16_t)my << 4;
    player.dir = DIR_DOWN;
    player.pose = POSE_WALK;
    player.steps = player.hurt = player.knock = player.bumping = 0;
}

// Pushing on against an obstacle reports it once: each contact sets the count back to 2, and
// player_update takes off only 1 before the next step. One update without contact lets it run out,
// so the next contact reports again.
static void bump(uint16_t x, uint16_t y) {
    if (!player.bumping) game_bump((uint8_t)(x >> 4), (uint8_t)(y >> 4));
    player.bumping = 2;
}

// One pixel sideways. A corner that blocks only half of the feet nudges Pimlo past it.
static uint8_t step_x(int8_t dx) {
    uint16_t nx = player.x + dx;
    // Past the moor's left side the edge wraps to 65535, which map_meta_at answers with a solid
    // tree.
    uint16_t edge = dx > 0 ? nx + FEET_RIGHT : nx + FEET_LEFT;
    uint8_t top = map_solid_at(edge, player.y + FEET_TOP);
    uint8_t bottom = map_solid_at(edge, player.y + FEET_BOTTOM);
    if (!top && !bottom) {
        player.x = nx;
        return 1;
    }
    // With y = 20 the feet span 28 to 35. If only the metatile row ending at 31 blocks, four
    // nudges bring y to 24 and the way is clear. The line about to be entered is tested first, so
    // a nudge never pushes the feet into something solid.
    if (top && !bottom && !map_solid_at(player.x + FEET_LEFT, player.y + FEET_BOTTOM + 1) &&
        !map_solid_at(player.x + FEET_RIGHT, player.y + FEET_BOTTOM + 1))
        player.y++;
    else if (bottom && !top && !map_solid_at(player.x + FEET_LEFT, player.y + FEET_TOP - 1) &&
             !map_solid_at(player.x + FEET_RIGHT, player.y + FEET_TOP - 1))
        player.y--;
    else
        bump(edge, player.y + (FEET_TOP + FEET_BOTTOM) / 2);
    return 0;
}

// Works as step_x with the axes swapped. On a diagonal it runs second and tests from the x that
// step_x has just left.
static uint8_t step_y(int8_t dy) {
    uint16_t ny = player.y + dy;
    uint16_t edge = dy > 0 ? ny + FEET_BOTTOM : ny + FEET_TOP;
    uint8_t left = map_solid_at(player.x + FEET_LEFT, edge);
    uint8_t right = map_solid_at(player.x + FEET_RIGHT, edge);
    if (!left && !right) {
        player.y = ny;
        return 1;
    }
    if (left && !right && !map_solid_at(player.x + FEET_RIGHT + 1, player.y + FEET_TOP) &&
        !map_solid_at(player.x + FEET_RIGHT + 1, player.y + FEET_BOTTOM))
        player.x++;
    else if (right && !left && !map_solid_at(player.x + FEET_LEFT - 1, player.y + FEET_TOP) &&
             !map_solid_at(player.x + FEET_LEFT - 1, player.y + FEET_BOTTOM))
        player.x--;
    else
        bump(player.x + (FEET_LEFT + FEET_RIGHT) / 2, edge);
    return 0;
}

static void face(int8_t dx, int8_t dy) {
    // Keep facing the way already held when a diagonal is pressed.
    if (dx && dy) {
        if ((player.dir == DIR_LEFT && dx < 0) || (player.dir == DIR_RIGHT && dx > 0)) return;
        if ((player.dir == DIR_UP && dy < 0) || (player.dir == DIR_DOWN && dy > 0)) return;
    }
    // Vertical wins a fresh diagonal: facing left with down and right held turns Pimlo down.
    if (dy)
        player.dir = dy < 0 ? DIR_UP : DIR_DOWN;
    else if (dx)
        player.dir = dx < 0 ? DIR_LEFT : DIR_RIGHT;
}

// Six calls of up to 2 pixels push Pimlo at most 12 pixels on each axis, and the keys are ignored
// meanwhile.
static void knocked(void) {
    player.knock--;
    step_x(player.knock_dx);
    step_y(player.knock_dy);
}

void player_update(uint8_t keys) {
    int8_t dx = 0, dy = 0;
    uint8_t speed = keys & J_B ? 2 : 1, moved = 0, i;
    if (player.hurt) player.hurt--;
    if (player.bumping) player.bumping--;
    if (player.knock) {
        knocked();
        return;
    }
    if (keys & J_LEFT) dx = -1;
    if (keys & J_RIGHT) dx = 1;
    if (keys & J_UP) dy = -1;
    if (keys & J_DOWN) dy = 1;
    if (!dx && !dy) {
        player.steps = 0;
        return;
    }
    face(dx, dy);
    // Running repeats the one-pixel step instead of lengthening it, so collisions and nudges are
    // still worked out pixel by pixel.
    for (i = 0; i < speed; i++) {
        if (dx) moved |= step_x(dx);
        if (dy) moved |= step_y(dy);
    }
    // Walking on the spot against an obstacle still animates, at the slow rate.
    player.steps += moved ? speed : 1;
}

void player_knock_back(uint16_t from_x, uint16_t from_y) {
    player.knock_dx = player.x < from_x ? -2 : player.x > from_x ? 2 : 0;
    player.knock_dy = player.y < from_y ? -2 : player.y > from_y ? 2 : 0;
    player.knock = 6;
    player.hurt = 90;
}

uint8_t player_touches(uint16_t x, uint16_t y) {
    // Both boxes are inset from their frames. With player.x = 100 the body spans 102 to 113, so
    // frames with x from 89 to 111 overlap it sideways.
    uint16_t px = player.x + 2, py = player.y + 3;
    return px < x + 14 && x + 2 < px + 12 && py < y + 14 && y + 2 < py + 12;
}

static uint8_t walk_tile(void) {
    // Bit 3 swaps the frame every 8 counts. The clock's wrap at 256 falls on a whole cycle of 16,
    // so the stride doesn't stumble.
    uint8_t stride = (player.steps >> 3) & 1;
    switch (player.dir) {
    case DIR_UP: return stride ? TILE_PIMLO_UP1 : TILE_PIMLO_UP0;
    case DIR_DOWN: return stride ? TILE_PIMLO_DOWN1 : TILE_PIMLO_DOWN0;
    default: return stride ? TILE_PIMLO_SIDE1 : TILE_PIMLO_SIDE0;
    }
}

void player_draw(void) {
    uint8_t tile, flags = 0;
    if (player.hurt & 4) return; // blinking
    if (player.pose == POSE_CHEER)
        tile = TILE_PIMLO_CHEER;
    else if (player.pose == POSE_SLEEP)
        tile = TILE_PIMLO_SLEEP;
    else {
        tile = walk_tile();
        if (player.dir == DIR_LEFT) flags = OBJ_FLIP_X;
    }
    objects_put16(player.x, player.y, tile, flags);
}
