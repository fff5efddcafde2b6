// The shadow OAM: objects are added in drawing priority order and the rest hidden. A moor point
// becomes an OAM position by adding the OAM offsets (8, 16) to its place on screen; anything
// that would not show is left out.
#pragma codeseg CODE_1
#pragma constseg CODE_1
#include "hw.h"
#include "map.h"
#include "objects.h"

static uint8_t next;
static uint8_t used;         // objects shown last frame: only those need hiding again
static uint8_t oam_x, oam_y; // where the frame being added goes

void objects_begin(void) {
    next = 0;
}

// After something else (a screen) drew objects: every entry may be in use.
void objects_forget(void) {
    used = SPRITE_COUNT;
}

static uint8_t place(uint16_t x, uint16_t y) {
    uint16_t sx = x - cam_x + 16, sy = y - cam_y + 16;
    if (sx >= VIEW_W + 16 || sy >= VIEW_H + 16 || !sy) return 0;
    oam_x = (uint8_t)(sx - 8);
    oam_y = (uint8_t)sy;
    return 1;
}

static void put(uint8_t x, uint8_t tile, uint8_t flags) {
    Sprite* s;
    if (next == SPRITE_COUNT) return;
    s = &shadow_oam[next++];
    s->y = oam_y;
    s->x = x;
    s->tile = tile;
    s->flags = flags;
}

void objects_put8(uint16_t x, uint16_t y, uint8_t tile, uint8_t flags) {
    if (place(x, y)) put(oam_x + 8, tile, flags);
}

void objects_put16(uint16_t x, uint16_t y, uint8_t tile, uint8_t flags) {
    uint8_t swap = flags & OBJ_FLIP_X ? 2 : 0;
    if (!place(x, y)) return;
    put(oam_x, tile + swap, flags);
    put(oam_x + 8, tile + 2 - swap, flags);
}

void objects_put_mirrored(uint16_t x, uint16_t y, uint8_t tile, uint8_t flags) {
    if (!place(x, y)) return;
    put(oam_x, tile, flags);
    put(oam_x + 8, tile, flags ^ OBJ_FLIP_X);
}

void objects_end(void) {
    uint8_t n = next;
    Sprite* s = &shadow_oam[n];
    for (; n < used; n++, s++)
        s->y = 0;
    used = next;
}
