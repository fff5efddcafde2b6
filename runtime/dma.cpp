#include "dma.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "context.h"
#include "data_mod.h"
#include "mapper.h"
#include "wram.h"

namespace {

constexpr uint16_t OAM_DMA_CYCLES = 640;
constexpr uint8_t OAM_DMA_LAST_INDEX = 0x9F;
constexpr uint8_t IO_HDMA1 = 0x51;

// ---------------------------------------------------------------------------------------------
// OAM DMA

uint8_t oam_dma_source_byte(GBContext* ctx, uint16_t source) {
    if (source >= 0xE000) {
        if (gb_is_cgb(ctx)) return 0xFF;
        source &= 0xDFFF; // DMG: the top pages reach work RAM, not echo and OAM
    }
    return gb_direct_read_dma_source(ctx, source);
}

// The bytes at source..source+count-1 as one pointer range, where they read plainly: ROM without
// data mods, video RAM and work RAM within one bank. Null: read them one by one.
const uint8_t* oam_dma_source_run(GBContext* ctx, uint16_t source, uint32_t count) {
    if (source >= 0xE000) {
        if (gb_is_cgb(ctx)) return nullptr;
        source &= 0xDFFF;
    }
    const uint16_t last = uint16_t(source + count - 1);
    if (last < source) return nullptr;
    if (source < 0x8000) {
        uint64_t offset = 0;
        if ((source ^ last) & 0xC000 || (ctx->data_mod && ctx->data_mod->entry_count) ||
            !ctx->rom_image || !gb_resolve_rom_offset(ctx, source, &offset) ||
            offset + count > ctx->rom_image_size)
            return nullptr;
        return ctx->rom_image + offset;
    }
    if (source < 0xA000) {
        if (last >= 0xA000 || !ctx->vram) return nullptr;
        return ctx->vram + (ctx->vram_bank & 1u) * 0x2000u + (source - 0x8000u);
    }
    if (source < 0xC000 || last >= 0xE000 || (source ^ last) & 0xF000) return nullptr;
    return ctx->wram + gb_wram_offset(ctx, source);
}

// Nothing runs between the bytes of one call, so they move at once.
void copy_oam_dma_bytes(GBContext* ctx, uint8_t first, uint32_t count) {
    const uint16_t source = uint16_t(ctx->dma.active_source_high << 8 | first);
    if (const uint8_t* run = oam_dma_source_run(ctx, source, count)) {
        std::memcpy(ctx->oam + first, run, count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        ctx->oam[first + i] = oam_dma_source_byte(ctx, uint16_t(source + i));
}

// A byte lands whenever the cycles left reach a multiple of 4; the transfer ends with its last
// byte or its last cycle.
void gb_dma_advance_active(GBContext* ctx, uint32_t cycles) {
    GBOamDma& dma = ctx->dma;
    if (!cycles || !dma.active) return;
    if (dma.cycles_remaining == 0 || dma.progress > OAM_DMA_LAST_INDEX) {
        // Only a restored state gets here: its first step ends it, copying nothing.
        const uint32_t step = dma.cycles_remaining & 3;
        if (dma.cycles_remaining)
            dma.cycles_remaining =
                uint16_t(dma.cycles_remaining - std::min(step ? step : 4, cycles));
        dma.active = 0;
        return;
    }
    const uint32_t remaining = dma.cycles_remaining;
    const uint32_t span = std::min(cycles, remaining);
    const uint32_t first = remaining & 3 ? remaining & 3 : 4; // to the first byte
    if (span < first) {
        dma.cycles_remaining = uint16_t(remaining - span);
        return;
    }
    const uint32_t room = OAM_DMA_LAST_INDEX + 1u - dma.progress;
    const uint32_t bytes = std::min((span - first) / 4 + 1, room);
    copy_oam_dma_bytes(ctx, dma.progress, bytes);
    dma.progress = uint8_t(dma.progress + bytes);
    // Past the last byte the transfer is over; otherwise the cycles after it still count.
    const uint32_t used = bytes == room ? first + 4 * (bytes - 1) : span;
    dma.cycles_remaining = uint16_t(remaining - used);
    if (bytes == room || dma.cycles_remaining == 0) dma.active = 0;
}

void start_oam_dma(GBOamDma& dma) {
    dma.active = 1;
    dma.start_pending = 0;
    dma.active_source_high = dma.source_high;
    dma.progress = 0;
    dma.cycles_remaining = OAM_DMA_CYCLES;
}

// ---------------------------------------------------------------------------------------------
// Direct reads

uint8_t direct_read_rom(GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
    return quarn_data_mod_read_rom(ctx, offset, false);
}

uint8_t direct_read_eram(const GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    if (!ctx->ram_enabled || !gb_resolve_eram_offset(ctx, address, &offset)) return 0xFF;
    return ctx->eram[offset];
}

uint8_t direct_read_wram(const GBContext* ctx, uint16_t address) {
    return ctx->wram[gb_wram_offset(ctx, address)];
}

// ---------------------------------------------------------------------------------------------
// HDMA

uint16_t hdma_block_stall(const GBContext* ctx) {
    return ctx->cgb_double_speed ? 64 : 32;
}

void end_hdma(GBHdma& hdma) {
    hdma.hblank_mode = 0;
    hdma.blocks_remaining = 0;
    hdma.active = 0;
}

void gb_hdma_copy_block(GBContext* ctx) {
    GBHdma& hdma = ctx->hdma;
    if (!gb_is_cgb_native(ctx) || hdma.blocks_remaining == 0) return;
    for (uint16_t i = 0; i < 16; ++i) {
        const uint16_t dest = uint16_t(hdma.dest + i);
        if (dest < 0x8000 || dest > 0x9FFF || !ctx->vram) continue;
        const uint8_t byte = gb_direct_read_dma_source(ctx, uint16_t(hdma.source + i));
        ctx->vram[(ctx->vram_bank & 1u) * 0x2000u + (dest & 0x1FFFu)] = byte;
    }
    hdma.source = uint16_t(hdma.source + 16);
    hdma.dest = uint16_t(hdma.dest + 16);
    --hdma.blocks_remaining;
    if (hdma.blocks_remaining == 0 || hdma.dest >= 0xA000)
        end_hdma(hdma);
    else if (hdma.hblank_mode)
        hdma.active = 0; // paused until the next HBlank
    gb_hdma_refresh_registers(ctx);
}

void set_up_hdma(GBContext* ctx, uint8_t value) {
    GBHdma& hdma = ctx->hdma;
    const uint8_t* io = ctx->io;
    hdma.blocks_remaining = uint8_t((value & 0x7F) + 1);
    hdma.source = uint16_t(io[IO_HDMA1] << 8 | (io[IO_HDMA1 + 1] & 0xF0));
    hdma.dest = uint16_t(0x8000 + ((io[IO_HDMA1 + 2] & 0x1F) << 8) + (io[IO_HDMA1 + 3] & 0xF0));
    hdma.hblank_mode = value >> 7;
    hdma.active = 1;
}

// The CPU waits for the whole transfer, so the clock runs inside the FF55 write.
void run_general_purpose_hdma(GBContext* ctx) {
    do {
        gb_hdma_copy_block(ctx);
        gb_tick(ctx, hdma_block_stall(ctx));
    } while (ctx->hdma.active && ctx->hdma.blocks_remaining);
    gb_hdma_refresh_registers(ctx);
}

} // namespace

void gb_dma_tick(GBContext* ctx, uint32_t cpu_cycles) {
    GBOamDma& dma = ctx->dma;
    if (dma.start_pending) {
        // A zero delay (only from a restored state) starts the transfer at once.
        const uint32_t step = std::min<uint32_t>(cpu_cycles, dma.start_delay);
        if (dma.active) gb_dma_advance_active(ctx, step); // the old transfer runs on meanwhile
        dma.start_delay = uint8_t(dma.start_delay - step);
        if (dma.start_delay) return;
        cpu_cycles -= step;
        start_oam_dma(dma);
    }
    if (cpu_cycles && dma.active) gb_dma_advance_active(ctx, cpu_cycles);
}

uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    if (address < 0x8000) return direct_read_rom(ctx, address);
    if (address < 0xA000)
        return ctx->vram ? ctx->vram[(ctx->vram_bank & 1u) * 0x2000u + (address - 0x8000u)] : 0xFF;
    if (address < 0xC000) return direct_read_eram(ctx, address);
    if (address < 0xE000) return direct_read_wram(ctx, address);
    if (address < 0xFE00) return direct_read_wram(ctx, uint16_t(address - 0x2000));
    return 0xFF;
}

void gb_hdma_start(GBContext* ctx, uint8_t value) {
    if (!gb_is_cgb_native(ctx)) return;
    GBHdma& hdma = ctx->hdma;
    if (!(value & 0x80) && hdma.hblank_mode) {
        hdma.active = 0;
        hdma.hblank_mode = 0;
        gb_hdma_refresh_registers(ctx);
        return;
    }
    set_up_hdma(ctx, value);
    if (!hdma.hblank_mode) return run_general_purpose_hdma(ctx);
    hdma.active = 0; // the first block waits for the next HBlank
    gb_hdma_refresh_registers(ctx);
}

void quarn_hdma_hblank(GBContext* ctx) {
    if (!ctx || !gb_is_cgb_native(ctx)) return;
    if (!ctx->hdma.hblank_mode || ctx->hdma.active || ctx->halted || ctx->stop_mode_active) return;
    ctx->hdma.active = 1;
    gb_hdma_copy_block(ctx);
    // The clock pays the stall once, at the next catch-up.
    ctx->stall_cycles = uint16_t(ctx->stall_cycles + hdma_block_stall(ctx));
}

void gb_hdma_refresh_registers(GBContext* ctx) {
    const GBHdma& hdma = ctx->hdma;
    uint8_t* io = ctx->io;
    io[IO_HDMA1] = uint8_t(hdma.source >> 8);
    io[IO_HDMA1 + 1] = uint8_t(hdma.source & 0xF0);
    io[IO_HDMA1 + 2] = uint8_t((hdma.dest >> 8) & 0x1F);
    io[IO_HDMA1 + 3] = uint8_t(hdma.dest & 0xF0);
    io[IO_HDMA1 + 4] = gb_hdma_status_read(ctx);
}

uint8_t gb_hdma_status_read(GBContext* ctx) {
    if (!gb_is_cgb_native(ctx)) return 0xFF;
    const GBHdma& hdma = ctx->hdma;
    const uint8_t left = uint8_t((hdma.blocks_remaining - 1) & 0x7F);
    if (hdma.active || hdma.hblank_mode) return left;
    if (hdma.blocks_remaining == 0) return 0xFF;
    return uint8_t(0x80 | left); // an HBlank transfer that was cancelled
}
