// The settings menu and the overlay: their text, the layout decisions, what each widget's handler
// changes, and whole frames drawn in a window on SDL's dummy video driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "context.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "test_context.h"

namespace {

namespace fs = std::filesystem;

// ---- Pure pieces --------------------------------------------------------------------------------

TEST(MenuText, UiScaleFollowsTheSmallerExtent) {
    // The expected scale is the smaller extent over 720, held between 0.95 and 1.25: 1080 / 720 =
    // 1.5 is cut to 1.25 and 480 / 720 is raised to 0.95. A zero or negative extent gives 1.0, not
    // the lower limit.
    struct {
        float w, h, scale;
    } cases[] = {{1920, 1080, 1.25f},      {640, 480, 0.95f}, {800, 720, 1.0f}, {720, 2000, 1.0f},
                 {760, 900, 760.0f / 720}, {0, 0, 1.0f},      {-5, 100, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(compute_ui_scale(c.w, c.h), c.scale) << c.w << " x " << c.h;
}

// The expected Clear width fits the text plus twice the frame padding plus 12: 35 + 28 + 12 = 75,
// and 147 for the padding of 50 in the last check.
TEST(MenuText, BindingEditorIsWideFrom720) {
    // Frame padding 14, item spacing 10 and a 35-unit "Clear" give Clear buttons of 75.
    struct {
        float width;
        bool wide;
        // Expected button width before the floor of 120 is applied. The narrow row of 719 leaves
        // 719 - 75 - 10 = 634, while at 720 two buttons share the rest, (720 - 187.2 - 150 - 40) /
        // 2 = 171.4.
        float button;
    } cases[] = {
        {719.0f, false, 719.0f - 75 - 10},
        {720.0f, true, (720.0f - 0.26f * 720 - 150 - 40) / 2},
        {1000.0f, true, (1000.0f - 260 - 150 - 40) / 2},
        {150.0f, false, 120.0f}, // never narrower than 120
    };
    for (const auto& c : cases) {
        const GBBindingEditorLayout layout = compute_binding_editor_layout(c.width, 14, 10, 35);
        EXPECT_EQ(layout.wide, c.wide) << c.width;
        EXPECT_FLOAT_EQ(layout.clear_width, 75.0f);
        EXPECT_FLOAT_EQ(layout.slot_offset, 0.26f * c.width);
        // The floor is applied here as well, so a case may list its plain formula even where that
        // falls below 120.
        EXPECT_FLOAT_EQ(layout.button_width, std::max(120.0f, c.button)) << c.width;
    }
    // Wide rows keep 120 too: with a frame padding of 50 the formula would give 99.4.
    EXPECT_FLOAT_EQ(compute_binding_editor_layout(720, 50, 10, 35).button_width, 120.0f);
}

TEST(MenuText, EffectiveSpeedText) {
    // Fast forward raises 100 to 250 but leaves 300 alone, so it acts as a minimum and not as a
    // multiplier. A stored speed of 0 counts as 100.
    struct {
        int speed;
        bool fast_forward, max_speed;
        const char* text;
    } cases[] = {
        {300, true, false, "Effective Speed: 300%"}, {100, true, false, "Effective Speed: 250%"},
        {100, false, true, "Effective Speed: 500%"}, {0, false, false, "Effective Speed: 100%"},
        {40, false, false, "Effective Speed: 40%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            effective_speed_text(compute_effective_speed(c.speed, c.fast_forward, c.max_speed)),
            c.text);
}

TEST(MenuText, CapturePrompt) {
    // Slots are counted from 0 in the code and from 1 in the text, so slot 0 reads "slot 1".
    EXPECT_EQ(binding_capture_prompt(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_START, 0),
              "Waiting for keyboard input for Start slot 1");
    EXPECT_EQ(binding_capture_prompt(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_A, 1),
              "Waiting for controller input for Game Boy A slot 2");
}

TEST(MenuText, OverlayLines) {
    // The zeroed paced_frames keeps the timing, ring and audio lines out, so the audio summary set
    // below must not appear in the first result.
    GBOverlayStats stats{};
    stats.fps = 59.94f;
    stats.viewport = SDL_Rect{0, 0, 640, 576};
    stats.scaling_mode = GB_SCALING_ASPECT_FIT;
    stats.audio_summary = "Audio: ok";
    const std::vector<std::string> before_pacing = {"FPS: 59.9", "Press ESC for Menu",
                                                    "Use F1 or a shortcut binding for Overlay",
                                                    "Viewport: 640 x 576 (Aspect Fit)"};
    EXPECT_EQ(overlay_status_lines(stats), before_pacing);

    // The render and vsync totals are divided by the paced frames: 10.0 / 4 = 2.5 ms and 60.2 / 4
    // = 15.05 ms, shown as 15.1.
    stats.paced_frames = 4;
    stats.render_total_ms = 10.0;
    stats.vsync_total_ms = 60.2;
    // Upload, Compose and Present come from the last frame's first three values. Its 4.0 and 15.0
    // must not show up, because the line above them prints averages. 0.125 prints as 0.12, being
    // an exact tie that rounds to the even digit.
    stats.last = GBPlatformTimingInfo{0.125, 1.5, 2.0, 4.0, 15.0, 70224};
    stats.ring_fill = 3000;
    // Cutting the value to 32 bits would show 705032704 here, so the expected 4294967295 tells a
    // cap from a wrap.
    stats.underruns = 5000000000ull; // shown capped at 32 bits
    stats.smooth_slow_frames = true;
    std::vector<std::string> paced = before_pacing;
    paced.insert(paced.end(),
                 {"Render: 2.5ms, VSync: 15.1ms", "Upload: 0.12 Compose: 1.50 Present: 2.00",
                  "AudioBuf: 3000/16384, Underruns:4294967295", "Smooth Slow Frames: On",
                  "Audio: ok"});
    EXPECT_EQ(overlay_status_lines(stats), paced);
    stats.smooth_slow_frames = false;
    stats.underruns = 7;
    // Index 6 follows the four lines that need no pacing and the two timing lines; a line added
    // before it shifts both indexes used here.
    EXPECT_EQ(overlay_status_lines(stats)[6], "AudioBuf: 3000/16384, Underruns:7");
    EXPECT_EQ(overlay_status_lines(stats)[7], "Smooth Slow Frames: Off");
}

TEST(MenuText, InterpreterStatistics) {
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    EXPECT_FALSE(interpreter_stats_visible(*ctx)) << "hidden until the first fallback";

    // Three conditions can make the statistics visible. Each is set with the other two at zero, so
    // a check that forgot one of them would fail.
    ctx->coverage_gap = 1;
    ctx->coverage_gap_opcode = 0xD3;
    ctx->coverage_gap_bank = 0x1F;
    ctx->coverage_gap_address = 0x4A20;
    EXPECT_TRUE(interpreter_stats_visible(*ctx));
    ctx->coverage_gap = 0;
    ctx->interpreter_entries = 1;
    EXPECT_TRUE(interpreter_stats_visible(*ctx));
    ctx->interpreter_entries = 0;
    ctx->total_fallbacks = 1;
    EXPECT_TRUE(interpreter_stats_visible(*ctx));

    ctx->frame_fallbacks = 3;
    ctx->total_fallbacks = 12345678901ull;
    ctx->interpreter_entries = 42;
    ctx->interp_instr = 7;
    ctx->interpreter_instructions = 900;
    ctx->interp_cycles = 28;
    ctx->interpreter_cycles = 3600;
    // The slot is marked used but its entries are still 0, and the coverage gap was cleared above,
    // so the menu text stops after its five counter lines.
    ctx->hotspots[0].used = 1;
    ctx->hotspots[0].bank = 2;
    ctx->hotspots[0].address = 0xC0A0;
    EXPECT_EQ(interpreter_menu_lines(*ctx),
              (std::vector<std::string>{
                  "Frame Fallbacks: 3", "Interp Entries: 42", "Total Fallbacks: 12345678901",
                  "Interp Instr: frame 7 total 900", "Interp Cycles: frame 28 total 3600"}))
        << "a hotspot without entries is not shown";
    EXPECT_EQ(interpreter_overlay_lines(*ctx),
              std::vector<std::string>{"Interp: frame 3 total 12345678901 entries 42"});

    ctx->hotspots[0].entries = 40;
    ctx->hotspots[0].instructions = 800;
    ctx->hotspots[0].cycles = 3200;
    // The opcode, bank and address stored near the top still stand, so setting the flag is enough
    // to bring the gap line back.
    ctx->coverage_gap = 1;
    const std::vector<std::string> menu = interpreter_menu_lines(*ctx);
    // Five counter lines, two for the hotspot and one for the gap. The assertion guards the
    // indexes below.
    ASSERT_EQ(menu.size(), 8u);
    EXPECT_EQ(menu[5], "Top Hotspot: 002:C0A0");
    EXPECT_EQ(menu[6], "Hits 40 Instr 800 Cycles 3200");
    // Banks print as three hexadecimal digits, addresses as four and the opcode as two, so bank
    // 0x1F reads 01F.
    EXPECT_EQ(menu[7], "Coverage Gap: D3 at 01F:4A20");
    // The overlay takes the hotspot but leaves the coverage gap out, although the flag is set.
    EXPECT_EQ(interpreter_overlay_lines(*ctx),
              (std::vector<std::string>{"Interp: frame 3 total 12345678901 entries 42",
                                        "Hotspot: 002:C0A0 (40 hits)"}));
}

// ---- A windowed layer ---------------------------------------------------------------------------

uint32_t read_pixel(int x, int y) {
    // Stays 0 if the read fails, which the caller then sees as opaque black.
    uint32_t pixel = 0;
    SDL_Rect rect{x, y, 1, 1};
    SDL_RenderReadPixels(platform_renderer(), &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    // Alpha is forced to opaque so that a result can be compared directly with frame colours such
    // as 0xFFE0F8D0.
    return pixel | 0xFF000000u;
}

int brightness(uint32_t pixel) {
    // The sum of the three channels, from 0 to 765; the test picture's 0xE0, 0xF8 and 0xD0 give
    // 680. Alpha does not count.
    return int((pixel >> 16) & 0xFF) + int((pixel >> 8) & 0xFF) + int(pixel & 0xFF);
}

bool imgui_window_drawn(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    // ImGui keeps a window's record after the program stops drawing it, so finding the name is not
    // enough. Active tells whether the window was begun in the latest ImGui frame.
    return window && window->Active;
}

// With PALEWICK_MENU_SCREENSHOTS set to a folder, the frames the tests draw are kept there as BMP
// files for a person to look at.
void keep_screenshot(const char* name) {
    const char* folder = std::getenv("PALEWICK_MENU_SCREENSHOTS");
    if (!folder || !platform_renderer()) return;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(platform_renderer(), &w, &h);
    // The surface has the same pixel format as the read below, which writes straight into its
    // memory using its pitch.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_RenderReadPixels(platform_renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                         surface->pitch);
    SDL_SaveBMP(surface, (fs::path(folder) / (std::string(name) + ".bmp")).c_str());
    SDL_FreeSurface(surface);
}

// The menu's scrolling region, found by the start of its name ("Palewick/SettingsScroll_<id>").
ImGuiWindow* settings_scroll_window() {
    // ImGui ends a child window's name with a hash of its id, so the full name is awkward to write
    // down. The rfind call with position 0 tests the prefix without searching further.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).rfind("Palewick/SettingsScroll", 0) == 0) return window;
    // Reached while the menu has not been drawn yet, so callers check for null after presenting.
    return nullptr;
}

// Runs each menu test against a started layer with an 800 x 720 window. The settings outlive the
// layer, so TearDown puts back what the tests change. If SetUp fails, the test body is skipped but
// TearDown still runs, and it must therefore not rely on ctx_.
class MenuTest : public testing::Test {
  protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(0);
        // Removed before the layer starts, so that settings stored by an earlier test cannot shape
        // this one.
        fs::remove(runtime_preferences_path());
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(5);
        // The capture has to end before the assertion, both to have the text for its message and
        // because a failed assertion leaves SetUp at once.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << err;
        ctx_ = make_context(make_bank_stamped_image(2, 0x00));
        // The layer receives a plain pointer while ctx_ keeps the ownership. The context is
        // destroyed after TearDown, when the layer has already stopped.
        gb_platform_register_context(ctx_.get());
        // One flat colour, so a pixel that differs from it must have been drawn over the picture.
        frame_.assign(GB_SCREEN_PIXELS, 0xFFE0F8D0u);
    }
    void TearDown() override {
        stop_layer();
        set_menu_shown(false);
        set_overlay_shown(false);
        gb_platform_set_smooth_lcd_transitions(1);
        set_renderer_vsync(false);
        set_window_scale(5);
        // The file goes after the setters above and before the reload, so the reload finds nothing
        // this test stored.
        fs::remove(runtime_preferences_path());
        load_runtime_preferences();
    }
    // Two frames by default, because ImGui can need one to measure a new window before it shows
    // it.
    void present(int frames = 2) {
        for (int i = 0; i < frames; ++i)
            gb_platform_render_frame(frame_.data());
    }
    static std::string prefs_text() { return read_text_file(runtime_preferences_path()); }
    static bool prefs_have(const std::string& line) {
        // The line is matched with a newline on both sides, so "audio.latency_ms=80" does not
        // match a value of 800, and "audio.device_name=" matches an empty name alone. The file's
        // last line counts if it ends in a newline.
        return ("\n" + prefs_text()).find("\n" + line + "\n") != std::string::npos;
    }
    ContextPtr ctx_;
    std::vector<uint32_t> frame_;
};

TEST_F(MenuTest, MenuCoversThePictureAndHidesTheOverlay) {
    present();
    const uint32_t picture = read_pixel(400, 400);
    EXPECT_EQ(picture, 0xFFE0F8D0u);
    EXPECT_FALSE(imgui_window_drawn("Palewick"));
    EXPECT_FALSE(imgui_window_drawn("Overlay"));

    set_overlay_shown(true);
    present();
    keep_screenshot("overlay");
    EXPECT_TRUE(imgui_window_drawn("Overlay"));
    EXPECT_LT(brightness(read_pixel(14, 14)), brightness(picture)) << "the overlay's panel";
    EXPECT_EQ(read_pixel(400, 600), picture) << "the rest of the picture shows";

    // The overlay's own setting stays on; the menu takes precedence while both are requested.
    set_menu_shown(true);
    present();
    keep_screenshot("menu");
    EXPECT_TRUE(imgui_window_drawn("Palewick"));
    EXPECT_FALSE(imgui_window_drawn("Overlay")) << "never both";
    EXPECT_LT(brightness(read_pixel(790, 710)), 120) << "the menu fills the window";
    const ImGuiWindow* menu = ImGui::FindWindowByName("Palewick");
    EXPECT_EQ(menu->Pos.x, 0.0f);
    EXPECT_EQ(menu->Size.x, 800.0f);
    EXPECT_EQ(menu->Size.y, 720.0f);
    // The smaller extent of the 800 x 720 window is 720, which gives a scale of 1.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
}

TEST_F(MenuTest, MenuDrawsInEveryStateAndSize) {
    // These values and the calls below switch on the parts that are drawn conditionally:
    // statistics, the device note and a running binding capture.
    ctx_->total_fallbacks = 9;
    ctx_->interpreter_entries = 3;
    ctx_->hotspots[0] = GBInterpreterHotspot{1, 0, 1, 0x4000, 0, 3, 30, 120, 0};
    ctx_->coverage_gap = 1;
    set_menu_shown(true);
    set_audio_target_device_name("Gone Device"); // shows the unavailable note
    set_fast_forward_active(true);
    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_B, 1);
    struct {
        int w, h;
        const char* name;
    } sizes[] = {{640, 480, "menu-narrow"}, {1920, 1080, "menu-wide"}, {160, 144, "menu-tiny"}};
    for (const auto& size : sizes) {
        SDL_SetWindowSize(platform_window(), size.w, size.h);
        // No events are polled in this loop, so the viewport is brought up to date by hand after
        // the resize.
        update_game_viewport();
        present(3);
        keep_screenshot(size.name);
        EXPECT_TRUE(imgui_window_drawn("Palewick")) << size.name;
        ImGuiWindow* scroll = settings_scroll_window();
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->Active);
        for (float part : {0.25f, 0.55f, 1.0f}) {
            // The content changes height while it scrolls (wrapped text), so aim twice.
            for (int aim = 0; aim < 2; ++aim) {
                // ScrollMax comes from the frame drawn last, so the first aim can miss when
                // scrolling changes the content's height.
                ImGui::SetScrollY(scroll, scroll->ScrollMax.y * part);
                present(2);
            }
            keep_screenshot(
                (std::string(size.name) + "-" + std::to_string(int(part * 100))).c_str());
        }
    }
    // This holds for the last size in the list: 144 / 720 = 0.2 is raised to the lower limit.
    // Reordering the sizes would change the expected value.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.95f) << "160 x 144";
    // TearDown does not undo the capture or the fast forward, so both end here.
    end_binding_capture();
    set_fast_forward_active(false);

    set_overlay_shown(true);
    set_menu_shown(false);
    SDL_SetWindowSize(platform_window(), 800, 720);
    update_game_viewport();
    gb_platform_vsync(GB_FRAME_CYCLES); // the overlay's paced-frame lines
    present();
    keep_screenshot("overlay-paced");
    EXPECT_TRUE(imgui_window_drawn("Overlay"));
}

TEST_F(MenuTest, StoredSettingsAreSavedByTheirHandlers) {
    struct {
        void (*change)();
        const char* line;
    } cases[] = {
        {[] { menu_set_muted(true); }, "audio.muted=1"},
        {[] { menu_set_volume(150, true); }, "audio.volume_percent=150"},
        {[] { menu_set_audio_enabled(false); }, "audio.enabled=0"},
        {[] { menu_set_latency(120, true); }, "audio.latency_ms=120"},
        {[] { menu_set_slot(4, true); }, "savestate.slot=4"},
        {[] { menu_choose_device("Some Speakers"); }, "audio.device_name=Some Speakers"},
    };
    for (const auto& c : cases) {
        // With the file gone before each change, the line can only have been written by the
        // handler under test.
        fs::remove(runtime_preferences_path());
        testing::internal::CaptureStderr();
        c.change();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(prefs_have(c.line)) << c.line << "\n" << prefs_text();
    }
    EXPECT_TRUE(audio_muted());
    EXPECT_EQ(audio_volume_percent(), 150);
    EXPECT_FALSE(audio_output_enabled());
    EXPECT_EQ(sdl_get_savestate_slot(), 4);

    // The steps of a slider drag apply at once; only its end writes the file.
    fs::remove(runtime_preferences_path());
    // The false argument marks a step within a drag.
    menu_set_volume(60, false);
    menu_set_latency(60, false);
    menu_set_slot(8, false);
    EXPECT_FALSE(fs::exists(runtime_preferences_path()));
    EXPECT_EQ(audio_volume_percent(), 60);
    EXPECT_EQ(audio_latency_ms(), 60u);
    EXPECT_EQ(sdl_get_savestate_slot(), 8);
}

TEST_F(MenuTest, ChoosingADeviceSavesAndReopens) {
    ASSERT_TRUE(audio_target_device_name().empty());
    testing::internal::CaptureStderr();
    // A null name stands for the default output. It is stored as an empty value, and the device is
    // opened even though the choice has not changed.
    menu_choose_device(nullptr); // "System Default" while nothing is requested
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(prefs_have("audio.device_name="));
    EXPECT_NE(err.find("[SDL] Audio initialized"), std::string::npos) << err;
    EXPECT_NE(audio_device(), 0u);

    testing::internal::CaptureStderr();
    menu_choose_device("No Such Device");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SDL] Failed to open requested audio device 'No Such Device'"),
              std::string::npos)
        << err;
    EXPECT_NE(audio_device(), 0u) << "the default output is used instead";
    // The request keeps the chosen name although another output is playing.
    EXPECT_EQ(audio_target_device_name(), "No Such Device");
}

