// Each byte goes out as the clock master and is waited for, with a time-out so that a link port
// that never finishes cannot hang the program.
#include "serial.h"
#include "hw.h"

void serial_putc(char c) {
    uint16_t wait = 2000;
    rSB = (uint8_t)c;
    rSC = 0x81;
    while ((rSC & 0x80) && --wait) {
    }
}

void serial_puts(const char* s) {
    while (*s)
        serial_putc(*s++);
}

void serial_put_hex8(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    serial_putc(digits[value >> 4]);
    serial_putc(digits[value & 15]);
}
