/*
 * Routes the CPU's reads and writes across the 16-bit address space to ROM, cartridge RAM, video
 * RAM, work RAM, OAM, registers and high RAM. An access first asks whether an OAM DMA may hold the
 * bus, then splits on the top four address bits, and from 0xE000 up splits again by range. Video
 * RAM and OAM accesses call gb_sync before they look at the picture mode, and sound registers call
 * quarn_audio_sync first. Nearly all state sits in the GBContext; the two joypad bytes are global
 * and serve contexts without an override.
 */
#include "bus.h"

#include "audio/audio.h"
#include "clock.h"
#include "context.h"
#include "io_regs.h"
#include "dma.h"
#include "mapper.h"
#include "oam_bug.h"
#include "data_mod.h"
#include "ppu/ppu.h"
#include "wram.h"
#include "timer.h"
#include "trace.h"

// A clear bit is a held key, so 0xFF means that nothing is pressed.
uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;

namespace {

inline uint32_t vram_offset(const GBContext* ctx, uint16_t address) {
    // Expects an address in 0x8000-0x9FFF: with bank 1, 0x8010 becomes offset 0x2010.
    return (ctx->vram_bank & 1u) * 0x2000u + (address - 0x8000u);
}

// Only a transfer that runs or starts within a few cycles can block anything.
inline bool dma_may_block(const GBContext* ctx) {
    return ctx->dma.active || ctx->dma.start_pending;
}

// On CGB the OAM DMA owns one of three buses; the CPU collides only on that one.
int cgb_bus_of_page(uint8_t page) {
    if (page >= 0x80 && page <= 0x9F) return 1; // video
    if (page >= 0xC0) return 2;                 // work RAM
    return 0;                                   // external: ROM and cartridge RAM
}

bool is_video_address(uint16_t address) {
    return address >= 0x8000 && address <= 0x9FFF;
}

// What a CPU read sees while the DMA holds the bus: on DMG the byte just copied.
uint8_t conflict_read(GBContext* ctx, uint16_t address) {
    if (gb_is_cgb(ctx)) return 0xFF;
    const GBOamDma& dma = ctx->dma;
    // With progress still 0 no byte has been copied, so there is none to show.
    if (!dma.active || dma.progress == 0 || address >= 0xFE00) return 0xFF;
    // progress counts the bytes copied, so the last one lies one below it: page 0xC1 with progress
    // 0x10 gives 0xC10F.
    uint16_t source = uint16_t(dma.active_source_high << 8 | (dma.progress - 1));
    // Clearing bit 13 folds the echo area onto work RAM: 0xE105 becomes 0xC105.
    if (source >= 0xE000) source &= 0xDFFF;
    return gb_direct_read_dma_source(ctx, source);
}

bool vram_read_blocked(const GBContext* ctx) {
    // Either mode being 3 blocks a read, which is stricter than write_vram, where the mode bits in
    // STAT alone decide.
    if (const GBPPU* ppu = ctx->ppu) return ppu->mode == 3 || ppu->stat_mode == 3;
    return (ctx->io[IO_STAT] & 3) == 3;
}

bool oam_read_blocked(const GBContext* ctx) {
    if (const GBPPU* ppu = ctx->ppu) return ppu->mode == 2 || ppu->stat_mode >= 2;
    // Bit 1 of STAT is set in both mode 2 and mode 3, the two that block OAM.
    return (ctx->io[IO_STAT] & 2) != 0;
}

bool is_mbc2(const GBContext* ctx) {
    return ctx->mbc_type == 0x05 || ctx->mbc_type == 0x06;
}

// External RAM byte for A000-BFFF outside clock and MBC2 mode, or null when there is none.
uint8_t* eram_byte(GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    // Relies on gb_resolve_eram_offset returning true just for offsets inside eram, as no range
    // check follows.
    return gb_resolve_eram_offset(ctx, address, &offset) ? &ctx->eram[offset] : nullptr;
}

// MBC2 keeps 512 half-bytes, mirrored over the whole window.
uint8_t* mbc2_byte(GBContext* ctx, uint16_t address) {
    // Nine address bits pick the cell, so 0xA000, 0xA200 and 0xBE00 all reach cell 0.
    uint32_t offset = address & 0x1FFu;
    return ctx->eram && offset < ctx->eram_size ? &ctx->eram[offset] : nullptr;
}

[[gnu::noinline]] uint8_t read_rom(GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    // An address with no ROM offset behind it reads as 0xFF.
    if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
    return quarn_data_mod_read_rom(ctx, offset, false);
}

[[gnu::noinline]] uint8_t read_vram(GBContext* ctx, uint16_t address) {
    // The sync has to come before the mode test, or the test would judge a mode from before this
    // access.
    gb_sync(ctx);
    if (vram_read_blocked(ctx)) return 0xFF;
    return ctx->vram[vram_offset(ctx, address)];
}

// Reads return the latched copies while write_rtc changes the running ones, so a written value
// does not show here until it is latched. An unknown register number reads 0xFF.
uint8_t read_rtc(const GBContext* ctx) {
    switch (ctx->rtc_reg) {
    case 0x08: return ctx->rtc.latched_s;
    case 0x09: return ctx->rtc.latched_m;
    case 0x0A: return ctx->rtc.latched_h;
    case 0x0B: return ctx->rtc.latched_dl;
    case 0x0C: return ctx->rtc.latched_dh;
    default: return 0xFF;
    }
}

// The order of the tests decides who answers: the enable flag gates everything, then clock mode
// hides the RAM, and MBC2 is handled before the general offset lookup. write_cart_ram keeps the
// same order.
[[gnu::noinline]] uint8_t read_cart_ram(GBContext* ctx, uint16_t address) {
    if (!ctx->ram_enabled) return 0xFF;
    if (ctx->rtc_mode) return read_rtc(ctx);
    if (is_mbc2(ctx)) {
        const uint8_t* nibble = mbc2_byte(ctx, address);
        // Four bits are stored and the upper four read as ones: a stored 0x05 reads 0xF5.
        return nibble ? uint8_t(*nibble | 0xF0) : 0xFF;
    }
    const uint8_t* byte = eram_byte(ctx, address);
    return byte ? *byte : 0xFF;
}

uint8_t read_oam(GBContext* ctx, uint16_t address, bool oam_bug) {
    gb_sync(ctx);
    // Runs before the range and mode tests, so a read that ends up as 0xFF still triggers it.
    if (oam_bug) quarn_trigger_oam_bug_read(ctx, address);
    // OAM is 160 bytes, 0xFE00-0xFE9F; the range test keeps the rest of the page from indexing
    // past it.
    if (address >= 0xFEA0 || oam_read_blocked(ctx)) return 0xFF;
    return ctx->oam[address - 0xFE00];
}

// Without a picture unit the LCD registers read 0xFF and writes land in the I/O page only,
// so code that polls LCDC through the page still sees what was written. OPRI reads 0xFF then.
uint8_t read_lcd_register(GBContext* ctx, uint16_t address) {
    gb_sync(ctx);
    return ctx->ppu ? ppu_read_register(ctx->ppu, address) : 0xFF;
}

uint8_t read_pcm(GBContext* ctx, uint16_t address) {
    if (!gb_is_cgb(ctx)) return 0xFF;
    if (!ctx->apu) return 0x00;
    // The sync comes before the channel outputs are read, so that they belong to the moment of
    // this access.
    quarn_audio_sync(ctx);
    return address == 0xFF76 ? gb_audio_read_pcm12(ctx->apu) : gb_audio_read_pcm34(ctx->apu);
}

// `native` registers exist in CGB mode proper, `any` ones also on a CGB running in compatibility
// mode. Where a register is absent the read gives 0xFF, and the OR masks make unused bits read as
// ones.
uint8_t read_cgb_register(GBContext* ctx, uint16_t address) {
    const uint8_t raw = ctx->io[address & 0x7F];
    const bool native = gb_is_cgb_native(ctx);
    const bool any = gb_is_cgb(ctx);
    switch (address) {
    // Bit 7 reports the current speed and bit 0 the requested switch: 0x7F is normal speed with a
    // switch requested.
    case 0xFF4D: return native ? uint8_t((ctx->cgb_double_speed ? 0xFE : 0x7E) | (raw & 1)) : 0xFF;
    case 0xFF4F: return native ? uint8_t((ctx->vram_bank & 1) | 0xFE) : 0xFF;
    case 0xFF51:
    case 0xFF52:
    case 0xFF53:
    case 0xFF54: return native ? raw : 0xFF;
    case 0xFF56: return native ? 0x3E : 0xFF;
    case 0xFF6C: return native && ctx->ppu ? uint8_t((ctx->ppu->opri & 1) | 0xFE) : 0xFF;
    case 0xFF70: return native ? raw : 0xFF;
    case 0xFF72:
    case 0xFF73: return any ? raw : 0xFF;
    case 0xFF74: return native ? raw : 0xFF;
    // Bits 4 to 6 are the ones kept: writing 0x25 stores 0x20 and reads back 0xAF.
    case 0xFF75: return any ? uint8_t(raw | 0x8F) : 0xFF;
    default: return raw;
    }
}

uint8_t read_io(GBContext* ctx, uint16_t address) {
    if (address >= 0xFF10 && address <= 0xFF3F) {
        quarn_audio_sync(ctx);
        return gb_audio_read(ctx, address);
    }
    // 0xFF46 is part of this range for reads, while write_io sends it to write_oam_dma.
    if ((address >= 0xFF40 && address <= 0xFF4B) || (address >= 0xFF68 && address <= 0xFF6B))
        return read_lcd_register(ctx, address);
    switch (address) {
    case 0xFF00: return gb_joypad_read(ctx);
    // DIV is the upper byte of a 16-bit counter: at 0x1234 it reads 0x12.
    case 0xFF04: return uint8_t(ctx->div_counter >> 8);
    // The three bits without an interrupt source read as ones, so a stored 0x01 reads 0xE1.
    case 0xFF0F: return uint8_t(ctx->io[IO_IF] | 0xE0);
    case 0xFF55: return gb_hdma_status_read(ctx);
    case 0xFF76:
    case 0xFF77: return read_pcm(ctx, address);
    default: return read_cgb_register(ctx, address);
    }
}

// The tests run upwards through the address space and each relies on the ones before it; the last
// return is left with 0xFFFF alone.
[[gnu::noinline]] uint8_t read_high(GBContext* ctx, uint16_t address, bool oam_bug) {
    if (address < 0xFE00) {
        // The echo area repeats work RAM 0x2000 lower: 0xE123 reads 0xC123.
        uint16_t mirror = uint16_t(address - 0x2000);
        if (dma_may_block(ctx) && gb_oam_dma_blocks_cpu_addr(ctx, mirror))
            return conflict_read(ctx, mirror);
        return ctx->wram[gb_wram_offset(ctx, mirror)];
    }
    if (address < 0xFF00) return read_oam(ctx, address, oam_bug);
    if (address < 0xFF80) return read_io(ctx, address);
    if (address < 0xFFFF) return ctx->hram[address - 0xFF80];
    return ctx->io[GB_IO_IE];
}

[[gnu::noinline]] void write_vram(GBContext* ctx, uint16_t address, uint8_t value) {
    gb_sync(ctx);
    // Writes see only the mode the CPU can read in STAT, not the unit's internal one.
    const bool accepted = (ctx->io[IO_STAT] & 3) != 3;
    if (accepted) ctx->vram[vram_offset(ctx, address)] = value;
    // Refused writes are logged as well, with the value that did not reach memory.
    quarn_log_vram_write(ctx, address, value, accepted, accepted ? "cpu" : "mode-blocked");
}

void write_rtc(GBContext* ctx, uint8_t value) {
    GBRtc& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
    // Out-of-range values wrap: 75 seconds are stored as 15.
    case 0x08: rtc.s = value % 60; break;
    case 0x09: rtc.m = value % 60; break;
    case 0x0A: rtc.h = value % 24; break;
    case 0x0B: rtc.dl = value; break;
    case 0x0C:
        rtc.dh = value;
        // Bit 6 of the upper day register halts the clock, so `active` is its inverse.
        rtc.active = (value & 0x40) ? 0 : 1;
        gb_deadline_reset(ctx); // the clock may stop or start
        break;
    default: break;
    }
}