TEST_F(MenuTest, LatencyRecomputesTheThresholds) {
    menu_set_latency(200, true);
    EXPECT_EQ(audio_latency_ms(), 200u);
    // The expectation uses the rate and buffer size the device really has, which may differ from
    // what was asked for.
    const uint32_t start = compute_audio_start_threshold(audio_device_sample_rate(),
                                                         audio_device_buffer_frames(), 200);
    EXPECT_EQ(audio_start_threshold(), start);
    // Half the start threshold applies at this latency. At 44,100 Hz, 200 ms is 8,820 frames and
    // half is 4,410; at 80 ms and a 2,048-frame buffer, the pacer tests expect the buffer size
    // instead of 1,764.
    EXPECT_EQ(audio_low_watermark(), start / 2);
}

TEST_F(MenuTest, ResetAudioRestoresTheDefaultsAndSaves) {
    // Every value is moved off its default first, so a setting the reset forgot would show.
    set_audio_output_enabled(false);
    set_audio_muted(true);
    set_audio_latency_ms(200);
    set_audio_volume_percent(30);
    set_audio_target_device_name("Elsewhere");
    testing::internal::CaptureStderr();
    menu_reset_audio();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(audio_output_enabled());
    EXPECT_FALSE(audio_muted());
    EXPECT_EQ(audio_latency_ms(), 80u);
    EXPECT_EQ(audio_volume_percent(), 100);
    EXPECT_TRUE(audio_target_device_name().empty());
    EXPECT_NE(audio_device(), 0u);
    for (const char* line : {"audio.enabled=1", "audio.muted=0", "audio.latency_ms=80",
                             "audio.volume_percent=100", "audio.device_name="})
        EXPECT_TRUE(prefs_have(line)) << line;
}

