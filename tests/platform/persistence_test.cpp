// Persistence paths, the battery and clock files, the staged transaction's messages and the
// savestate slots, against real files in a scratch folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "persistence.h"
#include "savestate.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "staged_sink.h"
#include "test_context.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

std::vector<uint8_t> bytes_of_file(const std::string& path) {
    const std::string text = read_text_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// symlink_status looks at the name itself and does not follow a link, so a dangling link counts as
// present. With the error_code overload a failed lookup does not throw; it gives a status for
// which exists() is false.
bool present(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The title goes to 0x134, where a Game Boy header keeps it, without a terminating NUL. Its length
// is not checked, so it has to be short enough for the header field. Type 0x03 with RAM code 2
// means 8192 bytes of battery-backed RAM.
std::vector<uint8_t> cartridge(uint8_t type, uint8_t ram_code, const char* title) {
    std::vector<uint8_t> image = make_bank_stamped_image(2, type, ram_code);
    std::memcpy(&image[0x134], title, std::strlen(title));
    return image;
}

// Each test gets its own scratch folder as the persistence folder. The setting belongs to the
// process, not to the fixture, so TearDown has to change it again. dir_ is destroyed after
// TearDown, so the setting no longer names the folder when the folder is deleted.
class SdlPersistence : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.path.c_str())); }
    void TearDown() override { gb_platform_set_persistence_dir(""); }
    std::string file(const char* name) const { return dir_.file(name); }
    std::string path_of(const char* name, const char* extension) {
        char out[GB_PERSISTENT_PATH_SIZE];
        EXPECT_TRUE(sdl_get_persistent_path(out, name, extension));
        return out;
    }
    ScratchDir dir_;
};

// ---- Directory and paths ------------------------------------------------------------------------

TEST_F(SdlPersistence, DirectoryMustExistAndIsStoredAbsolute) {
    const std::string kept = sdl_get_persistence_dir();
    write_bytes(file("regular"), {1});
    EXPECT_FALSE(gb_platform_set_persistence_dir(file("regular").c_str()));
    EXPECT_FALSE(gb_platform_set_persistence_dir(file("missing").c_str()));
    EXPECT_EQ(sdl_get_persistence_dir(), kept);

    ASSERT_EQ(mkdir(file("sub").c_str(), 0700), 0);
    // The x folder is never created, so the system could not resolve this path as written; it is
    // accepted because x/.. is taken out of the text first. For a scratch folder /tmp/s the
    // argument is something like ../s/sub/x/../ and the stored value is /tmp/s/sub, with no slash
    // at the end.
    const std::string relative = fs::relative(file("sub"), fs::current_path()).string() + "/x/../";
    ASSERT_TRUE(gb_platform_set_persistence_dir(relative.c_str()));
    EXPECT_EQ(sdl_get_persistence_dir(), file("sub"));

    EXPECT_TRUE(gb_platform_set_persistence_dir(""));
    EXPECT_STREQ(sdl_get_persistence_dir(), "");
    EXPECT_TRUE(gb_platform_set_persistence_dir(nullptr));
    // Unset, files go to the per-user folder of the preferences.
    EXPECT_EQ(path_of("Game", ".sav"), runtime_user_folder() + "/Game.sav");
}

