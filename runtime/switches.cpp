/*
 * Defines the process-wide switches at their defaults, with only the RGB framebuffer on and no
 * instruction limit, and the routine that reports a reached limit and ends the run.
 */
#include "switches.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

uint8_t quarn_benchmark_fast_tick_enabled = 0;
uint8_t quarn_test_breakpoint_enabled = 0;
uint8_t quarn_trace_enabled = 0;
uint8_t quarn_rgb_framebuffer_enabled = 1;
uint8_t quarn_force_scalar_timer = 0;
uint8_t quarn_force_eager_audio = 0;
uint8_t quarn_log_lcd_transitions = 0;
uint8_t quarn_dispatch_fallback_tracking_enabled = 0;
uint8_t quarn_visibility_estimator_enabled = 0;

uint64_t quarn_instruction_limit = 0;
uint64_t quarn_instruction_count = 0;
void (*quarn_instruction_limit_callback)() = nullptr;

void (*quarn_exit_process)(int code) = std::exit;

void quarn_exit_at_instruction_limit() {
    std::printf("Instruction limit reached (%llu)\n",
                static_cast<unsigned long long>(quarn_instruction_limit));
    // Flushed first, so the message is out even if the callback or a replaced exit function never
    // flushes.
    std::fflush(stdout);
    if (quarn_instruction_limit_callback) quarn_instruction_limit_callback();
    quarn_exit_process(0);
}
