// Battery RAM and the cartridge-clock record. The core never touches files: the platform's
// callbacks store the bytes, named by the save identifier (or, for old saves, the title).

#include "persistence.h"
#include "le_bytes.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "context.h"

namespace {

// Moves battery RAM and the cartridge clock between the context and the platform's callbacks. A
// load asks for the save identifier first and then, if that fails and the header title differs,
// for the title; saves use only the first name. A clock record is decoded, applied to the
// registers and then advanced by the wall-clock time since it was saved. A record that cannot be
// decoded sets persistence_rejected, which from then on blocks both kinds of save, so loading has
// to come before saving.
constexpr size_t kMinHeaderForPersistence = 0x14A;
constexpr uint8_t kClockMagic[4] = {'C', 'T', 'R', 'G'};
constexpr uint64_t kSubSecondMask = 0x3FFFFF;

bool printable(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// Header byte 0x147, or 0 when the image does not reach it.
uint8_t cartridge_type(const GBContext* ctx) {
    if (!ctx->rom_image || ctx->rom_image_size < 0x148) return 0;
    return ctx->rom_image[0x147];
}

// The other types of the same mapper family, 0x11 to 0x13, have no clock and so neither load nor
// save a record.
bool has_clock(uint8_t type) {
    return type == 0x0F || type == 0x10;
}

bool has_persistence_header(const GBContext* ctx) {
    return ctx->rom_image && ctx->rom_image_size >= kMinHeaderForPersistence;
}

// The title serves as a second name only when an identifier is set and differs from it.
bool legacy_title(const GBContext* ctx, char title[17]) {
    // The title is written even when the result is false. Without an identifier the first attempt
    // already used the title, so a second would only repeat it.
    gb_context_get_rom_title(ctx, title);
    return ctx->save_id[0] != '\0' && gb_save_id_differs_from_legacy_title(ctx, ctx->save_id);
}

void apply_clock(GBContext* ctx, const GBDecodedClock& clock) {
    GBRtc& rtc = ctx->rtc;
    const uint8_t* r = clock.registers;
    // The index order must match the register array in quarn_encode_rtc_persistence.
    rtc.s = r[0], rtc.m = r[1], rtc.h = r[2], rtc.dl = r[3], rtc.dh = r[4];
    rtc.latched_s = r[5], rtc.latched_m = r[6], rtc.latched_h = r[7];
    rtc.latched_dl = r[8], rtc.latched_dh = r[9];
    rtc.latch_state = r[10];
    // The mask limits a stored value to 22 bits, whatever the record holds.
    rtc.last_time = clock.last_time & kSubSecondMask;
    // The running flag is not in the record; it follows from the halt bit, bit 6 of dh.
    rtc.active = (rtc.dh & 0x40) ? 0 : 1;
}

// The time the program was not running passes on a running clock.
void catch_up_clock(GBContext* ctx, uint64_t save_time) {
    const uint64_t now = gb_rtc_wall_clock(ctx);
    // A zero means the time is unknown, and a wall clock that went backwards adds nothing. The
    // active flag must already come from the loaded record, so apply_clock runs first. Saved at
    // 1000 and loaded at 1090, the clock moves on 90 seconds.
    if (save_time == 0 || now == 0 || !ctx->rtc.active || now <= save_time) return;
    gb_rtc_advance_seconds(ctx, now - save_time);
}

// One call of the clock loader; a fresh zeroed buffer each time, as the contract promises.
bool read_clock_record(GBContext* ctx, const char* name, uint8_t record[GB_CLOCK_RECORD_SIZE]) {
    std::memset(record, 0, GB_CLOCK_RECORD_SIZE);
    return ctx->callbacks.load_rtc_data(ctx, name, record, GB_CLOCK_RECORD_SIZE);
}

bool save_clock_record(GBContext* ctx) {
    char id[64];
    gb_context_get_save_id(ctx, id);
    if (!has_persistence_header(ctx) || !ctx->callbacks.save_rtc_data) return false;
    uint8_t record[GB_CLOCK_RECORD_SIZE];
    quarn_encode_rtc_persistence(ctx, gb_rtc_wall_clock(ctx), record);
    const bool ok = ctx->callbacks.save_rtc_data(ctx, id, record, sizeof(record));
    if (ok)
        std::printf("[QUARN] Saved RTC data for '%s' (serialization v%u)\n", id,
                    unsigned(GB_CLOCK_RECORD_VERSION));
    else
        std::printf("[QUARN] Failed to save RTC data for '%s'\n", id);
    return ok;
}

} // namespace

void gb_context_set_save_id(GBContext* ctx, const char* id) {
    if (!ctx) return;
    // Cleared before the copy, so id must not point into save_id itself. A null or empty id leaves
    // the field empty, which makes the title the save name; a longer one is cut to fit.
    std::memset(ctx->save_id, 0, sizeof(ctx->save_id));
    if (id && id[0]) std::snprintf(ctx->save_id, sizeof(ctx->save_id), "%s", id);
}

void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (!ctx) return;
    if (ctx->save_id[0]) {
        std::memcpy(out, ctx->save_id, 63); // terminated whatever the field holds
        return;
    }
    gb_context_get_rom_title(ctx, out);
}

