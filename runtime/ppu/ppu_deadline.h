// The picture unit's time, as the clock asks for it.
#pragma once

#include <cstdint>

#include "context.h"
#include "ppu/ppu.h"
#include "timed_unit.h"

// ppu_tick does nothing while the LCD is off, so the clock skips the call then.
inline bool gb_ppu_runs(const GBPPU* ppu) {
    return ppu && (ppu->lcdc & 0x80);
}

// Whether a quiet tick may leave the unit behind, as the inline quiet tick does: its runs then stay
// whole lines. Anything that reads the unit syncs it first; DMA and a stall feed it on their own
// cycles, and a traced unit logs every step. `dots` gets its lazy dots, which the deadline then
// reuses.
inline bool gb_ppu_can_wait(const GBContext* ctx, uint32_t* dots) {
    if (!gb_ppu_runs(ctx->ppu) || ctx->stall_cycles || ctx->ppu_trace_file) return false;
    const uint32_t quiet = ppu_lazy_dots(ctx->ppu, ctx);
    if (ctx->cycles - ctx->last_sync_cycles >= quiet) return false;
    *dots = quiet;
    return true;
}

// Cycles until the unit, lagging since the last catch-up, reaches its next event; GB_NO_EVENT
// while it does not run. `known`: its lazy dots when already found, else GB_NO_EVENT.
inline uint32_t gb_ppu_next_event(const GBContext* ctx, uint32_t known) {
    if (!gb_ppu_runs(ctx->ppu)) return GB_NO_EVENT;
    const uint32_t dots = known != GB_NO_EVENT ? known : ppu_lazy_dots(ctx->ppu, ctx);
    const uint32_t lag = ctx->cycles - ctx->last_sync_cycles;
    return dots > lag ? dots - lag : 0;
}
