#include "timed_fast.h"

#include "bus.h"
#include "clock.h"
#include "oam_bug.h"

// Each step mirrors timed.cpp. The ticks stay calls: inlined, the quiet tick makes every helper
// several times larger, and the instruction cache, not the call, is what play runs short of.

namespace {

// The byte behind an address that the bus would read or write without any side effect, or null
// when the access must go through the bus.
inline uint8_t* fast_plain_ram(GBContext* ctx, uint16_t address) {
    if (ctx->dma.active || ctx->dma.start_pending) return nullptr;
    if (address >= 0xC000 && address < 0xD000) return &ctx->wram[address - 0xC000];
    if (address >= 0xD000 && address < 0xE000) {
        const unsigned bank = ctx->wram_bank & 7u;
        return &ctx->wram[(bank ? bank : 1u) * 0x1000u + (address - 0xD000u)];
    }
    if (address >= 0xFF80 && address < 0xFFFF) return &ctx->hram[address - 0xFF80];
    return nullptr;
}

inline void fast_hook_read(GBContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) quarn_trigger_oam_bug_read(ctx, address);
}

inline void fast_hook_write(GBContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) quarn_trigger_oam_bug_write(ctx, address);
}

inline uint8_t fast_stack_read(GBContext* ctx) {
    const uint16_t sp = ctx->sp;
    fast_hook_read(ctx, sp);
    gb_tick(ctx, 3);
    const uint8_t* byte = fast_plain_ram(ctx, sp);
    const uint8_t v = byte ? *byte : quarn_read8_impl(ctx, sp, false);
    ctx->sp = uint16_t(sp + 1);
    return v;
}

inline void fast_stack_write(GBContext* ctx, uint8_t v) {
    const uint16_t sp = uint16_t(ctx->sp - 1);
    ctx->sp = sp;
    fast_hook_write(ctx, sp);
    gb_tick(ctx, 3);
    if (uint8_t* byte = fast_plain_ram(ctx, sp))
        *byte = v;
    else
        quarn_write8_impl(ctx, sp, v, false);
}

inline void fast_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc,
                               uint16_t new_pc) {
    gb_tick(ctx, lead >= 4 ? lead - 4u : 0u);
    fast_hook_write(ctx, ctx->sp);
    gb_tick(ctx, 4);
    fast_stack_write(ctx, uint8_t(value >> 8));
    gb_tick(ctx, 1);
    fast_stack_write(ctx, uint8_t(value));
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

inline void fast_push16(GBContext* ctx, uint16_t value) {
    fast_stack_write16(ctx, value, 8, false, 0);
}

inline void fast_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    fast_stack_write16(ctx, return_address, 16, true, target);
}

inline void fast_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    fast_stack_write16(ctx, return_address, 8, true, vector);
}

inline uint16_t fast_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc) {
    gb_tick(ctx, lead);
    const uint8_t low = fast_stack_read(ctx);
    gb_tick(ctx, 1);
    const uint8_t high = fast_stack_read(ctx);
    const uint16_t value = uint16_t(high << 8 | low);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    return value;
}

inline uint16_t fast_pop16(GBContext* ctx) {
    return fast_stack_read16(ctx, 4, false);
}

inline void fast_ret(GBContext* ctx) {
    fast_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
}

inline void fast_ret_cc(GBContext* ctx) {
    fast_stack_read16(ctx, 8, true);
    gb_tick(ctx, 4);
}

inline void fast_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

// INC rr and DEC rr; the pair's old value goes to the hook between the two ticks.
inline uint16_t fast_step16(GBContext* ctx, uint16_t old, int delta) {
    gb_tick(ctx, 4);
    fast_hook_write(ctx, old);
    return uint16_t(old + delta);
}

