#include "interpreter.h"

// gb_interpret lands here; until then the test support's fake CPU provides it.
const uint8_t OPCODE_CYCLES[256] = {};
const uint8_t CB_OPCODE_CYCLES[256] = {};

uint8_t interpreter_final_read8(GBContext*, uint16_t, uint8_t&) { return 0xFF; }
void interpreter_final_write8(GBContext*, uint16_t, uint8_t, uint8_t&) {}
uint16_t interpreter_read_imm16_timed(GBContext*) { return 0; }
void set_reg8(GBContext*, uint8_t, uint8_t) {}
