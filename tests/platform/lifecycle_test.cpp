// Start-up and shut-down, headless and windowed (SDL's dummy video and audio drivers), the
// environment rules, the callback record, and the pacer and sound device of a windowed layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "imgui.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "test_context.h"

namespace {

// Every test starts with benchmark mode off and SDL's dummy drivers selected, then starts the
// layer itself through init(). Tests share one process, so settings that outlive the layer have to
// be put back.
class LifecycleTest : public testing::Test {
  protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(0);
        set_env("PALEWICK_BENCHMARK", nullptr);
        set_env("SDL_VIDEODRIVER", "dummy");
        set_env("SDL_AUDIODRIVER", "dummy");
    }
    void TearDown() override {
        // The layer stops before the environment changes under it. Running SetUp again then undoes
        // whatever drivers, variable or mode the test chose.
        stop_layer();
        SetUp();
    }
    // Starts the layer and returns what it printed on standard error.
    std::string init(int scale, bool* ok) {
        // Capture surrounds only the start call, so the text holds nothing from earlier steps. The
        // result goes through a pointer because the return value carries the text.
        testing::internal::CaptureStderr();
        *ok = gb_platform_init(scale);
        return testing::internal::GetCapturedStderr();
    }
};

// The last start-up line: the per-user folder of the preferences (XDG_DATA_HOME is set).
std::string save_folder_line() {
    // Building a string from a null pointer is undefined, so the variable must be set before this
    // is called.
    return "[SDL] Save folder: " + std::string(std::getenv("XDG_DATA_HOME")) +
           "/palewick/runtime\n";
}

