// The memory bus: every CPU access to the memory map.
#pragma once

#include <cstdint>

struct GBContext;

// oam_bug lets an access to FE00-FEFF apply the DMG OAM corruption first.
uint8_t quarn_read8_impl(GBContext* ctx, uint16_t address, bool oam_bug);
void quarn_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool oam_bug);

uint8_t gb_read8(GBContext* ctx, uint16_t address);
void gb_write8(GBContext* ctx, uint16_t address, uint8_t value);
uint16_t gb_read16(GBContext* ctx, uint16_t address);
void gb_write16(GBContext* ctx, uint16_t address, uint16_t value);

bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t address);
bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx);

// P1 as the CPU reads it, from the I/O page and the joypad bytes, without the DMA conflict test.
uint8_t gb_joypad_read(GBContext* ctx);

// Process-wide joypad bytes, active low, written by the platform layer.
extern uint8_t g_joypad_dpad;
extern uint8_t g_joypad_buttons;
