// Cartridge mappers and bank resolution.
#pragma once

#include <cstdint>

struct GBContext;

uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t address);
bool gb_resolve_rom_offset(GBContext* ctx, uint16_t address, uint64_t* offset);
// A CPU write to 0000-7FFF.
void gb_mapper_write(GBContext* ctx, uint16_t address, uint8_t value);