void gb_context_get_rom_title(const GBContext* ctx, char out[17]) {
    std::memset(out, 0, 17);
    const uint8_t* rom = ctx ? ctx->rom_image : nullptr;
    // 0x144 is the end of the 16 title bytes that start at 0x134.
    if (!rom || ctx->rom_image_size < 0x144 || !printable(rom[0x134])) {
        std::strcpy(out, "UNKNOWN_GAME");
        return;
    }
    // Stops at the first unprintable byte, such as zero padding. At most 16 characters are copied,
    // so the last byte of out stays the terminator.
    for (int i = 0; i < 16 && printable(rom[0x134 + i]); ++i)
        out[i] = char(rom[0x134 + i]);
}

bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id) {
    char title[17];
    gb_context_get_rom_title(ctx, title);
    // A null id counts as empty and therefore always differs, because the title is never empty.
    return std::strcmp(id ? id : "", title) != 0;
}

void gb_context_try_load_battery_ram(GBContext* ctx) {
    if (!ctx || !has_persistence_header(ctx) || !ctx->eram || ctx->eram_size == 0) return;
    if (!ctx->callbacks.load_battery_ram || !gb_mbc_type_has_battery(cartridge_type(ctx))) return;
    char id[64];
    gb_context_get_save_id(ctx, id);
    // The callback gets the live cartridge RAM as its buffer, with the full size.
    if (ctx->callbacks.load_battery_ram(ctx, id, ctx->eram, size_t(ctx->eram_size))) {
        std::printf("[QUARN] Loaded battery RAM for '%s'\n", id);
        return;
    }
    char title[17];
    if (!legacy_title(ctx, title)) return;
    if (ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, size_t(ctx->eram_size)))
        std::printf("[QUARN] Loaded battery RAM for '%s' via legacy title fallback\n", title);
}

void gb_context_try_load_rtc(GBContext* ctx) {
    if (!ctx || !has_persistence_header(ctx) || !ctx->callbacks.load_rtc_data) return;
    if (!has_clock(cartridge_type(ctx))) return;
    if (ctx->config.ignore_rtc_persistence == 1) {
        std::printf("[QUARN] RTC persistence load explicitly ignored\n");
        return;
    }
    char id[64];
    char title[17];
    gb_context_get_save_id(ctx, id);
    uint8_t record[GB_CLOCK_RECORD_SIZE];
    // Follows which record was found, so that the messages below name the right one; title is
    // filled only once the first load has failed.
    const char* name = id;
    if (!read_clock_record(ctx, id, record)) {
        if (!legacy_title(ctx, title) || !read_clock_record(ctx, title, record)) return;
        name = title;
    }
    GBDecodedClock clock;
    uint32_t version = 0;
    if (!quarn_decode_rtc_persistence(record, &clock, &version)) {
        // Only a record that exists but cannot be decoded sets this. A missing one returns
        // earlier, so a new game can still save.
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[QUARN] Rejected RTC data for '%s': unsupported magic or version; automatic "
                     "persistence overwrite suppressed\n",
                     name);
        return;
    }
    apply_clock(ctx, clock);
    catch_up_clock(ctx, clock.save_time);
    if (name == id)
        std::printf("[QUARN] Loaded RTC data for '%s' (serialization v%u)\n", id, version);
    else
        std::printf("[QUARN] Loaded RTC data for '%s' via legacy title fallback\n", title);
}

// Layout: magic at 0, version at 4, save time at 8, last_time at 16 and eleven register bytes from
// 24. Versions 1 and 2 are read alike. Either output may be null, and neither is touched on
// failure.
bool quarn_decode_rtc_persistence(const uint8_t record[GB_CLOCK_RECORD_SIZE], GBDecodedClock* out,
                                  uint32_t* version) {
    if (!record || std::memcmp(record, kClockMagic, sizeof(kClockMagic)) != 0) return false;
    const uint32_t stored = uint32_t(get_le(record + 4, 4));
    if (stored != 1 && stored != 2) return false;
    if (out) {
        *out = GBDecodedClock{};
        out->save_time = get_le(record + 8, 8);
        out->last_time = get_le(record + 16, 8);
        std::memcpy(out->registers, record + 24, sizeof(out->registers));
    }
    if (version) *version = stored;
    return true;
}

void quarn_encode_rtc_persistence(const GBContext* ctx, uint64_t save_time,
                                  uint8_t record[GB_CLOCK_RECORD_SIZE]) {
    std::memset(record, 0, GB_CLOCK_RECORD_SIZE);
    std::memcpy(record, kClockMagic, sizeof(kClockMagic));
    // The decoder accepts listed versions only, so a new number here must be added there too, or
    // the next load rejects the record and blocks saving.
    put_le(record + 4, GB_CLOCK_RECORD_VERSION, 4);
    put_le(record + 8, save_time, 8);
    put_le(record + 16, ctx->rtc.last_time, 8);
    const GBRtc& rtc = ctx->rtc;
    const uint8_t registers[11] = {rtc.s,          rtc.m,          rtc.h,          rtc.dl,
                                   rtc.dh,         rtc.latched_s,  rtc.latched_m,  rtc.latched_h,
                                   rtc.latched_dl, rtc.latched_dh, rtc.latch_state};
    std::memcpy(record + 24, registers, sizeof(registers));
}

