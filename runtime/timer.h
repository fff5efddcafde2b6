// Timer and serial port.
#pragma once

#include <cstdint>

struct GBContext;

void gb_timer_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
void gb_serial_tick(GBContext* ctx, uint32_t cpu_cycles);
