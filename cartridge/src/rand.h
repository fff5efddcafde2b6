// Small pseudo-random numbers for the creatures of the moor.
#pragma once
#include <stdint.h>

void rand_seed(uint8_t seed);
uint8_t rand8(void);