// A write is dropped without effect when the RAM is disabled or no byte lies behind the address.
[[gnu::noinline]] void write_cart_ram(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) return write_rtc(ctx, value);
    if (is_mbc2(ctx)) {
        if (uint8_t* nibble = mbc2_byte(ctx, address)) *nibble = value & 0x0F;
        return;
    }
    if (uint8_t* byte = eram_byte(ctx, address)) *byte = value;
}

void write_oam(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    gb_sync(ctx);
    if (oam_bug) quarn_trigger_oam_bug_write(ctx, address);
    // The unusable area above OAM takes no data and leaves no log entry, though the trigger above
    // has already run for it.
    if (address >= 0xFEA0) return;
    // Uses a narrower test than reads do, so a write may land at a moment when a read gives 0xFF.
    const bool accepted = !gb_ppu_blocks_cpu_oam_write(ctx);
    if (accepted) ctx->oam[address - 0xFE00] = value;
    quarn_log_oam_write(ctx, address, value, accepted, accepted ? "cpu" : "mode-blocked");
}

void write_serial_control(GBContext* ctx, uint8_t value) {
    const uint8_t stored = uint8_t(value | (gb_is_cgb(ctx) ? 0x7C : 0x7E));
    ctx->io[IO_SC] = stored;
    // Every write to this register first drops a transfer in progress, even one that starts no new
    // transfer.
    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    // Both bit 7 (start) and bit 0 (internal clock) are needed. With 0x80 the console waits for an
    // outside clock, so no countdown begins.
    if ((stored & 0x81) != 0x81 || ctx->config.serial_enabled != 1) return;
    ctx->serial_active = 1;
    ctx->serial_fast_clock = gb_is_cgb_native(ctx) ? (stored >> 1) & 1 : 0;
    // Eight bits at 512 cycles each make 4096; the fast clock takes 16 per bit, which makes 128.
    ctx->serial_cycles_remaining = ctx->serial_fast_clock ? 128 : 4096;
}

