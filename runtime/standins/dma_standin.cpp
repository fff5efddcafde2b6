// Stand-in for a unit that is not built yet; it goes when the unit lands.

#include "context.h"
#include "data_mod.h"
#include "dma.h"
#include "mapper.h"

// DMA: the transfer never starts; HDMA is idle.
void gb_dma_tick(GBContext*, uint32_t) {}
void gb_hdma_start(GBContext*, uint8_t) {}
void quarn_hdma_hblank(GBContext*) {}
uint8_t gb_hdma_status_read(GBContext*) {
    return 0xFF;
}
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    if (address < 0x8000)
        return gb_resolve_rom_offset(ctx, address, &offset)
                   ? quarn_data_mod_read_rom(ctx, offset, false)
                   : 0xFF;
    if (address < 0xA000) return ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (address - 0x8000)];
    if (address < 0xC000) {
        uint64_t eram_offset = uint64_t(ctx->ram_bank) * 0x2000 + (address - 0xA000);
        return ctx->eram && eram_offset < ctx->eram_size ? ctx->eram[eram_offset] : 0xFF;
    }
    if (address < 0xFE00) {
        uint16_t a = address >= 0xE000 ? uint16_t(address - 0x2000) : address;
        if (a < 0xD000) return ctx->wram[a - 0xC000];
        uint8_t bank = ctx->wram_bank & 7;
        return ctx->wram[(bank ? bank : 1) * 0x1000 + (a - 0xD000)];
    }
    return 0xFF;
}
