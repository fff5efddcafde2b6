// libFuzzer target for the battery-RAM and clock loaders, through the platform's file callbacks,
// for an MBC3 cartridge with clock, 32 KiB of RAM and a battery. An input is a flag byte, then up
// to 40 bytes of clock record, then the battery file. Flags: bit 0 writes "<id>.rtc", bit 1 gives
// it a valid magic and version (bit 2 chooses version 1 or 2), bit 3 writes "<id>.sav", bit 4
// pads or cuts it to exactly 32 KiB. Properties checked:
// - the load is refused (the context marked, so nothing overwrites the files) exactly when a
//   present file has the wrong size or the clock record a bad magic or version; a refused load
//   saves nothing and leaves both files as they were;
// - an accepted load gives the battery bytes exactly, and after a run, what the machine saves
//   loads again into another context as the same RAM and clock.
// The loaders' lines are many: run with -close_fd_mask=3.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "gb.h"
#include "persistence.h"
#include "platform_sdl.h"
#include "sdl_persistence.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, &quarn_null_game_dispatch);
}

namespace {

constexpr size_t kBank = 0x4000;
constexpr size_t kRamSize = 0x8000;
constexpr uint64_t kNow = 1700000000;
constexpr char kSaveId[] = "fuzz";

std::vector<uint8_t> g_image;
std::string g_sav, g_rtc;

void require(bool condition) {
    if (!condition) std::abort();
}

// A program that enables the RAM, latches the clock, reads and writes its registers and the
// RAM of each bank, and loops.
std::vector<uint8_t> make_image() {
    std::vector<uint8_t> image(4 * kBank, 0x00);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::memcpy(&image[0x100], entry, sizeof(entry));
    std::memcpy(&image[0x134], "FUZZCLOCK", 9);
    image[0x147] = 0x10; // MBC3 + timer + RAM + battery
    image[0x148] = 0x01;
    image[0x149] = 0x03; // 32 KiB
    const uint8_t program[] = {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,                                           // RAM and clock on
        0xAF, 0xEA, 0x00, 0x60, 0x3C, 0xEA, 0x00, 0x60,                         // latch
        0x3E, 0x08, 0xEA, 0x00, 0x40, 0xFA, 0x00, 0xA0, 0x3C, 0xEA, 0x00, 0xA0, // seconds
        0x3E, 0x0C, 0xEA, 0x00, 0x40, 0xFA, 0x00, 0xA0, 0xEA, 0x00, 0xA0,       // day high
        0x3E, 0x02, 0xEA, 0x00, 0x40, 0xFA, 0x10, 0xA0, 0x3C, 0xEA, 0x10, 0xA0, // RAM bank 2
        0x18, 0xCE,                                                             // back to the start
    };
    std::memcpy(&image[0x150], program, sizeof(program));
    return image;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    require(std::fwrite(data, 1, size, file) == size);
    require(std::fclose(file) == 0);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

GBContext* load_context() {
    GBConfig config{};
    config.rtc_time_override = 1;
    config.rtc_unix_time = kNow;
    GBContext* ctx = gb_context_create(&config);
    require(ctx != nullptr);
    gb_context_set_save_id(ctx, kSaveId);
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc_data = sdl_load_rtc_data;
    callbacks.save_rtc_data = sdl_save_rtc_data;
    gb_set_platform_callbacks(ctx, &callbacks);
    require(gb_context_load_rom(ctx, g_image.data(), g_image.size()));
    require(ctx->eram && ctx->eram_size == kRamSize);
    return ctx;
}

bool valid_record(const std::vector<uint8_t>& record) {
    if (record.size() != GB_CLOCK_RECORD_SIZE) return false;
    uint32_t version = 0;
    return quarn_decode_rtc_persistence(record.data(), nullptr, &version);
}

bool same_clock(const GBRtc& a, const GBRtc& b) {
    return a.s == b.s && a.m == b.m && a.h == b.h && a.dl == b.dl && a.dh == b.dh &&
           a.latched_s == b.latched_s && a.latched_m == b.latched_m && a.latched_h == b.latched_h &&
           a.latched_dl == b.latched_dl && a.latched_dh == b.latched_dh &&
           a.latch_state == b.latch_state && a.last_time == b.last_time && a.active == b.active;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = std::string(shm) + "/palewick-fuzz-XXXXXX";
    require(mkdtemp(folder.data()) != nullptr);
    require(gb_platform_set_persistence_dir(folder.c_str()));
    g_sav = folder + "/" + kSaveId + ".sav";
    g_rtc = folder + "/" + kSaveId + ".rtc";
    g_image = make_image();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const size_t record_size = std::min<size_t>(size - 1, GB_CLOCK_RECORD_SIZE);
    std::vector<uint8_t> record(data + 1, data + 1 + record_size);
    std::vector<uint8_t> battery(data + 1 + record_size, data + size);
    if ((flags & 2) && record.size() >= 8) {
        std::memcpy(record.data(), "CTRG", 4);
        const uint8_t version[4] = {uint8_t(flags & 4 ? 2 : 1), 0, 0, 0};
        std::memcpy(record.data() + 4, version, 4);
    }
    if (flags & 16) battery.resize(kRamSize, 0x5A);
    std::filesystem::remove(g_sav);
    std::filesystem::remove(g_rtc);
    if (flags & 1) write_file(g_rtc, record.data(), record.size());
    if (flags & 8) write_file(g_sav, battery.data(), battery.size());

    GBContext* ctx = load_context();
    const bool bad_battery = (flags & 8) && battery.size() != kRamSize;
    const bool bad_clock = (flags & 1) && !valid_record(record);
    require(ctx->persistence_rejected == ((bad_battery || bad_clock) ? 1 : 0));
    if (ctx->persistence_rejected) {
        require(!gb_context_save_ram(ctx));
        gb_context_destroy(ctx);
        if (flags & 8) require(read_file(g_sav) == battery);
        if (flags & 1) require(read_file(g_rtc) == record);
        return 0;
    }
    if (flags & 8) require(std::memcmp(ctx->eram, battery.data(), kRamSize) == 0);
    gb_run_cycles(ctx, 70224 * 2);
    require(gb_context_save_ram(ctx));
    const std::vector<uint8_t> ram(ctx->eram, ctx->eram + kRamSize);
    const GBRtc clock = ctx->rtc;
    gb_context_destroy(ctx);

    GBContext* again = load_context();
    require(!again->persistence_rejected);
    require(std::memcmp(again->eram, ram.data(), kRamSize) == 0);
    require(same_clock(again->rtc, clock));
    gb_context_destroy(again);
    return 0;
}
