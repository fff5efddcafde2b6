#include "bus.h"

uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;

uint8_t quarn_read8_impl(GBContext*, uint16_t, bool) {
    return {};
}
void quarn_write8_impl(GBContext*, uint16_t, uint8_t, bool) {}
uint8_t gb_read8(GBContext*, uint16_t) {
    return {};
}
void gb_write8(GBContext*, uint16_t, uint8_t) {}
uint16_t gb_read16(GBContext*, uint16_t) {
    return {};
}
void gb_write16(GBContext*, uint16_t, uint16_t) {}
bool gb_oam_dma_blocks_cpu_addr(GBContext*, uint16_t) {
    return {};
}
bool gb_ppu_blocks_cpu_oam_write(GBContext*) {
    return {};
}
uint8_t gb_joypad_read(GBContext*) { return 0xFF; }
