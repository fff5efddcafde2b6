// The cycle clock: the one place where emulated time passes.
#pragma once

#include <cstdint>

struct GBContext;

void gb_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_add_cycles(GBContext* ctx, uint32_t system_cycles);
void quarn_audio_sync(GBContext* ctx);
// Brings the picture unit up to `cycles` and pays a deferred HDMA stall.
void gb_sync(GBContext* ctx);
