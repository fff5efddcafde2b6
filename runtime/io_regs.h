// Indices of the I/O registers in the context's I/O page (FF00 + index; IE at GB_IO_IE).
#pragma once

#include <cstdint>

constexpr uint8_t IO_P1 = 0x00;
constexpr uint8_t IO_SB = 0x01;
constexpr uint8_t IO_SC = 0x02;
constexpr uint8_t IO_DIV = 0x04;
constexpr uint8_t IO_TIMA = 0x05;
constexpr uint8_t IO_TMA = 0x06;
constexpr uint8_t IO_TAC = 0x07;
constexpr uint8_t IO_IF = 0x0F;
constexpr uint8_t IO_LCDC = 0x40;
constexpr uint8_t IO_STAT = 0x41;
constexpr uint8_t IO_LY = 0x44;
constexpr uint8_t IO_DMA = 0x46;
constexpr uint8_t IO_KEY1 = 0x4D;

// Interrupts both requested (IF) and enabled (IE), read from the I/O page itself: the CPU core sees
// them even while a DMG OAM DMA hides them from the bus.
inline uint8_t gb_pending_interrupts(const uint8_t* io) {
    return io[IO_IF] & io[0x80] & 0x1F;
}