TEST_F(SdlPersistence, PathTableStaysInTheDirectory) {
    const struct {
        const char* name;
        const char* extension;
        const char* file;
    } rows[] = {
        {"Game", ".sav", "Game.sav"},
        {"Game", ".rtc", "Game.rtc"},
        {"Game", nullptr, "Game.sav"},
        {"Game", "", "Game.sav"},
        {"saves/Game", ".sav", "Game.sav"},
        {"saves\\Game", ".sav", "Game.sav"},
        {"../../escape", ".sav", "escape.sav"},
        {"/tmp/x/", ".sav", "game.sav"},
        {"..", ".sav", "game.sav"},
        {"/", ".sav", "game.sav"},
        {"", ".sav", "game.sav"},
        {nullptr, ".state3", "game.state3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        EXPECT_EQ(path_of(row.name, row.extension), file(row.file));
    }
}

TEST_F(SdlPersistence, OverLongPathsFailInsteadOfBeingCut) {
    char out[GB_PERSISTENT_PATH_SIZE];
    // Exactly 511 characters fit; one more does not.
    const size_t room = GB_PERSISTENT_PATH_SIZE - 1 - dir_.path.string().size() - 1 - 4;
    // room is what the 512-byte buffer leaves for the name after the folder, one slash, the four
    // characters of .sav and the terminating NUL. With a folder path of 29 characters it is 512 -
    // 1 - 29 - 1 - 4 = 477, and 29 + 1 + 477 + 4 gives the full 511.
    EXPECT_TRUE(sdl_get_persistent_path(out, std::string(room, 'a').c_str(), ".sav"));
    EXPECT_EQ(std::strlen(out), GB_PERSISTENT_PATH_SIZE - 1);
    const std::string name(room + 1, 'a');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_get_persistent_path(out, name.c_str(), ".sav"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Persistence path for '" + name + "' is longer than 511 characters\n");
    // out still held the 511-character path of the successful call, so this shows that a failure
    // clears it. A caller that overlooks the result then has neither a stale path nor a shortened
    // one.
    EXPECT_STREQ(out, "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_get_persistent_path(out, std::string(600, 'b').c_str(), ".sav"));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// The name is the save id, else the title in the ROM, else game, and it is reduced to its last
// path part, so the title ../UP gives UP. Slots count from 0 but files from 1. A slot out of range
// is first clamped to 0..9: -1 becomes 0 and gives .state1, 10 becomes 9 and gives .state10.
TEST_F(SdlPersistence, SavestatePathTable) {
    ContextPtr named = make_context(cartridge(0x03, 2, "TITLE"));
    gb_context_set_save_id(named.get(), "Pim");
    ContextPtr titled = make_context(cartridge(0x03, 2, "TITLE"));
    ContextPtr blank = make_context(make_bank_stamped_image(2, 0x03, 2));
    ContextPtr unsafe = make_context(cartridge(0x03, 2, "../UP"));
    const struct {
        const GBContext* ctx;
        int slot;
        const char* file;
    } rows[] = {
        {named.get(), 0, "Pim.state1"},    {named.get(), -1, "Pim.state1"},
        {named.get(), 9, "Pim.state10"},   {named.get(), 10, "Pim.state10"},
        {titled.get(), 2, "TITLE.state3"}, {blank.get(), 0, "game.state1"},
        {nullptr, 4, "game.state5"},       {unsafe.get(), 0, "UP.state1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        char out[GB_PERSISTENT_PATH_SIZE];
        ASSERT_TRUE(sdl_get_savestate_path(out, row.ctx, row.slot));
        EXPECT_EQ(std::string(out), file(row.file));
    }
}

// ---- Loads
// ----------------------------------------------------------------------------------------

TEST_F(SdlPersistence, LoadsTakeOnlyAFileOfExactlyTheSize) {
    const std::vector<uint8_t> stored(100, 0x42);
    const struct {
        size_t file_size;
        bool loaded;
    } rows[] = {{99, false}, {100, true}, {101, false}, {0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file_size);
        write_bytes(file("Game.sav"), std::vector<uint8_t>(row.file_size, 0x42));
        // A refusal marks the context, so each row needs a fresh one; a mark left by the 99-byte
        // row would fail the 100-byte row.
        ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
        // Filled with a value that differs from the file's 0x42, so a load that copied some bytes
        // before noticing the wrong size would be seen: after a refusal all 100 bytes must still
        // be 0x11.
        std::vector<uint8_t> dst(100, 0x11);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sdl_load_battery_ram(ctx.get(), "Game", dst.data(), dst.size()), row.loaded);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->persistence_rejected, row.loaded ? 0 : 1);
        EXPECT_EQ(dst, row.loaded ? stored : std::vector<uint8_t>(100, 0x11));
        EXPECT_EQ(err, row.loaded ? ""
                                  : "[QUARN] Rejected battery RAM '" + file("Game.sav") +
                                        "': expected exactly 100 bytes; automatic persistence "
                                        "overwrite suppressed\n");
    }
}

// A missing file is the normal state before the first save, so it gives false with no message and
// no mark. Something that exists but cannot be used gives false too, and persistence_rejected
// tells the two apart.
TEST_F(SdlPersistence, MissingFileIsSilentAndAnUnreadableOneIsRejected) {
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    uint8_t record[40] = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_rtc_data(ctx.get(), "Game", record, sizeof(record)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx->persistence_rejected, 0);

    ASSERT_EQ(mkdir(file("Game.rtc").c_str(), 0700), 0); // exists, cannot be read as a file
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_rtc_data(ctx.get(), "Game", record, sizeof(record)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Rejected RTC data '" + file("Game.rtc") +
                  "': not a regular file; automatic persistence overwrite suppressed\n");
    EXPECT_EQ(ctx->persistence_rejected, 1);
    // Without a context the file is still refused, and nothing is marked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_rtc_data(nullptr, "Game", record, sizeof(record)));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// A FIFO, folder or device where the battery file belongs is refused without waiting, like a
// file of the wrong size, and the context is marked so that nothing replaces it at exit.
TEST_F(SdlPersistence, BatteryFileThatIsNotRegularIsRejected) {
    const std::string sav = file("Game.sav");
    const struct {
        const char* name;
        // The lambdas return 0 on success, like the system calls they wrap. The device row is a
        // symbolic link to /dev/zero, so the type check has to look at what the link points to.
        // Reading that device would never reach an end, and opening a FIFO that has no writer
        // normally blocks.
        int (*make)(const char* path);
    } rows[] = {
        {"FIFO", [](const char* path) { return mkfifo(path, 0600); }},
        {"folder", [](const char* path) { return mkdir(path, 0700); }},
        {"device", [](const char* path) { return symlink("/dev/zero", path); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
        ASSERT_EQ(row.make(sav.c_str()), 0);
        std::vector<uint8_t> data(32768, 0x11);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_load_battery_ram(ctx.get(), "Game", data.data(), data.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[QUARN] Rejected battery RAM '" + sav +
                      "': not a regular file; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(data, std::vector<uint8_t>(32768, 0x11));
        fs::remove(sav);
    }
}

// ---- Saves
// ----------------------------------------------------------------------------------------

TEST_F(SdlPersistence, SavesReplaceTheFileInOneStep) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "saves/Game", data.data(), data.size()));
    EXPECT_EQ(bytes_of_file(file("Game.sav")), data);
    EXPECT_TRUE(sdl_save_rtc_data(nullptr, "Game", data.data(), 3));
    EXPECT_EQ(bytes_of_file(file("Game.rtc")),
              std::vector<uint8_t>(data.begin(), data.begin() + 3));
    EXPECT_FALSE(present(file("Game.sav.tmp-v1")));
    EXPECT_FALSE(present(file("Game.rtc.tmp-v1")));
}

TEST_F(SdlPersistence, TransactionFailuresKeepThePreviousFile) {
    const std::vector<uint8_t> data(20000, 0x77);
    const std::string target = file("Game.sav");
    // The known start of the stage's name: target, version and process id, as in
    // Game.sav.tmp-v1.4321. for process 4321. What follows the last dot is not predicted here, so
    // an expected text that contains it is split into message and tail.
    const std::string stage = target + ".tmp-v1." + std::to_string(getpid()) + ".";
    const struct {
        const char* name;
        // The path handed to StagedSink, which makes the staged write fail in a chosen way: with /
        // the stage cannot be opened, and /dev/full answers writes with No space left on device.
        // Null leaves the failure to what arrange puts at the target.
        const char* sink;
        void (*arrange)(const std::string& target);
        // The disk-full text contains the number of bytes written before the error, which the test
        // does not fix, so one row checks the text up to that number and the next row the text
        // after it.
        std::string message, tail;
    } rows[] = {
        {"stage cannot be created", "/", [](const std::string&) {},
         "[QUARN] battery RAM transaction v1 could not stage '" + stage,
         "': Is a directory; previous file retained\n"},
        {"disk full", "/dev/full", [](const std::string&) {},
         "[QUARN] battery RAM transaction v1 rejected staged write '" + stage,
         "' (expected 20000 bytes, wrote "},
        {"disk full (the cause)", "/dev/full", [](const std::string&) {}, "",
         "): No space left on device; previous file retained\n"},
        {"target is a FIFO", nullptr,
         [](const std::string& target) {
             std::remove(target.c_str());
             mkfifo(target.c_str(), 0600);
         },
         "[QUARN] battery RAM transaction v1 refused '" + target +
             "': not a regular file; previous file retained\n",
         ""},
        {"target cannot be replaced", nullptr,
         [](const std::string& target) {
             std::remove(target.c_str());
             mkdir(target.c_str(), 0700);
             std::ofstream(target + "/keep") << "x";
         },
         "[QUARN] battery RAM transaction v1 could not atomically replace '" + target +
             "': Is a directory; previous file retained\n",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left a FIFO here, so the target is cleared and rebuilt. The
        // three bytes written next are the previous file that has to survive a failed save of
        // 20000 bytes.
        fs::remove_all(target);
        write_bytes(target, {9, 8, 7});
        row.arrange(target);
        // Only a regular file is read, here and after the save, because opening the FIFO for
        // reading would wait for a writer and hang the test.
        const std::vector<uint8_t> before =
            fs::is_regular_file(target) ? bytes_of_file(target) : std::vector<uint8_t>{};
        StagedSink sink(row.sink);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Game", data.data(), data.size()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr(row.message));
        EXPECT_THAT(err, HasSubstr(row.tail));
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(bytes_of_file(target), before);
        }
        if (std::string(row.name) == "target is a FIFO") {
            EXPECT_TRUE(fs::is_fifo(target));
        }
        // A failed transaction also has to remove its own stage, or it would leave a file behind
        // in the save folder.
        EXPECT_TRUE(stages_of(dir_.path.string(), "Game.sav").empty());
    }
    // Depends on the folder row being the last one, since each pass starts by removing the target.
    EXPECT_EQ(read_text_file(target + "/keep"), "x");
}

// The real callbacks behind a context: a wrong-size file is never overwritten at exit.
TEST_F(SdlPersistence, ContextWithTheRealCallbacks) {
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc_data = sdl_load_rtc_data;
    callbacks.save_rtc_data = sdl_save_rtc_data;
    const std::vector<uint8_t> image = cartridge(0x03, 2, "TITLE");
    // Loading the ROM is what reads the battery file, so the callbacks and the save id that names
    // the file have to be set before it. The pointer is returned raw because destroying the
    // context is a step under test: it does the save at exit, and the caller chooses when.
    auto run = [&](const char* id) {
        GBContext* ctx = gb_context_create(nullptr);
        gb_set_platform_callbacks(ctx, &callbacks);
        gb_context_set_save_id(ctx, id);
        gb_context_load_rom(ctx, image.data(), image.size());
        return ctx;
    };
    write_bytes(file("Game.sav"), std::vector<uint8_t>(8191, 0x33));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GBContext* ctx = run("Game");
    EXPECT_EQ(ctx->persistence_rejected, 1);
    // Makes the RAM differ from the file, so a save at exit would be visible. The file keeps its
    // 8191 bytes because the mark set by the refused load suppresses that save.
    ctx->eram[0] = 0x55;
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Automatic persistence save suppressed"));
    EXPECT_EQ(bytes_of_file(file("Game.sav")), std::vector<uint8_t>(8191, 0x33));

    write_bytes(file("Game.sav"), std::vector<uint8_t>(8192, 0x33));
    testing::internal::CaptureStdout();
    // With the right size the same steps load and then save. Byte 0 is changed after the load, so
    // 0x55 there and 0x33 in byte 1 show that the file holds the loaded content plus the change.
    ctx = run("Game");
    EXPECT_EQ(ctx->eram[100], 0x33);
    ctx->eram[0] = 0x55;
    gb_context_destroy(ctx);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("[QUARN] Saved battery RAM for 'Game'\n"));
    const std::vector<uint8_t> saved = bytes_of_file(file("Game.sav"));
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 0x55);
    EXPECT_EQ(saved[1], 0x33);
}

// ---- Slots
// ----------------------------------------------------------------------------------------

TEST_F(SdlPersistence, SlotsSaveLoadDeleteAndReportTheirStatus) {
    ContextPtr ctx = make_context(cartridge(0x03, 2, "TITLE"));
    gb_context_set_save_id(ctx.get(), "Pim");
    const std::string slot3 = file("Pim.state3");

    EXPECT_FALSE(load_savestate_slot(ctx.get(), 2));
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Load slot 3 failed: " + slot3);

    ctx->completed_frames = 1234;
    ctx->a = 0x5A;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_savestate_slot(ctx.get(), 2));
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Save slot 3 succeeded: " + slot3);
    EXPECT_TRUE(present(slot3));

    // Both values are overwritten after the save, so only a load can bring back 0x5A and 1234. The
    // present count is set to 7 for the same reason: its turning into 1234 shows that a load also
    // takes over the frame count from the savestate.
    ctx->a = 0;
    ctx->completed_frames = 1;
    set_present_count(7);
    EXPECT_TRUE(load_savestate_slot(ctx.get(), 2));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Load slot 3 succeeded: " + slot3);
    EXPECT_EQ(ctx->a, 0x5A);
    EXPECT_EQ(platform_present_count(), 1234u);

    EXPECT_TRUE(delete_savestate_slot(ctx.get(), 2));
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Delete slot 3 succeeded: " + slot3);
    EXPECT_FALSE(present(slot3));
    EXPECT_FALSE(delete_savestate_slot(ctx.get(), 2));
    EXPECT_EQ(std::string(sdl_get_savestate_status()),
              "Delete slot 3 failed: Slot file does not exist");

    EXPECT_FALSE(save_savestate_slot(nullptr, 0));
    EXPECT_STREQ(sdl_get_savestate_status(), "Save slot 1 failed: No active game context");
    // Slot 12 is clamped to 9 before the text is built, so the message says slot 10.
    EXPECT_FALSE(load_savestate_slot(nullptr, 12));
    EXPECT_STREQ(sdl_get_savestate_status(), "Load slot 10 failed: No active game context");
    EXPECT_FALSE(delete_savestate_slot(nullptr, 0));
    EXPECT_STREQ(sdl_get_savestate_status(), "Delete slot 1 failed: No active game context");
    set_savestate_status(nullptr, 4, true, "");
    EXPECT_STREQ(sdl_get_savestate_status(), "Savestate slot 5 succeeded");
    // The present count belongs to the process, so a later test would otherwise start at 1234.
    set_present_count(0);
}

TEST_F(SdlPersistence, FailedSlotSaveKeepsTheOlderSavestate) {
    ContextPtr ctx = make_context(cartridge(0x03, 2, "TITLE"));
    gb_context_set_save_id(ctx.get(), "Pim");
    const std::string slot1 = file("Pim.state1");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_savestate_slot(ctx.get(), 0));
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> older = bytes_of_file(slot1);
    StagedSink sink("/dev/full");
    // Flips all eight bits, so the new state differs from the saved one whatever the register
    // held, and an overwritten file could not pass as the older one.
    ctx->a ^= 0xFF;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_savestate_slot(ctx.get(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Failed to write savestate: " + slot1 + ": No space left on device\n");
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Save slot 1 failed: " + slot1);
    EXPECT_EQ(bytes_of_file(slot1), older);
    EXPECT_TRUE(stages_of(dir_.path.string(), "Pim.state1").empty());
}

// ---- The default folder and saves beside the program -------------------------------------------

// No --save-dir: the per-user folder (XDG_DATA_HOME/palewick/runtime), and the program's own
// folder, where earlier builds kept their saves, as the place read while the per-user folder
// lacks a file. Files beside the program get a name of their own and are removed afterwards.
class DefaultSaveFolder : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gb_platform_set_persistence_dir(""));
        char* base = SDL_GetBasePath();
        ASSERT_NE(base, nullptr);
        program_dir_ = base;
        SDL_free(base);
        // The program's folder is shared by every run of this program, so the process id keeps two
        // runs at the same time from using or deleting each other's files.
        stem_ = "DefaultSaveFolder-" + std::to_string(getpid());
    }
    // Tries both possible places of each file; a missing one is no error here. Only these three
    // extensions are covered, so a test that writes another one has to add it to the list or its
    // file stays beside the program.
    void TearDown() override {
        for (const char* extension : {".sav", ".rtc", ".state2"}) {
            std::remove(beside_program(extension).c_str());
            std::remove(per_user(extension).c_str());
        }
    }
    std::string beside_program(const char* extension) const {
        return (fs::path(program_dir_) / (stem_ + extension)).string();
    }
    std::string per_user(const char* extension) const {
        return runtime_user_folder() + "/" + stem_ + extension;
    }
    std::string program_dir_;
    std::string stem_;
};