// Each carry is split so that no sum can overflow, even for a step of 2^64 - 1 seconds.
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t n) {
    // The halt bit is not tested here; catch_up_clock checks the active flag before it calls.
    if (!ctx || n == 0) return;
    GBRtc& rtc = ctx->rtc;
    // Adding 3661 seconds to 23:59:59 gives 60 seconds, so s is 0 and 62 minutes carry; then 61
    // minutes, so m is 1 and 2 hours carry; then 25 hours, so h is 1 and one day carries.
    const uint64_t seconds = rtc.s + n % 60;
    uint64_t carry = n / 60 + seconds / 60;
    rtc.s = uint8_t(seconds % 60);
    const uint64_t minutes = rtc.m + carry % 60;
    carry = carry / 60 + minutes / 60;
    rtc.m = uint8_t(minutes % 60);
    const uint64_t hours = rtc.h + carry % 24;
    carry = carry / 24 + hours / 24;
    rtc.h = uint8_t(hours % 24);
    // The day count has nine bits, with the top one in bit 0 of dh. Day 511 plus one gives 512,
    // which stores day 0 and sets the overflow bit.
    const uint64_t days = rtc.dl + 256u * (rtc.dh & 1u) + carry;
    rtc.dl = uint8_t(days % 256);
    // Once set, overflow survives further advances.
    const bool overflow = days >= 512 || (rtc.dh & 0x80);
    rtc.dh = uint8_t((rtc.dh & 0x40) | ((days >> 8) & 1) | (overflow ? 0x80 : 0));
    rtc.active = (rtc.dh & 0x40) ? 0 : 1;
    // The latched copy follows as well, so a catch-up replaces the latched values taken from the
    // record.
    rtc.latched_s = rtc.s, rtc.latched_m = rtc.m, rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl, rtc.latched_dh = rtc.dh;
}

uint64_t gb_rtc_wall_clock(const GBContext* ctx) {
    if (ctx && ctx->config.rtc_time_override == 1) return ctx->config.rtc_unix_time;
    const std::time_t now = std::time(nullptr);
    // A failed time call returns -1, which becomes 0, the value catch_up_clock treats as unknown.
    return now > 0 ? uint64_t(now) : 0;
}

bool gb_context_save_ram(GBContext* ctx) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0) return false;
    // RAM without a battery is not kept: saving it would overwrite a real save under the same id.
    const uint8_t type = cartridge_type(ctx);
    if (!gb_mbc_type_has_battery(type)) return false;
    const bool battery = gb_context_save_battery_snapshot(ctx, ctx->eram, size_t(ctx->eram_size));
    // A rejected load leaves both files alone: the clock record is as much the player's.
    const bool clock =
        has_clock(type) ? !ctx->persistence_rejected && save_clock_record(ctx) : true;
    // Both saves are attempted even if the first fails; a cartridge without a clock counts its
    // clock part as done.
    return battery && clock;
}

bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size) {
    // The data may be a copy of the RAM, but its size must match the cartridge's exactly.
    if (!ctx || !ctx->eram || size != ctx->eram_size || !data || !ctx->callbacks.save_battery_ram)
        return false;
    if (ctx->persistence_rejected) {
        std::fputs("[QUARN] Refusing to overwrite persistence after a rejected load\n", stderr);
        return false;
    }
    char id[64];
    gb_context_get_save_id(ctx, id);
    const bool ok = ctx->callbacks.save_battery_ram(ctx, id, data, size);
    if (ok)
        std::printf("[QUARN] Saved battery RAM for '%s'\n", id);
    else
        std::printf("[QUARN] Failed to save battery RAM for '%s'\n", id);
    return ok;
}

bool gb_safe_path_component(const char* name, const char* fallback, char* out, size_t out_size) {
    if (!out || out_size == 0) return false;
    out[0] = '\0';
    const char* start = name ? name : "";
    // Leaves start after the last separator of either kind: "a/b\c" gives "c", and "saves/" gives
    // an empty name, which selects the fallback.
    for (const char* p = start; *p; ++p)
        if (*p == '/' || *p == '\\') start = p + 1;
    const bool unusable = !start[0] || !std::strcmp(start, ".") || !std::strcmp(start, "..");
    const char* chosen = unusable ? (fallback ? fallback : "") : start;
    const size_t length = std::strlen(chosen);
    // A name that does not fit with its terminator fails and leaves out empty; shortening it could
    // make two names the same.
    if (length >= out_size) return false;
    // Replacement is byte by byte, so a two-byte UTF-8 character becomes two underscores and the
    // length stays the same.
    for (size_t i = 0; i < length; ++i)
        out[i] = printable(uint8_t(chosen[i])) ? chosen[i] : '_';
    out[length] = '\0';
    return true;
}