TEST_F(LifecycleTest, BenchmarkVariableTable) {
    // Matching is by exact spelling: all lower or all upper case passes, while mixed case,
    // surrounding spaces and other numbers leave the layer windowed.
    struct {
        const char* value;
        bool headless;
    } cases[] = {{"1", true},      {"true", true},  {"TRUE", true}, {"yes", true},
                 {"YES", true},    {"ON", true},    {"on", true},   {"On", false},
                 {"Yes", false},   {"True", false}, {"2", false},   {"", false},
                 {nullptr, false}, {" 1", false},   {"1 ", false},  {"no", false}};
    for (const auto& c : cases) {
        set_env("PALEWICK_BENCHMARK", c.value);
        // The mode is cleared on each turn, so the variable alone decides and one row's result
        // cannot leak into the next.
        gb_platform_set_benchmark_mode(0);
        bool ok = false;
        init(5, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(platform_headless(), c.headless) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(platform_window() == nullptr, c.headless);
        gb_platform_shutdown();
    }
}

TEST_F(LifecycleTest, BenchmarkModeSetFirstIgnoresTheVariable) {
    set_env("PALEWICK_BENCHMARK", "no");
    gb_platform_set_benchmark_mode(1);
    bool ok = false;
    // The variable asks for a window, but the explicit mode wins. A headless start prints just the
    // save folder line, none of the SDL, audio or window messages.
    EXPECT_EQ(init(5, &ok), save_folder_line());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(platform_headless());
}

TEST_F(LifecycleTest, HeadlessSetsOnlyUnsetDrivers) {
    // SetUp has already chosen the dummy drivers, so they must be removed to see the layer fill
    // them in.
    set_env("SDL_VIDEODRIVER", nullptr);
    set_env("SDL_AUDIODRIVER", nullptr);
    gb_platform_set_benchmark_mode(1);
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(SDL_getenv("SDL_VIDEODRIVER"), "dummy");
    EXPECT_STREQ(SDL_getenv("SDL_AUDIODRIVER"), "dummy");
    // The names are set, yet neither subsystem has been started.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0u);
    gb_platform_shutdown();

    // Drivers chosen by the user survive. A headless start does not open them, so this passes on
    // machines that have neither.
    set_env("SDL_VIDEODRIVER", "x11");
    set_env("SDL_AUDIODRIVER", "pulseaudio");
    init(5, &ok);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(SDL_getenv("SDL_VIDEODRIVER"), "x11");
    EXPECT_STREQ(SDL_getenv("SDL_AUDIODRIVER"), "pulseaudio");
}

TEST_F(LifecycleTest, ScaleIsClamped) {
    struct {
        // The scale is held between 1 and 8: -3 becomes 1, and 12 becomes 8, giving 1280 by 1152.
        int scale, expected;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {5, 5}, {8, 8}, {12, 8}};
    gb_platform_set_benchmark_mode(1);
    for (const auto& c : cases) {
        bool ok = false;
        init(c.scale, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(window_scale(), c.expected) << c.scale;
        EXPECT_EQ(windowed_width(), 160 * c.expected);
        EXPECT_EQ(windowed_height(), 144 * c.expected);
        // The viewport must be right even with no window to measure.
        const SDL_Rect viewport = game_viewport();
        EXPECT_EQ(viewport.w, 160 * c.expected);
        EXPECT_EQ(viewport.h, 144 * c.expected);
        gb_platform_shutdown();
    }
}

TEST_F(LifecycleTest, RegistrationInstallsTheCallbackRecord) {
    gb_platform_set_benchmark_mode(1);
    bool ok = false;
    init(5, &ok);
    // Two contexts are registered in turn to show that the latest one replaces the earlier.
    ContextPtr first = make_context(make_bank_stamped_image(2, 0x00));
    ContextPtr second = make_context(make_bank_stamped_image(2, 0x00));
    gb_platform_register_context(first.get());
    gb_platform_register_context(second.get());
    EXPECT_EQ(platform_registered_context(), second.get());
    const GBPlatformCallbacks& cb = second->callbacks;
    EXPECT_EQ(cb.reserved0, nullptr);
    EXPECT_EQ(cb.audio_sample, &on_audio_sample);
    EXPECT_EQ(cb.reserved2, nullptr);
    EXPECT_EQ(cb.serial_byte, nullptr);
    EXPECT_EQ(cb.load_battery_ram, &sdl_load_battery_ram);
    EXPECT_EQ(cb.save_battery_ram, &sdl_save_battery_ram);
    EXPECT_EQ(cb.load_rtc_data, &sdl_load_rtc_data);
    EXPECT_EQ(cb.save_rtc_data, &sdl_save_rtc_data);
    // Shutting down while both contexts are alive drops the registered pointer before they are
    // destroyed at the end of the test.
    gb_platform_shutdown();
    EXPECT_EQ(platform_registered_context(), nullptr);
}

TEST_F(LifecycleTest, SwitchesAndExitAction) {
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
    gb_platform_set_smooth_lcd_transitions(0);
    EXPECT_FALSE(gb_platform_get_smooth_lcd_transitions());
    // Any nonzero value counts as on. This also leaves the switch at the value the test found,
    // which matters because it is not tied to a start of the layer.
    gb_platform_set_smooth_lcd_transitions(7);
    EXPECT_TRUE(gb_platform_get_smooth_lcd_transitions());
    EXPECT_EQ(gb_platform_get_exit_action(), 0);
}

TEST_F(LifecycleTest, InitResetsTheRunState) {
    gb_platform_set_benchmark_mode(1);
    bool ok = false;
    init(5, &ok);
    // A frame, maximum speed and a fully pressed joypad (0x00, active low) dirty the state, so the
    // checks after the restart cannot pass by accident.
    std::vector<uint32_t> frame(GB_SCREEN_PIXELS, 0);
    gb_platform_render_frame(frame.data());
    set_max_speed_mode(true);
    set_manual_joypad(0x00, 0x00);
    gb_platform_shutdown();
    init(5, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(platform_frame_count(), 0);
    EXPECT_EQ(platform_present_count(), 0u);
    EXPECT_FALSE(max_speed_mode());
    EXPECT_EQ(manual_joypad_dpad(), 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(LifecycleTest, WindowedStartUnderDummyVideo) {
    bool ok = false;
    const std::string err = init(5, &ok);
    ASSERT_TRUE(ok) << err;
    // The whole log is compared, so its order matters too. The dummy video driver offers no
    // accelerated renderer, which is why the software fallback line is expected.
    EXPECT_EQ(err, "[SDL] Initializing SDL...\n"
                   "[SDL] SDL initialized.\n"
                   "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer "
                   "2048 samples, target latency 80 ms\n"
                   "[SDL] Creating window...\n"
                   "[SDL] Window created.\n"
                   "[SDL] Creating renderer...\n"
                   "[SDL] Hardware renderer failed, trying software fallback...\n" +
                       save_folder_line());
    ASSERT_NE(platform_window(), nullptr);
    ASSERT_NE(platform_renderer(), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "Palewick");
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    // Scale 5 gives 5 x 160 = 800 by 5 x 144 = 720, and the minimum is one unscaled game screen.
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    SDL_GetWindowMinimumSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 144);
    EXPECT_NE(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad, 0);
    const SDL_Rect viewport = game_viewport();
    EXPECT_EQ(viewport.x, 0);
    EXPECT_EQ(viewport.w, 800);
}

TEST_F(LifecycleTest, WindowedPresentationDrawsAndTitles) {
    bool ok = false;
    init(2, &ok);
    ASSERT_TRUE(ok);
    std::vector<uint32_t> frame(GB_SCREEN_PIXELS, 0xFF336699);
    // The title picks up the frame number at frame 60, so the loop has to reach exactly that
    // count.
    for (int i = 0; i < 60; ++i)
        gb_platform_render_frame(frame.data());
    EXPECT_STREQ(SDL_GetWindowTitle(platform_window()), "Palewick - Frame 60");
    GBPlatformTimingInfo timing{};
    gb_platform_get_timing_info(&timing);
    // Render time includes the time spent presenting, so it can never be the smaller of the two.
    EXPECT_GE(timing.render_ms, timing.present_ms);
    EXPECT_GT(timing_render_total_ms(), 0.0);
    set_palette_index(2);
    gb_platform_render_lcd_off_frame(); // through the palette remap
    // The LCD-off picture is presented as well: 60 + 1 = 61.
    EXPECT_EQ(platform_present_count(), 61u);
}

// Reads one pixel in window coordinates; the last argument is the row pitch, 4 bytes for a single
// pixel. It needs a started, windowed layer, and it forces alpha so that only colour is compared.
uint32_t read_pixel(int x, int y) {
    uint32_t pixel = 0;
    SDL_Rect rect{x, y, 1, 1};
    SDL_RenderReadPixels(platform_renderer(), &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    return pixel | 0xFF000000u;
}

TEST_F(LifecycleTest, WindowedPictureFillsTheViewportOnBlack) {
    bool ok = false;
    init(2, &ok);
    ASSERT_TRUE(ok);
    // The 288-pixel height allows a scale of 2, so the 320-pixel picture is centred with (400 -
    // 320) / 2 = 40 black pixels on each side. No events are polled here, so the viewport is
    // recomputed by hand.
    SDL_SetWindowSize(platform_window(), 400, 288);
    update_game_viewport();
    std::vector<uint32_t> frame(GB_SCREEN_PIXELS, 0xFF336699);
    frame[0] = 0xFF346856; // palette 0's colour 2
    set_palette_index(2);
    gb_platform_render_frame(frame.data());
    EXPECT_EQ(read_pixel(10, 10), 0xFF000000u) << "outside the viewport";
    EXPECT_EQ(read_pixel(200, 150), 0xFF336699u) << "not a palette colour: unchanged";
    // Column 40 is the first inside the viewport and shows frame[0]; column 39 is the last of the
    // black bar.
    EXPECT_EQ(read_pixel(40, 0), 0xFF800000u) << "remapped to the amber palette";
    EXPECT_EQ(read_pixel(39, 0), 0xFF000000u);
}

TEST_F(LifecycleTest, WindowedFullscreenAndPresets) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    set_fullscreen_enabled(true);
    ASSERT_TRUE(fullscreen_enabled());
    int w = 0, h = 0;
    SDL_GetWindowSize(platform_window(), &w, &h);
    const SDL_Rect full = game_viewport();
    // Centring is checked against the actual window size, because the desktop size depends on the
    // video driver.
    EXPECT_EQ(full.x, (w - full.w) / 2);
    EXPECT_EQ(full.y, (h - full.h) / 2);
    set_window_scale(3);
    // The preset stores 3 x 160 = 480 by 432 now, and the window takes that size once fullscreen
    // ends.
    apply_window_scale_preset(); // only the stored size while fullscreen
    EXPECT_EQ(windowed_width(), 480);
    set_fullscreen_enabled(false);
    EXPECT_FALSE(fullscreen_enabled());
    SDL_GetWindowSize(platform_window(), &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 432);
    set_render_scaling_mode(GB_SCALING_STRETCH);
    EXPECT_EQ(game_viewport().w, 480);
}

TEST_F(LifecycleTest, WindowedQuitAndClose) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    // An offset of 100 gives an ID that does not belong to the layer's window.
    event.window.windowID = SDL_GetWindowID(platform_window()) + 100;
    SDL_PushEvent(&event);
    EXPECT_TRUE(gb_platform_poll_events(nullptr)) << "another window's close is ignored";
    event.window.windowID = SDL_GetWindowID(platform_window());
    SDL_PushEvent(&event);
    EXPECT_FALSE(gb_platform_poll_events(nullptr));

    // SDL stops a polling pass at a marker it queues; start the next case from an empty queue.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // The user event is queued behind the quit to show that polling stops at the quit instead of
    // draining the queue.
    SDL_Event later{};
    later.type = SDL_USEREVENT;
    SDL_PushEvent(&later);
    EXPECT_FALSE(gb_platform_poll_events(nullptr));
    // Peeking with a null buffer counts matching events without removing them.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 1)
        << "events after a quit stay queued";
}

TEST_F(LifecycleTest, WindowedSoundStartsAtTheThresholdAndPausesOffSpeed) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    const SDL_AudioDeviceID device = audio_device();
    ASSERT_NE(device, 0u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
    EXPECT_FALSE(audio_output_devices().empty());
    // The start threshold lies between 3520 and 3552 frames, in line with the 80 ms target: 44100
    // x 0.08 = 3528. The first loop stops just short of it and the next 32 samples cross it.
    for (int i = 0; i < 3520; ++i)
        on_audio_sample(nullptr, 100, -100);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
    for (int i = 0; i < 32; ++i)
        on_audio_sample(nullptr, 100, -100);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PLAYING);

    // Off speed the device plays out a faded tail of what it held, then pauses.
    set_speed_percent(150);
    reset_audio_output_buffer(true);
    EXPECT_LE(audio_ring_fill(), AUDIO_FADE_FRAMES);
    // The audio thread empties the ring on its own time. The cap of 5000 short waits makes a stuck
    // device fail the test rather than hang it.
    for (int i = 0; i < 5000 && audio_ring_fill() > 0; ++i)
        SDL_Delay(1);
    // An empty ring alone does not pause the device; this call completes the drain.
    settle_audio_drain();
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
    // Samples made off speed are discarded, so the ring stays empty.
    for (int i = 0; i < 64; ++i)
        on_audio_sample(nullptr, 100, -100);
    EXPECT_EQ(audio_ring_fill(), 0u);
}

TEST_F(LifecycleTest, ProducerRunsAgainstTheAudioThread) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    audio_stats_init();
    uint64_t pushed = 0;
    for (int frame = 0; frame < 30; ++frame) {
        // 44100 / 60 = 735 samples make one frame. The left channel counts up and the right is its
        // negative; 30 frames end at 22,049, still within 16 bits.
        for (int i = 0; i < 735; ++i, ++pushed)
            on_audio_sample(nullptr, int16_t(pushed), int16_t(-int64_t(pushed)));
        // Pacing each frame keeps the producer near real time, so that the ring does not overflow
        // and the dropped count can stay at zero.
        gb_platform_vsync(GB_FRAME_CYCLES);
    }
    EXPECT_TRUE(audio_started());
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    // Samples are published in whole batches, so an unfinished batch at the end is not counted
    // yet.
    EXPECT_EQ(audio_samples_written(), pushed - pushed % AUDIO_PUBLISH_BATCH);
}

TEST_F(LifecycleTest, RequestedDeviceFallsBackToDefault) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    set_audio_target_device_name("Nope");
    testing::internal::CaptureStderr();
    reopen_audio_output_device(true);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 tests for a prefix. SDL's own error text in the middle
    // varies, so only the parts around it are compared.
    EXPECT_EQ(err.rfind("[SDL] Failed to open requested audio device 'Nope': ", 0), 0u) << err;
    EXPECT_NE(err.find(". Falling back to default output.\n[SDL] Audio initialized:"),
              std::string::npos);
    EXPECT_EQ(audio_active_device_name(), "System Default");
    // The requested name outlives the layer, so it is cleared for the tests that follow.
    set_audio_target_device_name(nullptr);
}

