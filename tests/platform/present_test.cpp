// Presentation without a window: frame counting, the LCD-off picture, frame dumps and hashes, and
// the pure pieces of scaling, palettes, titles and pacing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_test_support.h"
#include "sdl_internal.h"
#include "staged_sink.h"

namespace {

// Drives the presentation side of the platform layer without a window and checks what it leaves
// behind: return values, counters, exact console lines and files in a scratch directory. The
// helpers here build frames of GB_SCREEN_PIXELS 32-bit pixels whose hashes are known, so a dumped
// frame can be recognised from its printed hash alone. The headless tests run between a start and
// a stop of the layer, and in them a rendered guest frame raises both the frame and the
// presentation count, while a repeat raises only the latter. The remaining tests call pure
// functions with fixed numbers and need no layer.
std::vector<uint32_t> filled_frame(uint32_t color) {
    return std::vector<uint32_t>(GB_SCREEN_PIXELS, color);
}

// Each pixel holds its own index under an opaque alpha, so a shifted, swapped or truncated copy
// differs from the original, which a filled frame could not show.
std::vector<uint32_t> gradient_frame() {
    std::vector<uint32_t> frame(GB_SCREEN_PIXELS);
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i)
        frame[i] = 0xFF000000u | uint32_t(i);
    return frame;
}

// ---- Hash and PPM -------------------------------------------------------------------------------

TEST(FrameDump, HashFixtures) {
    EXPECT_EQ(frame_hash(filled_frame(GB_LCD_OFF_COLOR).data()), 0xE7520000u);
    // The all-zero frame hashes to exactly 0, so a hash of 0 is a valid result and cannot serve as
    // a mark for "no frame".
    EXPECT_EQ(frame_hash(filled_frame(0).data()), 0u);
    EXPECT_EQ(frame_hash(gradient_frame().data()), 0x23C25000u); // computed outside this code
}

TEST(FrameDump, PpmIsBinaryRgbWithoutAlpha) {
    std::vector<uint32_t> frame = filled_frame(0xFF000000);
    // The first and last pixels carry distinct bytes and alphas other than 0xFF. 0x80112233 must
    // come out as 11 22 33 and 0x00A0B0C0 as A0 B0 C0: alpha is dropped and not blended in, even
    // when it is zero.
    frame[0] = 0x80112233;
    frame[GB_SCREEN_PIXELS - 1] = 0x00A0B0C0;
    const std::vector<uint8_t> bytes = encode_ppm(frame.data());
    const std::string header = "P6\n160 144\n255\n";
    // Three bytes per pixel follow the header. The size has to be right before the indexing below,
    // so a mismatch ends the test here.
    ASSERT_EQ(bytes.size(), header.size() + size_t(GB_SCREEN_PIXELS) * 3);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(header.size())), header);
    EXPECT_EQ(bytes[header.size()], 0x11);
    EXPECT_EQ(bytes[header.size() + 1], 0x22);
    EXPECT_EQ(bytes[header.size() + 2], 0x33);
    EXPECT_EQ(bytes[bytes.size() - 3], 0xA0);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xC0);
}

TEST(FrameDump, SavePrintsHashThenPath) {
    ScratchDir dir;
    const std::string path = dir.file("a.ppm");
    const auto frame = gradient_frame();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_ppm(path.c_str(), frame.data(), 7));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AUTO] Frame 7 hash: 23C25000\n[AUTO] Saved screenshot: " + path + "\n");
    const std::string bytes = read_text_file(path);
    // The header is 3 + 8 + 4 = 15 bytes, and the pixels take 160 * 144 * 3 = 69120.
    EXPECT_EQ(bytes.size(), 15u + 69120u);
    // A successful save must leave no stage file for this name beside the finished picture.
    EXPECT_TRUE(stages_of(dir.path.string(), "a.ppm").empty());
}

