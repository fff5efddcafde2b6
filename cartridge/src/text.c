// Strings and numbers on the tile maps.
#include "text.h"
#include "vram.h"

uint8_t text_length(const char* s) {
    uint8_t n = 0;
    while (s[n])
        n++;
    return n;
}

uint8_t text_copy(char* dst, const char* src) {
    uint8_t n = 0;
    while ((dst[n] = src[n]))
        n++;
    return n;
}

void text_draw(uint16_t address, const char* s) {
    uint8_t* d = (uint8_t*)address;
    while (*s)
        *d++ = (uint8_t)*s++;
}

// The length is needed first, as vq_record reserves exactly that many bytes. An empty string also
// returns 0, since a count of 0 is refused.
uint8_t text_queue(uint16_t address, const char* s) {
    uint8_t n = text_length(s);
    uint8_t* d = vq_record(address, n, VQ_ACROSS);
    if (!d) return 0;
    while (n--)
        *d++ = (uint8_t)*s++;
    return 1;
}

void fmt_2d(char* out, uint8_t value) {
    if (value > 99) value = 99;
    out[0] = (char)('0' + value / 10);
    out[1] = (char)('0' + value % 10);
    out[2] = 0;
}

// 125 seconds give "02:05"; from 6000 on the result stays "99:59". The colon comes last, over the
// NUL of the first fmt_2d.
void fmt_mmss(char* out, uint16_t seconds) {
    uint16_t minutes = seconds / 60;
    if (minutes > 99) {
        fmt_2d(out, 99);
        fmt_2d(out + 3, 59);
    } else {
        fmt_2d(out, (uint8_t)minutes);
        fmt_2d(out + 3, (uint8_t)(seconds % 60));
    }
    out[2] = ':';
}

void fmt_u16(char* out, uint16_t value) {
    char digits[5];
    uint8_t n = 0;
    // Digits come out lowest first and are then copied in reverse. Testing at the end makes 0
    // print as "0"; 65535 fills all five places.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    *out = 0;
}