// Above 100 % frames outrun the display: they all count, but at most one per refresh is shown.
TEST_F(LifecycleTest, FastFramesArePresentedOncePerRefresh) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint32_t> frame(GB_SCREEN_PIXELS, 0xFF000000);
    for (bool max_speed : {false, true}) {
        set_max_speed_mode(max_speed);
        // The counters run on through both passes, so each pass compares differences from its own
        // start.
        const uint64_t shown = platform_shown_count();
        const int frames = platform_frame_count();
        const uint64_t start = SDL_GetTicks64();
        for (int i = 0; i < 20; ++i)
            gb_platform_render_frame(frame.data());
        // A refresh (60 Hz without a reported rate) for every 16 ms taken, and the first.
        const uint64_t refreshes = 2 + (SDL_GetTicks64() - start) / 16;
        EXPECT_EQ(platform_frame_count() - frames, 20);
        const uint64_t now_shown = platform_shown_count() - shown;
        // At normal speed the two bounds meet at exactly 20 shown frames. At maximum speed, 40 ms
        // of work would allow 2 + 40 / 16 = 4, and at least one must appear.
        EXPECT_LE(now_shown, max_speed ? refreshes : 20) << max_speed;
        EXPECT_GE(now_shown, max_speed ? 1 : 20) << max_speed;
    }
}