TEST_F(DefaultSaveFolder, FollowsXdgDataHome) {
    EXPECT_EQ(sdl_persistence_folder(),
              std::string(std::getenv("XDG_DATA_HOME")) + "/palewick/runtime");
    EXPECT_EQ(runtime_user_folder(), sdl_persistence_folder());
    ScratchDir other;
    const std::string kept = std::getenv("XDG_DATA_HOME");
    set_env("XDG_DATA_HOME", other.path.c_str());
    // Both results are taken while the variable is changed and checked only after it is put back.
    // Asking for the folder is enough to create it: other starts empty, yet palewick/runtime
    // exists in it afterwards.
    const std::string moved = sdl_persistence_folder();
    const bool created = fs::is_directory(moved);
    set_env("XDG_DATA_HOME", kept.c_str());
    EXPECT_EQ(moved, (other.path / "palewick" / "runtime").string());
    EXPECT_TRUE(created);
}

TEST_F(DefaultSaveFolder, ASaveBesideTheProgramIsReadWhileThePerUserFolderHasNone) {
    write_bytes(beside_program(".sav"), std::vector<uint8_t>(16, 0x21));
    write_bytes(beside_program(".rtc"), std::vector<uint8_t>(8, 0x31));
    std::vector<uint8_t> battery(16, 0), clock(8, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sdl_load_battery_ram(nullptr, stem_.c_str(), battery.data(), battery.size()));
    EXPECT_TRUE(sdl_load_rtc_data(nullptr, stem_.c_str(), clock.data(), clock.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUARN] Reading '" + beside_program(".sav") +
                  "' from beside the program; saves go to '" + per_user(".sav") + "'\n" +
                  "[QUARN] Reading '" + beside_program(".rtc") +
                  "' from beside the program; saves go to '" + per_user(".rtc") + "'\n");
    EXPECT_EQ(battery, std::vector<uint8_t>(16, 0x21));
    EXPECT_EQ(clock, std::vector<uint8_t>(8, 0x31));

    // Saves go to the per-user folder, which is read from then on; the older file stays.
    EXPECT_TRUE(
        sdl_save_battery_ram(nullptr, stem_.c_str(), std::vector<uint8_t>(16, 0x22).data(), 16));
    // Now the per-user folder has a .sav of its own, so the load prints no notice about the
    // program's folder and returns 0x22 although the 0x21 file is still there.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sdl_load_battery_ram(nullptr, stem_.c_str(), battery.data(), battery.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(battery, std::vector<uint8_t>(16, 0x22));
    EXPECT_EQ(bytes_of_file(beside_program(".sav")), std::vector<uint8_t>(16, 0x21));
}

