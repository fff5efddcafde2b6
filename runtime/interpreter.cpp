/*
 * Executes machine code from a given address until a taken transfer, HALT, a stop, single stepping
 * or the instruction limit ends the session. gb_interpret opens it and run_session loops;
 * run_instruction offers addresses from C000 up to the RAM executors, else fetches an opcode and
 * sends it through execute to a handler chosen by its bit fields. Cycles are the shared contract:
 * Step.remaining starts from the tables, a handler that keeps its own time zeroes it, and the
 * closing tick spends what is left.
 */
#include "interpreter.h"

#include <cstdio>

#include "bus.h"
#include "clock.h"
#include "context.h"
#include "cpu_ops.h"
#include "fallback.h"
#include "mapper.h"
#include "ram_executors.h"
#include "scheduler.h"
#include "switches.h"
#include "timed.h"
#include "trace.h"

// Not-taken counts for the conditionals; 4 for the CB prefix, STOP, HALT and the unused opcodes.
const uint8_t OPCODE_CYCLES[256] = {
    4,  12, 8,  8,  4,  4,  8,  4,  20, 8,  8,  8, 4,  4,  8, 4,  // 0x
    4,  12, 8,  8,  4,  4,  8,  4,  12, 8,  8,  8, 4,  4,  8, 4,  // 1x
    8,  12, 8,  8,  4,  4,  8,  4,  8,  8,  8,  8, 4,  4,  8, 4,  // 2x
    8,  12, 8,  8,  12, 12, 12, 4,  8,  8,  8,  8, 4,  4,  8, 4,  // 3x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // 4x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // 5x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // 6x
    8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4, 4,  4,  8, 4,  // 7x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // 8x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // 9x
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // Ax
    4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4, 4,  4,  8, 4,  // Bx
    8,  12, 12, 16, 12, 16, 8,  16, 8,  16, 12, 4, 12, 24, 8, 16, // Cx
    8,  12, 12, 4,  12, 16, 8,  16, 8,  16, 12, 4, 12, 4,  8, 16, // Dx
    12, 12, 8,  4,  4,  16, 8,  16, 16, 4,  16, 4, 4,  4,  8, 16, // Ex
    12, 12, 8,  4,  4,  16, 8,  16, 12, 8,  16, 4, 4,  4,  8, 16, // Fx
};

// Register operands 8, BIT b,(HL) 12, the other (HL) forms 16; the prefix included.
const uint8_t CB_OPCODE_CYCLES[256] = {
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // 0x
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // 1x
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // 2x
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // 3x
    8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8, // 4x
    8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8, // 5x
    8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8, // 6x
    8, 8, 8, 8, 8, 8, 12, 8, 8, 8, 8, 8, 8, 8, 12, 8, // 7x
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // 8x
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // 9x
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // Ax
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // Bx
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // Cx
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // Dx
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // Ex
    8, 8, 8, 8, 8, 8, 16, 8, 8, 8, 8, 8, 8, 8, 16, 8, // Fx
};

