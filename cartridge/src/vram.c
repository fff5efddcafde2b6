// LCD switching, direct video memory access and the VBlank write queue's producer side.
#include "vram.h"
#include "hw.h"
#include "wram_regs.h"

#define VQ_SIZE 208
#define VQ_HEADER 4

uint8_t vq_buf[VQ_SIZE];
uint8_t vq_len;
volatile uint8_t vq_ready;

// Interrupts are off from the LY test to the write: a handler run between them could outlast
// the VBlank, and the VBlank handler itself would write the old LCDC back.
void lcd_off(void) {
    if (!(rLCDC & LCDC_ON)) return;
    for (;;) {
        __asm__("di");
        if (rLY >= 144) break;
        __asm__("ei");
    }
    rLCDC = 0;
    next_lcdc = 0;
    __asm__("ei");
}

void lcd_on(uint8_t lcdc) {
    next_lcdc = lcdc;
    rLCDC = lcdc;
}

void vram_fill(uint8_t* dst, uint8_t value, uint16_t n) {
    while (n--)
        *dst++ = value;
}

void vram_copy(uint8_t* dst, const uint8_t* src, uint16_t n) {
    while (n--)
        *dst++ = *src++;
}

uint8_t vq_free(void) {
    if (vq_ready) return 0;
    return VQ_SIZE - 2 - vq_len;
}

uint8_t* vq_record(uint16_t address, uint8_t count, uint8_t step) {
    uint8_t* record;
    if (!count || vq_ready || vq_len + VQ_HEADER + count + 2 > VQ_SIZE) return 0;
    record = vq_buf + vq_len;
    record[0] = (uint8_t)address;
    record[1] = (uint8_t)(address >> 8);
    record[2] = count;
    record[3] = step;
    vq_len += VQ_HEADER + count;
    return record + VQ_HEADER;
}

void vq_commit(void) {
    if (vq_ready || !vq_len) return;
    vq_buf[vq_len + 1] = 0; // an address in page 0 ends the list
    vq_ready = 1;
}