TEST(FrameDump, FailedWritePrintsHashButNoSuccess) {
    ScratchDir dir;
    // The parent directory does not exist, so the save fails on opening. The hash line is still
    // expected, because the hash depends on the pixels and not on the file.
    const std::string path = dir.file("missing/a.ppm");
    const auto frame = filled_frame(0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_ppm(path.c_str(), frame.data(), 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Failed to save screenshot: " + path + ": No such file or directory\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 1 hash: 00000000\n");
}

TEST(FrameDump, FailedWriteKeepsThePreviousFile) {
    ScratchDir dir;
    const std::string path = dir.file("keep.ppm");
    // The sink has to be in place before the save and stay alive through it. The old file below is
    // written directly with stdio, so it is not affected.
    StagedSink sink("/dev/full"); // a full disk
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("old", f);
        // Closing flushes "old" to disk before the save, so the final comparison reads a complete
        // earlier file.
        std::fclose(f);
    }
    const auto frame = filled_frame(0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_ppm(path.c_str(), frame.data(), 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Failed to save screenshot: " + path + ": No space left on device\n");
    // The text is not needed, but the capture must be ended: the test library allows only one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
    // The write failed before anything replaced the target, so the earlier contents survive whole.
    EXPECT_EQ(read_text_file(path), "old");
    EXPECT_TRUE(stages_of(dir.path.string(), "keep.ppm").empty());
}

// ---- Presenting in headless mode ----------------------------------------------------------------

void expect_no_render_time() {
    GBPlatformTimingInfo timing;
    std::memset(&timing, 0xAB, sizeof(timing));
    gb_platform_get_timing_info(&timing);
    EXPECT_EQ(timing.upload_ms, 0.0);
    EXPECT_EQ(timing.render_ms, 0.0);
}

// Starts the headless layer for each test and stops it afterwards, so the counters can be checked
// from zero. The frame is the gradient, whose hash is 23C25000.
class HeadlessPresentTest : public testing::Test {
  protected:
    void SetUp() override { start_headless_layer(); }
    void TearDown() override { stop_layer(); }
    // Takes the presenting function as a pointer and returns only what that one call printed,
    // which lets a test show that a particular frame stayed silent.
    std::string capture_stdout(void (*present)(const uint32_t*), const uint32_t* frame) {
        testing::internal::CaptureStdout();
        present(frame);
        return testing::internal::GetCapturedStdout();
    }
    ScratchDir dir;
    std::vector<uint32_t> frame = gradient_frame();
};

TEST_F(HeadlessPresentTest, CountsFramesAndPresentationsWithZeroTimings) {
    gb_platform_render_frame(frame.data());
    gb_platform_present_framebuffer(frame.data());
    gb_platform_render_lcd_off_frame();
    // Only the first of the three calls brings a new guest frame; the other two repeat a picture,
    // so they count as presentations alone.
    EXPECT_EQ(platform_frame_count(), 1);
    EXPECT_EQ(platform_present_count(), 3u);
    expect_no_render_time();
    GBPlatformTimingInfo timing;
    // Zero cycles stand for one whole frame, so the paced amount reads back as GB_FRAME_CYCLES,
    // and headless pacing reports no waiting time.
    gb_platform_vsync(0);
    gb_platform_get_timing_info(&timing);
    EXPECT_EQ(timing.paced_cycles, GB_FRAME_CYCLES);
    EXPECT_EQ(timing.vsync_ms, 0.0);
    // A null destination must be accepted; the check is simply that the call returns.
    gb_platform_get_timing_info(nullptr);
}

// Headless and dumping nothing, no frame's pixels are read: such a frame is counted as a rendered
// one is; a dump list of either kind makes the pixels wanted.
TEST_F(HeadlessPresentTest, UnseenFramesCountWithoutPixels) {
    gb_platform_set_dump_frames("");
    gb_platform_set_dump_present_frames("");
    EXPECT_FALSE(gb_platform_frame_pixels_wanted());
    gb_platform_render_unseen_frame();
    // A normal render between two unseen ones shows that both kinds advance the same counters,
    // giving 3 and 3.
    gb_platform_render_frame(frame.data());
    gb_platform_render_unseen_frame();
    EXPECT_EQ(platform_frame_count(), 3);
    EXPECT_EQ(platform_present_count(), 3u);
    expect_no_render_time();
    gb_platform_set_dump_frames("5");
    EXPECT_TRUE(gb_platform_frame_pixels_wanted());
    gb_platform_set_dump_frames("");
    gb_platform_set_dump_present_frames("7");
    EXPECT_TRUE(gb_platform_frame_pixels_wanted());
    // Ends with both lists empty, so this test leaves no frame listed.
    gb_platform_set_dump_present_frames("");
}

// A null frame is ignored by both entry points before any counting, so neither counter moves.
TEST_F(HeadlessPresentTest, NullFrameChangesNothing) {
    gb_platform_render_frame(nullptr);
    gb_platform_present_framebuffer(nullptr);
    EXPECT_EQ(platform_frame_count(), 0);
    EXPECT_EQ(platform_present_count(), 0u);
}

TEST_F(HeadlessPresentTest, DumpListWritesNamedFramesOnly) {
    std::filesystem::create_directory(dir.path / "out");
    // The "./" in the prefix is expected to vanish from the reported path, which is why the
    // expected name is built from "out/shot".
    gb_platform_set_screenshot_prefix((dir.path / "out/./shot").c_str());
    // The empty piece is skipped and the repeated 3 yields one dump, not two. Frames count from 1,
    // so the third render is the one that prints.
    gb_platform_set_dump_frames("3,,3");
    const std::string expected = (dir.path / "out/shot_00003.ppm").string();
    EXPECT_EQ(capture_stdout(gb_platform_render_frame, frame.data()), "");
    EXPECT_EQ(capture_stdout(gb_platform_render_frame, frame.data()), "");
    EXPECT_EQ(capture_stdout(gb_platform_render_frame, frame.data()),
              "[AUTO] Frame 3 hash: 23C25000\n[AUTO] Saved screenshot: " + expected + "\n");
    EXPECT_EQ(read_text_file(expected).size(), 15u + 69120u);
}

TEST_F(HeadlessPresentTest, PresentationDumpsOneFilePerPresentation) {
    gb_platform_set_screenshot_prefix(dir.file("p").c_str());
    // This list selects by guest frame number, not by presentation number: all three presentations
    // made while frame 1 is current are dumped.
    gb_platform_set_dump_present_frames("1");
    gb_platform_render_frame(frame.data());
    const std::vector<uint32_t> other = filled_frame(0);
    testing::internal::CaptureStdout();
    gb_platform_present_framebuffer(other.data()); // shows the held guest frame
    gb_platform_render_lcd_off_frame();
    testing::internal::GetCapturedStdout();
    gb_platform_render_frame(other.data()); // frame 2 is not listed
    for (int present = 1; present <= 3; ++present) {
        char name[64];
        // The file name pairs the guest frame with the running presentation number, so repeats of
        // one frame do not overwrite each other.
        std::snprintf(name, sizeof(name), "p_guest_00001_present_%06d.ppm", present);
        const std::string bytes = read_text_file(dir.file(name));
        // Must stop the test on a short file, since the comparison below reads 69120 bytes past
        // the 15-byte header.
        ASSERT_EQ(bytes.size(), 15u + 69120u) << name;
        EXPECT_EQ(std::memcmp(bytes.data() + 15, encode_ppm(frame.data()).data() + 15, 69120), 0);
    }
    // The last render was presentation 4 of guest frame 2, so this is the name it would have had.
    EXPECT_FALSE(std::filesystem::exists(dir.file("p_guest_00002_present_000004.ppm")));
}

TEST_F(HeadlessPresentTest, LcdOffPictureBeforeTheFirstFrame) {
    const uint32_t* blank = lcd_off_framebuffer();
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i)
        ASSERT_EQ(blank[i], 0xFFE0F8D0u);
    gb_platform_set_screenshot_prefix(dir.file("off").c_str());
    // Before the first guest frame the count is 0, so listing 0 selects presentations made in that
    // state.
    gb_platform_set_dump_present_frames("0");
    testing::internal::CaptureStdout();
    gb_platform_render_lcd_off_frame();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AUTO] Frame 0 hash: E7520000\n"), std::string::npos);
    EXPECT_EQ(platform_frame_count(), 0);

    gb_platform_render_frame(frame.data());
    drop_last_guest_frame(); // as a slot load does: the blank picture shows again
    // Dropping the held picture does not take the frame count back: it is still 1, so 1 must be
    // listed to catch this blank presentation.
    gb_platform_set_dump_present_frames("1");
    testing::internal::CaptureStdout();
    gb_platform_render_lcd_off_frame();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("hash: E7520000"), std::string::npos);
}