namespace {

// One instruction's state, shared by run_instruction and the handlers. Cycles a handler ticks
// itself must come off `remaining`, or the closing tick spends them twice.
struct Step {
    uint16_t at;       // the opcode's own address
    uint8_t remaining; // cycles left for the closing tick
};

// Operand index as the opcode encodes it; 6 is the byte at HL and never goes through this table.
constexpr uint8_t GBContext::*kReg8[8] = {
    &GBContext::b, &GBContext::c, &GBContext::d, &GBContext::e,
    &GBContext::h, &GBContext::l, nullptr,       &GBContext::a,
};

// Index 6 must be filtered out first: its table entry is a null member pointer.
inline uint8_t& reg8(GBContext* ctx, unsigned index) {
    return ctx->*kReg8[index];
}

// Advances PC without ticking, since the opcode's count covers the fetch; the cast wraps FFFF to
// 0000.
inline uint8_t fetch8(GBContext* ctx) {
    const uint8_t v = gb_read8(ctx, ctx->pc);
    ctx->pc = uint16_t(ctx->pc + 1);
    return v;
}

inline uint16_t fetch16(GBContext* ctx) {
    const uint16_t v = gb_read16(ctx, ctx->pc);
    ctx->pc = uint16_t(ctx->pc + 2);
    return v;
}

// Bits 3 and 4 pick NZ, Z, NC or C, in jumps, calls and returns alike: 20 gives 0 and wants Z
// clear, DA gives 3 and wants the carry set.
inline bool condition_holds(const GBContext* ctx, uint8_t opcode) {
    switch ((opcode >> 3) & 3) {
    case 0: return ctx->f_z == 0;
    case 1: return ctx->f_z != 0;
    case 2: return ctx->f_c == 0;
    default: return ctx->f_c != 0;
    }
}

// A register operand leaves `remaining` to the closing tick; the (HL) operand spends all of it
// around the read.
inline uint8_t read_operand(GBContext* ctx, unsigned index, Step& step) {
    if (index == 6) return interpreter_final_read8(ctx, gb_hl(ctx), step.remaining);
    return reg8(ctx, index);
}

// Targets from 4000 up are logged under the current ROM bank, lower ones under bank 0.
void trace_target(GBContext* ctx, uint16_t target) {
    quarn_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
}

// The operation is bits 3 to 5, the same for the register and immediate forms: 90 and D6 both give
// 2, a subtraction. CP comes last and changes only the flags.
inline void alu(GBContext* ctx, unsigned operation, uint8_t v) {
    switch (operation) {
    case 0: gb_add8(ctx, v); break;
    case 1: gb_adc8(ctx, v); break;
    case 2: gb_sub8(ctx, v); break;
    case 3: gb_sbc8(ctx, v); break;
    case 4: gb_and8(ctx, v); break;
    case 5: gb_xor8(ctx, v); break;
    case 6: gb_or8(ctx, v); break;
    default: gb_cp8(ctx, v); break;
    }
}

// --- Control transfers: true when taken, and the session ends after it ----------------------

// JR e and JR cc,e; a failed condition has spent nothing yet and leaves its 8 cycles to the end.
bool jump_relative(GBContext* ctx, bool taken) {
    // Read before the test, so PC passes the operand either way. The displacement counts from the
    // next instruction: with the opcode at 0150, FE (-2) gives 0152 - 2 = 0150, a jump to itself.
    const int8_t e = int8_t(fetch8(ctx));
    if (!taken) return false;
    const uint16_t target = uint16_t(ctx->pc + e);
    trace_target(ctx, target);
    ctx->pc = target;
    // A taken jump costs 12 cycles, not the 8 the table has for the conditional forms; returning
    // true skips the closing tick.
    gb_tick(ctx, 12);
    return true;
}

// JP nn and JP cc,nn; a failed condition has spent its 12 cycles in the operand read.
bool jump_absolute(GBContext* ctx, bool taken, Step& step) {
    const uint16_t target = interpreter_read_imm16_timed(ctx);
    // The operand read has spent 12 cycles, the table's whole count for a failed condition.
    step.remaining = 0;
    if (!taken) return false;
    trace_target(ctx, target);
    // The last 4 of a taken jump's 16 cycles.
    quarn_timed_jump(ctx, target, 4);
    return true;
}

bool call_absolute(GBContext* ctx, bool taken, Step& step) {
    const uint16_t target = interpreter_read_imm16_timed(ctx);
    step.remaining = 0;
    if (!taken) return false;
    trace_target(ctx, target);
    // PC already stands behind the operand, so it is the return address: a call at 0150 returns to
    // 0153.
    quarn_timed_call_after_imm16(ctx, target, ctx->pc);
    return true;
}

// --- 00-3F -------------------------------------------------------------------------------------

bool exec_misc(GBContext* ctx, uint8_t op) {
    switch (op) {
    case 0x00: return false;
    case 0x08: gb_write16(ctx, fetch16(ctx), ctx->sp); return false;
    case 0x10:
        // STOP is two bytes long; the second is stepped over here, after gb_stop has run.
        gb_stop(ctx);
        ctx->pc = uint16_t(ctx->pc + 1);
        return false;
    case 0x18: return jump_relative(ctx, true);
    default: return jump_relative(ctx, condition_holds(ctx, op));
    }
}

void exec_pair_load_add(GBContext* ctx, uint8_t op) {
    // Bits 4 and 5 name the pair and bit 3 the operation: 21 loads HL with an immediate, 29 adds
    // HL to itself.
    const GBRegisterPair pair = GBRegisterPair((op >> 4) & 3);
    if (op & 0x08)
        gb_add16(ctx, gb_get_pair(ctx, pair));
    else
        gb_set_pair(ctx, pair, fetch16(ctx));
}

// LD (BC),A  LD A,(BC)  LD (DE),A  LD A,(DE)  LD (HL+),A  LD A,(HL+)  LD (HL-),A  LD A,(HL-)
void exec_indirect_a(GBContext* ctx, uint8_t op, Step& step) {
    // Odd rows load A, even ones store it. Rows 0-1 use BC, 2-3 DE, 4-5 HL with an increment, 6-7
    // HL with a decrement: 2A is row 5, LD A,(HL+).
    const unsigned row = (op >> 3) & 7;
    const bool load = (row & 1) != 0;
    if (row >= 4) {
        const int8_t delta = row < 6 ? 1 : -1;
        if (load)
            ctx->a = quarn_timed_hl_read_auto(ctx, delta);
        else
            quarn_timed_hl_write_auto(ctx, ctx->a, delta);
        // The helper keeps its own time, so nothing is left for the closing tick.
        step.remaining = 0;
        return;
    }
    const uint16_t address = row < 2 ? gb_bc(ctx) : gb_de(ctx);
    if (load)
        ctx->a = interpreter_final_read8(ctx, address, step.remaining);
    else
        interpreter_final_write8(ctx, address, ctx->a, step.remaining);
}

// INC and DEC of a pair differ in bit 3: 13 is INC DE, 1B is DEC DE.
void exec_step16(GBContext* ctx, uint8_t op, Step& step) {
    const GBRegisterPair pair = GBRegisterPair((op >> 4) & 3);
    if (op & 0x08)
        quarn_timed_dec16(ctx, pair);
    else
        quarn_timed_inc16(ctx, pair);
    step.remaining = 0;
}

// INC (HL) and DEC (HL): read on cycle 8, write straight after it.
void step_memory(GBContext* ctx, bool increment, Step& step) {
    const uint16_t hl = gb_hl(ctx);
    // 7 cycles, the read, 1 more, the write and a last 4 make up the table's 12.
    gb_tick(ctx, 7);
    const uint8_t v = gb_read8(ctx, hl);
    gb_tick(ctx, 1);
    gb_write8(ctx, hl, increment ? gb_inc8(ctx, v) : gb_dec8(ctx, v));
    gb_tick(ctx, 4);
    step.remaining = 0;
}

void exec_step8(GBContext* ctx, uint8_t op, Step& step) {
    const unsigned index = (op >> 3) & 7;
    // The low bit tells them apart: 3C is INC A, 3D is DEC A.
    const bool increment = (op & 1) == 0;
    if (index == 6) return step_memory(ctx, increment, step);
    uint8_t& r = reg8(ctx, index);
    r = increment ? gb_inc8(ctx, r) : gb_dec8(ctx, r);
}

void exec_load_immediate(GBContext* ctx, uint8_t op, Step& step) {
    const unsigned index = (op >> 3) & 7;
    // LD (HL),n needs its operand before the store: the byte is fetched, 11 of the 12 cycles pass,
    // then comes the write and the last cycle.
    const uint8_t n = fetch8(ctx);
    if (index == 6)
        interpreter_final_write8(ctx, gb_hl(ctx), n, step.remaining);
    else
        reg8(ctx, index) = n;
}

// Four rotates of A, then DAA, CPL, SCF and CCF, by bits 3 to 5. CPL sets N and H, SCF and CCF
// clear them and act on the carry; these three leave Z alone.
void exec_accumulator(GBContext* ctx, uint8_t op) {
    switch ((op >> 3) & 7) {
    case 0: gb_rlca(ctx); break;
    case 1: gb_rrca(ctx); break;
    case 2: gb_rla(ctx); break;
    case 3: gb_rra(ctx); break;
    case 4: gb_daa(ctx); break;
    case 5:
        ctx->a = uint8_t(~ctx->a);
        ctx->f_n = ctx->f_h = 1;
        break;
    case 6:
        ctx->f_n = ctx->f_h = 0;
        ctx->f_c = 1;
        break;
    default:
        ctx->f_n = ctx->f_h = 0;
        ctx->f_c = ctx->f_c ? 0 : 1;
        break;
    }
}

// In 00-3F the low three bits choose the kind of instruction. Only column 0 holds jumps, so the
// other columns all end in false.
bool exec_low(GBContext* ctx, uint8_t op, Step& step) {
    switch (op & 7) {
    case 0: return exec_misc(ctx, op);
    case 1: exec_pair_load_add(ctx, op); break;
    case 2: exec_indirect_a(ctx, op, step); break;
    case 3: exec_step16(ctx, op, step); break;
    case 4:
    case 5: exec_step8(ctx, op, step); break;
    case 6: exec_load_immediate(ctx, op, step); break;
    default: exec_accumulator(ctx, op); break;
    }
    return false;
}

// --- 40-BF -------------------------------------------------------------------------------------

bool exec_load(GBContext* ctx, uint8_t op, Step& step) {
    // HALT sits where LD (HL),(HL) would be and must be caught first: dst and src would both be 6,
    // which the register table cannot serve.
    if (op == 0x76) {
        // The 4 cycles are passed along, because returning true skips the closing tick.
        quarn_execute_halt(ctx, ctx->pc, 4);
        return true;
    }
    // Bits 3 to 5 are the destination, the low three the source: 7E gives 7 and 6, LD A,(HL).
    const unsigned dst = (op >> 3) & 7, src = op & 7;
    if (dst == 6) {
        interpreter_final_write8(ctx, gb_hl(ctx), reg8(ctx, src), step.remaining);
        return false;
    }
    reg8(ctx, dst) = read_operand(ctx, src, step);
    // LD B,B doubles as the test ROMs' breakpoint.
    if (op == 0x40 && quarn_test_breakpoint_enabled == 1) ctx->stopped = 1;
    return false;
}

// --- CB prefix ---------------------------------------------------------------------------------

uint8_t cb_shift(GBContext* ctx, unsigned operation, uint8_t v) {
    switch (operation) {
    case 0: return gb_rlc(ctx, v);
    case 1: return gb_rrc(ctx, v);
    case 2: return gb_rl(ctx, v);
    case 3: return gb_rr(ctx, v);
    case 4: return gb_sla(ctx, v);
    case 5: return gb_sra(ctx, v);
    case 6: return gb_swap(ctx, v);
    default: return gb_srl(ctx, v);
    }
}

// Every CB form but BIT.
uint8_t cb_result(GBContext* ctx, uint8_t cb, uint8_t v) {
    // A bit number for RES and SET, but the operation for the shifts: 9E is RES 3,(HL) and turns
    // FF into F7, while 1E is RR (HL). BIT must not come here, as it would be taken for SET.
    const unsigned bit = (cb >> 3) & 7;
    switch (cb >> 6) {
    case 0: return cb_shift(ctx, bit, v);
    case 2: return uint8_t(v & ~(1u << bit));
    default: return uint8_t(v | (1u << bit));
    }
}

// The (HL) forms read on cycle 12; all but BIT write straight after and spend 4 more.
void exec_cb_memory(GBContext* ctx, uint8_t cb, Step& step) {
    const uint16_t hl = gb_hl(ctx);
    gb_tick(ctx, 11);
    const uint8_t v = gb_read8(ctx, hl);
    gb_tick(ctx, 1);
    step.remaining = 0;
    // BIT changes flags only, so it ends at 12 cycles without a write; the others end at 16.
    if ((cb & 0xC0) == 0x40) return gb_bit(ctx, (cb >> 3) & 7, v);
    gb_write8(ctx, hl, cb_result(ctx, cb, v));
    gb_tick(ctx, 4);
}

void exec_cb(GBContext* ctx, Step& step) {
    const uint8_t cb = fetch8(ctx);
    // Replaces the 4 cycles loaded for the prefix instead of adding to them, since this table's
    // counts include it.
    step.remaining = CB_OPCODE_CYCLES[cb];
    const unsigned index = cb & 7;
    if (index == 6) return exec_cb_memory(ctx, cb, step);
    const uint8_t v = reg8(ctx, index);
    if ((cb & 0xC0) == 0x40)
        gb_bit(ctx, (cb >> 3) & 7, v);
    else
        set_reg8(ctx, uint8_t(index), cb_result(ctx, cb, v));
}

// --- C0-FF -------------------------------------------------------------------------------------

[[gnu::cold, gnu::noinline]] void report_unused(const Step& step, uint8_t op) {
    // Uses the opcode's own address, as PC has moved on. The callers return false, so the session
    // goes on at the next byte.
    std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n",
                 unsigned(step.at), unsigned(op));
}