// Bit 7 of tima_reload marks the cycles right after a reload, when TIMA follows TMA.
void write_tima(GBContext* ctx, uint8_t value) {
    // A write during those cycles is lost. At other times it also clears what tima_reload still
    // held.
    if (ctx->tima_reload & 0x80) return;
    ctx->io[IO_TIMA] = value;
    ctx->tima_reload = 0;
}

void write_tma(GBContext* ctx, uint8_t value) {
    ctx->io[IO_TMA] = value;
    if (ctx->tima_reload & 0x80) ctx->io[IO_TIMA] = value;
}

void write_oam_dma(GBContext* ctx, uint8_t value) {
    gb_sync(ctx);
    if (ctx->ppu) ctx->ppu->dma = value;
    ctx->io[IO_DMA] = value;
    quarn_log_dma_start(ctx, value);
    GBOamDma& dma = ctx->dma;
    dma.source_high = value;
    // A running transfer keeps its source and progress: the old copy goes on while the new request
    // waits out its delay.
    if (!dma.active) {
        dma.active_source_high = value;
        dma.progress = 0;
        // 160 bytes at four cycles each.
        dma.cycles_remaining = 640;
    }
    // gb_oam_dma_blocks_cpu_addr lets a pending start block below 5, so the CPU keeps the bus for
    // the first cycles of this delay.
    dma.start_delay = 8;
    dma.start_pending = 1;
}

