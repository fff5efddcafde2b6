/*
 * Turns a bank and 16-bit address into the identifiers used in emitted code, and a value into hex
 * text. Entry names try a fixed table first; otherwise they share their location text with body
 * names, and only the prefix tells the two apart.
 */
#include "naming.h"

#include <cstdio>

namespace {

std::string location(uint16_t bank, uint16_t address) {
    char text[16];
    if (bank == 0)
        std::snprintf(text, sizeof text, "%04x", unsigned(address));
    else
        std::snprintf(text, sizeof text, "%02x_%04x", unsigned(bank), unsigned(address));
    return text;
}

const char* vector_name(uint16_t address) {
    switch (address) {
    case 0x00: return "rst_00";
    case 0x08: return "rst_08";
    case 0x10: return "rst_10";
    case 0x18: return "rst_18";
    case 0x20: return "rst_20";
    case 0x28: return "rst_28";
    case 0x30: return "rst_30";
    case 0x38: return "rst_38";
    case 0x40: return "int_vblank";
    case 0x48: return "int_lcd_stat";
    case 0x50: return "int_timer";
    case 0x58: return "int_serial";
    case 0x60: return "int_joypad";
    case 0x100: return "gb_main";
    default: return nullptr;
    }
}

} // namespace

std::string entry_name(uint16_t bank, uint16_t address) {
    // The table applies to bank 0 only: address 0x40 gives int_vblank there, but func_01_0040 in
    // bank 1.
    if (bank == 0)
        if (const char* name = vector_name(address)) return name;
    return "func_" + location(bank, address);
}

std::string body_name(uint16_t bank, uint16_t address) {
    return "body_" + location(bank, address);
}

// The bank is left out, so equal addresses in two banks give equal labels.
std::string label_name(uint16_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "L_%04x", unsigned(address));
    return text;
}

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", unsigned(value));
    return text;
}
