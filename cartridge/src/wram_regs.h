// The register routine in work RAM (wram_regs.s): its immediate operands are the values the
// VBlank handler writes to the display registers every frame.
#pragma once
#include <stdint.h>

#define WRAM_REGS_ADDR 0xC0A0
#define WRAM_REG(offset) (*(volatile uint8_t*)(WRAM_REGS_ADDR + (offset)))
#define next_scx WRAM_REG(1)
#define next_scy WRAM_REG(5)
#define next_wx WRAM_REG(9)
#define next_wy WRAM_REG(13)
#define next_bgp WRAM_REG(17)
#define next_obp0 WRAM_REG(21)
#define next_obp1 WRAM_REG(25)
#define next_lyc WRAM_REG(29)
#define next_lcdc WRAM_REG(33)

extern const uint8_t* const wram_regs_image;
extern const uint8_t wram_regs_size;
// Copies the shadow OAM now (the LCD off or in VBlank), through the high-RAM routine.
void oam_dma_now(void);
extern const uint8_t oam_dma_image[];
extern const uint8_t oam_dma_image_end[];