TEST_F(LifecycleTest, PacerWaitsForItsDeadline) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    set_speed_percent(400); // no sound at this speed, so the pacer always waits
    gb_platform_vsync(GB_FRAME_CYCLES / 4);
    gb_platform_vsync(GB_FRAME_CYCLES / 4);
    // The clock has reached the deadline by the time the call returns, which shows that the wait
    // ran to its end.
    EXPECT_GE(SDL_GetPerformanceCounter(), pacer_state().next_frame_time);
    GBPlatformTimingInfo timing{};
    gb_platform_get_timing_info(&timing);
    // The paced cycles are those of one call, not the sum of both, while the frame count covers
    // the two.
    EXPECT_EQ(timing.paced_cycles, GB_FRAME_CYCLES / 4);
    EXPECT_EQ(timing_frame_count(), 2u);
}

TEST_F(LifecycleTest, PacerSkipsTheWaitWhileSoundRunsLow) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    // 4000 samples exceed the start threshold, so playback is running before the ring is emptied.
    for (int i = 0; i < 4000; ++i) // start playback
        on_audio_sample(nullptr, 0, 0);
    ASSERT_TRUE(audio_started());
    // Lock the device so the audio thread cannot refill or drain while the ring is emptied.
    SDL_LockAudioDevice(audio_device());
    // A frame is two 16-bit samples, 4 bytes, so this buffer asks for 4096 frames, more than the
    // 4000 pushed. One direct callback therefore empties the ring below the low watermark.
    uint8_t sink[4 * 4096];
    sdl_audio_callback(nullptr, sink, sizeof(sink));
    ASSERT_LT(audio_ring_fill(), audio_low_watermark());
    const uint64_t before = SDL_GetPerformanceCounter();
    gb_platform_vsync(GB_FRAME_CYCLES * 600); // ten seconds of emulated time
    SDL_UnlockAudioDevice(audio_device());
    // The performance frequency is one second of ticks, far below the ten seconds an ordinary wait
    // would take.
    EXPECT_LT(SDL_GetPerformanceCounter() - before, SDL_GetPerformanceFrequency())
        << "the pacer must not wait for a deadline ten seconds away";
    EXPECT_LE(pacer_state().next_frame_time, SDL_GetPerformanceCounter())
        << "nor wait for it later: the run-ahead that refills the ring is not paid back";
}

