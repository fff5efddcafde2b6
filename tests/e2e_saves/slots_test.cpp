// Savestate slots on the built-in game, through the platform's slot functions: a slot saved in
// the middle of an outing and loaded later replays the same pictures and ends in the same state
// as the first time through; slots are independent; a deleted slot is gone and loading it
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "driver_internal.h"
#include "game_material.h"
#include "persistence.h"
#include "platform_test_support.h"
#include "saves_fixture.h"
#include "savestate.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "snapshot.h"

using namespace saves_test;

namespace {

// START at frame 120 begins an outing, Pimlo walks south (frames 200-240) and, from frame 342,
// west. Anchored to cycles, which a savestate carries, so a loaded slot meets the same keys at
// the same moments. Held keys are the host's, not the machine's: no key is held at a save.
constexpr char kKeys[] = "c8426880:S:280896,c14044800:D:2808960,c24000000:L:3000000";

class GameSlots : public testing::Test {
  protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(1);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(gb_platform_set_input_script(kKeys));
        ASSERT_TRUE(gb_platform_init(1));
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.path.c_str()));
        GBConfig config = *Pimlo_s_Wendlemoor_2_default_config();
        config.rtc_time_override = 1;
        config.rtc_unix_time = 1700000000;
        ctx_ = gb_context_create(&config);
        ASSERT_NE(ctx_, nullptr);
        gb_context_set_save_id(ctx_, Pimlo_s_Wendlemoor_2_save_id);
        gb_platform_register_context(ctx_);
        Pimlo_s_Wendlemoor_2_init(ctx_);
    }
    void TearDown() override {
        if (ctx_) gb_context_destroy(ctx_);
        stop_layer();
        gb_platform_set_persistence_dir("");
    }

    // One frame as the program's loop runs it, then the events (the keys). The picture's hash,
    // or 0 for a frame the LCD spent off.
    uint64_t frame() {
        GBDriverOptions options;
        options.frame_limit = 1;
        quarn_run_benchmark_loop(ctx_, &options);
        gb_platform_poll_events(ctx_);
        const uint32_t* pixels = ctx_->frame_done ? gb_get_framebuffer(ctx_) : nullptr;
        if (!pixels) return 0;
        uint64_t hash = 0xCBF29CE484222325ull;
        for (int i = 0; i < GB_SCREEN_PIXELS; ++i)
            hash = (hash ^ pixels[i]) * 0x100000001B3ull;
        return hash;
    }
    std::vector<uint64_t> frames(int count) {
        std::vector<uint64_t> hashes;
        for (int i = 0; i < count; ++i)
            hashes.push_back(frame());
        return hashes;
    }
    // The JSON snapshot and the whole savestate, as the program would write them now.
    std::string snapshot() {
        const std::string json = dir_.file("now.json"), state = dir_.file("now.state");
        EXPECT_TRUE(gb_context_write_state_json(ctx_, json.c_str()));
        EXPECT_TRUE(gb_context_save_state_file(ctx_, state.c_str()));
        const std::string text = read_text_file(state);
        return read_text_file(json) + std::to_string(text.size()) + text;
    }
    std::string slot_file(int slot) const {
        char path[GB_PERSISTENT_PATH_SIZE];
        EXPECT_TRUE(sdl_get_savestate_path(path, ctx_, slot));
        return path;
    }

    ScratchDir dir_;
    GBContext* ctx_ = nullptr;
};

TEST_F(GameSlots, SlotsReplayTheOutingAndStayIndependent) {
    frames(300);
    ASSERT_TRUE(save_savestate_slot(ctx_, 1));
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Save slot 2 succeeded: " + slot_file(1));
    const std::vector<uint64_t> middle = frames(30);
    ASSERT_TRUE(save_savestate_slot(ctx_, 4));
    const std::vector<uint64_t> end = frames(90);
    const std::string final_state = snapshot();

    std::vector<uint64_t> pictures = middle;
    pictures.insert(pictures.end(), end.begin(), end.end());
    std::vector<uint64_t> distinct = pictures;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    ASSERT_GE(distinct.size(), 10u) << "the outing should move";

    ASSERT_TRUE(load_savestate_slot(ctx_, 1));
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Load slot 2 succeeded: " + slot_file(1));
    EXPECT_TRUE(frames(120) == pictures) << "slot 2 replays other pictures";
    EXPECT_TRUE(snapshot() == final_state) << "slot 2 ends elsewhere";

    ASSERT_TRUE(load_savestate_slot(ctx_, 4));
    EXPECT_TRUE(frames(90) == end) << "slot 5 replays other pictures";
    EXPECT_TRUE(snapshot() == final_state) << "slot 5 ends elsewhere";

    // Deleting slot 2 leaves slot 5; loading the deleted slot fails and changes nothing.
    ASSERT_TRUE(delete_savestate_slot(ctx_, 1));
    EXPECT_FALSE(exists(slot_file(1)));
    const ContextBytes before = context_bytes(ctx_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_savestate_slot(ctx_, 1));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Load slot 2 failed: " + slot_file(1));
    EXPECT_TRUE(context_bytes(ctx_) == before);
    ASSERT_TRUE(load_savestate_slot(ctx_, 4));
    EXPECT_TRUE(frames(90) == end);
}

// A slot file of another kind (here the battery file renamed) is refused whole.
TEST_F(GameSlots, ForeignSlotFileChangesNothing) {
    frames(200);
    const std::vector<uint8_t> battery(size_t(ctx_->eram_size), 0x5A);
    write_file(slot_file(2), battery);
    const ContextBytes before = context_bytes(ctx_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_savestate_slot(ctx_, 2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Savestate has invalid magic"),
              std::string::npos);
    EXPECT_TRUE(context_bytes(ctx_) == before);
    EXPECT_EQ(read_file(slot_file(2)), battery) << "a failed load never touches the file";
}

// A slot that is a FIFO is refused and kept; a slot that is the player's own link saves into the
// file it points at, which then loads through the link.
TEST_F(GameSlots, SlotsThatAreNotPlainFiles) {
    frames(200);
    ASSERT_EQ(mkfifo(slot_file(3).c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_savestate_slot(ctx_, 3));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(slot_file(3) + ": not a regular file\n"),
              std::string::npos);
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Save slot 4 failed: " + slot_file(3));
    EXPECT_TRUE(std::filesystem::is_fifo(slot_file(3)));

    const std::string kept = dir_.file("kept.state");
    std::filesystem::create_symlink(kept, slot_file(6));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_savestate_slot(ctx_, 6));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::is_symlink(slot_file(6)));
    EXPECT_TRUE(std::filesystem::is_regular_file(kept));
    const std::vector<uint64_t> after = frames(30);
    ASSERT_TRUE(load_savestate_slot(ctx_, 6));
    EXPECT_TRUE(frames(30) == after);
}

} // namespace
