// The timer counts falling edges of one divider bit, as the hardware does, so DIV and TAC writes
// that drop that bit clock TIMA too. The serial port has no partner: ones are shifted in.
#include "timer.h"

#include "audio/audio.h"
#include "clock.h"
#include "context.h"
#include "io_regs.h"
#include "switches.h"
#include "timed_unit.h"

const uint16_t gb_timer_mask[4] = {0x0200, 0x0008, 0x0020, 0x0080};

namespace {

constexpr uint8_t TAC_ENABLE = 0x04;
constexpr uint8_t IF_TIMER = 0x04;
constexpr uint8_t IF_SERIAL = 0x08;
constexpr uint8_t RELOAD_PENDING = 4;   // cycles from an overflow to the reload
constexpr uint8_t RELOAD_WINDOW = 0x84; // bit 7: TIMA writes ignored, TMA writes reach TIMA

bool timer_input(uint8_t tac, uint16_t div) {
    return (tac & TAC_ENABLE) && (div & gb_timer_mask[tac & 3]);
}

void increment_tima(GBContext* ctx) {
    uint8_t& tima = ctx->io[IO_TIMA];
    if (tima == 0xFF) {
        tima = 0;
        ctx->tima_reload = RELOAD_PENDING;
    } else {
        ++tima;
    }
}

void step_reload(GBContext* ctx) {
    const uint8_t state = ctx->tima_reload;
    if (state == 0) return;
    if (state < 0x80) {
        ctx->tima_reload = uint8_t(state - 1);
        if (state != 1) return;
        ctx->io[IO_TIMA] = ctx->io[IO_TMA];
        ctx->io[IO_IF] |= IF_TIMER;
        ctx->tima_reload = RELOAD_WINDOW;
        return;
    }
    ctx->tima_reload = (state & 0x7E) ? uint8_t((state - 1) | 0x80) : 0;
}

void step_cycle(GBContext* ctx) {
    step_reload(ctx);
    const uint8_t tac = ctx->io[IO_TAC];
    const bool old_in = timer_input(tac, ctx->div_counter);
    ctx->div_counter = uint16_t(ctx->div_counter + 1);
    if (old_in && !timer_input(tac, ctx->div_counter)) increment_tima(ctx);
}

void publish_div(GBContext* ctx) {
    ctx->io[IO_DIV] = uint8_t(ctx->div_counter >> 8);
}

// Jumps over the span, or up to and including the edge that overflows TIMA; returns the cycles
// left after that overflow (0 when the span is done).
uint32_t advance_to_overflow(GBContext* ctx, uint32_t cycles) {
    const uint8_t tac = ctx->io[IO_TAC];
    const uint32_t period = (tac & TAC_ENABLE) ? 2u * gb_timer_mask[tac & 3] : 0;
    const uint32_t to_edge = period ? period - (ctx->div_counter & (period - 1)) : 0;
    if (!period || cycles < to_edge) {
        ctx->div_counter = uint16_t(ctx->div_counter + cycles);
        return 0;
    }
    const uint32_t edges = (cycles - to_edge) / period + 1;
    const uint32_t room = 0x100u - ctx->io[IO_TIMA];
    if (edges < room) {
        ctx->io[IO_TIMA] = uint8_t(ctx->io[IO_TIMA] + edges);
        ctx->div_counter = uint16_t(ctx->div_counter + cycles);
        return 0;
    }
    const uint32_t d = to_edge + (room - 1) * period;
    ctx->div_counter = uint16_t(ctx->div_counter + d);
    ctx->io[IO_TIMA] = 0;
    ctx->tima_reload = RELOAD_PENDING;
    return cycles - d;
}

} // namespace

void gb_timer_tick_scalar(GBContext* ctx, uint32_t cpu_cycles) {
    for (; cpu_cycles; --cpu_cycles)
        step_cycle(ctx);
    publish_div(ctx);
}

void gb_timer_tick(GBContext* ctx, uint32_t cpu_cycles) {
    if (quarn_force_scalar_timer == 1) return gb_timer_tick_scalar(ctx, cpu_cycles);
    // The reload and its window take a few cycles; they run one at a time.
    while (cpu_cycles) {
        if (ctx->tima_reload) {
            step_cycle(ctx);
            --cpu_cycles;
        } else {
            cpu_cycles = advance_to_overflow(ctx, cpu_cycles);
        }
    }
    publish_div(ctx);
}

void gb_timer_write_div(GBContext* ctx) {
    quarn_audio_sync(ctx);
    const bool falling = timer_input(ctx->io[IO_TAC], ctx->div_counter);
    const uint16_t old_div = ctx->div_counter;
    ctx->div_counter = 0;
    ctx->io[IO_DIV] = 0;
    if (ctx->apu) gb_audio_div_reset(ctx->apu, old_div, ctx->cgb_double_speed != 0);
    if (falling) increment_tima(ctx);
}

void gb_timer_write_tac(GBContext* ctx, uint8_t value) {
    const uint8_t old = ctx->io[IO_TAC];
    const uint16_t div = ctx->div_counter;
    const uint16_t m = gb_timer_mask[value & 3];
    // A CGB never clocks TIMA when a running timer is switched off.
    const bool cgb_disable = gb_is_cgb(ctx) && (old & TAC_ENABLE) && !(value & TAC_ENABLE);
    const bool dropped = timer_input(old, div) && !timer_input(value, div) && !cgb_disable;
    const bool fell_last_cycle =
        !(old & TAC_ENABLE) && (value & TAC_ENABLE) && !(div & m) && (uint16_t(div - 1) & m);
    if (dropped || fell_last_cycle) increment_tima(ctx);
    ctx->io[IO_TAC] = value;
}

void gb_serial_tick(GBContext* ctx, uint32_t cpu_cycles) {
    if (!ctx->serial_active) return;
    if (ctx->serial_cycles_remaining > cpu_cycles) {
        ctx->serial_cycles_remaining -= cpu_cycles;
        return;
    }
    const uint8_t sent = ctx->io[IO_SB];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->io[IO_SC] &= 0x7F;
    ctx->io[IO_SB] = 0xFF;
    ctx->io[IO_IF] |= IF_SERIAL;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, sent);
}

uint32_t gb_timer_next_event(const GBContext* ctx) {
    const uint8_t shift = gb_timer_quiet_shift(ctx);
    if (shift == GB_TIMER_OFF) return GB_NO_EVENT;
    const uint32_t period = 1u << shift;
    const uint32_t to_edge = period - (ctx->div_counter & (period - 1));
    return to_edge + (0xFFu - ctx->io[IO_TIMA]) * period;
}
