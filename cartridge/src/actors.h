// Everything on the moor that is not Pimlo: wendle-lights, bogglers, gloam-moths, sparkles.
#pragma once
#include <stdint.h>

#define ACTOR_NONE 0
#define ACTOR_LIGHT 1
#define ACTOR_FROG 2
#define ACTOR_MOTH 3
#define ACTOR_SPARKLE 4

void actors_clear(void);
void actors_spawn(uint8_t kind, uint16_t x, uint16_t y);
// Sparkles bursting from a point (a gathered light, the beacon).
void actors_burst(uint16_t x, uint16_t y);
void actors_update(void);
void actors_draw(void);