// LD A,(HL+) and LD A,(HL-): HL moves between the first tick and the hook.
inline uint8_t fast_hl_read_auto(GBContext* ctx, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    gb_tick(ctx, 4);
    gb_set_hl(ctx, uint16_t(a + delta));
    fast_hook_read(ctx, a);
    gb_tick(ctx, 3);
    const uint8_t* byte = fast_plain_ram(ctx, a);
    const uint8_t v = byte ? *byte : quarn_read8_impl(ctx, a, false);
    gb_tick(ctx, 1);
    return v;
}

inline void fast_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    gb_tick(ctx, 4);
    gb_set_hl(ctx, uint16_t(a + delta));
    fast_hook_write(ctx, a);
    gb_tick(ctx, 3);
    if (uint8_t* byte = fast_plain_ram(ctx, a))
        *byte = value;
    else
        quarn_write8_impl(ctx, a, value, false);
    gb_tick(ctx, 1);
}

// ADD SP,e and LD HL,SP+e with the operand byte the translator read from the image. The bus
// would answer the same byte unless a DMA holds it or a data mod may cover the byte.
inline uint16_t fast_sp_plus(GBContext* ctx, uint16_t operand_address, uint8_t operand,
                             uint32_t last_tick) {
    gb_tick(ctx, 7);
    const bool plain = !ctx->dma.active && !ctx->dma.start_pending && !ctx->data_mod;
    const uint8_t e = plain ? operand : quarn_read8_impl(ctx, operand_address, true);
    gb_tick(ctx, last_tick);
    const unsigned sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = uint8_t((sp & 0x0F) + (e & 0x0Fu) >= 0x10);
    ctx->f_c = uint8_t((sp & 0xFF) + e >= 0x100);
    return uint16_t(sp + int8_t(e));
}

inline void fast_add_sp(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    ctx->sp = fast_sp_plus(ctx, operand_address, operand, 9);
}

inline void fast_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    gb_set_hl(ctx, fast_sp_plus(ctx, operand_address, operand, 5));
}

} // namespace

void quarn_translated_push16(GBContext* ctx, uint16_t value) {
    fast_push16(ctx, value);
}

void quarn_translated_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    fast_call(ctx, target, return_address);
}

void quarn_translated_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    fast_rst(ctx, vector, return_address);
}

uint16_t quarn_translated_pop16(GBContext* ctx) {
    return fast_pop16(ctx);
}

void quarn_translated_ret(GBContext* ctx) {
    fast_ret(ctx);
}

void quarn_translated_ret_cc(GBContext* ctx) {
    fast_ret_cc(ctx);
}

void quarn_translated_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    fast_jump(ctx, target, cycles);
}

uint16_t quarn_translated_step16(GBContext* ctx, uint16_t old, int delta) {
    return fast_step16(ctx, old, delta);
}

uint8_t quarn_translated_hl_read_auto(GBContext* ctx, int8_t delta) {
    return fast_hl_read_auto(ctx, delta);
}

void quarn_translated_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    fast_hl_write_auto(ctx, value, delta);
}

void quarn_translated_add_sp(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    fast_add_sp(ctx, operand_address, operand);
}

void quarn_translated_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    fast_ld_hl_sp_n(ctx, operand_address, operand);
}

namespace {

inline bool must_return(const GBContext* ctx) {
    return ctx->stopped || ctx->single_step;
}

} // namespace

// These three run at nearly every instruction, so each keeps its own copy of the quiet tick.
bool quarn_translated_pc_tick(GBContext* ctx, uint16_t pc, uint32_t cycles) {
    ctx->pc = pc;
    quarn_tick(ctx, cycles);
    return must_return(ctx);
}

bool quarn_translated_tick_pc(GBContext* ctx, uint32_t cycles, uint16_t pc) {
    quarn_tick(ctx, cycles);
    ctx->pc = pc;
    return must_return(ctx);
}

bool quarn_translated_jump_test(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles != 0) {
        quarn_tick(ctx, cycles - 1u);
        ctx->pc = target;
        quarn_tick(ctx, 1);
    } else {
        ctx->pc = target;
    }
    return must_return(ctx);
}