TEST_F(DefaultSaveFolder, AWrongSizedSaveBesideTheProgramIsRejectedByItsOwnPath) {
    // One byte short of the 16 requested. A file found beside the program counts as the save, so
    // it is refused and the context is marked, instead of being passed over as missing.
    write_bytes(beside_program(".sav"), std::vector<uint8_t>(15, 0x21));
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    std::vector<uint8_t> battery(16, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_battery_ram(ctx.get(), stem_.c_str(), battery.data(), battery.size()));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[QUARN] Rejected battery RAM '" + beside_program(".sav") + "'"));
    EXPECT_EQ(ctx->persistence_rejected, 1);
}

TEST_F(DefaultSaveFolder, SlotsBesideTheProgramLoadToo) {
    ContextPtr ctx = make_context(cartridge(0x03, 2, "TITLE"));
    gb_context_set_save_id(ctx.get(), stem_.c_str());
    ctx->a = 0x5A;
    testing::internal::CaptureStdout();
    // Written by path, because save_savestate_slot would put the slot into the per-user folder and
    // the program's folder would not be used. Slot 1 below looks for .state2.
    ASSERT_TRUE(gb_context_save_state_file(ctx.get(), beside_program(".state2").c_str()));
    ctx->a = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_savestate_slot(ctx.get(), 1));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->a, 0x5A);
    EXPECT_EQ(std::string(sdl_get_savestate_status()),
              "Load slot 2 succeeded: " + beside_program(".state2"));
    set_present_count(0);
}

