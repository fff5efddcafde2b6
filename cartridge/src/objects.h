// Building the shadow OAM (page C0) each frame, in moor coordinates.
#pragma once
#include <stdint.h>

void objects_begin(void);
// A 16x16 frame as two 8x16 objects; with OBJ_FLIP_X the columns swap as well.
void objects_put16(uint16_t x, uint16_t y, uint8_t tile, uint8_t flags);
// A symmetric 16x16 frame: the left column drawn twice, mirrored on the right.
void objects_put_mirrored(uint16_t x, uint16_t y, uint8_t tile, uint8_t flags);
// One 8x16 object.
void objects_put8(uint16_t x, uint16_t y, uint8_t tile, uint8_t flags);
void objects_end(void);
// Every entry may hold an object (another screen drew them): the next frame hides them all.
void objects_forget(void);