// Samples published into the ring, which a reset empties while its counters stay.
TEST_F(MenuTest, SpeedChangesEmptyTheRingButKeepItsCounters) {
    // Some of these keep the current value, such as a speed of 100, and the latency change is an
    // unfinished drag step. The ring must be emptied all the same.
    void (*const changes[])() = {
        [] { menu_set_speed(100); },         [] { menu_reset_speed(); },
        [] { menu_reset_display(); },        [] { menu_set_audio_enabled(true); },
        [] { menu_set_latency(90, false); },
    };
    for (auto change : changes) {
        for (int i = 0; i < 96; ++i)
            on_audio_sample(nullptr, 1, 1);
        // Also proves that the ring was empty when this round began.
        ASSERT_EQ(audio_ring_fill(), 96u);
        const uint64_t written = audio_samples_written();
        change();
        EXPECT_EQ(audio_ring_fill(), 0u);
        EXPECT_EQ(audio_samples_written(), written);
    }
    // The speed percentage and the maximum-speed mode are separate settings: the slider changes
    // the first, while the speed reset clears both.
    set_max_speed_mode(true);
    menu_set_speed(300);
    EXPECT_EQ(speed_percent(), 300);
    EXPECT_TRUE(max_speed_mode()) << "the slider leaves the shortcut alone";
    EXPECT_TRUE(audio_paused_by_speed());
    menu_reset_speed();
    EXPECT_EQ(speed_percent(), 100);
    EXPECT_FALSE(max_speed_mode());
    EXPECT_FALSE(audio_paused_by_speed());
    set_speed_percent(90);
    EXPECT_TRUE(audio_paused_by_speed());
    set_speed_percent(0);
    EXPECT_FALSE(audio_paused_by_speed()) << "0 means 100";
    set_fast_forward_active(true);
    EXPECT_TRUE(audio_paused_by_speed());
    // Switched off by hand, since TearDown leaves fast forward as it is.
    set_fast_forward_active(false);
}

