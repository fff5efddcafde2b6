// Text on the tile maps: the font's tiles carry their ASCII codes, so a string is its tiles.
#pragma once
#include <stdint.h>

// Writes a NUL-terminated string at a map address; the LCD must be off.
void text_draw(uint16_t address, const char* s);
// The same through the VBlank queue; false when it does not fit in this frame.
uint8_t text_queue(uint16_t address, const char* s);
// Number formatting into out (NUL-terminated): two digits, "MM:SS" (99:59 at most), or a plain
// decimal number.
void fmt_2d(char* out, uint8_t value);
void fmt_mmss(char* out, uint16_t seconds);
void fmt_u16(char* out, uint16_t value);
// Copies a string (with its NUL) and returns its length.
uint8_t text_copy(char* dst, const char* src);
uint8_t text_length(const char* s);
