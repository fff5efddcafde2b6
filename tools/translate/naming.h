// Names of the emitted functions, after the ROM location they start at.
#pragma once

#include <cstdint>
#include <string>

// The entry function at (bank, address): rst_NN, int_vblank ..., gb_main, func_AAAA or
// func_BB_AAAA (bank in at least two hex digits).
std::string entry_name(uint16_t bank, uint16_t address);

// The body of the multi-entry routine that starts at (bank, address).
std::string body_name(uint16_t bank, uint16_t address);

// The label of the code of an instruction inside its function.
std::string label_name(uint16_t address);

// Four lower-case hexadecimal digits with a 0x prefix.
std::string hex16(uint16_t value);