TEST_F(MenuTest, ResetControlsRestoresTheBindingsAndSaves) {
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_START, 0, {GB_BINDING_KEY, 44});
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_A, 0, {GB_BINDING_NONE, 0});
    ASSERT_TRUE(prefs_have("keyboard.start.0=key:44"));
    apply_key_binding_event(44, true);
    // A cleared bit means pressed, so key 44 now holds Start down through its new binding.
    ASSERT_EQ(manual_joypad_buttons() & 0x08, 0);
    menu_reset_controls();
    EXPECT_EQ(keyboard_binding(GB_ACTION_START, 0), (GBInputBinding{GB_BINDING_KEY, 40}));
    EXPECT_EQ(controller_binding(GB_ACTION_A, 0),
              (GBInputBinding{GB_BINDING_CONTROLLER_BUTTON, 1}));
    // After the reset key 44 no longer belongs to Start, so its release could not let the button
    // go; the reset has to do it.
    EXPECT_EQ(manual_joypad_buttons(), 0xFF) << "nothing held after the reset";
    EXPECT_TRUE(prefs_have("keyboard.start.0=key:40"));
    EXPECT_TRUE(prefs_have("controller.a.0=button:1"));
}

TEST_F(MenuTest, ResetDisplayWhileFullscreenReturnsToACentredWindow) {
    set_fullscreen_enabled(true);
    ASSERT_TRUE(fullscreen_enabled());
    // The scale is changed while fullscreen is on, so the reset must both leave fullscreen and
    // apply the default size of 160 x 5 by 144 x 5.
    set_window_scale(2);
    set_speed_percent(250);
    set_palette_index(2);
    gb_platform_set_smooth_lcd_transitions(0);
    set_renderer_vsync(true);
    set_overlay_shown(true);
    set_max_speed_mode(true);
    set_render_scaling_mode(GB_SCALING_STRETCH);
    set_render_filter_mode(GB_RENDER_FILTER_LINEAR);
    menu_reset_display();
    EXPECT_FALSE(fullscreen_enabled());
    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    SDL_DisplayMode desktop{};
    SDL_GetDesktopDisplayMode(0, &desktop);
    SDL_GetWindowPosition(platform_window(), &x, &y);
    EXPECT_EQ(x, (desktop.w - 800) / 2);
    EXPECT_EQ(y, (desktop.h - 720) / 2);
    EXPECT_EQ(window_scale(), 5);
    EXPECT_EQ(speed_percent(), 100);
    EXPECT_EQ(palette_index(), 0);
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
    EXPECT_FALSE(renderer_vsync());
    EXPECT_FALSE(overlay_shown());
    EXPECT_FALSE(max_speed_mode());
    EXPECT_EQ(render_scaling_mode(), GB_SCALING_PIXEL_PERFECT);
    EXPECT_EQ(render_filter_mode(), GB_RENDER_FILTER_NEAREST);
    // The viewport must follow the new window size without a further call from the test.
    EXPECT_EQ(game_viewport().w, 800);
}