bool exec_high_col0(GBContext* ctx, uint8_t op, Step& step) {
    switch (op) {
    case 0xE0:
        // The operand byte is an offset into the page at FF00: 44 addresses FF44.
        interpreter_final_write8(ctx, uint16_t(0xFF00 | fetch8(ctx)), ctx->a, step.remaining);
        return false;
    case 0xE8:
    case 0xF8: {
        // The helpers take the operand's address rather than its value, so PC is moved past the
        // byte here.
        const uint16_t operand = ctx->pc;
        ctx->pc = uint16_t(operand + 1);
        if (op == 0xE8)
            quarn_timed_add_sp(ctx, operand);
        else
            quarn_timed_ld_hl_sp_n(ctx, operand);
        step.remaining = 0;
        return false;
    }
    case 0xF0:
        ctx->a = interpreter_final_read8(ctx, uint16_t(0xFF00 | fetch8(ctx)), step.remaining);
        return false;
    default:
        // A failed RET cc costs the table's 8 cycles through the closing tick; a taken one is
        // timed by its helper.
        if (!condition_holds(ctx, op)) return false;
        quarn_timed_ret_cc(ctx);
        return true;
    }
}

// Index 3 is AF here but SP among the pairs of 00-3F, so it is unpacked by hand. F and the four
// flag bytes are set together and the low nibble is dropped: popping 12BF gives A=12 and F=B0,
// with Z, H and C set and N clear.
void pop(GBContext* ctx, unsigned index) {
    const uint16_t v = quarn_timed_pop16(ctx);
    if (index != 3) return gb_set_pair(ctx, GBRegisterPair(index), v);
    ctx->a = uint8_t(v >> 8);
    ctx->f = uint8_t(v & 0xF0);
    ctx->f_z = uint8_t(v >> 7 & 1);
    ctx->f_n = uint8_t(v >> 6 & 1);
    ctx->f_h = uint8_t(v >> 5 & 1);
    ctx->f_c = uint8_t(v >> 4 & 1);
}

