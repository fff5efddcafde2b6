// The cycle-by-cycle steps of the stack and (HL+/-) instructions, written once for the general
// timed helpers, which take every access through the bus, and for translated code's, which take
// plain RAM directly. `Access` supplies the OAM-corruption hooks and the byte accesses.
#pragma once

#include <cstdint>

#include "clock.h"
#include "context.h"

namespace timed_steps {

template <class Access> uint8_t stack_read(GBContext* ctx) {
    const uint16_t sp = ctx->sp;
    Access::hook_read(ctx, sp);
    gb_tick(ctx, 3);
    const uint8_t v = Access::read(ctx, sp);
    ctx->sp = uint16_t(sp + 1);
    return v;
}

template <class Access> void stack_write(GBContext* ctx, uint8_t v) {
    const uint16_t sp = uint16_t(ctx->sp - 1);
    ctx->sp = sp;
    Access::hook_write(ctx, sp);
    gb_tick(ctx, 3);
    Access::write(ctx, sp, v);
}

template <class Access>
void stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc) {
    // A lead below 4 would wrap into a huge tick; it spends nothing before the first hook instead.
    gb_tick(ctx, lead >= 4 ? lead - 4u : 0u);
    Access::hook_write(ctx, ctx->sp);
    gb_tick(ctx, 4);
    stack_write<Access>(ctx, uint8_t(value >> 8));
    gb_tick(ctx, 1);
    stack_write<Access>(ctx, uint8_t(value));
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

template <class Access> uint16_t stack_read16(GBContext* ctx, uint8_t lead, bool set_pc) {
    gb_tick(ctx, lead);
    const uint8_t low = stack_read<Access>(ctx);
    gb_tick(ctx, 1);
    const uint8_t high = stack_read<Access>(ctx);
    const uint16_t value = uint16_t(high << 8 | low);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    return value;
}

// RET, and RET cc once its condition held (lead 8).
template <class Access> void ret(GBContext* ctx, uint8_t lead) {
    stack_read16<Access>(ctx, lead, true);
    gb_tick(ctx, 4);
}

// LD A,(HL+) and LD A,(HL-): HL moves between the first tick and the hook.
template <class Access> uint8_t hl_read_auto(GBContext* ctx, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    gb_tick(ctx, 4);
    gb_set_hl(ctx, uint16_t(a + delta));
    Access::hook_read(ctx, a);
    gb_tick(ctx, 3);
    const uint8_t v = Access::read(ctx, a);
    gb_tick(ctx, 1);
    return v;
}

template <class Access> void hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    gb_tick(ctx, 4);
    gb_set_hl(ctx, uint16_t(a + delta));
    Access::hook_write(ctx, a);
    gb_tick(ctx, 3);
    Access::write(ctx, a, value);
    gb_tick(ctx, 1);
}

inline void jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

// SP + e for ADD SP,e and LD HL,SP+e; the flags come from the unsigned low byte, and nothing
// changes before the last tick. `operand` reads e at its cycle.
inline uint16_t sp_plus_result(GBContext* ctx, uint8_t e) {
    const unsigned sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = uint8_t((sp & 0x0F) + (e & 0x0Fu) >= 0x10);
    ctx->f_c = uint8_t((sp & 0xFF) + e >= 0x100);
    return uint16_t(sp + int8_t(e));
}

template <class ReadOperand>
uint16_t sp_plus(GBContext* ctx, ReadOperand operand, uint32_t last_tick) {
    gb_tick(ctx, 7);
    const uint8_t e = operand();
    gb_tick(ctx, last_tick);
    return sp_plus_result(ctx, e);
}

} // namespace timed_steps
