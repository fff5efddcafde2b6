#include "ram_executors.h"

#include "bus.h"
#include "clock.h"
#include "context.h"
#include "cpu_ops.h"
#include "switches.h"
#include "timed.h"

// These run in front of every dispatch, so a decline is a range test and at most a byte or two
// of bus reads; no register, flag, pc or clock changes before an instruction is known to run.

namespace {

constexpr uint8_t DMA_WAIT_FULL[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t DMA_WAIT_DELAY[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint8_t DMA_WAIT_LOOP[] = {0x3D, 0x20, 0xFD, 0xC9};

inline uint16_t at(uint16_t address, int k) {
    return uint16_t(address + k);
}

inline uint8_t fetch8(GBContext* ctx, uint16_t address) {
    return quarn_read8_impl(ctx, address, true);
}

// The same two CPU reads as gb_read16, made here so that both stay visible as single accesses.
inline uint16_t fetch16(GBContext* ctx, uint16_t address) {
    const uint8_t low = fetch8(ctx, address);
    return uint16_t(fetch8(ctx, at(address, 1)) << 8 | low);
}

// Simple instructions: the new state first, then every cycle in one clock call.
inline bool finish(GBContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    gb_tick(ctx, cycles);
    return true;
}

inline bool condition_of(GBContext* ctx, uint8_t opcode) {
    return quarn_condition_true(ctx, uint8_t(opcode >> 3 & 3));
}

// B C D E H L, A for 7; 6 names (HL), which no executor takes.
uint8_t& register_at(GBContext* ctx, uint8_t index) {
    switch (index) {
    case 0: return ctx->b;
    case 1: return ctx->c;
    case 2: return ctx->d;
    case 3: return ctx->e;
    case 4: return ctx->h;
    case 5: return ctx->l;
    default: return ctx->a;
    }
}

bool run_relative_jump(GBContext* ctx, uint16_t address, bool holds) {
    const int8_t e = int8_t(fetch8(ctx, at(address, 1)));
    if (!holds) return finish(ctx, at(address, 2), 8);
    return finish(ctx, at(address, 2 + e), 12);
}

bool run_ret_cc(GBContext* ctx, uint16_t address, uint8_t opcode) {
    if (condition_of(ctx, opcode))
        quarn_timed_ret_cc(ctx);
    else
        quarn_timed_jump(ctx, at(address, 1), 8);
    return true;
}

bool run_jp_cc(GBContext* ctx, uint16_t address, uint8_t opcode) {
    if (address == 0xFFFE) return false;
    const uint16_t target = fetch16(ctx, at(address, 1));
    if (condition_of(ctx, opcode))
        quarn_timed_jump(ctx, target, 16);
    else
        quarn_timed_jump(ctx, at(address, 3), 12);
    return true;
}

// The return address would lie past FFFF from FFFD and FFFE.
bool run_call(GBContext* ctx, uint16_t address, bool conditional, uint8_t opcode) {
    if (address >= 0xFFFD) return false;
    const uint16_t target = fetch16(ctx, at(address, 1));
    if (conditional && !condition_of(ctx, opcode)) {
        quarn_timed_jump(ctx, at(address, 3), 12);
        return true;
    }
    quarn_timed_stack_write16(ctx, at(address, 3), 16, 1, target);
    return true;
}

// The control transfers both the high-page and the RAM executor take. The range tests at FFFD
// and FFFE never matter to the high page.
bool run_transfer(GBContext* ctx, uint16_t address, uint8_t opcode) {
    switch (opcode) {
    case 0x00: return finish(ctx, at(address, 1), 4);
    case 0x18: return run_relative_jump(ctx, address, true);
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: return run_relative_jump(ctx, address, condition_of(ctx, opcode));
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8: return run_ret_cc(ctx, address, opcode);
    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA: return run_jp_cc(ctx, address, opcode);
    case 0xC3: quarn_timed_jump(ctx, fetch16(ctx, at(address, 1)), 16); return true;
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC: return run_call(ctx, address, true, opcode);
    case 0xCD: return run_call(ctx, address, false, opcode);
    case 0xC9: quarn_timed_ret(ctx); return true;
    case 0xD9: quarn_timed_reti(ctx); return true;
    case 0xE9: quarn_timed_jump(ctx, gb_hl(ctx), 4); return true;
    default: return false;
    }
}

// INC r, DEC r and LD r,n.
bool run_register_op(GBContext* ctx, uint16_t address, uint8_t opcode) {
    const uint8_t index = opcode >> 3 & 7;
    const uint8_t kind = opcode & 0xC7;
    if (index == 6 || kind < 0x04 || kind > 0x06) return false;
    uint8_t& r = register_at(ctx, index);
    if (kind == 0x04) {
        r = gb_inc8(ctx, r);
        return finish(ctx, at(address, 1), 4);
    }
    if (kind == 0x05) {
        r = gb_dec8(ctx, r);
        return finish(ctx, at(address, 1), 4);
    }
    r = fetch8(ctx, at(address, 1));
    return finish(ctx, at(address, 2), 8);
}

bool run_immediate_alu(GBContext* ctx, uint16_t address, uint8_t opcode) {
    const uint8_t n = fetch8(ctx, at(address, 1));
    switch (opcode) {
    case 0xE6: gb_and8(ctx, n); break;
    case 0xEE: gb_xor8(ctx, n); break;
    case 0xF6: gb_or8(ctx, n); break;
    default: gb_cp8(ctx, n); break;
    }
    return finish(ctx, at(address, 2), 8);
}

bool store_a(GBContext* ctx, uint16_t target, uint8_t cycles, uint16_t next_pc) {
    quarn_stub_final_write8(ctx, target, ctx->a, cycles);
    ctx->pc = next_pc;
    return true;
}

bool load_a(GBContext* ctx, uint16_t source, uint8_t cycles, uint16_t next_pc) {
    ctx->a = quarn_stub_final_read8(ctx, source, cycles);
    ctx->pc = next_pc;
    return true;
}

uint16_t high_page(uint8_t low) {
    return uint16_t(0xFF00 | low);
}

bool run_memory_op(GBContext* ctx, uint16_t address, uint8_t opcode) {
    switch (opcode) {
    case 0x22:
    case 0x32:
        quarn_timed_hl_write_auto(ctx, ctx->a, opcode == 0x22 ? 1 : -1);
        ctx->pc = at(address, 1);
        return true;
    case 0x2A:
    case 0x3A:
        ctx->a = quarn_timed_hl_read_auto(ctx, opcode == 0x2A ? 1 : -1);
        ctx->pc = at(address, 1);
        return true;
    case 0x77: return store_a(ctx, gb_hl(ctx), 8, at(address, 1));
    case 0x7E: return load_a(ctx, gb_hl(ctx), 8, at(address, 1));
    case 0xE0: return store_a(ctx, high_page(fetch8(ctx, at(address, 1))), 12, at(address, 2));
    case 0xE2: return store_a(ctx, high_page(ctx->c), 8, at(address, 1));
    case 0xF0: return load_a(ctx, high_page(fetch8(ctx, at(address, 1))), 12, at(address, 2));
    case 0xF2: return load_a(ctx, high_page(ctx->c), 8, at(address, 1));
    case 0xEA:
        if (address == 0xFFFE) return false;
        return store_a(ctx, fetch16(ctx, at(address, 1)), 16, at(address, 3));
    case 0xFA:
        if (address == 0xFFFE) return false;
        return load_a(ctx, fetch16(ctx, at(address, 1)), 16, at(address, 3));
    default: return false;
    }
}

// Kept apart so that a decline in front of it saves no registers.
[[gnu::noinline]] bool run_ram_instruction(GBContext* ctx, uint16_t address, uint8_t opcode) {
    switch (opcode) {
    case 0x40:
        finish(ctx, at(address, 1), 4);
        if (quarn_test_breakpoint_enabled == 1) ctx->stopped = 1;
        return true;
    case 0xAF: gb_xor8(ctx, ctx->a); return finish(ctx, at(address, 1), 4);
    case 0xE6:
    case 0xEE:
    case 0xF6:
    case 0xFE: return run_immediate_alu(ctx, address, opcode);
    case 0xE8:
        ctx->pc = at(address, 2);
        quarn_timed_add_sp(ctx, at(address, 1));
        return true;
    case 0xF8:
        ctx->pc = at(address, 2);
        quarn_timed_ld_hl_sp_n(ctx, at(address, 1));
        return true;
    default: break;
    }
    return run_register_op(ctx, address, opcode) || run_memory_op(ctx, address, opcode) ||
           run_transfer(ctx, address, opcode);
}

// Every dispatch asks first, so a decline costs only the range test in front of this.
[[gnu::noinline]] bool try_hram_wait(GBContext* ctx, uint16_t pc) {
    // The sequences start with different bytes, so one read picks the only candidate.
    const uint8_t* pattern = nullptr;
    size_t length = 0;
    bool start_dma = false, load_count = false;
    switch (fetch8(ctx, pc)) {
    case 0xE0:
        pattern = DMA_WAIT_FULL, length = sizeof DMA_WAIT_FULL;
        start_dma = load_count = true;
        break;
    case 0x3E: pattern = DMA_WAIT_DELAY, length = sizeof DMA_WAIT_DELAY, load_count = true; break;
    case 0x3D: pattern = DMA_WAIT_LOOP, length = sizeof DMA_WAIT_LOOP; break;
    default: return false;
    }
    // The first byte is known to match; comparing the rest from pc + 1 keeps the same range test.
    if (!quarn_match_hram_bytes(ctx, uint16_t(pc + 1), pattern + 1, length - 1)) return false;
    quarn_execute_oam_dma_wait_loop(ctx, pc, start_dma, load_count);
    return true;
}

} // namespace

bool quarn_condition_true(GBContext* ctx, uint8_t code) {
    if (!ctx) return false;
    switch (code) {
    case 0: return ctx->f_z == 0;
    case 1: return ctx->f_z != 0;
    case 2: return ctx->f_c == 0;
    case 3: return ctx->f_c != 0;
    default: return false;
    }
}

uint8_t quarn_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles) {
    gb_tick(ctx, cycles ? cycles - 1u : 0u);
    const uint8_t value = quarn_read8_impl(ctx, address, true);
    gb_tick(ctx, 1);
    return value;
}

void quarn_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles) {
    gb_tick(ctx, cycles ? cycles - 1u : 0u);
    quarn_write8_impl(ctx, address, value, true);
    gb_tick(ctx, 1);
}