TEST_F(MenuTest, WindowPresetChoiceSetsTheScale) {
    // Presets count from 0, so index 1 is scale 2: 160 x 2 = 320 by 144 x 2 = 288.
    menu_choose_window_preset(1);
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(window_scale(), 2);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 288);
}

TEST_F(MenuTest, QuitEndsTheNextPoll) {
    menu_quit();
    // The request is noticed by the next poll, whose false result tells the caller to stop.
    EXPECT_FALSE(gb_platform_poll_events(ctx_.get()));
    EXPECT_EQ(gb_platform_get_exit_action(), 0);
}

} // namespace

namespace {

void push_key(SDL_Scancode scancode, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // The event names the layer's own window, since handlers may ignore events for other windows.
    event.key.windowID = SDL_GetWindowID(platform_window());
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    // Both the physical key and its layout symbol are filled in, because a reader of the event may
    // use either one.
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    SDL_PushEvent(&event);
}

// Real input through SDL's event queue, ImGui's SDL backend and its keyboard navigation: the
// cursor starts on the first widget ("Resume"), shows after a move down and back up, and Space
// presses it.
TEST_F(MenuTest, KeyboardNavigationPressesResume) {
    set_menu_shown(true);
    present(2);
    // ImGui hashes a label together with its window's id, so the id has to be asked of the menu
    // window.
    const ImGuiID resume = ImGui::FindWindowByName("Palewick")->GetID("Resume");
    for (SDL_Scancode key : {SDL_SCANCODE_DOWN, SDL_SCANCODE_UP}) {
        // Press and release go through separate polls and frames, so that ImGui sees the key held
        // for one frame before it is let go.
        for (bool down : {true, false}) {
            push_key(key, down);
            ASSERT_TRUE(gb_platform_poll_events(ctx_.get()));
            present(1);
        }
    }
    ASSERT_EQ(ImGui::GetCurrentContext()->NavId, resume);
    EXPECT_TRUE(menu_shown());
    push_key(SDL_SCANCODE_SPACE, true);
    ASSERT_TRUE(gb_platform_poll_events(ctx_.get()));
    present(1);
    push_key(SDL_SCANCODE_SPACE, false);
    ASSERT_TRUE(gb_platform_poll_events(ctx_.get()));
    present(1);
    EXPECT_FALSE(menu_shown());
}

} // namespace