// A piece that is not a number refuses the whole list, which then changes nothing; it never
// reads as frame 0.
TEST_F(HeadlessPresentTest, DumpListOfDigitsOnly) {
    struct Case {
        const char* list;
        bool valid;
    };
    // The largest accepted number is 2^64 - 1 and one more is refused, not wrapped to 0. Empty
    // pieces are allowed, but signs, spaces and hex prefixes are not.
    const Case cases[] = {
        {"3", true},
        {"3,,3", true},
        {"", true},
        {",", true},
        {"0,18446744073709551615", true},
        {"junk", false},
        {"3,x", false},
        {" 3", false},
        {"3 ", false},
        {"-1", false},
        {"+1", false},
        {"3a", false},
        {"0x10", false},
        {"18446744073709551616", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gb_platform_check_dump_list(c.list), c.valid) << c.list;
    EXPECT_FALSE(gb_platform_check_dump_list(nullptr));

    gb_platform_set_screenshot_prefix(dir.file("d").c_str());
    gb_platform_set_dump_frames("1");
    gb_platform_set_dump_frames("junk"); // refused: frame 1 stays listed, frame 0 is not added
    testing::internal::CaptureStdout();
    // The frame count is still 0 here, and the exact match on the output requires this
    // presentation to print nothing.
    gb_platform_render_lcd_off_frame();
    gb_platform_render_frame(frame.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AUTO] Frame 1 hash: 23C25000\n[AUTO] Saved screenshot: " + dir.file("d_00001.ppm") +
                  "\n");
}