bool exec_high_col1(GBContext* ctx, uint8_t op, Step& step) {
    switch (op) {
    case 0xC9: quarn_timed_ret(ctx); return true;
    case 0xD9: quarn_timed_reti(ctx); return true;
    case 0xE9:
        // HL itself is the target; nothing is read from the memory it points to.
        trace_target(ctx, gb_hl(ctx));
        quarn_timed_jump(ctx, gb_hl(ctx), 4);
        return true;
    case 0xF9: ctx->sp = gb_hl(ctx); return false;
    default:
        pop(ctx, (op >> 4) & 3);
        step.remaining = 0;
        return false;
    }
}

bool exec_high_col2(GBContext* ctx, uint8_t op, Step& step) {
    uint8_t& rem = step.remaining;
    switch (op) {
    case 0xE2: interpreter_final_write8(ctx, uint16_t(0xFF00 | ctx->c), ctx->a, rem); return false;
    case 0xEA: interpreter_final_write8(ctx, fetch16(ctx), ctx->a, rem); return false;
    case 0xF2: ctx->a = interpreter_final_read8(ctx, uint16_t(0xFF00 | ctx->c), rem); return false;
    case 0xFA: ctx->a = interpreter_final_read8(ctx, fetch16(ctx), rem); return false;
    default: return jump_absolute(ctx, condition_holds(ctx, op), step);
    }
}