namespace {

// While the menu has the keyboard, keys move its focus but press no Game Boy key; shortcuts and
// the menu toggle still act, and a key held from before is still let go.
TEST_F(MenuTest, OpenMenuKeepsKeysFromTheGame) {
    const auto key = [this](SDL_Scancode scancode, bool down) {
        push_key(scancode, down);
        ASSERT_TRUE(gb_platform_poll_events(ctx_.get()));
        present(1);
    };
    key(SDL_SCANCODE_LEFT, true); // held before the menu opens
    // Bit 1 is cleared for Left; 0xFF would mean that no direction is held.
    EXPECT_EQ(g_joypad_dpad, 0xFD);
    set_menu_shown(true);
    present(2);
    // ImGui sets this flag when it begins a frame, hence the frames presented first. The checks
    // below mean nothing without it.
    ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    for (SDL_Scancode scancode :
         {SDL_SCANCODE_DOWN, SDL_SCANCODE_UP, SDL_SCANCODE_RIGHT, SDL_SCANCODE_Z, SDL_SCANCODE_X,
          SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_W, SDL_SCANCODE_J}) {
        key(scancode, true);
        // Left's bit must stay cleared throughout: the menu neither adds a press nor drops the one
        // already held.
        EXPECT_EQ(g_joypad_dpad, 0xFD) << SDL_GetScancodeName(scancode);
        EXPECT_EQ(g_joypad_buttons, 0xFF) << SDL_GetScancodeName(scancode);
        key(scancode, false);
    }
    key(SDL_SCANCODE_LEFT, false);
    EXPECT_EQ(g_joypad_dpad, 0xFF) << "the key held from before is let go";
    EXPECT_TRUE(menu_shown());

    // The current value is kept for comparison, so the check does not depend on whether sound
    // starts muted.
    const bool muted = audio_muted();
    key(SDL_SCANCODE_M, true); // toggle_mute
    key(SDL_SCANCODE_M, false);
    EXPECT_NE(audio_muted(), muted);
    key(SDL_SCANCODE_F10, true); // toggle_menu
    key(SDL_SCANCODE_F10, false);
    EXPECT_FALSE(menu_shown());
    key(SDL_SCANCODE_DOWN, true);
    EXPECT_EQ(g_joypad_dpad, 0xF7) << "the game has the keys again";
    // Released so that no direction stays held in the shared joypad state after the test.
    key(SDL_SCANCODE_DOWN, false);
}

} // namespace
