// The moor: metatiles copied to work RAM, the camera, and streaming of the 64x64-tile moor into
// the 32x32-tile background map one column and one row at a time.
#pragma codeseg CODE_1
#pragma constseg CODE_1
#include "hw.h"
#include "banks.h"
#include "map.h"
#include "vram.h"
#include "tiles_terrain.h"

#define MAP_TILES (MOOR_W * 2)
#define VIEW_COLS 21 // tiles a scrolled view touches
#define VIEW_ROWS 17
#define WATER_BYTES 64

uint8_t world[MOOR_W * MOOR_H];
uint8_t spawns[MOOR_SPAWN_COUNT * 3 + 1];
uint16_t cam_x, cam_y;

static uint8_t drawn_tx, drawn_ty;
static uint8_t water_frames[2][WATER_BYTES];
static uint8_t water_clock, water_frame, water_tile;

// First (top-left) tile of each metatile, and which ones block the way.
static const uint8_t meta_tile[META_COUNT] = {
    [META_GRASS] = TILE_GRASS,     [META_TUFTS] = TILE_TUFTS,   [META_HEATHER] = TILE_HEATHER,
    [META_PATH] = TILE_PATH,       [META_WATER] = TILE_WATER,   [META_BOULDER] = TILE_BOULDER,
    [META_TREE] = TILE_TREE,       [META_BRIDGE] = TILE_BRIDGE, [META_REEDS] = TILE_REEDS,
    [META_FLOWERS] = TILE_FLOWERS, [META_STONE] = TILE_STONE,   [META_BERRY_BUSH] = TILE_BERRY_BUSH,
    [META_BUSH] = TILE_BUSH,       [META_BEACON] = TILE_BEACON, [META_BEACON_LIT] = TILE_BEACON_LIT,
    [META_MARSH] = TILE_MARSH};
static const uint8_t meta_blocks[META_COUNT] = {
    [META_WATER] = 1,      [META_BOULDER] = 1, [META_TREE] = 1,   [META_STONE] = 1,
    [META_BERRY_BUSH] = 1, [META_BUSH] = 1,    [META_BEACON] = 1, [META_BEACON_LIT] = 1};

void map_load(void) {
    far_copy(world, MOOR_BANK, moor_world, sizeof world);
    far_copy(spawns, MOOR_BANK, moor_spawns, sizeof spawns);
    far_copy(water_frames[0], TILES_TERRAIN_BANK,
             tiles_terrain + (TILE_WATER - TILES_TERRAIN_BASE) * 16, WATER_BYTES);
    far_copy(water_frames[1], TILES_TERRAIN_BANK,
             tiles_terrain + (TILE_WATER_B - TILES_TERRAIN_BASE) * 16, WATER_BYTES);
    water_clock = water_frame = water_tile = 0;
}

uint8_t map_meta_solid(uint8_t meta) {
    return meta_blocks[meta];
}

uint8_t map_meta_at(uint16_t x, uint16_t y) {
    if (x >= MAP_PX || y >= MAP_PX) return META_TREE;
    return world[(y >> 4) * MOOR_W + (x >> 4)];
}

uint8_t map_solid_at(uint16_t x, uint16_t y) {
    return meta_blocks[map_meta_at(x, y)];
}

// Tile (col, row) of the 64x64-tile moor; outside it the moor is wooded.
static uint8_t tile_at(uint8_t col, uint8_t row) {
    uint8_t meta = META_TREE;
    if (col < MAP_TILES && row < MAP_TILES) meta = world[(row >> 1) * MOOR_W + (col >> 1)];
    return meta_tile[meta] + ((row & 1) << 1) + (col & 1);
}

void map_draw_all(void) {
    uint8_t r, c;
    drawn_tx = cam_x >> 3;
    drawn_ty = cam_y >> 3;
    for (r = 0; r < 32; r++)
        for (c = 0; c < 32; c++) {
            uint8_t col = drawn_tx + c, row = drawn_ty + r;
            VRAM_BG_MAP[((row & 31) << 5) | (col & 31)] = tile_at(col, row);
        }
}