void write_lcd_register(GBContext* ctx, uint16_t address, uint8_t value) {
    // The dots before the write are drawn with the old value.
    if (!gb_picture_lags(ctx)) gb_sync(ctx);
    if (ctx->ppu)
        ppu_write_register(ctx->ppu, ctx, address, value);
    else
        ctx->io[address & 0x7F] = value;
}

// Each register replaces its own half of an address and keeps the other, so the order of the
// writes does not matter. 0x12 and 0x34 to the source pair give 0x1230: the low four bits are
// dropped, which aligns both addresses to 16 bytes.
void write_hdma_register(GBContext* ctx, uint16_t address, uint8_t value) {
    GBHdma& hdma = ctx->hdma;
    uint8_t& raw = ctx->io[address & 0x7F];
    switch (address) {
    case 0xFF51:
        raw = value;
        hdma.source = uint16_t(value << 8 | (hdma.source & 0x00F0));
        break;
    case 0xFF52:
        raw = value & 0xF0;
        hdma.source = uint16_t((hdma.source & 0xFF00) | (value & 0xF0));
        break;
    case 0xFF53:
        raw = value & 0x1F;
        // Five bits of the upper byte count, so the target stays within 0x8000-0x9FF0: 0x25 here
        // gives 0x8500.
        hdma.dest = uint16_t(0x8000 + ((value & 0x1F) << 8) + (hdma.dest & 0x00F0));
        break;
    default:
        raw = value & 0xF0;
        hdma.dest = uint16_t(0x8000 + (hdma.dest & 0x1F00) + (value & 0xF0));
        break;
    }
}

