// The scheduler: runs cycles, services interrupts, HALT and STOP.
#pragma once

#include <cstdint>

struct GBContext;

constexpr uint32_t GB_NO_BUDGET = 0xFFFFFFFF;
constexpr uint32_t GB_FRAME_CYCLES = 70224;

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget);
uint32_t gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, bool force_interpreter);
void gb_handle_interrupts(GBContext* ctx);
void quarn_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);
void gb_reset_frame(GBContext* ctx);
uint32_t* gb_get_framebuffer(GBContext* ctx);

// Per-game translated code and the fallback interpreter: the two targets of a step.
void gb_dispatch(GBContext* ctx, uint16_t pc);
void gb_interpret(GBContext* ctx, uint16_t pc);
