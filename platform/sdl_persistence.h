// Where battery RAM, clock records and savestate slots live, the four persistence callbacks, the
// slots of the menu and shortcuts, and the staged transaction every save goes through.
// gb_platform_set_persistence_dir (platform_sdl.h) is defined with these, in sdl_persistence.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GBContext;

// Every persistence path fits in this many bytes with its NUL; a longer one is refused.
constexpr size_t GB_PERSISTENT_PATH_SIZE = 512;
constexpr int GB_SAVESTATE_SLOT_COUNT = 10;

enum GBPersistenceTestTarget : int {
    GB_PERSISTENCE_BATTERY_RAM = 0, // "battery RAM" in messages
    GB_PERSISTENCE_RTC_DATA = 1,    // "RTC data"
};

// The directory set with gb_platform_set_persistence_dir; empty means the default folder.
const char* sdl_get_persistence_dir();
// Where saves go: the directory set, else the per-user folder of the preferences, else the
// program's directory, else "" (the working directory).
std::string sdl_persistence_folder();

// `name` reduced to one safe file-name component ("game" when nothing usable is left), with
// `extension` (".sav" when null or empty), in the persistence directory. False, with a message on
// standard error and `out` empty, when the path would not fit.
bool sdl_get_persistent_path(char* out, const char* name, const char* extension);
// Slot file of the context: stem = save identifier, else the cartridge title, else "game";
// extension ".state1" to ".state10" (the slot is clamped to 0..9).
bool sdl_get_savestate_path(char* out, const GBContext* ctx, int slot);

// Slots 4 to 7 of GBPlatformCallbacks. A load takes only a file of exactly `size` bytes; any
// other existing file (wrong size or unreadable) is rejected and marks the context so that its
// automatic save cannot overwrite it. Only a missing file is silent.
bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);

// The staged write of one save file; prints one line on standard error for each failure.
bool write_persistence_transaction(const char* path, const void* data, size_t size,
                                   GBPersistenceTestTarget target);

// Savestate slots (0..9, shown as 1..10). Each reports its outcome in the status text. A
// successful load also resets the audio ring (keeping its counters), drops the last guest frame
// and sets the presentation count to the context's completed frames.
bool save_savestate_slot(GBContext* ctx, int slot);
bool load_savestate_slot(GBContext* ctx, int slot);
bool delete_savestate_slot(GBContext* ctx, int slot);
void set_savestate_status(const char* operation, int slot, bool ok, const char* detail);
const char* sdl_get_savestate_status();
// Replaces the status text as it is ("Selected slot 3" from the slot shortcuts).
void set_savestate_status_text(const char* text);

// The current slot, stored in the preferences as "savestate.slot".
int sdl_get_savestate_slot();
void sdl_set_savestate_slot(int slot); // clamped to 0..9
