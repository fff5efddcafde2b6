// Video memory: direct access while the LCD is off, and a queue of writes that the VBlank
// handler applies while it is on.
#pragma once
#include <stdint.h>

// Turns the LCD off at the next VBlank (nothing happens when it is off already); interrupts are
// on when it returns.
void lcd_off(void);
// Writes LCDC (the LCD on bit included) now and for every following frame.
void lcd_on(uint8_t lcdc);

void vram_fill(uint8_t* dst, uint8_t value, uint16_t n);
void vram_copy(uint8_t* dst, const uint8_t* src, uint16_t n);

// The queue: records of (address, count, direction) and their bytes, applied at the next VBlank
// once committed. vq_record returns where to put the count bytes, or 0 when they do not fit
// in this frame (the caller tries again next frame).
#define VQ_ACROSS 1
#define VQ_DOWN 32
uint8_t* vq_record(uint16_t address, uint8_t count, uint8_t step);
uint8_t vq_free(void);
void vq_commit(void);
// Set from commit until the VBlank handler has applied the queue.
extern volatile uint8_t vq_ready;
// Map address of tile (x, y) in the background (0x9800) or window (0x9C00) map.
#define BG_AT(x, y) ((uint16_t)(0x9800 + ((uint16_t)(y) << 5) + (x)))
#define WIN_AT(x, y) ((uint16_t)(0x9C00 + ((uint16_t)(y) << 5) + (x)))
