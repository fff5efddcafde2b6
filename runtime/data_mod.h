// Data mods: byte patches of the cartridge image, seen by every ROM read the machine makes while
// the image itself stays untouched. A mod only fits the exact image it was made from.
// Mods are for data: translated code has its opcodes and operands built in, so a patched code
// byte changes only what the interpreter runs.
#pragma once

#include <cstdint>

struct GBContext;

struct GBDataModEntry {
    uint64_t rom_offset;
    uint64_t length;
    uint8_t* replacement; // `length` owned bytes
};

// Entries are in ascending image order and do not overlap.
struct GBDataMod {
    uint8_t identifier[32];
    uint64_t entry_count;
    GBDataModEntry* entries;
};

// File layout: a 92-byte header, then the entries back to back (all integers little-endian).
constexpr char QUARN_DATA_MOD_MAGIC[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};
constexpr uint32_t QUARN_DATA_MOD_VERSION = 1;
constexpr uint32_t QUARN_DATA_MOD_HEADER_SIZE = 92;
constexpr uint32_t QUARN_DATA_MOD_MAX_ENTRIES = 4096;
constexpr uint64_t QUARN_DATA_MOD_MAX_PATCHED_BYTES = 0x100000;
// Far above the largest artifact the limits above allow.
constexpr uint64_t QUARN_DATA_MOD_MAX_FILE_SIZE = 64u << 20;

// Loader status codes.
constexpr int QUARN_DATA_MOD_OK = 0;
constexpr int QUARN_DATA_MOD_INVALID_ARGUMENT = 1;
constexpr int QUARN_DATA_MOD_IO_ERROR = 2;
constexpr int QUARN_DATA_MOD_INVALID_ARTIFACT = 3;
constexpr int QUARN_DATA_MOD_ABI_MISMATCH = 4;
constexpr int QUARN_DATA_MOD_ROM_MISMATCH = 5;
constexpr int QUARN_DATA_MOD_SOURCE_MISMATCH = 6;
constexpr int QUARN_DATA_MOD_OUT_OF_MEMORY = 7;
constexpr int QUARN_DATA_MOD_NOT_REGULAR_FILE = 8; // a FIFO, device or folder

// Loads and activates the mod at `path` for the context's image. Any attempt with a context
// drops the mod loaded before; a failure leaves none. Prints nothing.
int quarn_data_mod_load_file(GBContext* ctx, const char* path);
void quarn_data_mod_unload(GBContext* ctx);
uint64_t quarn_data_mod_entry_count(const GBContext* ctx);
// A byte of the image at `offset`, as overlaid by the active mod unless `raw`; 0xFF past the end.
uint8_t quarn_data_mod_read_rom(GBContext* ctx, uint64_t offset, bool raw);
const char* quarn_data_mod_status_string(int code);

// Test seam: while non-zero, counts the loader's allocations down; the one that brings it to zero
// fails.
extern uint32_t quarn_data_mod_alloc_fail_countdown;
