// Game Boy registers and the cartridge's memory map, as the C code sees them.
#pragma once
#include <stdint.h>

// Gives the Game Boy's registers and memory areas names that C code can read and assign like
// variables. REG is volatile, so each access really happens and keeps its order, which hardware
// needs. The video RAM areas are plain pointers, used for bulk copies.
#define REG(a) (*(volatile uint8_t*)(a))

#define rP1 REG(0xFF00)
#define rSB REG(0xFF01)
#define rSC REG(0xFF02)
#define rDIV REG(0xFF04)
#define rTIMA REG(0xFF05)
#define rTMA REG(0xFF06)
#define rTAC REG(0xFF07)
#define rIF REG(0xFF0F)
#define rNR10 REG(0xFF10)
#define rNR11 REG(0xFF11)
#define rNR12 REG(0xFF12)
#define rNR13 REG(0xFF13)
#define rNR14 REG(0xFF14)
#define rNR21 REG(0xFF16)
#define rNR22 REG(0xFF17)
#define rNR23 REG(0xFF18)
#define rNR24 REG(0xFF19)
#define rNR30 REG(0xFF1A)
#define rNR31 REG(0xFF1B)
#define rNR32 REG(0xFF1C)
#define rNR33 REG(0xFF1D)
#define rNR34 REG(0xFF1E)
#define rNR41 REG(0xFF20)
#define rNR42 REG(0xFF21)
#define rNR43 REG(0xFF22)
#define rNR44 REG(0xFF23)
#define rNR50 REG(0xFF24)
#define rNR51 REG(0xFF25)
#define rNR52 REG(0xFF26)
#define WAVE_RAM ((volatile uint8_t*)0xFF30)
#define rLCDC REG(0xFF40)
#define rSTAT REG(0xFF41)
#define rSCY REG(0xFF42)
#define rSCX REG(0xFF43)
#define rLY REG(0xFF44)
#define rLYC REG(0xFF45)
#define rBGP REG(0xFF47)
#define rOBP0 REG(0xFF48)
#define rOBP1 REG(0xFF49)
#define rWY REG(0xFF4A)
#define rWX REG(0xFF4B)
#define rIE REG(0xFFFF)

// The same bits serve rIE, which enables interrupts, and rIF, which holds the waiting requests.
#define IRQ_VBLANK 0x01
#define IRQ_STAT 0x02
#define IRQ_TIMER 0x04
#define IRQ_SERIAL 0x08
#define IRQ_JOYPAD 0x10

#define LCDC_ON 0x80
#define LCDC_WIN_9C00 0x40
#define LCDC_WIN_ON 0x20
#define LCDC_BG_8000 0x10
#define LCDC_BG_9C00 0x08
#define LCDC_OBJ_16 0x04
#define LCDC_OBJ_ON 0x02
#define LCDC_BG_ON 0x01

#define STAT_LYC_IRQ 0x40

// MBC3: RAM and clock enable, ROM bank, RAM bank or clock register, clock latch.
#define MBC_RAM_ENABLE REG(0x0000)
// These addresses lie in ROM: a write commands the cartridge's controller and does not store a
// byte. Switch banks through bank_switch, or cur_bank no longer tells the truth.
#define MBC_ROM_BANK REG(0x2000)
#define MBC_RAM_BANK REG(0x4000)
#define MBC_LATCH REG(0x6000)
// Shows whatever MBC_RAM_BANK selects, save RAM or a clock register, and only while MBC_RAM_ENABLE
// holds 0x0A.
#define SRAM ((volatile uint8_t*)0xA000)

#define VRAM_OBJ_TILES ((uint8_t*)0x8000)
#define VRAM_BG_HIGH_TILES ((uint8_t*)0x8800)
#define VRAM_BG_LOW_TILES ((uint8_t*)0x9000)
#define VRAM_BG_MAP ((uint8_t*)0x9800)
#define VRAM_WIN_MAP ((uint8_t*)0x9C00)
#define OAM ((volatile uint8_t*)0xFE00)

// Objects as the OAM-DMA routine copies them from work RAM page C0.
typedef struct {
    // The field order is the hardware's own. Positions are offset: y 16 and x 8 put an object in
    // the top left corner, and y 0 hides it.
    uint8_t y, x, tile, flags;
} Sprite;
// DMA takes only the high byte of its source, so the table must start on a page; 40 objects of 4
// bytes fill 160 bytes.
#define shadow_oam ((Sprite*)0xC000)
#define SPRITE_COUNT 40
#define OBJ_PAL1 0x10
#define OBJ_FLIP_X 0x20
#define OBJ_FLIP_Y 0x40
#define OBJ_BEHIND 0x80
