// Stand-ins for the units that are not built yet. Each block goes when its unit lands; they keep
// the core linkable and behave as the simplest machine that has no such unit.

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "context.h"
#include "data_mod.h"
#include "dma.h"
#include "mapper.h"
#include "oam_bug.h"
#include "persistence.h"
#include "port.h"
#include "ppu/ppu.h"
#include "timer.h"
#include "trace.h"

// Picture unit: the registers live in the I/O page and a plain line counter moves LY and the
// STAT mode, requests VBlank and finishes a frame at line 144. Nothing is drawn.
namespace {
// 154 lines of 456 dots make 70224, the value of GB_FRAME_CYCLES.
constexpr uint32_t kDotsPerLine = 456;

uint8_t standin_mode(uint32_t line, uint32_t dot) {
    if (line >= 144) return 1;
    return dot < 80 ? 2 : dot < 252 ? 3 : 0;
}

// Runs once for each line entered and keeps the unit's LY and its copy in the I/O page equal.
void standin_enter_line(GBPPU* ppu, GBContext* ctx) {
    ppu->ly = ppu->line;
    ctx->io[0x44] = ppu->ly;
    if (ppu->line != 144) return;
    ctx->io[0x0F] |= 0x01;
    if (!ppu->frame_ready) {
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
}
} // namespace

// Leaves LCDC at 0, so ppu_tick does nothing until ppu_reset or a register write sets bit 7.
void ppu_init(GBPPU* ppu) {
    std::memset(ppu, 0, sizeof(*ppu));
}
void ppu_reset(GBPPU* ppu, GBContext* ctx) {
    ppu->line = ppu->ly = 0;
    ppu->mode = 2;
    ppu->stat_mode = 2;
    ppu->mode_cycles = 0;
    ppu->frame_ready = 0;
    ppu->lcdc = 0x91;
    ppu->stat = 0x82;
    ppu->bgp = 0xFC;
    if (!ctx) return;
    ctx->io[0x40] = ppu->lcdc;
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = 0;
    ctx->io[0x47] = ppu->bgp;
}
static uint8_t* standin_register(GBPPU* ppu, uint16_t address) {
    switch (address) {
    case 0xFF40: return &ppu->lcdc;
    case 0xFF41: return &ppu->stat;
    case 0xFF42: return &ppu->scy;
    case 0xFF43: return &ppu->scx;
    case 0xFF44: return &ppu->ly;
    case 0xFF45: return &ppu->lyc;
    case 0xFF46: return &ppu->dma;
    case 0xFF47: return &ppu->bgp;
    case 0xFF48: return &ppu->obp0;
    case 0xFF49: return &ppu->obp1;
    case 0xFF4A: return &ppu->wy;
    case 0xFF4B: return &ppu->wx;
    default: return nullptr;
    }
}
uint8_t ppu_read_register(GBPPU* ppu, uint16_t address) {
    const uint8_t* reg = standin_register(ppu, address);
    return reg ? *reg : 0xFF;
}
void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value) {
    uint8_t* reg = standin_register(ppu, address);
    // LY belongs to the line counter, so writes to it are dropped. A STAT write changes only bits
    // 3-6: the low three bits are kept and bit 7 is forced on, so writing 0xFF over 0x82 gives
    // 0xFA.
    if (!reg || address == 0xFF44) return;
    *reg = address == 0xFF41 ? uint8_t((ppu->stat & 0x07) | (value & 0x78) | 0x80) : value;
    // Copies the stored value, not the written one, so the I/O page agrees with the unit: 0xFF47
    // goes to io[0x47].
    ctx->io[address & 0x7F] = *reg;
}
void ppu_clear_frame_ready(GBPPU* ppu) {
    ppu->frame_ready = 0;
}
uint32_t* ppu_get_framebuffer(GBPPU* ppu) {
    return ppu->rgb_framebuffer;
}
void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots) {
    // With LCDC bit 7 clear, line, dot and mode stay where they are.
    if (!(ppu->lcdc & 0x80)) return;
    uint32_t dot = ppu->mode_cycles + dots;
    while (dot >= kDotsPerLine) {
        dot -= kDotsPerLine;
        ppu->line = uint8_t(ppu->line == 153 ? 0 : ppu->line + 1);
        standin_enter_line(ppu, ctx);
    }
    ppu->mode_cycles = dot;
    ppu->mode = ppu->stat_mode = standin_mode(ppu->line, dot);
    // Only the two mode bits are replaced; the bits set by a STAT write survive.
    ppu->stat = uint8_t((ppu->stat & 0xFC) | ppu->stat_mode | 0x80);
    ctx->io[0x41] = ppu->stat;
}

