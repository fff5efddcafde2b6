#include "timed.h"

#include "io_regs.h"

#include "bus.h"
#include "clock.h"
#include "oam_bug.h"
#include "timed_steps.h"

// Every gb_tick below is its own call on purpose: each call advances the clocked units, may
// raise the yield flag and counts towards the instruction limit, so ticks are never merged.
// Bus accesses run with the OAM-corruption flag off; the hooks run here at their own cycle.

namespace {

// Every access through the bus, every hook called.
struct BusAccess {
    static void hook_read(GBContext* ctx, uint16_t address) {
        quarn_trigger_oam_bug_read(ctx, address);
    }
    static void hook_write(GBContext* ctx, uint16_t address) {
        quarn_trigger_oam_bug_write(ctx, address);
    }
    static uint8_t read(GBContext* ctx, uint16_t address) {
        return quarn_read8_impl(ctx, address, false);
    }
    static void write(GBContext* ctx, uint16_t address, uint8_t value) {
        quarn_write8_impl(ctx, address, value, false);
    }
};

} // namespace

void quarn_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, uint8_t set_pc,
                               uint16_t new_pc) {
    timed_steps::stack_write16<BusAccess>(ctx, value, lead, set_pc != 0, new_pc);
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
    return timed_steps::stack_read16<BusAccess>(ctx, lead, set_pc != 0);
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
    timed_steps::jump(ctx, target, cycles);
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
    return timed_steps::hl_read_auto<BusAccess>(ctx, delta);
}

void quarn_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    timed_steps::hl_write_auto<BusAccess>(ctx, value, delta);
}

namespace {

uint16_t sp_plus_operand(GBContext* ctx, uint16_t operand_address, uint32_t last_tick) {
    const auto operand = [&] { return quarn_read8_impl(ctx, operand_address, true); };
    return timed_steps::sp_plus(ctx, operand, last_tick);
}

} // namespace

void quarn_timed_add_sp(GBContext* ctx, uint16_t operand_address) {
    ctx->sp = sp_plus_operand(ctx, operand_address, 9);
}

void quarn_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    gb_set_hl(ctx, sp_plus_operand(ctx, operand_address, 5));
}
