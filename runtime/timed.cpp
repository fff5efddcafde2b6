#include "timed.h"

#include "io_regs.h"

#include "bus.h"
#include "clock.h"
#include "oam_bug.h"

// Every gb_tick below is its own call on purpose: each call advances the clocked units, may
// raise the yield flag and counts towards the instruction limit, so ticks are never merged.
// Bus accesses run with the OAM-corruption flag off; the hooks run here at their own cycle.

namespace {

uint8_t stack_read(GBContext* ctx) {
    quarn_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    const uint8_t v = quarn_read8_impl(ctx, ctx->sp, false);
    ctx->sp = uint16_t(ctx->sp + 1);
    return v;
}

void stack_write(GBContext* ctx, uint8_t v) {
    ctx->sp = uint16_t(ctx->sp - 1);
    quarn_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    quarn_write8_impl(ctx, ctx->sp, v, false);
}

} // namespace

void quarn_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, uint8_t set_pc,
                               uint16_t new_pc) {
    // A lead below 4 would wrap into a huge tick; it spends nothing before the first hook instead.
    gb_tick(ctx, lead >= 4 ? lead - 4u : 0u);
    quarn_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 4);
    stack_write(ctx, uint8_t(value >> 8));
    gb_tick(ctx, 1);
    stack_write(ctx, uint8_t(value));
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

void quarn_timed_push16(GBContext* ctx, uint16_t value) {
    quarn_timed_stack_write16(ctx, value, 8, 0, 0);
}

void quarn_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    quarn_timed_stack_write16(ctx, return_address, 16, 1, target);
}

void quarn_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address) {
    quarn_timed_stack_write16(ctx, return_address, 4, 1, target);
}

void quarn_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    quarn_timed_stack_write16(ctx, return_address, 8, 1, vector);
}

uint16_t quarn_timed_stack_read16(GBContext* ctx, uint8_t lead, uint8_t set_pc) {
    gb_tick(ctx, lead);
    const uint8_t low = stack_read(ctx);
    gb_tick(ctx, 1);
    const uint8_t high = stack_read(ctx);
    const uint16_t value = uint16_t(high << 8 | low);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    return value;
}

uint16_t quarn_timed_pop16(GBContext* ctx) {
    return quarn_timed_stack_read16(ctx, 4, 0);
}

void quarn_timed_ret(GBContext* ctx) {
    quarn_timed_stack_read16(ctx, 4, 1);
    gb_tick(ctx, 4);
}

void quarn_timed_ret_cc(GBContext* ctx) {
    quarn_timed_stack_read16(ctx, 8, 1);
    gb_tick(ctx, 4);
}

// IME is set only after the last tick so that tick cannot yield for a pending interrupt; the
// explicit test below lets the scheduler service one straight after the RETI.
void quarn_timed_reti(GBContext* ctx) {
    quarn_timed_stack_read16(ctx, 4, 1);
    gb_tick(ctx, 4);
    ctx->ime = 1;
    ctx->ime_pending = 0;
    if (gb_pending_interrupts(ctx->io)) ctx->stopped = 1;
}

void quarn_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

namespace {

void step16(GBContext* ctx, GBRegisterPair pair, int delta) {
    const uint16_t old = gb_get_pair(ctx, pair);
    gb_tick(ctx, 4);
    quarn_trigger_oam_bug_write(ctx, old);
    gb_set_pair(ctx, pair, uint16_t(old + delta));
    gb_tick(ctx, 4);
}

} // namespace

void quarn_timed_inc16(GBContext* ctx, GBRegisterPair pair) {
    step16(ctx, pair, 1);
}

void quarn_timed_dec16(GBContext* ctx, GBRegisterPair pair) {
    step16(ctx, pair, -1);
}

uint8_t quarn_timed_hl_read_auto(GBContext* ctx, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    gb_tick(ctx, 4);
    gb_set_hl(ctx, uint16_t(a + delta));
    quarn_trigger_oam_bug_read(ctx, a);
    gb_tick(ctx, 3);
    const uint8_t v = quarn_read8_impl(ctx, a, false);
    gb_tick(ctx, 1);
    return v;
}

void quarn_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    gb_tick(ctx, 4);
    gb_set_hl(ctx, uint16_t(a + delta));
    quarn_trigger_oam_bug_write(ctx, a);
    gb_tick(ctx, 3);
    quarn_write8_impl(ctx, a, value, false);
    gb_tick(ctx, 1);
}

namespace {

// SP + e for ADD SP,e and LD HL,SP+e; the flags come from the unsigned low byte, and nothing
// changes before the last tick.
uint16_t sp_plus_operand(GBContext* ctx, uint16_t operand_address, uint32_t last_tick) {
    gb_tick(ctx, 7);
    const uint8_t e = quarn_read8_impl(ctx, operand_address, true);
    gb_tick(ctx, last_tick);
    const unsigned sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = uint8_t((sp & 0x0F) + (e & 0x0Fu) >= 0x10);
    ctx->f_c = uint8_t((sp & 0xFF) + e >= 0x100);
    return uint16_t(sp + int8_t(e));
}

} // namespace

void quarn_timed_add_sp(GBContext* ctx, uint16_t operand_address) {
    ctx->sp = sp_plus_operand(ctx, operand_address, 9);
}

void quarn_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    gb_set_hl(ctx, sp_plus_operand(ctx, operand_address, 5));
}
