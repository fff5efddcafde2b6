// The translation's inputs: the cartridge image and the per-game description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BankAddress {
    uint16_t bank;
    uint16_t address;
};

struct Description {
    std::string prefix;       // names of the per-game functions and objects
    std::string save_id;      // default save identifier
    std::string display_name; // title shown to the user
    bool has_hram_routine = false;
    uint32_t hram_rom_offset = 0; // where the cartridge keeps the bytes it copies to high RAM
    uint32_t hram_length = 0;
    std::vector<BankAddress> extra_entries;
};

struct Program {
    std::vector<uint8_t> rom;
    Description description;
    std::vector<uint8_t> hram_image; // the high-RAM routine's bytes, taken from the ROM
};

constexpr uint16_t HRAM_BASE = 0xFF80;
constexpr uint32_t ROM_BANK_SIZE = 0x4000;

// Both print the reason on standard error and return false when the input is unusable.
bool load_rom(const std::string& path, std::vector<uint8_t>* rom);
bool load_description(const std::string& path, Description* description);

// Reads a recorded entries file (the program's --record-fallback-entries): "bank:address" words,
// as in extra_entries, and "#" comment lines; they are appended to the extra entries.
bool load_entries_file(const std::string& path, Description* description);

// Takes the high-RAM routine's bytes from the ROM; false (with a message) when they lie outside it.
bool extract_hram_image(Program* program);

// The number of 16 KiB banks the image holds, counting a partial last bank.
uint32_t rom_bank_count(const std::vector<uint8_t>& rom);
