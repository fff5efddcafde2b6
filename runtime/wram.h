// Work RAM as the CPU sees it at C000-DFFF: bank 0, then the switchable bank (0 selects 1).
#pragma once

#include <cstdint>

#include "context.h"

// Index into ctx->wram of an address in C000-DFFF. Bank numbers may come from a savestate or a
// test; they are masked here, where they index memory.
inline uint32_t gb_wram_offset(const GBContext* ctx, uint16_t address) {
    if (address < 0xD000) return address - 0xC000u;
    const uint32_t bank = ctx->wram_bank & 7u;
    return (bank ? bank : 1u) * 0x1000u + (address - 0xD000u);
}