bool exec_high_col3(GBContext* ctx, uint8_t op, Step& step) {
    switch (op) {
    case 0xC3: return jump_absolute(ctx, true, step);
    case 0xCB: exec_cb(ctx, step); return false;
    // DI also cancels an EI that is still pending. EI only marks itself as pending and leaves ime
    // unchanged.
    case 0xF3: ctx->ime = ctx->ime_pending = 0; return false;
    case 0xFB: ctx->ime_pending = 1; return false;
    default: report_unused(step, op); return false;
    }
}

void push(GBContext* ctx, unsigned index, Step& step) {
    uint16_t v;
    if (index == 3) {
        // Instructions such as SCF change just the separate flag bytes, so F has to be packed from
        // them before it is pushed.
        gb_pack_flags(ctx);
        v = uint16_t(ctx->a << 8 | (ctx->f & 0xF0));
    } else {
        v = gb_get_pair(ctx, GBRegisterPair(index));
    }
    quarn_timed_push16(ctx, v);
    step.remaining = 0;
}

bool exec_high_col5(GBContext* ctx, uint8_t op, Step& step) {
    // Bit 3 clear means PUSH. With it set, CD is CALL nn, and DD, ED and FD are unused.
    if ((op & 0x08) == 0) {
        push(ctx, (op >> 4) & 3, step);
        return false;
    }
    if (op == 0xCD) return call_absolute(ctx, true, step);
    report_unused(step, op);
    return false;
}