TEST_F(LifecycleTest, StartFailureReleasesEverything) {
    set_env("SDL_VIDEODRIVER", "nonexistent");
    // Starting from true means the false result must have been written by the failed start.
    bool ok = true;
    const std::string err = init(5, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err.rfind("[SDL] Initializing SDL...\n[SDL] SDL_Init failed: ", 0), 0u) << err;
    // Two line breaks mean that nothing is printed after the failure message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_EQ(platform_window(), nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    // A zero argument asks for every initialised subsystem, so a result of 0 means none is left
    // running.
    EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST_F(LifecycleTest, NoSoundDriverStillGivesAWindow) {
    set_env("SDL_AUDIODRIVER", "nonexistent");
    bool ok = false;
    const std::string err = init(5, &ok);
    ASSERT_TRUE(ok) << err;
    EXPECT_NE(err.find("[SDL] Failed to open audio: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Audio initialized"), std::string::npos);
    EXPECT_NE(platform_window(), nullptr);
    EXPECT_EQ(audio_device(), 0u);
    // With no device open nothing would ever drain the ring, so the sample has to be dropped
    // rather than stored.
    on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 0u);
}

TEST_F(LifecycleTest, ShutdownTwiceAndStartAgain) {
    bool ok = false;
    init(5, &ok);
    ASSERT_TRUE(ok);
    gb_platform_shutdown();
    // A second shutdown finds everything already released and must change nothing.
    gb_platform_shutdown();
    EXPECT_EQ(platform_window(), nullptr);
    EXPECT_EQ(platform_renderer(), nullptr);
    EXPECT_EQ(audio_device(), 0u);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_TRUE(audio_output_devices().empty());
    // A fresh start after the double shutdown shows that no stale handle or flag blocks it.
    init(5, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(platform_window(), nullptr);
}

} // namespace
