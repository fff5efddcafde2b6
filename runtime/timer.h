// Timer and serial port.
#pragma once

#include <cstdint>

struct GBContext;

// The divider bit that clocks TIMA, by TAC bits 1-0.
extern const uint16_t gb_timer_mask[4];

// The reference form: one CPU cycle at a time.
void gb_timer_tick_scalar(GBContext* ctx, uint32_t cpu_cycles);
// The same result in closed form (or the reference form under quarn_force_scalar_timer).
void gb_timer_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
void gb_serial_tick(GBContext* ctx, uint32_t cpu_cycles);