void write_wram_bank(GBContext* ctx, uint8_t value) {
    uint8_t bank = value & 7;
    // Bank 0 cannot be selected and becomes 1. The I/O page gets the bank in use, so writing 0
    // reads back 0xF9.
    ctx->wram_bank = bank ? bank : 1;
    ctx->io[0x70] = uint8_t(ctx->wram_bank | 0xF8);
}

// The CGB registers: native-only ones and those a CGB keeps in compatibility mode.
void write_cgb_register(GBContext* ctx, uint16_t address, uint8_t value) {
    uint8_t& raw = ctx->io[address & 0x7F];
    const bool native = gb_is_cgb_native(ctx);
    const bool any = gb_is_cgb(ctx);
    switch (address) {
    case 0xFF4D:
        // Stores just the switch request; the speed itself is read from cgb_double_speed.
        if (native) raw = value & 0x01;
        return;
    case 0xFF4F:
        if (!native) return;
        ctx->vram_bank = value & 1;
        raw = uint8_t(value | 0xFE);
        return;
    case 0xFF51:
    case 0xFF52:
    case 0xFF53:
    case 0xFF54:
        if (native) write_hdma_register(ctx, address, value);
        return;
    case 0xFF56:
        if (native) raw = uint8_t(value | 0x3E);
        return;
    case 0xFF6C:
        if (!native || !ctx->ppu) return;
        ctx->ppu->opri = value & 1;
        raw = uint8_t(value | 0xFE);
        return;
    case 0xFF70:
        if (native) write_wram_bank(ctx, value);
        return;
    case 0xFF72:
    case 0xFF73:
        if (any) raw = value;
        return;
    case 0xFF74:
        if (native) raw = value;
        return;
    case 0xFF75:
        if (any) raw = value & 0x70;
        return;
    // The two PCM registers are read-only, so writes are swallowed before the default case could
    // store them.
    case 0xFF76:
    case 0xFF77: return;
    default: raw = value; return;
    }
}