// Audio unit: always off.
struct GBAPU {
    uint8_t registers[192];
};
// The block is zeroed and owned by the caller, who frees it with gb_audio_destroy; null when
// memory runs out.
GBAPU* gb_audio_create() {
    return static_cast<GBAPU*>(std::calloc(1, sizeof(GBAPU)));
}
void gb_audio_destroy(GBAPU* apu) {
    std::free(apu);
}
void gb_audio_reset(GBAPU*) {}
uint8_t gb_audio_read(GBContext*, uint16_t) {
    return 0xFF;
}
void gb_audio_write(GBContext*, uint16_t, uint8_t) {}
uint8_t gb_audio_read_pcm12(GBAPU*) {
    return 0;
}
uint8_t gb_audio_read_pcm34(GBAPU*) {
    return 0;
}
// The largest value means no sample is coming; 0 would mean one is due now.
uint32_t gb_audio_cycles_until_sample(GBAPU*) {
    return 0xFFFFFFFF;
}
void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, bool, uint8_t) {}
void audio_stats_init() {}

// DMA: the transfer never starts; HDMA is idle.
void gb_dma_tick(GBContext*, uint32_t) {}
void gb_hdma_start(GBContext*, uint8_t) {}
// 0xFF is what the HDMA status register reads when no transfer is active.
uint8_t gb_hdma_status_read(GBContext*) {
    return 0xFF;
}
// Picks the memory from the address and the banks now mapped; whatever cannot be resolved reads
// 0xFF.
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    if (address < 0x8000)
        return gb_resolve_rom_offset(ctx, address, &offset)
                   ? quarn_data_mod_read_rom(ctx, offset, false)
                   : 0xFF;
    if (address < 0xA000) return ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (address - 0x8000)];
    if (address < 0xC000) {
        // Computed in 64 bits and checked against the RAM size: bank 2 at 0xA010 gives 0x4010,
        // which reads 0xFF on an 8 KiB RAM.
        uint64_t eram_offset = uint64_t(ctx->ram_bank) * 0x2000 + (address - 0xA000);
        return ctx->eram && eram_offset < ctx->eram_size ? ctx->eram[eram_offset] : 0xFF;
    }
    if (address < 0xFE00) {
        // Echo RAM is folded onto work RAM first, so 0xF123 is read as 0xD123 and still goes
        // through the bank choice below.
        uint16_t a = address >= 0xE000 ? uint16_t(address - 0x2000) : address;
        if (a < 0xD000) return ctx->wram[a - 0xC000];
        // Bank 0 selects bank 1 here, so 0xD010 reads wram[0x1010] for both; bank 3 reads
        // wram[0x3010].
        uint8_t bank = ctx->wram_bank & 7;
        return ctx->wram[(bank ? bank : 1) * 0x1000 + (a - 0xD000)];
    }
    return 0xFF;
}

// DMG OAM corruption: not modelled yet.
void quarn_trigger_oam_bug_read(GBContext*, uint16_t) {}
void quarn_trigger_oam_bug_write(GBContext*, uint16_t) {}

// Traces: nothing is written.
void quarn_log_trace(GBContext*, uint16_t, uint16_t) {}
void quarn_log_interrupt_service(GBContext*, const char*, uint16_t, uint8_t, uint8_t, uint8_t,
                                 uint16_t, uint16_t) {}
void quarn_log_vram_write(GBContext*, uint16_t, uint8_t, bool, const char*) {}
void quarn_log_oam_write(GBContext*, uint16_t, uint8_t, bool, const char*) {}
void quarn_log_dma_start(GBContext*, uint8_t) {}

// Data mods and the port hook: none can be attached yet.
void quarn_data_mod_unload(GBContext* ctx) {
    ctx->data_mod = nullptr;
}
// Reads the unmodified image; an offset past its end gives 0xFF.
uint8_t quarn_data_mod_read_rom(GBContext* ctx, uint64_t offset, bool) {
    return offset < ctx->rom_image_size ? ctx->rom_image[offset] : 0xFF;
}
void quarn_port_detach(GBContext* ctx) {
    ctx->port = nullptr;
}

// Battery RAM and clock records: nothing is persisted yet.
void gb_context_try_load_battery_ram(GBContext*) {}
void gb_context_try_load_rtc(GBContext*) {}
// False tells the caller that no save was made.
bool gb_context_save_ram(GBContext*) {
    return false;
}
