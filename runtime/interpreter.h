// The SM83 fallback interpreter (gb_interpret is declared in scheduler.h) and the instruction
// pieces it shares with its tests.
#pragma once

#include <cstdint>

struct GBContext;

extern const uint8_t OPCODE_CYCLES[256];
extern const uint8_t CB_OPCODE_CYCLES[256];

uint8_t interpreter_final_read8(GBContext* ctx, uint16_t address, uint8_t& remaining);
void interpreter_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t& remaining);
uint16_t interpreter_read_imm16_timed(GBContext* ctx);
void set_reg8(GBContext* ctx, uint8_t index, uint8_t value);
