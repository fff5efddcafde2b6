// The savestate file: a header, the core state record, every memory and the raw picture and audio
// unit records. Loading checks everything before it changes anything.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;
struct GBPPU;

constexpr uint32_t GB_SAVESTATE_VERSION = 9;
constexpr size_t GB_SAVESTATE_HEADER_SIZE = 56;
constexpr size_t GB_CORE_STATE_SIZE = 1256;
constexpr size_t GB_SAVESTATE_APU_SIZE = 192;

// The context's own fields in file layout (little-endian, zero bytes between fields).
struct GBCoreState {
    uint8_t bytes[GB_CORE_STATE_SIZE];
};

// False (errno then holds the cause) when the state could not be written; the previous file at
// `path` is kept.
bool gb_context_save_state_file(GBContext* ctx, const char* path);
// Refuses a state of another model. The run keeps its own save identifier and clock override:
// the file's copies stay in the format but are never restored.
bool gb_context_load_state_file(GBContext* ctx, const char* path);

void quarn_capture_core_state(const GBContext* ctx, GBCoreState* out);
// Copies every field back; the strings are forced to end inside their fields.
void quarn_restore_core_state(GBContext* ctx, const GBCoreState* in);

// 64-bit FNV-1a over the cartridge image as loaded.
uint64_t quarn_savestate_rom_hash(const uint8_t* data, uint64_t size);

// Checks a record from a file against the context it would be restored into (its model
// included); returns the name of the first field out of range, or null. Terminates the strings
// in place.
const char* quarn_validate_core_state(const GBContext* ctx, GBCoreState* state);
// The name of the first picture unit field out of the range the unit indexes with, or null.
const char* quarn_ppu_state_invalid_field(const GBPPU* ppu);
