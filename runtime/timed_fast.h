// The timed helpers that translated code calls, the one place where it meets the clock (clock.h):
// the same clock calls, hooks and accesses in the same order as timed.h, with the stack answered
// straight from work RAM or high RAM wherever the bus would do nothing else there, the quiet tick
// inline in the common instruction ends, and blocks that pay their ticks at once.
#pragma once

#include <cstdint>

#include "bus.h"
#include "clock.h"
#include "context.h"
#include "dma.h"
#include "io_regs.h"
#include "wram.h"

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
    return !ctx->single_step && quarn_ticks_quiet(ctx, cycles);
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

// The steps of translated code inside a block whose ticks are still owed (`exact` false): where
// the bus would do nothing but move the bytes (plain work RAM or high RAM, no DMA, no OAM hook),
// they only move them, and the block adds their ticks at its end. Anything else first pays the
// ticks the block owes up to the step (`ticks`, `count`, with pc at the step's instruction) and
// takes the usual helper; the rest of the block then runs instruction by instruction.

// The byte behind a work RAM or high RAM address while no DMA may hold the bus, else null.
inline uint8_t* quarn_block_plain(GBContext* ctx, uint16_t address) {
    if (gb_dma_busy(ctx)) return nullptr;
    if (address >= 0xC000 && address < 0xE000) return &ctx->wram[gb_wram_offset(ctx, address)];
    if (address >= 0xFF80 && address < 0xFFFF) return &ctx->hram[address - 0xFF80];
    return nullptr;
}

// From here on the block runs instruction by instruction.
inline void quarn_block_observe(GBContext* ctx, bool& exact, const uint8_t* ticks, uint32_t count,
                                uint16_t pc) {
    if (exact) return;
    quarn_block_pay(ctx, ticks, count, pc);
    exact = true;
}

// INC rr and DEC rr: the hook acts on the old value only in the OAM page.
inline uint16_t quarn_block_step16(GBContext* ctx, uint16_t old, int delta, bool& exact,
                                   const uint8_t* ticks, uint32_t count, uint16_t pc) {
    if (!exact && (old & 0xFF00) != 0xFE00) return uint16_t(old + delta);
    quarn_block_observe(ctx, exact, ticks, count, pc);
    return quarn_translated_step16(ctx, old, delta);
}

// LD A,(HL+) and LD A,(HL-); ROM reads are plain too.
inline uint8_t quarn_block_hl_read(GBContext* ctx, int delta, bool& exact, const uint8_t* ticks,
                                   uint32_t count, uint16_t pc) {
    const uint16_t address = gb_hl(ctx);
    if (!exact && !gb_dma_busy(ctx)) {
        const uint8_t* byte = quarn_block_plain(ctx, address);
        if (byte || address < 0x8000) {
            gb_set_hl(ctx, uint16_t(address + delta));
            return byte ? *byte : gb_read8(ctx, address);
        }
    }
    quarn_block_observe(ctx, exact, ticks, count, pc);
    return quarn_translated_hl_read_auto(ctx, int8_t(delta));
}

// LD (HL+),A and LD (HL-),A.
inline void quarn_block_hl_write(GBContext* ctx, uint8_t value, int delta, bool& exact,
                                 const uint8_t* ticks, uint32_t count, uint16_t pc) {
    const uint16_t address = gb_hl(ctx);
    if (uint8_t* byte = exact ? nullptr : quarn_block_plain(ctx, address)) {
        gb_set_hl(ctx, uint16_t(address + delta));
        *byte = value;
        return;
    }
    quarn_block_observe(ctx, exact, ticks, count, pc);
    quarn_translated_hl_write_auto(ctx, value, int8_t(delta));
}

inline void quarn_block_push16(GBContext* ctx, uint16_t value, bool& exact, const uint8_t* ticks,
                               uint32_t count, uint16_t pc) {
    if (!exact) {
        uint8_t* high = quarn_block_plain(ctx, uint16_t(ctx->sp - 1));
        uint8_t* low = quarn_block_plain(ctx, uint16_t(ctx->sp - 2));
        if (high && low) {
            *high = uint8_t(value >> 8);
            *low = uint8_t(value);
            ctx->sp = uint16_t(ctx->sp - 2);
            return;
        }
    }
    quarn_block_observe(ctx, exact, ticks, count, pc);
    quarn_translated_push16(ctx, value);
}

inline uint16_t quarn_block_pop16(GBContext* ctx, bool& exact, const uint8_t* ticks, uint32_t count,
                                  uint16_t pc) {
    if (!exact) {
        const uint8_t* low = quarn_block_plain(ctx, ctx->sp);
        const uint8_t* high = quarn_block_plain(ctx, uint16_t(ctx->sp + 1));
        if (high && low) {
            ctx->sp = uint16_t(ctx->sp + 2);
            return uint16_t(*high << 8 | *low);
        }
    }
    quarn_block_observe(ctx, exact, ticks, count, pc);
    return quarn_translated_pop16(ctx);
}

// ADD SP,e and LD HL,SP+e with the operand the translator read, while no DMA or data mod may
// cover it.
inline bool quarn_block_operand_plain(const GBContext* ctx, bool exact) {
    return !exact && !gb_dma_busy(ctx) && !ctx->data_mod;
}

inline void quarn_block_add_sp(GBContext* ctx, uint16_t operand_address, uint8_t operand,
                               bool& exact, const uint8_t* ticks, uint32_t count, uint16_t pc) {
    if (quarn_block_operand_plain(ctx, exact)) {
        ctx->sp = quarn_translated_sp_plus(ctx, operand);
        return;
    }
    quarn_block_observe(ctx, exact, ticks, count, pc);
    quarn_translated_add_sp(ctx, operand_address, operand);
}

inline void quarn_block_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address, uint8_t operand,
                                   bool& exact, const uint8_t* ticks, uint32_t count, uint16_t pc) {
    if (quarn_block_operand_plain(ctx, exact)) {
        gb_set_hl(ctx, quarn_translated_sp_plus(ctx, operand));
        return;
    }
    quarn_block_observe(ctx, exact, ticks, count, pc);
    quarn_translated_ld_hl_sp_n(ctx, operand_address, operand);
}