bool exec_high(GBContext* ctx, uint8_t op, Step& step) {
    switch (op & 7) {
    case 0: return exec_high_col0(ctx, op, step);
    case 1: return exec_high_col1(ctx, op, step);
    case 2: return exec_high_col2(ctx, op, step);
    case 3: return exec_high_col3(ctx, op, step);
    case 4:
        // C4, CC, D4 and DC are CALL cc,nn; the four from E4 up are unused.
        if (op <= 0xDC) return call_absolute(ctx, condition_holds(ctx, op), step);
        report_unused(step, op);
        return false;
    case 5: return exec_high_col5(ctx, op, step);
    case 6: alu(ctx, (op >> 3) & 7, fetch8(ctx)); return false;
    // The opcode holds the target: EF & 38 is 28. PC is already on the next instruction, so it
    // serves as the return address.
    default: quarn_timed_rst(ctx, uint8_t(op & 0x38), ctx->pc); return true;
    }
}

// True when the instruction ended the session itself (taken transfer, HALT), with all its cycles
// spent; otherwise `step.remaining` holds what the closing tick still has to spend.
bool execute(GBContext* ctx, uint8_t op, Step& step) {
    // The top two bits split the opcodes into four blocks of 64. The third, 80-BF, works on A and
    // a register or (HL) and cannot transfer control.
    switch (op >> 6) {
    case 0: return exec_low(ctx, op, step);
    case 1: return exec_load(ctx, op, step);
    case 2: alu(ctx, (op >> 3) & 7, read_operand(ctx, op & 7, step)); return false;
    default: return exec_high(ctx, op, step);
    }
}

// --- Session -----------------------------------------------------------------------------------

// Each executor is offered only the addresses of its own range; FFFF goes to none.
bool try_executors(GBContext* ctx, uint16_t pc) {
    // Addresses below C000 have no executor and go straight to the opcode fetch.
    if (pc < 0xC000 || pc == 0xFFFF) return false;
    if (pc >= 0xFF00) {
        if (pc < 0xFF80) {
            if (quarn_try_execute_highmem_stub(ctx, pc)) return true;
        } else if (quarn_try_execute_hram_stub(ctx, pc)) {
            return true;
        }
    }
    // An address from FF00 up that its own executor declined is offered here as well.
    return quarn_try_execute_ram_stub(ctx, pc);
}

// Returns true when the session ends here.
bool run_instruction(GBContext* ctx) {
    // Built before the fetch, while PC is still on the opcode.
    Step step{ctx->pc, 0};
    uint8_t op;
    if (ctx->halt_bug) {
        // The byte after HALT is fetched without moving PC, so it runs twice.
        op = gb_read8(ctx, ctx->pc);
        // Cleared at once, so it holds for one fetch. With PC unmoved, an operand fetched next is
        // the opcode byte itself.
        ctx->halt_bug = 0;
    } else {
        // A RAM executor's step that goes on into ROM was a taken transfer: the session ends
        // there, and the dispatcher hands the ROM code to its translation.
        if (try_executors(ctx, ctx->pc)) return ctx->pc < 0x8000;
        op = fetch8(ctx);
    }
    step.remaining = OPCODE_CYCLES[op];
    // True means that the cycles are already spent, so the closing tick must be skipped.
    if (execute(ctx, op, step)) return true;
    gb_tick(ctx, step.remaining);
    return false;
}

// True when the process was to end here; only a replaced exit function gets back.
[[gnu::cold, gnu::noinline]] bool stop_at_instruction_limit() {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                 static_cast<unsigned long long>(quarn_instruction_limit));
    // Runs before the exit so that it can still print; the interpreter summary's flush may be the
    // one installed.
    if (quarn_instruction_limit_callback) quarn_instruction_limit_callback();
    quarn_exit_process(0);
    return true;
}

