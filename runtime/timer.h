// Timer and serial port.
#pragma once

#include <bit>
#include <cstdint>

#include "context.h"
#include "io_regs.h"
#include "timed_unit.h"

// The divider bit that clocks TIMA, by TAC bits 1-0.
extern const uint16_t gb_timer_mask[4];

// The reference form: one CPU cycle at a time.
void gb_timer_tick_scalar(GBContext* ctx, uint32_t cpu_cycles);
// The same result in closed form (or the reference form under quarn_force_scalar_timer).
void gb_timer_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
void gb_serial_tick(GBContext* ctx, uint32_t cpu_cycles);
// A transfer shifts on every tick, so the clock counts no quiet span.
inline bool gb_serial_busy(const GBContext* ctx) {
    return ctx->serial_active;
}

constexpr uint8_t GB_TIMER_OFF = 31;

// log2 of TIMA's period, by which a quiet span counts its edges; past the divider when stopped.
inline uint8_t gb_timer_quiet_shift(const GBContext* ctx) {
    const uint8_t tac = ctx->io[IO_TAC];
    return (tac & 0x04) ? uint8_t(std::countr_zero(2u * gb_timer_mask[tac & 3])) : GB_TIMER_OFF;
}
// Cycles until TIMA overflows: the quiet path counts the timer's other edges itself.
uint32_t gb_timer_next_event(const GBContext* ctx);

// True when a span of cpu_cycles only moves the divider: no reload in flight and no falling edge
// of the selected divider bit inside the span (the divider's bits below the period would carry
// past it). Both forms of the timer then only add the cycles, so the clock can do it inline.
inline bool gb_timer_span_is_quiet(const GBContext* ctx, uint32_t cpu_cycles) {
    if (ctx->tima_reload) return false;
    const uint8_t tac = ctx->io[IO_TAC];
    if (!(tac & 0x04)) return true;
    const uint32_t below = 2u * gb_timer_mask[tac & 3] - 1;
    return uint64_t(ctx->div_counter & below) + cpu_cycles <= below;
}

// gb_timer_tick for a span that gb_timer_span_is_quiet accepted.
inline void gb_timer_advance_quiet(GBContext* ctx, uint32_t cpu_cycles) {
    ctx->div_counter = uint16_t(ctx->div_counter + cpu_cycles);
    ctx->io[IO_DIV] = uint8_t(ctx->div_counter >> 8);
}
