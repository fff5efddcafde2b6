// The gb_dispatch of the differential tests: the null translation unless a test installs a
// game of its own, such as the hand-written translation of the loop program below.
#pragma once

#include <cstdint>
#include <vector>

#include "gb.h"

extern const GBGameDispatch* g_test_game;

// 0100 JP 0150; 0150 LD A,0F; 0152 ADD A,01; 0154 JR 0150.
std::vector<uint8_t> loop_program_image();

// Page 01 of the loop program, translated by hand; with `broken_half_carry` its ADD leaves H
// clear, as a faulty translation would.
extern const GBGameDispatch g_loop_translation;
extern bool g_broken_half_carry;
