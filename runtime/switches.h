// Process-wide switches set by the driver and read by the core.
#pragma once

#include <cstdint>

extern uint8_t quarn_benchmark_fast_tick_enabled;
extern uint8_t quarn_test_breakpoint_enabled;
extern uint8_t quarn_trace_enabled;
extern uint8_t quarn_rgb_framebuffer_enabled;
extern uint8_t quarn_force_scalar_timer;
extern uint8_t quarn_force_eager_audio;
extern uint8_t quarn_log_lcd_transitions;
extern uint8_t quarn_dispatch_fallback_tracking_enabled;
extern uint8_t quarn_visibility_estimator_enabled;

extern uint64_t quarn_instruction_limit; // 0 = none
extern uint64_t quarn_instruction_count;
extern void (*quarn_instruction_limit_callback)();

// Ends the process; replaceable so that tests can observe the instruction limit.
extern void (*quarn_exit_process)(int code);

// Counts one step towards the instruction limit; true once the limit is reached.
inline bool quarn_count_instruction() {
    return quarn_instruction_limit != 0 && ++quarn_instruction_count >= quarn_instruction_limit;
}

// The end of gb_tick and gb_step at the limit: message on standard output, callback, exit 0.
void quarn_exit_at_instruction_limit();