// Tested before counting, unlike gb_tick: the limit'th interpreted instruction still runs.
inline bool instruction_limit_reached() {
    // 0 means no limit, and then nothing is counted here either.
    if (quarn_instruction_limit == 0) return false;
    if (quarn_instruction_count >= quarn_instruction_limit) return stop_at_instruction_limit();
    ++quarn_instruction_count;
    return false;
}

[[gnu::cold, gnu::noinline]] void trace_registers(const GBContext* ctx) {
    std::fprintf(stderr,
                 "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X "
                 "L=%02X SP=%04X HL=%04X\n",
                 unsigned(ctx->pc), unsigned(ctx->a), unsigned(ctx->b), unsigned(ctx->c),
                 unsigned(ctx->d), unsigned(ctx->e), unsigned(ctx->h), unsigned(ctx->l),
                 unsigned(ctx->sp), unsigned(gb_hl(ctx)));
}

// Returns how many steps ran; one taken by a RAM executor counts as one. The limit is tested ahead
// of each step, so the result can be 0 with PC unmoved.
uint32_t run_session(GBContext* ctx) {
    uint32_t n = 0;
    for (;;) {
        if (instruction_limit_reached()) return n;
        if (quarn_trace_enabled == 1) trace_registers(ctx);
        // Counted where each instruction stands: a session begun in high RAM may run on into ROM
        // through the RAM executors' transfers.
        if (ctx->pc < 0x8000) ++quarn_interpreted_rom_instructions;
        const bool ended = run_instruction(ctx);
        ++n;
        // Straight-line code and failed conditions keep the loop going. single_step ends it after
        // one step, and stopped after the step that set it.
        if (ended || ctx->single_step || ctx->stopped) return n;
    }
}

} // namespace

uint8_t interpreter_final_read8(GBContext* ctx, uint16_t address, uint8_t& remaining) {
    // Keeps the last cycle for after the access: with 8 remaining it ticks 7, reads, then ticks 1.
    // With 0 remaining the read comes at once and 1 cycle is still spent.
    gb_tick(ctx, remaining ? remaining - 1u : 0u);
    const uint8_t v = gb_read8(ctx, address);
    gb_tick(ctx, 1);
    remaining = 0;
    return v;
}

void interpreter_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t& remaining) {
    // The same split as for the read: with 16 remaining, the write comes after 15 cycles.
    gb_tick(ctx, remaining ? remaining - 1u : 0u);
    gb_write8(ctx, address, value);
    gb_tick(ctx, 1);
    remaining = 0;
}

// Each operand byte is read on the last cycle of its machine cycle.
uint16_t interpreter_read_imm16_timed(GBContext* ctx) {
    // The opcode's 4 cycles and 3 of the next machine cycle, so the low byte is read on cycle 8
    // and the high byte on cycle 12. The bytes 50 01 give 0150.
    gb_tick(ctx, 7);
    const uint8_t low = fetch8(ctx);
    gb_tick(ctx, 1);
    gb_tick(ctx, 3);
    const uint8_t high = fetch8(ctx);
    gb_tick(ctx, 1);
    return uint16_t(high << 8 | low);
}

// Unlike reg8 this accepts index 6, as a write to the memory at HL, with no tick of its own around
// it.
void set_reg8(GBContext* ctx, uint8_t index, uint8_t value) {
    if (index == 6)
        gb_write8(ctx, gb_hl(ctx), value);
    else
        reg8(ctx, index & 7) = value;
}

void gb_interpret(GBContext* ctx, uint16_t pc) {
    if (!ctx) return;
    ctx->pc = pc;
    // Resolved before the run, since the code may switch banks; the session is booked under the
    // bank it began in.
    const uint16_t bank = gb_resolve_rom_bank(ctx, pc);
    const uint32_t start = ctx->cycles;
    quarn_log_trace(ctx, bank, pc);
    // A stopped context runs nothing, yet the session is still reported, with 0 instructions.
    const uint32_t instructions = ctx->stopped ? 0 : run_session(ctx);
    quarn_note_interpreter_session(ctx, bank, pc, instructions, ctx->cycles - start);
}