void write_io(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address >= 0xFF10 && address <= 0xFF3F) {
        // Syncing before the write lets the sound up to this point use the old register value.
        quarn_audio_sync(ctx);
        return gb_audio_write(ctx, address, value);
    }
    if ((address >= 0xFF40 && address <= 0xFF4B && address != 0xFF46) ||
        (address >= 0xFF68 && address <= 0xFF6B))
        return write_lcd_register(ctx, address, value);
    switch (address) {
    case 0xFF02: return write_serial_control(ctx, value);
    // The written value is not passed on, because any write to DIV has the same effect.
    case 0xFF04: return gb_timer_write_div(ctx);
    case 0xFF05: return write_tima(ctx, value);
    case 0xFF06: return write_tma(ctx, value);
    case 0xFF07: return gb_timer_write_tac(ctx, value);
    case 0xFF0F: ctx->io[IO_IF] = value & 0x1F; return;
    case 0xFF46: return write_oam_dma(ctx, value);
    case 0xFF55: gb_sync(ctx); return gb_hdma_start(ctx, value);
    default: return write_cgb_register(ctx, address, value);
    }
}

[[gnu::noinline]] void write_high(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    if (address < 0xFE00) {
        uint16_t mirror = uint16_t(address - 0x2000);
        // A blocked write to the echo area is dropped, where the matching read would return a
        // conflict value.
        if (dma_may_block(ctx) && gb_oam_dma_blocks_cpu_addr(ctx, mirror)) return;
        ctx->wram[gb_wram_offset(ctx, mirror)] = value;
        return;
    }
    if (address < 0xFF00) return write_oam(ctx, address, value, oam_bug);
    if (address < 0xFF80) {
        write_io(ctx, address, value);
        gb_deadline_reset(ctx); // any register may move a unit's next event
        return;
    }
    if (address < 0xFFFF) {
        ctx->hram[address - 0xFF80] = value;
        return;
    }
    // All eight bits are kept, so unlike IF the upper three read back as written.
    ctx->io[GB_IO_IE] = value;
}

// The dispatch of an access that no DMA blocks. Work RAM and high RAM, where most accesses go,
// are answered here; every other region is a tail call to a function kept out of line, so that
// this stays a leaf that saves no registers.
inline uint8_t read_unblocked(GBContext* ctx, uint16_t address, bool oam_bug) {
    switch (address >> 12) {
    case 0x8:
    case 0x9: return read_vram(ctx, address);
    case 0xA:
    case 0xB: return read_cart_ram(ctx, address);
    case 0xC:
    case 0xD: return ctx->wram[gb_wram_offset(ctx, address)];
    case 0xE:
    case 0xF:
        // 0xFFFF is left out because it is the interrupt enable register, which read_high answers.
        if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];
        return read_high(ctx, address, oam_bug);
    default: return read_rom(ctx, address);
    }
}

// Splits the address space as read_unblocked does, with one difference: below 0x8000 a write goes
// to the mapper, since ROM itself cannot change.
inline void write_unblocked(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    switch (address >> 12) {
    case 0x8:
    case 0x9: return write_vram(ctx, address, value);
    case 0xA:
    case 0xB: return write_cart_ram(ctx, address, value);
    case 0xC:
    case 0xD: ctx->wram[gb_wram_offset(ctx, address)] = value; return;
    case 0xE:
    case 0xF:
        if (address >= 0xFF80 && address < 0xFFFF) {
            ctx->hram[address - 0xFF80] = value;
            return;
        }
        return write_high(ctx, address, value, oam_bug);
    default: return gb_mapper_write(ctx, address, value);
    }
}

[[gnu::noinline]] uint8_t read_during_dma(GBContext* ctx, uint16_t address, bool oam_bug) {
    if (gb_oam_dma_blocks_cpu_addr(ctx, address)) return conflict_read(ctx, address);
    return read_unblocked(ctx, address, oam_bug);
}

// A colliding write is lost, while a colliding read still gets a value from conflict_read.
[[gnu::noinline]] void write_during_dma(GBContext* ctx, uint16_t address, uint8_t value,
                                        bool oam_bug) {
    if (gb_oam_dma_blocks_cpu_addr(ctx, address)) return;
    write_unblocked(ctx, address, value, oam_bug);
}

} // namespace

bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t address) {
    // High RAM stays reachable so that code there can wait out a transfer, and 0xFF46 so that it
    // can start another. 0xFFFF is not exempt here, so on DMG it is blocked.
    if (!ctx || address == 0xFF46 || (address >= 0xFF80 && address != 0xFFFF)) return false;
    const GBOamDma& dma = ctx->dma;
    if (!dma.active && !(dma.start_pending && dma.start_delay < 5)) return false;
    // Before the copy starts active_source_high may still name an earlier transfer, so a pending
    // start is judged by the requested page.
    const uint8_t page = dma.active ? dma.active_source_high : dma.source_high;
    if (gb_is_cgb(ctx)) {
        if (address >= 0xFE00) return false;
        // With a transfer from page 0xC1, an access to 0xD000 collides while one to ROM goes
        // through.
        return cgb_bus_of_page(uint8_t(address >> 8)) == cgb_bus_of_page(page);
    }
    // On DMG this blocks OAM and the registers, apart from the addresses let through at the top.
    if (address >= 0xFE00) return true;
    // DMG: the video bus against the one bus that ROM, cartridge RAM and work RAM share.
    return is_video_address(address) == (page >= 0x80 && page <= 0x9F);
}

bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx) {
    if (!ctx) return false;
    if (const GBPPU* ppu = ctx->ppu) {
        if (ppu->stat_mode == 3) return true;
        // Mode 2 blocks a write just when STAT and the unit's internal mode agree on it; for reads
        // either one is enough.
        return ppu->stat_mode == 2 && ppu->mode == 2;
    }
    return (ctx->io[IO_STAT] & 2) != 0;
}

uint8_t gb_joypad_read(GBContext* ctx) {
    if (!ctx) return 0xFF;
    const uint8_t p1 = ctx->io[IO_P1];
    const uint8_t* keys = ctx->joypad_override;
    // Only the low nibble of a joypad byte is a key line; the upper bits come from P1 alone.
    const uint8_t dpad = uint8_t(0xF0 | ((keys ? keys[0] : g_joypad_dpad) & 0x0F));
    const uint8_t buttons = uint8_t(0xF0 | ((keys ? keys[1] : g_joypad_buttons) & 0x0F));
    // A clear bit 4 selects the directions and a clear bit 5 the buttons; with both clear the two
    // sets are ANDed, so a key held in either shows. With P1 at 0x20 and a direction byte of 0xFE
    // the result is 0xEE.
    return uint8_t((p1 | 0xCF) & ((p1 & 0x10) ? 0xFF : dpad) & ((p1 & 0x20) ? 0xFF : buttons));
}

// Expects a valid context, unlike gb_joypad_read, which accepts null. The quick DMA test keeps the
// full collision check out of ordinary accesses.
uint8_t quarn_read8_impl(GBContext* ctx, uint16_t address, bool oam_bug) {
    if (dma_may_block(ctx)) return read_during_dma(ctx, address, oam_bug);
    return read_unblocked(ctx, address, oam_bug);
}

void quarn_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug) {
    if (dma_may_block(ctx)) return write_during_dma(ctx, address, value, oam_bug);
    write_unblocked(ctx, address, value, oam_bug);
}

uint8_t gb_read8(GBContext* ctx, uint16_t address) {
    return quarn_read8_impl(ctx, address, true);
}

void gb_write8(GBContext* ctx, uint16_t address, uint8_t value) {
    quarn_write8_impl(ctx, address, value, true);
}

// Two separate byte reads, low address first, so each has its own side effects and its own DMA
// check. The address wraps: at 0xFFFF the upper byte comes from 0x0000.
uint16_t gb_read16(GBContext* ctx, uint16_t address) {
    const uint8_t low = gb_read8(ctx, address);
    const uint8_t high = gb_read8(ctx, uint16_t(address + 1));
    return uint16_t(high << 8 | low);
}

// Writes the low byte first, with the same wrap from 0xFFFF to 0x0000 as gb_read16.
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value) {
    gb_write8(ctx, address, uint8_t(value));
    gb_write8(ctx, uint16_t(address + 1), uint8_t(value >> 8));
}
