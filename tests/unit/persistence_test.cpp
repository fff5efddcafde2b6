/*
 * Tests how a cartridge's battery RAM and clock survive between runs, with an in-memory store
 * standing in for the platform. Creating a context, installing the callbacks, setting an
 * identifier and loading an image triggers loads through the fake callbacks; destroying the
 * context or asking for a save triggers the saves. The fakes share one global store whose log
 * records each attempt in order, so tests can check what was asked for as well as what was stored.
 * Other tests cover the byte layout of the clock record, catching up with the wall clock, the day
 * counter's arithmetic and the cleaning of file names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "persistence.h"
#include "test_context.h"

using testing::HasSubstr;

namespace {

// ---- Fake platform: files in memory and a log of every call -------------------------------------

struct FakeStore {
    std::map<std::string, std::vector<uint8_t>> battery, clock;
    std::vector<std::string> log;
    bool saves_fail = false;
};
FakeStore g_store;

bool load_from(std::map<std::string, std::vector<uint8_t>>& files, const char* kind, const char* id,
               uint8_t* data, size_t size) {
    // Logged before the lookup, so a load that finds nothing still shows up in the log.
    g_store.log.push_back(std::string("load ") + kind + " " + id);
    auto it = files.find(id);
    // A file of another size counts as missing, and the caller's buffer is left unwritten.
    if (it == files.end() || it->second.size() != size) return false;
    std::memcpy(data, it->second.data(), size);
    return true;
}

bool save_to(std::map<std::string, std::vector<uint8_t>>& files, const char* kind, const char* id,
             const uint8_t* data, size_t size) {
    g_store.log.push_back(std::string("save ") + kind + " " + id);
    // Comes after the log entry, so a failed save is still visible as an attempt.
    if (g_store.saves_fail) return false;
    files[id].assign(data, data + size);
    return true;
}

bool load_battery(GBContext*, const char* id, uint8_t* data, size_t size) {
    return load_from(g_store.battery, "battery", id, data, size);
}
bool save_battery(GBContext*, const char* id, const uint8_t* data, size_t size) {
    return save_to(g_store.battery, "battery", id, data, size);
}
bool load_clock(GBContext*, const char* id, uint8_t* data, size_t size) {
    return load_from(g_store.clock, "clock", id, data, size);
}
bool save_clock(GBContext*, const char* id, const uint8_t* data, size_t size) {
    return save_to(g_store.clock, "clock", id, data, size);
}

GBPlatformCallbacks fake_callbacks() {
    // Value initialisation leaves every callback not set below null.
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = load_battery;
    callbacks.save_battery_ram = save_battery;
    callbacks.load_rtc_data = load_clock;
    callbacks.save_rtc_data = save_clock;
    return callbacks;
}

// Builds a two-bank image with a header title. The title is copied without its terminator and has
// to fit the 16 bytes from 0x134 to 0x143, since a longer one would run into the header fields
// behind it.
std::vector<uint8_t> cartridge(uint8_t type, uint8_t ram_code, const char* title = "PIMLO2") {
    std::vector<uint8_t> image = make_bank_stamped_image(2, type, ram_code);
    std::memcpy(&image[0x134], title, std::strlen(title));
    return image;
}

GBConfig clock_config(uint64_t now) {
    GBConfig config{};
    config.serial_enabled = 1;
    config.reserved_word = 100;
    // Replaces the host's clock with `now`, so elapsed times and saved timestamps are exact.
    config.rtc_time_override = 1;
    config.rtc_unix_time = now;
    return config;
}

// As the driver does it: callbacks and identifier first, then the image.
ContextPtr start(const std::vector<uint8_t>& image, const char* id, uint64_t now = 1000) {
    GBConfig config = clock_config(now);
    ContextPtr ctx(gb_context_create(&config));
    GBPlatformCallbacks callbacks = fake_callbacks();
    gb_set_platform_callbacks(ctx.get(), &callbacks);
    gb_context_set_save_id(ctx.get(), id);
    gb_context_load_rom(ctx.get(), image.data(), image.size());
    return ctx;
}

// Each run of 256 bytes contains every value once, because 7 is odd: byte 36 is 255 and byte 37
// wraps to 6. Shifted or partly copied data therefore does not compare equal.
void fill_pattern(GBContext* ctx) {
    for (uint64_t i = 0; i < ctx->eram_size; ++i)
        ctx->eram[i] = uint8_t(i * 7 + 3);
}

class Persistence : public testing::Test {
  protected:
    // The store is global, so it is emptied on both sides of a test to keep files and log entries
    // from reaching the next one.
    void SetUp() override { g_store = {}; }
    void TearDown() override { g_store = {}; }
};

// ---- Identifier and title
// ---------------------------------------------------------------------------

TEST_F(Persistence, TitleTable) {
    // A title ends at the first byte that is not accepted, and if that is the very first one the
    // placeholder name is used. The field's last byte is at 0x143, so an image needs 0x144 bytes
    // before its title is read, as the last two entries show.
    const struct {
        const char* name;
        std::vector<uint8_t> title;
        size_t image_size;
        const char* expected;
    } rows[] = {
        {"plain", {'P', 'I', 'M', 'L', 'O', '2'}, 0x8000, "PIMLO2"},
        {"sixteen letters", std::vector<uint8_t>(16, 'Q'), 0x8000, "QQQQQQQQQQQQQQQQ"},
        {"first byte zero", {0x00, 'A'}, 0x8000, "UNKNOWN_GAME"},
        {"first byte 0x80", {0x80, 'A'}, 0x8000, "UNKNOWN_GAME"},
        {"ends at a control byte", {'A', 'B', 0x01, 'C', 'D'}, 0x8000, "AB"},
        {"image too short", {'A', 'B'}, 0x143, "UNKNOWN_GAME"},
        {"image just long enough", {'A', 'B'}, 0x144, "AB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> image = make_bank_stamped_image(2, 0x00);
        std::copy(row.title.begin(), row.title.end(), image.begin() + 0x134);
        // Cuts the image only after the title is in place, since the copy needs room up to the end
        // of the title field.
        image.resize(row.image_size);
        ContextPtr ctx(gb_context_create(nullptr));
        gb_context_load_rom(ctx.get(), image.data(), image.size());
        // Sixteen characters and a terminator; the sixteen-letter entry fills it completely.
        char title[17];
        gb_context_get_rom_title(ctx.get(), title);
        EXPECT_STREQ(title, row.expected);
    }
    char title[17];
    // A null context is allowed and gives the placeholder.
    gb_context_get_rom_title(nullptr, title);
    EXPECT_STREQ(title, "UNKNOWN_GAME");
}

TEST_F(Persistence, SaveIdIsCutAt63AndEmptyMeansTheTitle) {
    ContextPtr ctx = make_context(cartridge(0x03, 2));
    char id[64];
    // No identifier has been set yet, so the title stands in for it.
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "PIMLO2");
    EXPECT_FALSE(gb_save_id_differs_from_legacy_title(ctx.get(), "PIMLO2"));
    // The comparison covers the whole name: a mere prefix of the title counts as different.
    EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx.get(), "PIMLO"));

    // Longer than the limit by 7, so the cut to 63 characters plus a terminator, which fills the
    // 64-byte buffer, can be seen.
    const std::string long_id(70, 'x');
    gb_context_set_save_id(ctx.get(), long_id.c_str());
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_EQ(std::string(id), long_id.substr(0, 63));

    gb_context_set_save_id(ctx.get(), nullptr);
    gb_context_get_save_id(ctx.get(), id);
    EXPECT_STREQ(id, "PIMLO2");
}

// ---- Battery RAM
// ------------------------------------------------------------------------------------

TEST_F(Persistence, BatteryRamRoundTripsThroughTheCallbacks) {
    // Released from its smart pointer so that the test can destroy it by hand, inside the output
    // capture. The same is done wherever a test looks at what destruction saves.
    GBContext* first = start(cartridge(0x03, 2), "Game").release();
    ASSERT_EQ(first->eram_size, 8192u);
    fill_pattern(first);
    // Copied now because the RAM belongs to the context, which is about to be destroyed.
    std::vector<uint8_t> pattern(first->eram, first->eram + first->eram_size);
    testing::internal::CaptureStdout();
    gb_context_destroy(first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUARN] Saved battery RAM for 'Game'\n");
    EXPECT_EQ(g_store.battery["Game"], pattern);

    testing::internal::CaptureStdout();
    ContextPtr second = start(cartridge(0x03, 2), "Game");
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("[QUARN] Loaded battery RAM for 'Game'\n"));
    EXPECT_EQ(std::vector<uint8_t>(second->eram, second->eram + 8192), pattern);
}

TEST_F(Persistence, LegacyTitleFallbackLoadsAndTheNextSaveUsesTheIdentifier) {
    // Stored under the title only, as if saved before the game had an identifier.
    g_store.battery["PIMLO2"] = std::vector<uint8_t>(8192, 0x5A);
    testing::internal::CaptureStdout();
    GBContext* ctx = start(cartridge(0x03, 2), "Pimlo_s_Wendlemoor_2").release();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("[QUARN] Loaded battery RAM for 'PIMLO2' via legacy title fallback\n"));
    EXPECT_EQ(ctx->eram[100], 0x5A);
    gb_context_destroy(ctx);
    // The order matters: the identifier is tried first, the title only after that misses, and the
    // save goes to the identifier alone. The file under the old name is not written again.
    EXPECT_EQ(g_store.log,
              (std::vector<std::string>{"load battery Pimlo_s_Wendlemoor_2", "load battery PIMLO2",
                                        "save battery Pimlo_s_Wendlemoor_2"}));
    EXPECT_EQ(g_store.battery["Pimlo_s_Wendlemoor_2"], std::vector<uint8_t>(8192, 0x5A));
}

TEST_F(Persistence, WithoutIdentifierTheTitleIsTriedOnce) {
    ContextPtr ctx = start(cartridge(0x03, 2), nullptr);
    // The title serves as the identifier here, so a fallback to the title would repeat the same
    // lookup; the log shows that it does not happen. The load finds nothing, and the RAM stays
    // zero.
    EXPECT_EQ(g_store.log, std::vector<std::string>{"load battery PIMLO2"});
    EXPECT_EQ(ctx->eram[0], 0);
}

TEST_F(Persistence, LoadingAnImageReadsOnlyBatteryCartridgesWithRam) {
    const struct {
        uint8_t type, ram_code;
        std::vector<std::string> loads;
    } rows[] = {
        {0x02, 2, {}},                                 // RAM without battery
        {0x03, 2, {"load battery G"}},                 //
        {0x05, 0, {}},                                 // MBC2 without battery
        {0x06, 0, {"load battery G"}},                 // MBC2 with battery: 512 bytes
        {0x13, 3, {"load battery G"}},                 // MBC3 without clock
        {0x10, 3, {"load battery G", "load clock G"}}, //
        {0x0F, 0, {}},                                 // clock, no RAM: nothing at load
        {0x1B, 4, {"load battery G"}},                 //
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << int(row.type));
        g_store = {};
        // Title and identifier are both "G", which rules out the title fallback. The store is
        // empty and every load misses, so a fallback would add a second entry to the log.
        ContextPtr ctx = start(cartridge(row.type, row.ram_code, "G"), "G");
        EXPECT_EQ(g_store.log, row.loads);
        // Without callbacks, destroying the context at the end of the row can no longer write to
        // the store.
        ctx->callbacks = GBPlatformCallbacks{};
    }
}

// Context tests could not observe these while persistence was a stand-in.
TEST_F(Persistence, FirstCallbackInstallationLoadsAndASecondDoesNot) {
    for (uint8_t ram_code : {uint8_t(3), uint8_t(0)}) {
        SCOPED_TRACE(int(ram_code));
        g_store = {};
        // Gives type 0x10, clock with RAM, for code 3 and type 0x0F, clock without RAM, for code
        // 0. The image is loaded before there are any callbacks, so the loads have to wait for
        // their installation.
        ContextPtr ctx = make_context(cartridge(0x0F + (ram_code ? 1 : 0), ram_code, "G"));
        gb_context_set_save_id(ctx.get(), "G");
        GBPlatformCallbacks callbacks = fake_callbacks();
        gb_set_platform_callbacks(ctx.get(), &callbacks);
        // A clock cartridge without RAM reads its clock record only here.
        const std::vector<std::string> first =
            ram_code ? std::vector<std::string>{"load battery G", "load clock G"}
                     : std::vector<std::string>{"load clock G"};
        EXPECT_EQ(g_store.log, first);
        // A second load at this point would overwrite whatever the running game had changed since
        // the first, so the log must not grow.
        gb_set_platform_callbacks(ctx.get(), &callbacks);
        EXPECT_EQ(g_store.log, first);
        ctx->callbacks = GBPlatformCallbacks{};
    }
}

TEST_F(Persistence, DestroySavesOnlyBatteryCartridges) {
    const struct {
        uint8_t type, ram_code;
        std::vector<std::string> saves;
    } rows[] = {
        {0x02, 2, {}},
        {0x03, 2, {"save battery G"}},
        {0x13, 3, {"save battery G"}},
        {0x10, 3, {"save battery G", "save clock G"}},
        {0x05, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << int(row.type));
        GBContext* ctx = start(cartridge(row.type, row.ram_code), "G").release();
        // Drops the entries made while loading, leaving only what destruction does. This also
        // makes the title fallback harmless here, so the default title can be used.
        g_store.log.clear();
        testing::internal::CaptureStdout();
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_store.log, row.saves);
    }
}

TEST_F(Persistence, BatterySnapshotChecksItsArguments) {
    ContextPtr ctx = start(cartridge(0x03, 2), "G");
    std::vector<uint8_t> data(8192, 1);
    g_store.log.clear();
    // One byte short of the 8192 bytes of cartridge RAM. A wrong size or a null buffer is turned
    // down before the callback is reached, which is why the log stays empty.
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx.get(), data.data(), 8191));
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx.get(), nullptr, 8192));
    EXPECT_TRUE(g_store.log.empty());

    testing::internal::CaptureStdout();
    g_store.saves_fail = true;
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx.get(), data.data(), 8192));
    g_store.saves_fail = false;
    EXPECT_TRUE(gb_context_save_battery_snapshot(ctx.get(), data.data(), 8192));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[QUARN] Failed to save battery RAM for 'G'\n[QUARN] Saved battery RAM for 'G'\n");

    // Set by hand to imitate a context whose stored data was refused.
    ctx->persistence_rejected = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx.get(), data.data(), 8192));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Refusing to overwrite persistence after a rejected load\n");
    // One entry for the failed save and one for the successful save; the refused one never got as
    // far as the callback.
    EXPECT_EQ(g_store.log.size(), 2u);
    ctx->callbacks = GBPlatformCallbacks{};
}

// A rejected load keeps the clock record as well as the battery RAM from being overwritten, even
// when the save is asked for directly rather than at destruction.
TEST_F(Persistence, RejectedLoadSavesNeitherFile) {
    ContextPtr ctx = start(cartridge(0x10, 3), "G");
    // The flag is set after a normal start, so nothing except the flag can stop the save.
    ctx->persistence_rejected = 1;
    g_store.log.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_ram(ctx.get()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_store.log.empty());
    EXPECT_TRUE(g_store.clock.empty());
    ctx->callbacks = GBPlatformCallbacks{};
}

// ---- Clock record
// -----------------------------------------------------------------------------------

TEST_F(Persistence, ClockRecordHasTheFixedLayout) {
    ContextPtr ctx = make_context(cartridge(0x10, 3));
    // Each register has its own value, so two fields swapped in the record would show up in the
    // comparison.
    ctx->rtc = GBRtc{0x11, 0x12, 0x13, 0x14, 0x41, 0x21, 0x22, 0x23, 0x24, 0x25, 0x01, 0x3ABCDE, 0};
    uint8_t record[GB_CLOCK_RECORD_SIZE];
    quarn_encode_rtc_persistence(ctx.get(), 0x0102030405060708ull, record);
    // Numbers are stored low byte first. The four magic bytes are followed by the version in 4
    // bytes, the save time in 8 and the sub-second count in 8, where 0x3ABCDE becomes DE BC 3A.
    // From byte 24 come the five live registers, the five latched ones and the latch state, and
    // zeros fill the rest.
    const uint8_t expected[GB_CLOCK_RECORD_SIZE] = {
        'C',  'T',  'R',  'G',  0x02, 0x00, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
        0x02, 0x01, 0xDE, 0xBC, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x12, 0x13, 0x14,
        0x41, 0x21, 0x22, 0x23, 0x24, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(std::memcmp(record, expected, sizeof(expected)), 0);

    // The record saved at destruction is the same, with the wall clock as its time.
    g_store = {};
    GBContext* saving = start(cartridge(0x10, 3), "G", 0x0102030405060708ull).release();
    // Copying the registers after loading makes the timestamp the only thing that the save adds by
    // itself, and the timestamp equals the configured wall clock.
    saving->rtc = ctx->rtc;
    testing::internal::CaptureStdout();
    gb_context_destroy(saving);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("[QUARN] Saved RTC data for 'G' (serialization v2)\n"));
    EXPECT_EQ(g_store.clock["G"], std::vector<uint8_t>(expected, expected + sizeof(expected)));
}

TEST_F(Persistence, ClockRecordDecodeAcceptsOnlyItsMagicAndVersions) {
    ContextPtr ctx = make_context(cartridge(0x10, 3));
    ctx->rtc.s = 9;
    uint8_t good[GB_CLOCK_RECORD_SIZE];
    quarn_encode_rtc_persistence(ctx.get(), 77, good);
    // Each entry alters one byte of a valid record. All four version bytes count: a 1 at offset 7
    // makes the version 0x01000002, which is refused although its low byte is still 2.
    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
        bool accepted;
    } rows[] = {
        {"version 2", 4, 2, true},          {"version 1", 4, 1, true},
        {"version 0", 4, 0, false},         {"version 3", 4, 3, false},
        {"version high byte", 7, 1, false}, {"magic order", 0, 'G', false},
        {"magic last byte", 3, 'C', false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t record[GB_CLOCK_RECORD_SIZE];
        std::memcpy(record, good, sizeof(record));
        record[row.offset] = row.value;
        GBDecodedClock clock{};
        // A value that no record here carries, to show that a refused record leaves the output
        // unwritten.
        uint32_t version = 99;
        EXPECT_EQ(quarn_decode_rtc_persistence(record, &clock, &version), row.accepted);
        if (row.accepted) {
            // The accepted entries all alter byte 4, the low byte of the version, so the byte
            // written is also the version expected back.
            EXPECT_EQ(version, row.value);
            EXPECT_EQ(clock.save_time, 77u);
            EXPECT_EQ(clock.registers[0], 9);
        } else {
            EXPECT_EQ(version, 99u);
        }
    }
}

TEST_F(Persistence, RefusedClockRecordMarksTheContextAndSuppressesTheSave) {
    uint8_t record[GB_CLOCK_RECORD_SIZE];
    ContextPtr source = make_context(cartridge(0x10, 3));
    source->rtc.s = 30;
    quarn_encode_rtc_persistence(source.get(), 500, record);
    // Turns the version into 3, which the decoder does not accept, while the rest of the record
    // stays valid.
    record[4] = 3;
    g_store.clock["G"].assign(record, record + sizeof(record));

    testing::internal::CaptureStderr();
    GBContext* ctx = start(cartridge(0x10, 3), "G").release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Rejected RTC data for 'G': unsupported magic or version; automatic "
              "persistence overwrite suppressed\n");
    // Refusing a record has two effects: the clock starts from zero and running instead of at 30
    // seconds, and the context is marked. The mark later makes destruction skip battery RAM as
    // well as the clock, so a file written in an unknown format is not lost.
    EXPECT_EQ(ctx->persistence_rejected, 1);
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(ctx->rtc.active, 1);
    g_store.log.clear();
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Automatic persistence save suppressed"));
    EXPECT_TRUE(g_store.log.empty());
}

// The five live clock registers as one value, so that tests can compare them at once. The
// operators below supply the comparison and a readable form for failure messages.
struct ClockValue {
    uint8_t s, m, h, dl, dh;
};

ClockValue clock_of(const GBContext* ctx) {
    return {ctx->rtc.s, ctx->rtc.m, ctx->rtc.h, ctx->rtc.dl, ctx->rtc.dh};
}

bool operator==(const ClockValue& a, const ClockValue& b) {
    return a.s == b.s && a.m == b.m && a.h == b.h && a.dl == b.dl && a.dh == b.dh;
}

std::ostream& operator<<(std::ostream& out, const ClockValue& v) {
    return out << int(v.h) << ":" << int(v.m) << ":" << int(v.s) << " dl " << int(v.dl) << " dh "
               << int(v.dh);
}

TEST_F(Persistence, StoredClockCatchesUpWithTheWallClock) {
    constexpr uint64_t T = 1700000000;
    // 90061 seconds are one day, one hour, one minute and one second, so 5:20:10 on day 100
    // becomes 6:21:11 on day 101. In the other entries the clock must stand still: bit 6 of DH
    // halts it, and a time of 0 on either side means there is no time to compare. With the wall
    // clock 5 seconds behind, an unsigned difference would wrap to nearly 2^64 seconds.
    const struct {
        const char* name;
        uint8_t dh;
        uint64_t saved_at, now;
        ClockValue expected;
    } rows[] = {
        {"running, a day and a bit later", 0x00, T, T + 90061, {11, 21, 6, 101, 0x00}},
        {"halted", 0x40, T, T + 90061, {10, 20, 5, 100, 0x40}},
        {"wall clock 0", 0x00, T, 0, {10, 20, 5, 100, 0x00}},
        {"wall clock earlier", 0x00, T, T - 5, {10, 20, 5, 100, 0x00}},
        {"same second", 0x00, T, T, {10, 20, 5, 100, 0x00}},
        {"saved without a time", 0x00, 0, T, {10, 20, 5, 100, 0x00}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_store = {};
        ContextPtr source = make_context(cartridge(0x10, 3));
        source->rtc = GBRtc{10, 20, 5, 100, row.dh, 1, 2, 3, 4, 5, 1, 1234, 0};
        uint8_t record[GB_CLOCK_RECORD_SIZE];
        quarn_encode_rtc_persistence(source.get(), row.saved_at, record);
        g_store.clock["G"].assign(record, record + sizeof(record));

        testing::internal::CaptureStdout();
        ContextPtr ctx = start(cartridge(0x10, 3), "G", row.now);
        EXPECT_THAT(testing::internal::GetCapturedStdout(),
                    HasSubstr("[QUARN] Loaded RTC data for 'G' (serialization v2)\n"));
        EXPECT_EQ(clock_of(ctx.get()), row.expected);
        // The sub-second count comes back as stored; catching up moves whole seconds only.
        EXPECT_EQ(ctx->rtc.last_time, 1234u);
        // Whether the clock runs follows from the halt bit in DH.
        EXPECT_EQ(ctx->rtc.active, row.dh & 0x40 ? 0 : 1);
        EXPECT_EQ(ctx->rtc.latch_state, 1);
        ctx->callbacks = GBPlatformCallbacks{};
    }
}

TEST_F(Persistence, LoadedSubSecondCountKeepsItsLow22Bits) {
    ContextPtr source = make_context(cartridge(0x10, 3));
    // Forty set bits, far more than a fraction of a second needs: a second has 4194304 clock
    // cycles, which is 2^22, so only the low 22 bits are kept.
    source->rtc.last_time = 0xFFFFFFFFFFull;
    uint8_t record[GB_CLOCK_RECORD_SIZE];
    quarn_encode_rtc_persistence(source.get(), 0, record);
    // Filed under the title while the context below is called "Other", so the clock's title
    // fallback is covered as well. The save time of 0 keeps catching up out of the result.
    g_store.clock["PIMLO2"].assign(record, record + sizeof(record));
    testing::internal::CaptureStdout();
    ContextPtr ctx = start(cartridge(0x10, 3), "Other");
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("[QUARN] Loaded RTC data for 'PIMLO2' via legacy title fallback\n"));
    EXPECT_EQ(ctx->rtc.last_time, 0x3FFFFFu);
    ctx->callbacks = GBPlatformCallbacks{};
}

TEST_F(Persistence, IgnoredClockRecordIsStillReplacedAtDestroy) {
    ContextPtr source = make_context(cartridge(0x10, 3));
    source->rtc.h = 7;
    uint8_t record[GB_CLOCK_RECORD_SIZE];
    quarn_encode_rtc_persistence(source.get(), 10, record);
    g_store.clock["G"].assign(record, record + sizeof(record));

    // The steps of start() are repeated by hand because the flag to ignore the record has to be in
    // the config when the context is created.
    GBConfig config = clock_config(555);
    config.ignore_rtc_persistence = 1;
    GBContext* ctx = gb_context_create(&config);
    GBPlatformCallbacks callbacks = fake_callbacks();
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_context_set_save_id(ctx, "G");
    std::vector<uint8_t> image = cartridge(0x10, 3);
    testing::internal::CaptureStdout();
    gb_context_load_rom(ctx, image.data(), image.size());
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("[QUARN] RTC persistence load explicitly ignored\n"));
    // The stored hour 7 was not taken over.
    EXPECT_EQ(ctx->rtc.h, 0);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    GBDecodedClock saved{};
    // Ignoring a record differs from refusing it: saving stays allowed, so the old record is
    // replaced by one with the new time, 555, and hour 0. The decoder accepts a null version
    // pointer.
    ASSERT_TRUE(quarn_decode_rtc_persistence(g_store.clock["G"].data(), &saved, nullptr));
    EXPECT_EQ(saved.save_time, 555u);
    EXPECT_EQ(saved.registers[2], 0);
}

TEST_F(Persistence, ClockSaveFailureIsReported) {
    GBContext* ctx = start(cartridge(0x10, 3), "G").release();
    g_store.saves_fail = true;
    testing::internal::CaptureStdout();
    // Both messages are expected, so a failed battery save must not keep the clock save from being
    // tried.
    EXPECT_FALSE(gb_context_save_ram(ctx));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUARN] Failed to save battery RAM for 'G'\n"
                                                      "[QUARN] Failed to save RTC data for 'G'\n");
    // Keeps destruction from trying the same saves again, this time outside the capture.
    ctx->callbacks = GBPlatformCallbacks{};
    gb_context_destroy(ctx);
}

TEST_F(Persistence, AdvanceSecondsTable) {
    // The day is 9 bits wide, DL plus bit 0 of DH. Bit 7 of DH is set when the day passes 511 and
    // then stays set. Ten years is 3652 days, and 3652 - 7 * 512 = 68. Out-of-range registers are
    // carried upwards: 200 + 1 seconds give 3 minutes 21, 93 minutes give 1 hour 33, and 31 hours
    // give 1 day 7. The entry with the halt bit still advances, so this function does not itself
    // honour a halted clock. The largest step checks that adding to existing registers does not
    // overflow 64 bits.
    const struct {
        const char* name;
        ClockValue from;
        uint64_t seconds;
        ClockValue expected;
    } rows[] = {
        {"nothing", {59, 59, 23, 0xFF, 0x01}, 0, {59, 59, 23, 0xFF, 0x01}},
        {"minute carry", {59, 0, 0, 0xFF, 0x01}, 1, {0, 1, 0, 0xFF, 0x01}},
        {"day 511 wraps with carry", {59, 59, 23, 0xFF, 0x01}, 1, {0, 0, 0, 0x00, 0x80}},
        {"carry stays set", {0, 0, 0, 0, 0x80}, 86400, {0, 0, 0, 1, 0x80}},
        {"day 255 to 256", {0, 0, 0, 0xFF, 0x00}, 86400, {0, 0, 0, 0x00, 0x01}},
        {"halt bit kept, bits 1-5 cleared", {0, 0, 0, 0, 0x7E}, 61, {1, 1, 0, 0, 0x40}},
        {"out of range normalised", {200, 90, 30, 0, 0}, 1, {21, 33, 7, 1, 0x00}},
        {"ten years", {0, 0, 0, 0, 0}, 3652ull * 86400 + 3661, {1, 1, 1, 68, 0x80}},
        {"largest step", {0, 0, 0, 0, 0}, ~0ull, {15, 0, 7, 137, 0x80}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContextPtr ctx = make_context(cartridge(0x10, 3));
        ctx->rtc.s = row.from.s, ctx->rtc.m = row.from.m, ctx->rtc.h = row.from.h;
        ctx->rtc.dl = row.from.dl, ctx->rtc.dh = row.from.dh;
        gb_rtc_advance_seconds(ctx.get(), row.seconds);
        EXPECT_EQ(clock_of(ctx.get()), row.expected);
        // A nonzero step also copies the live registers to the latched ones and derives the
        // running state again; for a step of 0 only the live registers are checked.
        if (row.seconds) {
            EXPECT_EQ(ctx->rtc.latched_s, row.expected.s);
            EXPECT_EQ(ctx->rtc.latched_dh, row.expected.dh);
            EXPECT_EQ(ctx->rtc.active, row.expected.dh & 0x40 ? 0 : 1);
        }
    }
}

// ---- Safe file-name components
// ----------------------------------------------------------------------

TEST_F(Persistence, SafePathComponentTable) {
    // Only the part after the last slash or backslash counts. If that is empty, "." or "..", or if
    // there is no name at all, the fallback is used, so the result cannot name a directory.
    // Control characters and 0x7F become underscores, while a name that merely starts with dots is
    // kept.
    const struct {
        const char* name;
        const char* expected;
    } rows[] = {
        {"Game", "Game"},
        {"saves/Game", "Game"},
        {"saves\\Game", "Game"},
        {"/abs/path/Game", "Game"},
        {"..", "game"},
        {".", "game"},
        {"../..", "game"},
        {"dir/", "game"},
        {"/", "game"},
        {"", "game"},
        {nullptr, "game"},
        {"a\tb\x7f", "a_b_"},
        {"..hidden", "..hidden"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        char out[64];
        ASSERT_TRUE(gb_safe_path_component(row.name, "game", out, sizeof(out)));
        EXPECT_STREQ(out, row.expected);
    }
    // Room for four characters and a terminator, so "four" just fits. A name that is too long
    // fails and leaves an empty string, not a shortened name that might match another game's file.
    char small[5];
    EXPECT_FALSE(gb_safe_path_component("toolong", "game", small, sizeof(small)));
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(gb_safe_path_component("four", "game", small, sizeof(small)));
}

} // namespace
