// Timed instruction helpers: the exact clock calls and accesses of the multi-access instructions,
// shared by translated code, the executors for code in RAM and the interpreter.
#pragma once

#include <cstdint>

#include "context.h"

void quarn_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, uint8_t set_pc,
                               uint16_t new_pc);
void quarn_timed_push16(GBContext* ctx, uint16_t value);
void quarn_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address);
void quarn_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address);
void quarn_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address);
uint16_t quarn_timed_stack_read16(GBContext* ctx, uint8_t lead, uint8_t set_pc);
uint16_t quarn_timed_pop16(GBContext* ctx);
void quarn_timed_ret(GBContext* ctx);
void quarn_timed_ret_cc(GBContext* ctx);
void quarn_timed_reti(GBContext* ctx);
void quarn_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles);
void quarn_timed_inc16(GBContext* ctx, GBRegisterPair pair);
void quarn_timed_dec16(GBContext* ctx, GBRegisterPair pair);
uint8_t quarn_timed_hl_read_auto(GBContext* ctx, int8_t delta);
void quarn_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta);
void quarn_timed_add_sp(GBContext* ctx, uint16_t operand_address);
void quarn_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address);
