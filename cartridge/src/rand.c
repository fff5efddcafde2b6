// A 16-bit xorshift; never seeded to zero.
#include "rand.h"

static uint16_t state = 0xACE1;

void rand_seed(uint8_t seed) {
    state ^= (uint16_t)seed << 8 | seed;
    if (!state) state = 0xACE1;
}

uint8_t rand8(void) {
    state ^= state << 7;
    state ^= state >> 9;
    state ^= state << 8;
    return (uint8_t)state;
}
