// OAM DMA and HDMA.
#pragma once

#include <cstdint>

#include "context.h"

// An OAM DMA is starting or copying: it steps on every tick, so the clock counts no quiet span.
inline bool gb_dma_busy(const GBContext* ctx) {
    return ctx->dma.start_pending || ctx->dma.active;
}

void gb_dma_tick(GBContext* ctx, uint32_t cpu_cycles);
void gb_hdma_start(GBContext* ctx, uint8_t value);
uint8_t gb_hdma_status_read(GBContext* ctx);
// Rewrites HDMA1-HDMA5 in the I/O page from the transfer's state.
void gb_hdma_refresh_registers(GBContext* ctx);
// An HBlank HDMA block at the end of every pixel transfer.
void quarn_hdma_hblank(GBContext* ctx);
// The one side-effect-free read of the memory map.
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address);