bool quarn_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern,
                            size_t length) {
    if (!ctx || !pattern || address < 0xFF80 || length > size_t(0xFFFF - address)) return false;
    for (size_t i = 0; i < length; ++i)
        if (fetch8(ctx, uint16_t(address + i)) != pattern[i]) return false;
    return true;
}

void quarn_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool start_dma, bool load_count) {
    if (!ctx) return;
    ctx->pc = pc;
    uint16_t p = pc;
    uint32_t lead = 0;
    if (start_dma) {
        quarn_write8_impl(ctx, 0xFF46, ctx->a, true);
        p = at(p, 2);
        lead = 12;
    }
    // 16 cycles for every DEC A with a taken JR NZ; a count of 0 runs 256 times.
    uint32_t loop = 16u * uint8_t(ctx->a - 1);
    if (load_count) {
        p = at(p, 2);
        lead += 8;
        loop = 16u * 39;
    }
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    ctx->pc = at(p, 3);
    gb_tick(ctx, lead + loop + 12); // the last DEC A and the JR NZ that falls through
    if (ctx->stopped) return;       // the RET runs at the next dispatch
    quarn_timed_stack_read16(ctx, 4, 1);
    gb_tick(ctx, 4);
}

bool quarn_try_execute_highmem_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || pc < 0xFF00 || pc > 0xFF7F || ctx->dma.active) return false;
    const uint8_t opcode = fetch8(ctx, pc);
    switch (opcode) {
    case 0xC7:
    case 0xCF:
    case 0xD7:
    case 0xDF:
    case 0xE7:
    case 0xEF:
    case 0xF7:
    case 0xFF: quarn_timed_stack_write16(ctx, at(pc, 1), 8, 1, opcode & 0x38); return true;
    case 0xF3:
        ctx->ime = 0;
        ctx->ime_pending = 0;
        return finish(ctx, at(pc, 1), 4);
    case 0xFB:
        ctx->ime_pending = 1; // effective at the end of the tick, after its yield test
        return finish(ctx, at(pc, 1), 4);
    default: return run_transfer(ctx, pc, opcode);
    }
}

bool quarn_try_execute_hram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx || pc < 0xFF80 || pc == 0xFFFF) return false;
    return try_hram_wait(ctx, pc);
}

bool quarn_try_execute_ram_stub(GBContext* ctx, uint16_t pc) {
    if (!ctx) return false;
    const bool work_ram = pc >= 0xC000 && pc <= 0xFDFF;
    const bool high_ram = pc >= 0xFF80 && pc <= 0xFFFE;
    if (!(work_ram || high_ram) || (work_ram && ctx->dma.active)) return false;
    return run_ram_instruction(ctx, pc, fetch8(ctx, pc));
}
