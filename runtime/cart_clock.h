// The cartridge's real-time clock, counted in system cycles.
#pragma once

#include <cstdint>

#include "context.h"
#include "timed_unit.h"

constexpr uint32_t GB_CLOCK_SECOND = 0x400000;

// The header decides, so a mapper type overridden after loading does not stop the clock.
inline bool gb_cart_clock_present(const GBContext* ctx) {
    if (!ctx->rom_image || ctx->rom_image_size < 0x148) return false;
    const uint8_t type = ctx->rom_image[0x147];
    return type == 0x0F || type == 0x10;
}

inline bool gb_cart_clock_runs(const GBContext* ctx) {
    return ctx->rtc.active == 1 && gb_cart_clock_present(ctx);
}

// Takes every whole second the clock's count holds.
void gb_cart_clock_take_seconds(GBRtc* rtc);

// Catch up by `system_cycles`.
inline void gb_cart_clock_tick(GBContext* ctx, uint32_t system_cycles) {
    if (!gb_cart_clock_runs(ctx)) return;
    ctx->rtc.last_time += system_cycles;
    if (ctx->rtc.last_time >= GB_CLOCK_SECOND) gb_cart_clock_take_seconds(&ctx->rtc);
}

// Cycles until the next second; `runs`: the clock counts on the quiet path.
inline uint32_t gb_cart_clock_next_event(const GBContext* ctx, bool runs) {
    if (!runs) return GB_NO_EVENT;
    return ctx->rtc.last_time >= GB_CLOCK_SECOND ? 0
                                                 : uint32_t(GB_CLOCK_SECOND - ctx->rtc.last_time);
}
