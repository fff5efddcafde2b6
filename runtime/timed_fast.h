// The timed helpers that translated code calls: the same clock calls, hooks and accesses in the
// same order as timed.h, with the stack answered straight from work RAM or high RAM wherever the
// bus would do nothing else there, and the quiet tick inline in the common instruction ends.
#pragma once

#include <cstdint>

#include "clock.h"
#include "context.h"
#include "io_regs.h"

void quarn_translated_push16(GBContext* ctx, uint16_t value);
void quarn_translated_call(GBContext* ctx, uint16_t target, uint16_t return_address);
void quarn_translated_rst(GBContext* ctx, uint8_t vector, uint16_t return_address);
uint16_t quarn_translated_pop16(GBContext* ctx);
// RET and RET cc: the routine's last act is a jump here, so the host stack stays flat.
void quarn_translated_ret(GBContext* ctx);
void quarn_translated_ret_cc(GBContext* ctx);
void quarn_translated_jump(GBContext* ctx, uint16_t target, uint8_t cycles);
// The untaken JR cc, JP cc, CALL cc and RET cc: on to the next instruction.
void quarn_translated_skip(GBContext* ctx, uint16_t next, uint8_t cycles);
// INC rr and DEC rr up to the last tick: the first tick, the hook on the old value; the new value.
uint16_t quarn_translated_step16(GBContext* ctx, uint16_t old, int delta);
uint8_t quarn_translated_hl_read_auto(GBContext* ctx, int8_t delta);
void quarn_translated_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta);
// ADD SP,e and LD HL,SP+e with the operand byte the translator read from the image; the bus reads
// it instead while a DMA may hold the bus or a data mod may cover it.
void quarn_translated_add_sp(GBContext* ctx, uint16_t operand_address, uint8_t operand);
void quarn_translated_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address, uint8_t operand);
// SP + e with its flags, and nothing else.
uint16_t quarn_translated_sp_plus(GBContext* ctx, uint8_t operand);

// A block of translated instructions that no access observes between its ends adds its ticks at
// once, at its end, when they all fall before the deadline with no interrupt to take; otherwise
// it runs instruction by instruction. `ticks` lists the block's ticks in order, `ends`
// (quarn_tick_ends) where they end.
[[gnu::always_inline]] inline bool quarn_block_fits(const GBContext* ctx, uint32_t cycles) {
    return cycles < ctx->tick_quiet_cycles && !ctx->single_step && !ctx->ime_pending &&
           !(ctx->ime && gb_pending_interrupts(ctx->io));
}
// The block's end: its ticks, pc, and the yield test; true when the routine must return.
bool quarn_block_end(GBContext* ctx, const uint8_t* ticks, const uint64_t* ends, uint32_t count,
                     uint32_t cycles, uint16_t pc);
// An access of the block that observes time: the first `count` ticks, with pc at the access's
// instruction.
void quarn_block_pay(GBContext* ctx, const uint8_t* ticks, uint32_t count, uint16_t pc);

// The common ends of an instruction with the yield test after them; true when the routine must
// return. PC is stored before the tick in the first, after it in the second.
bool quarn_translated_pc_tick(GBContext* ctx, uint16_t pc, uint32_t cycles);
bool quarn_translated_tick_pc(GBContext* ctx, uint32_t cycles, uint16_t pc);
bool quarn_translated_jump_test(GBContext* ctx, uint16_t target, uint8_t cycles);
bool quarn_translated_skip_test(GBContext* ctx, uint16_t next, uint8_t cycles);
