// Self-test of the play code against the real moor: every light and the beacon can be reached
// on foot from the start, and Pimlo stops at the beacon and hears that the lights are missing.
#pragma codeseg CODE_1
#pragma constseg CODE_1
#include "hw.h"
#include "banks.h"
#include "game.h"
#include "joypad.h"
#include "map.h"
#include "player.h"

#define MARK 0x80 // metatile numbers are small: the top bit marks cells reached

static uint8_t passable(uint16_t i) {
    return !(world[i] & MARK) && !map_meta_solid(world[i]);
}

static uint8_t marked(uint8_t x, uint8_t y) {
    return x < MOOR_W && y < MOOR_H && (world[y * MOOR_W + x] & MARK);
}

// Floods the walkable cells from (x, y), marking them, by sweeping until nothing changes.
static void flood(uint8_t x, uint8_t y) {
    uint8_t changed = 1;
    world[y * MOOR_W + x] |= MARK;
    while (changed) {
        changed = 0;
        for (y = 0; y < MOOR_H; y++)
            for (x = 0; x < MOOR_W; x++) {
                uint16_t i = y * MOOR_W + x;
                if (!passable(i)) continue;
                if (marked(x - 1, y) || marked(x + 1, y) || marked(x, y - 1) || marked(x, y + 1)) {
                    world[i] |= MARK;
                    changed = 1;
                }
            }
    }
}

static uint8_t reachable(uint8_t x, uint8_t y, uint8_t beside) {
    if (!beside) return marked(x, y);
    return marked(x - 1, y) || marked(x + 1, y) || marked(x, y - 1) || marked(x, y + 1);
}

// Every light on foot, and a cell next to the beacon; then the map is loaded afresh.
static uint8_t check_paths(void) {
    const uint8_t* s;
    uint8_t lights = 0, ok = 1, px = 0, py = 0;
    uint16_t i;
    map_load();
    for (s = spawns; s[0]; s += 3)
        if (s[0] == SPAWN_PLAYER) px = s[1], py = s[2];
    flood(px, py);
    for (s = spawns; s[0]; s += 3)
        if (s[0] == SPAWN_LIGHT) {
            lights++;
            ok &= reachable(s[1], s[2], 0);
        }
    for (i = 0; i < sizeof world; i++)
        if ((world[i] & ~MARK) == META_BEACON) ok &= reachable(i % MOOR_W, i / MOOR_W, 1);
    map_load();
    return ok && lights == LIGHTS_NEEDED;
}

// Below the beacon, walking up: Pimlo stops at its edge and is told to find the lights.
static uint8_t check_beacon_bump(void) {
    uint16_t i;
    uint8_t n;
    for (i = 0; i < sizeof world && world[i] != META_BEACON; i++) {
    }
    player_place(i % MOOR_W, i / MOOR_W + 1);
    outing.lights = 0;
    outing.message = MSG_NONE;
    for (n = 0; n < 24; n++)
        player_update(J_UP);
    return player.y + 8 == (i / MOOR_W + 1) * 16 && outing.message == MSG_FIND;
}

uint8_t game_check_paths_b(void) {
    return check_paths();
}

uint8_t game_check_player_b(void) {
    return check_beacon_bump();
}