TEST_F(HeadlessPresentTest, DumpListKeepsTheFirstHundredNumbers) {
    std::string list;
    for (int i = 0; i < 100; ++i)
        list += "9,";
    // This is the 101st number, so frame 1 is not dumped. The hundred nines show that repeats use
    // up places as well.
    list += "1";
    gb_platform_set_dump_frames(list.c_str());
    gb_platform_set_screenshot_prefix(dir.file("s").c_str());
    EXPECT_EQ(capture_stdout(gb_platform_render_frame, frame.data()), "");
}

// ---- Pure pieces --------------------------------------------------------------------------------

struct ViewportCase {
    int w, h, mode;
    SDL_Rect expected;
};

// Pixel perfect takes the largest whole scale that fits, but at least 1: 1024x768 allows 6 across
// and 5 down, so 5 gives 800x720, centred at (112, 24). Fit takes the smaller ratio: 600 / 144
// gives a width of 666.67, rounded to 667, and x = 133 / 2 = 66. Fill takes the larger, so y =
// (600 - 720) / 2 = -60. The unknown mode 9 behaves as stretch, and a size without area yields the
// plain 160x144.
const ViewportCase kViewportCases[] = {
    {170, 500, GB_SCALING_PIXEL_PERFECT, {5, 178, 160, 144}},
    {800, 720, GB_SCALING_PIXEL_PERFECT, {0, 0, 800, 720}},
    {1024, 768, GB_SCALING_PIXEL_PERFECT, {112, 24, 800, 720}},
    {100, 100, GB_SCALING_PIXEL_PERFECT, {-30, -22, 160, 144}},
    {800, 600, GB_SCALING_ASPECT_FILL, {0, -60, 800, 720}},
    {800, 600, GB_SCALING_ASPECT_FIT, {66, 0, 667, 600}},
    {123, 77, GB_SCALING_STRETCH, {0, 0, 123, 77}},
    {123, 77, 9, {0, 0, 123, 77}},
    {0, 0, GB_SCALING_PIXEL_PERFECT, {0, 0, 160, 144}},
    {-5, 0, GB_SCALING_ASPECT_FIT, {0, 0, 160, 144}},
};

