// Cartridge mappers and bank resolution.
#pragma once

#include <cstdint>

struct GBContext;

uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t address);
bool gb_resolve_rom_offset(GBContext* ctx, uint16_t address, uint64_t* offset);
// The cartridge RAM byte that A000-BFFF shows in the selected bank (not for MBC2's half-bytes).
// A cartridge wires only the address lines its RAM has, so a bank past the end wraps to the RAM
// that exists (8 KiB ignores the bank bits). False when there is no cartridge RAM.
bool gb_resolve_eram_offset(const GBContext* ctx, uint16_t address, uint64_t* offset);
// A CPU write to 0000-7FFF.
void gb_mapper_write(GBContext* ctx, uint16_t address, uint8_t value);
