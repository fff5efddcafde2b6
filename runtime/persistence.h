// Battery RAM and cartridge-clock records: the save identifier, the loads at cartridge load and
// the saves at destruction, through the platform's four persistence callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

constexpr size_t GB_CLOCK_RECORD_SIZE = 40;
constexpr uint32_t GB_CLOCK_RECORD_VERSION = 2;

// A decoded clock record: the eleven register bytes in file order (s, m, h, dl, dh, the five
// latched copies, the latch state).
struct GBDecodedClock {
    uint64_t save_time;
    uint64_t last_time;
    uint8_t registers[11];
};

void gb_context_set_save_id(GBContext* ctx, const char* id);
void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_get_rom_title(const GBContext* ctx, char out[17]);
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id);

void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool quarn_decode_rtc_persistence(const uint8_t record[GB_CLOCK_RECORD_SIZE], GBDecodedClock* out,
                                  uint32_t* version);
void quarn_encode_rtc_persistence(const GBContext* ctx, uint64_t save_time,
                                  uint8_t record[GB_CLOCK_RECORD_SIZE]);
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);
// The configured override, else the host's Unix time (0 when the host reports none above 0).
uint64_t gb_rtc_wall_clock(const GBContext* ctx);

// Battery RAM and, for clock cartridges, the clock record; only for battery cartridge types.
bool gb_context_save_ram(GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size);

// Reduces `name` to one file-name component that cannot leave a folder: the part after the last
// '/' or '\\', bytes outside printable ASCII replaced by '_'; when nothing usable is left (a null
// or empty name, "." or "..") it is `fallback`. False, with `out` empty, when it does not fit.
bool gb_safe_path_component(const char* name, const char* fallback, char* out, size_t out_size);
