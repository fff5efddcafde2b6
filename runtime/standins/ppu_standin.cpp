// Stand-in for a unit that is not built yet; it goes when the unit lands.

#include <cstring>

#include "context.h"
#include "ppu/ppu.h"

// Picture unit: the registers live in the I/O page and a plain line counter moves LY and the
// STAT mode, requests VBlank and finishes a frame at line 144. Nothing is drawn.
namespace {
constexpr uint32_t kDotsPerLine = 456;

uint8_t standin_mode(uint32_t line, uint32_t dot) {
    if (line >= 144) return 1;
    return dot < 80 ? 2 : dot < 252 ? 3 : 0;
}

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
    // Without a context only the unit's own fields are reset and the I/O page keeps its old bytes.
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
    if (!reg || address == 0xFF44) return;
    *reg = address == 0xFF41 ? uint8_t((ppu->stat & 0x07) | (value & 0x78) | 0x80) : value;
    // Mirrors the stored byte, not the raw value: writing 0xFF to STAT in mode 2 (0x82) stores
    // 0xFA, since the low three bits are kept.
    ctx->io[address & 0x7F] = *reg;
}
void ppu_clear_frame_ready(GBPPU* ppu) {
    ppu->frame_ready = 0;
}
uint32_t* ppu_get_framebuffer(GBPPU* ppu) {
    return ppu->rgb_framebuffer;
}
void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots) {
    // While LCDC bit 7 is clear the dots are dropped, so line and mode stay frozen.
    if (!(ppu->lcdc & 0x80)) return;
    uint32_t dot = ppu->mode_cycles + dots;
    while (dot >= kDotsPerLine) {
        dot -= kDotsPerLine;
        ppu->line = uint8_t(ppu->line == 153 ? 0 : ppu->line + 1);
        standin_enter_line(ppu, ctx);
    }
    ppu->mode_cycles = dot;
    ppu->mode = ppu->stat_mode = standin_mode(ppu->line, dot);
    ppu->stat = uint8_t((ppu->stat & 0xFC) | ppu->stat_mode | 0x80);
    ctx->io[0x41] = ppu->stat;
}
