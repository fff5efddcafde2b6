// A game for the driver's tests: a 32 KiB image without a mapper whose code at 0x0100 is a small
// hand-assembled program, offered to the driver as its built-in material.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"

// Sets the program (and rebuilds the image and its digest) for the next runs.
void test_game_set_program(const std::vector<uint8_t>& program);
const GBGameMaterial* test_game();
const std::vector<uint8_t>& test_game_image();
// Incremented by every init of the test game.
extern int g_test_game_inits;

// Programs.
std::vector<uint8_t> program_spin();    // JR to itself, LCD on: frames come one after another
std::vector<uint8_t> program_lcd_off(); // switches the LCD off, then spins
// Sends `text` over the serial port (internal clock, waiting for each byte), then spins.
std::vector<uint8_t> program_serial(const std::string& text);

// Runs the driver with argv[0] "palewick" and these words.
int run_driver(const std::vector<std::string>& words);

// Puts every process-wide value the driver sets back to its start value, and the fake platform.
void reset_driver_state();