TEST(Viewport, Table) {
    for (const ViewportCase& c : kViewportCases) {
        const SDL_Rect r = compute_game_viewport(c.w, c.h, c.mode);
        EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(r.y, c.expected.y) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(r.w, c.expected.w) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(r.h, c.expected.h) << c.w << "x" << c.h << " mode " << c.mode;
    }
}

TEST(Palette, RemapsPaletteZeroAndPictureUnitShades) {
    EXPECT_EQ(remap_palette_pixel(0xFF346856, 2), 0xFF800000u);
    // Black is not one of the recognised shades, so it passes through unchanged, although shade 3
    // becomes 0xFF330000 under the same palette.
    EXPECT_EQ(remap_palette_pixel(0xFF000000, 2), 0xFF000000u);
    EXPECT_EQ(remap_palette_pixel(0xFFE0F8D0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(remap_palette_pixel(0xFF73BD62, 1), 0xFFAAAAAAu); // the picture unit's shade 1
    EXPECT_EQ(remap_palette_pixel(0xFF081010, 2), 0xFF330000u); // and its shade 3
    // Palette 0 leaves the pixel as it is, even a picture unit shade.
    EXPECT_EQ(remap_palette_pixel(0xFF73BD62, 0), 0xFF73BD62u);
}

// With a new frame the title follows the frame count, so 60 gives one although the presentation
// count is 61. Without one it follows presentations, due at 60 and 90 but not at 31. Before any
// frame the number shown is presentations / 30, hence 90 gives 3.
TEST(Title, Cadence) {
    char title[96];
    EXPECT_FALSE(presentation_title(true, 59, 59, title, sizeof(title)));
    ASSERT_TRUE(presentation_title(true, 60, 61, title, sizeof(title)));
    EXPECT_STREQ(title, "Palewick - Frame 60");
    EXPECT_FALSE(presentation_title(false, 5, 31, title, sizeof(title)));
    ASSERT_TRUE(presentation_title(false, 5, 60, title, sizeof(title)));
    EXPECT_STREQ(title, "Palewick - Frame 5 (Working...)");
    ASSERT_TRUE(presentation_title(false, 0, 90, title, sizeof(title)));
    EXPECT_STREQ(title, "Palewick - Starting... (3)");
}

// A speed of zero or below means 100. The first flag raises the speed to at least 250 but never
// lowers it, so 300 stays. The second flag gives 500 and wins over the first.
TEST(Speed, EffectiveSpeed) {
    EXPECT_EQ(compute_effective_speed(100, false, false), 100);
    EXPECT_EQ(compute_effective_speed(0, false, false), 100);
    EXPECT_EQ(compute_effective_speed(-20, false, false), 100);
    EXPECT_EQ(compute_effective_speed(10, false, true), 500);
    EXPECT_EQ(compute_effective_speed(100, true, false), 250);
    EXPECT_EQ(compute_effective_speed(300, true, false), 300);
    EXPECT_EQ(compute_effective_speed(250, true, true), 500);
}

TEST(Pacer, PeriodAndRemainderCarry) {
    // A zeroed state has no deadline yet, so the first call counts from the given time, 5000.
    GBPacerState s{};
    const uint64_t f = 10000000;
    EXPECT_EQ(pacer_advance(&s, 70224, f, 100, 5000), 167427u);
    // The period is 70224 * 10000000 * 100 / (4194304 * 100) = 167427, and the remainder is kept
    // in units of that divisor, 419430400, so no fraction of a tick is lost.
    EXPECT_EQ(s.frame_remainder, 26419200u);
    EXPECT_EQ(s.next_frame_time, 5000u + 167427u);
    // The deadline moves from the last deadline, not from now.
    EXPECT_EQ(pacer_advance(&s, 70224, f, 100, 999999999), 167427u);
    EXPECT_EQ(s.frame_remainder, 52838400u);
    EXPECT_EQ(s.next_frame_time, 5000u + 2 * 167427u);
    // The sixteenth frame's remainders add up to a whole tick.
    for (int i = 0; i < 13; ++i)
        pacer_advance(&s, 70224, f, 100, 0);
    // Fifteen remainders make 396288000, still below 419430400. The sixteenth brings 422707200, so
    // this period is one tick longer.
    EXPECT_EQ(pacer_advance(&s, 70224, f, 100, 0), 167428u);
}

TEST(Pacer, SpeedsAndLimits) {
    const uint64_t f = 10000000;
    // The remainder's unit scales with the speed: at 500 the divisor is 4194304 * 500 =
    // 2097152000, which leaves 865280000. In the last row the quotient is 0, yet the period is
    // raised to 1 so the deadline always moves.
    struct {
        uint32_t cycles;
        uint64_t frequency;
        uint32_t speed;
        uint64_t period, remainder;
    } cases[] = {
        {70224, f, 10, 1674270, 26419200},
        {70224, f, 500, 33485, 865280000},
        {70224, f, 300, 55809, 26419200},
        {4000000000u, 1000000000, 100, 953674316406, 104857600}, // past 64 bits in between
        {1, 1, 100, 1, 100},                                     // shorter than a tick
    };
    for (const auto& c : cases) {
        // A fresh state for each row keeps one row's remainder out of the next.
        GBPacerState s{};
        EXPECT_EQ(pacer_advance(&s, c.cycles, c.frequency, c.speed, 1), c.period) << c.speed;
        EXPECT_EQ(s.frame_remainder, c.remainder) << c.speed;
    }
}

TEST(Pacer, DebtOfMoreThanThreePeriodsIsDropped) {
    // The deadline is 1000 with a remainder of 77 and a period of 100. At 1300 the lag is exactly
    // three periods and is kept to be caught up; at 1301 it is over, so the deadline jumps to now
    // and the old remainder goes with it.
    GBPacerState s{1000, 77};
    EXPECT_FALSE(pacer_drop_debt(&s, 1300, 100));
    EXPECT_EQ(s.next_frame_time, 1000u);
    EXPECT_EQ(s.frame_remainder, 77u);
    EXPECT_TRUE(pacer_drop_debt(&s, 1301, 100));
    EXPECT_EQ(s.next_frame_time, 1301u);
    EXPECT_EQ(s.frame_remainder, 0u);
}

// Above 4000 the sleep is the whole thousands less two, so 16000 gives 14. From there down to just
// above 1500 it is 1, and at 1500 or less it is 0.
TEST(Pacer, SleepSteps) {
    EXPECT_EQ(pacer_sleep_ms(16000), 14u);
    EXPECT_EQ(pacer_sleep_ms(4001), 2u);
    EXPECT_EQ(pacer_sleep_ms(4000), 1u);
    EXPECT_EQ(pacer_sleep_ms(1501), 1u);
    EXPECT_EQ(pacer_sleep_ms(1500), 0u);
    EXPECT_EQ(pacer_sleep_ms(0), 0u);
    // A zero frequency yields 0 instead of a division by zero.
    EXPECT_EQ(ticks_to_ms(5, 0), 0.0);
    EXPECT_EQ(ticks_to_ms(3000, 1000000), 3.0);
}

} // namespace
