// The moor in work RAM, the camera, and the background map that follows it.
#pragma once
#include <stdint.h>
#include "moor.h"

#define MAP_PX ((uint16_t)MOOR_W * 16)
#define VIEW_W 160
#define VIEW_H 128 // the status bar covers the last 16 lines

extern uint8_t world[MOOR_W * MOOR_H];
extern uint8_t spawns[MOOR_SPAWN_COUNT * 3 + 1];
extern uint16_t cam_x, cam_y;

void map_load(void);
void map_draw_all(void); // whole background map; LCD off
void map_camera_follow(uint16_t x, uint16_t y);
void map_stream(void); // queues the column and row the camera uncovered
void map_animate_water(void);
uint8_t map_meta_at(uint16_t x, uint16_t y); // metatile under a pixel
uint8_t map_solid_at(uint16_t x, uint16_t y);
uint8_t map_meta_solid(uint8_t meta);
void map_set_meta(uint8_t mx, uint8_t my, uint8_t meta);