// One column of tiles downwards from `row`, split where the background map wraps.
static void queue_column(uint8_t col, uint8_t row, uint8_t n) {
    while (n) {
        uint8_t slot = row & 31, run = 32 - slot, i;
        uint8_t* d;
        if (run > n) run = n;
        d = vq_record(BG_AT(col & 31, slot), run, VQ_DOWN);
        if (!d) return;
        for (i = 0; i < run; i++)
            d[i] = tile_at(col, row + i);
        row += run;
        n -= run;
    }
}

static void queue_row(uint8_t row, uint8_t col, uint8_t n) {
    while (n) {
        uint8_t slot = col & 31, run = 32 - slot, i;
        uint8_t* d;
        if (run > n) run = n;
        d = vq_record(BG_AT(slot, row & 31), run, VQ_ACROSS);
        if (!d) return;
        for (i = 0; i < run; i++)
            d[i] = tile_at(col + i, row);
        col += run;
        n -= run;
    }
}

void map_camera_follow(uint16_t x, uint16_t y) {
    int16_t cx = (int16_t)x + 8 - VIEW_W / 2;
    int16_t cy = (int16_t)y + 8 - VIEW_H / 2;
    if (cx < 0) cx = 0;
    if (cx > (int16_t)(MAP_PX - VIEW_W)) cx = MAP_PX - VIEW_W;
    if (cy < 0) cy = 0;
    if (cy > (int16_t)(MAP_PX - VIEW_H)) cy = MAP_PX - VIEW_H;
    cam_x = (uint16_t)cx;
    cam_y = (uint16_t)cy;
}

// The camera moves at most one tile a frame, so one new column and one new row cover it.
void map_stream(void) {
    uint8_t tx = cam_x >> 3, ty = cam_y >> 3;
    if (tx != drawn_tx) {
        queue_column(tx > drawn_tx ? tx + VIEW_COLS - 1 : tx, ty, VIEW_ROWS);
        drawn_tx = tx;
    }
    if (ty != drawn_ty) {
        queue_row(ty > drawn_ty ? ty + VIEW_ROWS - 1 : ty, tx, VIEW_COLS);
        drawn_ty = ty;
    }
}

void map_set_meta(uint8_t mx, uint8_t my, uint8_t meta) {
    uint8_t col = mx << 1, row = my << 1, tile = meta_tile[meta];
    uint8_t* d;
    world[my * MOOR_W + mx] = meta;
    // Only cells in view are in the background map; the rest are drawn when they scroll in.
    if (col + 1 < drawn_tx || col >= drawn_tx + VIEW_COLS || row + 1 < drawn_ty ||
        row >= drawn_ty + VIEW_ROWS)
        return;
    if ((d = vq_record(BG_AT(col & 31, row & 31), 2, VQ_ACROSS))) {
        d[0] = tile;
        d[1] = tile + 1;
    }
    if ((d = vq_record(BG_AT(col & 31, (row + 1) & 31), 2, VQ_ACROSS))) {
        d[0] = tile + 2;
        d[1] = tile + 3;
    }
}

// Every 24 frames the water swaps frames, one of its four tiles per frame.
void map_animate_water(void) {
    uint8_t* d;
    if (water_tile == 0 && ++water_clock < 24) return;
    if (water_tile == 0) {
        water_clock = 0;
        water_frame ^= 1;
    }
    d = vq_record(0x8000 + (uint16_t)TILE_WATER * 16 + water_tile * 16, 16, VQ_ACROSS);
    if (!d) return;
    {
        const uint8_t* s = water_frames[water_frame] + water_tile * 16;
        uint8_t i;
        for (i = 0; i < 16; i++)
            d[i] = s[i];
    }
    water_tile = (water_tile + 1) & 3;
}