TEST_F(DefaultSaveFolder, TheProgramsFolderIsNotReadWhenItIsNotNeeded) {
    write_bytes(beside_program(".sav"), std::vector<uint8_t>(16, 0x21));
    std::vector<uint8_t> battery(16, 0);
    // The per-user folder has its own file.
    write_bytes(per_user(".sav"), std::vector<uint8_t>(16, 0x44));
    EXPECT_TRUE(sdl_load_battery_ram(nullptr, stem_.c_str(), battery.data(), battery.size()));
    EXPECT_EQ(battery, std::vector<uint8_t>(16, 0x44));
    // A folder given with --save-dir is the only place read.
    ScratchDir chosen;
    ASSERT_TRUE(gb_platform_set_persistence_dir(chosen.path.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_battery_ram(nullptr, stem_.c_str(), battery.data(), battery.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // chosen is deleted at the end of this test, so the setting must stop naming it before.
    gb_platform_set_persistence_dir("");
    EXPECT_EQ(battery, std::vector<uint8_t>(16, 0x44));
}

TEST_F(DefaultSaveFolder, WithoutAPerUserFolderSavesGoBesideTheProgram) {
    const std::string xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The text is copied because the old pointer may not be read once the variable is removed;
    // after that it only tells whether HOME was set. HOME has to go as well, since SDL falls back
    // to it when XDG_DATA_HOME is unset.
    const std::string saved_home = home ? home : "";
    set_env("XDG_DATA_HOME", nullptr);
    set_env("HOME", nullptr);
    const std::string folder = sdl_persistence_folder();
    set_env("XDG_DATA_HOME", xdg.c_str());
    set_env("HOME", home ? saved_home.c_str() : nullptr);
    EXPECT_EQ(folder, program_dir_);
}

// The current slot is kept within 0..9: -3 becomes 0 and 99 becomes 9. It outlives the test, so
// the last call puts it back to 0.
TEST_F(SdlPersistence, CurrentSlotIsClamped) {
    sdl_set_savestate_slot(4);
    EXPECT_EQ(sdl_get_savestate_slot(), 4);
    sdl_set_savestate_slot(-3);
    EXPECT_EQ(sdl_get_savestate_slot(), 0);
    sdl_set_savestate_slot(99);
    EXPECT_EQ(sdl_get_savestate_slot(), 9);
    sdl_set_savestate_slot(0);
}

} // namespace
