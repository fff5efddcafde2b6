// The event table of a windowed layer (SDL's dummy video driver) fed with pushed events: quitting,
// the window, suspension, device events, the keys the layer keeps, live input with the joypad
// interrupt, binding capture, the port, and recording live input for replay as a script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "context.h"
#include "input_test_support.h"
#include "io_regs.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "test_context.h"

namespace {

// Builds a key event as SDL would deliver it. The key symbol is derived from the scancode, so code
// that looks at either one sees the same key; the modifiers are taken from the event and not from
// a real keyboard.
SDL_Event key_event(uint32_t type, int scancode, int repeat = 0, uint16_t mod = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = uint8_t(repeat);
    event.key.keysym.scancode = SDL_Scancode(scancode);
    event.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scancode));
    event.key.keysym.mod = mod;
    return event;
}

// No controller is attached in these tests, and the device id is left at 0. Pushed button and axis
// events still reach the bindings.
SDL_Event button_event(uint32_t type, int button) {
    SDL_Event event{};
    event.type = type;
    event.cbutton.type = type;
    event.cbutton.button = uint8_t(button);
    event.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

SDL_Event axis_event(int axis, int16_t value) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = uint8_t(axis);
    event.caxis.value = value;
    return event;
}

// The two data fields carry width and height for the resize events; a close event leaves them at
// 0.
SDL_Event window_event(uint8_t kind, uint32_t window_id, int w = 0, int h = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.type = SDL_WINDOWEVENT;
    event.window.event = kind;
    event.window.windowID = window_id;
    event.window.data1 = w;
    event.window.data2 = h;
    return event;
}

// For events whose type says everything. A test that needs more, such as the sound device removal,
// fills in the other fields itself.
SDL_Event plain_event(uint32_t type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

// Runs a windowed layer whose input comes entirely from pushed events: a test queues them, calls
// poll() once to have them handled in order, and then looks at the joypad bytes, the interrupt
// flag and the layer's own state.
class EventsTest : public testing::Test {
  protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(0);
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(1);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << err;
        reset_input_state();
        // Starting the window queues events of its own. They are thrown away so that the first
        // poll sees nothing but what the test pushed.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ctx->io[IO_P1] = 0x00; // both groups selected
        ctx->io[IO_IF] = 0;
    }
    void TearDown() override {
        reset_input_state();
        stop_layer();
    }
    // SDL_PushEvent takes a non-const pointer but copies the event, so casting the const away is
    // harmless. It returns 1 when the event was queued, 0 when a filter dropped it. A failed
    // ASSERT leaves this helper, not the calling test.
    void push(const SDL_Event& event) {
        ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&event)), 1);
    }
    // Press and release are both queued before the poll, so a single poll handles a whole tap and
    // the key is up again afterwards.
    void push_key(int scancode, uint16_t mod = 0) {
        push(key_event(SDL_KEYDOWN, scancode, 0, mod));
        push(key_event(SDL_KEYUP, scancode, 0, mod));
    }
    // False means the program should end.
    bool poll() { return gb_platform_poll_events(ctx.get()); }
    uint32_t window_id() const { return SDL_GetWindowID(platform_window()); }

    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
};

TEST_F(EventsTest, QuitStopsAtOnceAndLeavesLaterEventsQueued) {
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z));
    push(plain_event(SDL_QUIT));
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_X));
    EXPECT_FALSE(poll());
    EXPECT_EQ(g_joypad_buttons, 0xFE) << "the event before the quit was handled";
    SDL_Event rest[4];
    // Peeking leaves the queue as it is. The one key press still there is X, as Z was handled
    // before the quit stopped the poll.
    EXPECT_EQ(SDL_PeepEvents(rest, 4, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN), 1);
    EXPECT_TRUE(poll());
    // Z was not released, so A is still held when X adds B: 0xFE and 0xFD together give 0xFC.
    EXPECT_EQ(g_joypad_buttons, 0xFC);
}

TEST_F(EventsTest, OnlyTheLayersWindowQuitsWhenClosed) {
    // An id that is not the layer's window, so closing it must not end the program.
    push(window_event(SDL_WINDOWEVENT_CLOSE, window_id() + 7));
    EXPECT_TRUE(poll());
    push(window_event(SDL_WINDOWEVENT_CLOSE, window_id()));
    EXPECT_FALSE(poll());
    // Quitting needs no context, so the handler answers it even when given null.
    EXPECT_FALSE(handle_runtime_event(plain_event(SDL_QUIT), nullptr));
}

TEST_F(EventsTest, ResizeSetsTheWindowedSizeUnlessFullscreen) {
    push(window_event(SDL_WINDOWEVENT_RESIZED, window_id(), 640, 480));
    ASSERT_TRUE(poll());
    EXPECT_EQ(windowed_width(), 640);
    EXPECT_EQ(windowed_height(), 480);
    set_fullscreen_enabled(true);
    ASSERT_TRUE(fullscreen_enabled());
    // The size while fullscreen is not the one to return to, so the stored windowed size must
    // survive a size change that arrives in that state.
    const int kept = windowed_width();
    push(window_event(SDL_WINDOWEVENT_SIZE_CHANGED, window_id(), 1000, 700));
    ASSERT_TRUE(poll());
    EXPECT_EQ(windowed_width(), kept);
    set_fullscreen_enabled(false);
}

TEST_F(EventsTest, EscapeAndBackToggleTheMenuOncePerPress) {
    // 41 is the scancode of Escape. Binding it to A would pull that line low if the key got as far
    // as the bindings, which makes the later 0xFF check meaningful.
    set_input_binding(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_A, 1, {GB_BINDING_KEY, 41});
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
    // With the first press these make four key-down events. If each one toggled the menu it would
    // end up hidden again, so finding it shown proves that repeats are skipped.
    for (int i = 0; i < 3; ++i)
        push(key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 1));
    push(key_event(SDL_KEYUP, SDL_SCANCODE_ESCAPE));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(menu_shown());
    EXPECT_EQ(g_joypad_buttons, 0xFF) << "bindings never see Escape";
    push_key(SDL_SCANCODE_AC_BACK);
    ASSERT_TRUE(poll());
    EXPECT_FALSE(menu_shown());
    // The third toggle in this test: Escape opened the menu, Back closed it, and the Guide button
    // opens it again.
    push(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE));
    push(button_event(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_GUIDE));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(menu_shown());
}

TEST_F(EventsTest, AltReturnTogglesFullscreenAndReturnAlonePressesStart) {
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0, KMOD_LALT));
    // If the repeat toggled as well, the window would be back out of fullscreen by the end of the
    // poll.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 1, KMOD_LALT));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(fullscreen_enabled());
    EXPECT_EQ(g_joypad_buttons, 0xFF) << "bindings untouched";
    push(key_event(SDL_KEYUP, SDL_SCANCODE_RETURN, 0, KMOD_LALT));
    // The same key without Alt goes to the bindings: Start clears bit 3, giving 0xF7, and
    // fullscreen is left alone.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(fullscreen_enabled());
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    push(key_event(SDL_KEYUP, SDL_SCANCODE_RETURN));
    // The right Alt key counts as well, and this time the toggle leaves fullscreen.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0, KMOD_RALT));
    ASSERT_TRUE(poll());
    EXPECT_FALSE(fullscreen_enabled());
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(EventsTest, PortKeysNeverReachTheBindings) {
    PortRecorder port(ctx.get());
    // Bound to A on purpose: the byte stays at 0xFF only if the port takes the key before the
    // bindings are looked at.
    set_input_binding(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_A, 1, {GB_BINDING_KEY, 60}); // F3
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F3));
    ASSERT_TRUE(poll());
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // Neither the repeat nor the release may send another message, so the two keys yield one
    // message each, F3's first.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F3, 1));
    push(key_event(SDL_KEYUP, SDL_SCANCODE_F3));
    push_key(SDL_SCANCODE_F2);
    ASSERT_TRUE(poll());
    EXPECT_FALSE(overlay_shown());
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{10, 1}, {0, 1}};
    EXPECT_EQ(port.messages, expected);
    // Without a context the key still counts as handled and the program goes on; there is just no
    // port to send to.
    EXPECT_TRUE(handle_runtime_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_F2), nullptr));
    EXPECT_EQ(port.messages.size(), 2u) << "no context, no message";
}

TEST_F(EventsTest, PushedKeysReachTheShortcuts) {
    push_key(SDL_SCANCODE_F1);
    push_key(SDL_SCANCODE_M);
    push_key(SDL_SCANCODE_F6);
    push_key(SDL_SCANCODE_F10);
    // Fast-forward lasts as long as Tab is held, so this key is pushed down without its release to
    // catch it in action.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(overlay_shown());
    EXPECT_TRUE(audio_muted());
    EXPECT_EQ(sdl_get_savestate_slot(), 9);
    EXPECT_TRUE(menu_shown());
    EXPECT_TRUE(fast_forward_active());
    push(key_event(SDL_KEYUP, SDL_SCANCODE_TAB));
    ASSERT_TRUE(poll());
    EXPECT_FALSE(fast_forward_active());
}

TEST_F(EventsTest, JoypadInterruptFollowsSelectionAndOnlyPresses) {
    // A clear bit selects a group: bit 5 stands for the buttons and bit 4 for the d-pad. 0x10
    // therefore selects the buttons alone, and 0x20 further down the d-pad alone.
    ctx->io[IO_P1] = 0x10; // only the buttons selected
    ctx->halted = 1;
    // The steps run in order on one state and are not independent. Right and the stick pushed down
    // are not released, so both are still held when the loop ends.
    const struct {
        SDL_Event event;
        bool requests;
        const char* what;
    } steps[] = {
        {key_event(SDL_KEYDOWN, SDL_SCANCODE_RIGHT), false, "d-pad press, d-pad not selected"},
        {key_event(SDL_KEYDOWN, SDL_SCANCODE_Z), true, "A press"},
        {key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, 1), false, "a repeat"},
        {key_event(SDL_KEYUP, SDL_SCANCODE_Z), false, "a release"},
        {button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B), true, "button press"},
        {button_event(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_B), false, "button release"},
        {axis_event(SDL_CONTROLLER_AXIS_LEFTY, 20000), false, "stick down, d-pad not selected"},
    };
    for (const auto& step : steps) {
        // Reset for every step, so that a request or a wake-up from an earlier one cannot be taken
        // for this one's.
        ctx->io[IO_IF] = 0;
        ctx->halted = 1;
        push(step.event);
        ASSERT_TRUE(poll());
        EXPECT_EQ((ctx->io[IO_IF] & 0x10) != 0, step.requests) << step.what;
        EXPECT_EQ(ctx->halted == 0, step.requests) << step.what;
    }
    ctx->io[IO_P1] = 0x20; // only the d-pad
    ctx->io[IO_IF] = 0;
    push(axis_event(SDL_CONTROLLER_AXIS_LEFTX, -20000));
    ASSERT_TRUE(poll());
    EXPECT_EQ(ctx->io[IO_IF], 0x10) << "the stick pushed left";
    // Right from the key, Left from the stick just moved, and Down from the stick in the last step
    // clear bits 0, 1 and 3: 0xFF becomes 0xF4. Opposite directions are not cancelled against each
    // other.
    EXPECT_EQ(g_joypad_dpad, 0xF4);
}

TEST_F(EventsTest, KeyboardCaptureTakesTheKeyAwayFromTheGame) {
    begin_binding_capture(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_A, 1);
    // This key already has a meaning in the game. The capture must take the press whole, with no
    // joypad line and no interrupt, and end there.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RIGHT)); // bound to right
    ASSERT_TRUE(poll());
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(ctx->io[IO_IF], 0);
    EXPECT_FALSE(binding_capture_active());
    // 79 is the scancode of the right arrow key.
    EXPECT_EQ(keyboard_binding(GB_ACTION_A, 1), (GBInputBinding{GB_BINDING_KEY, 79}));
    // The captured press is spent, so a release and a new press are needed before the key acts,
    // now for both of its actions.
    push(key_event(SDL_KEYUP, SDL_SCANCODE_RIGHT));
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RIGHT));
    ASSERT_TRUE(poll());
    EXPECT_EQ(g_joypad_dpad, 0xFE) << "after the capture the key acts again";
    EXPECT_EQ(g_joypad_buttons, 0xFE) << "now for A too";
}

TEST_F(EventsTest, KeyboardCaptureCancelsOnEscapeAndIgnoresTheRest) {
    begin_binding_capture(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_START, 0);
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, 1)); // a repeat captures nothing
    // A capture waiting for a key ignores the controller, and while it waits these inputs do not
    // reach the game either.
    push(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A));
    push(axis_event(0, 30000));
    ASSERT_TRUE(poll());
    EXPECT_TRUE(binding_capture_active());
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
    ASSERT_TRUE(poll());
    EXPECT_FALSE(binding_capture_active());
    EXPECT_FALSE(menu_shown()) << "Escape cancelled the capture only";
    // 40 is the scancode of Return, the binding this slot had before the capture was cancelled.
    EXPECT_EQ(keyboard_binding(GB_ACTION_START, 0), (GBInputBinding{GB_BINDING_KEY, 40}));
}

TEST_F(EventsTest, ControllerCapture) {
    const GBInputBinding before = controller_binding(GB_ACTION_B, 0);
    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_B, 0);
    push(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE));
    ASSERT_TRUE(poll());
    EXPECT_FALSE(binding_capture_active());
    EXPECT_FALSE(menu_shown());
    EXPECT_EQ(controller_binding(GB_ACTION_B, 0), before);

    // Besides a plain button, both halves of an axis are tried at exactly 16000, the smallest
    // movement that commits a binding.
    const struct {
        SDL_Event event;
        GBInputBinding committed;
    } cases[] = {
        {button_event(SDL_CONTROLLERBUTTONDOWN, 9), {GB_BINDING_CONTROLLER_BUTTON, 9}},
        {axis_event(3, -16000), {GB_BINDING_CONTROLLER_AXIS_NEG, 3}},
        {axis_event(4, 16000), {GB_BINDING_CONTROLLER_AXIS_POS, 4}},
    };
    for (const auto& c : cases) {
        begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_B, 0);
        // One short of the limit on either side, so a stick that is off centre does not end the
        // capture. Keys do not count while a controller input is awaited.
        push(axis_event(3, 15999));
        push(axis_event(3, -15999));
        push(key_event(SDL_KEYDOWN, SDL_SCANCODE_Q));
        ASSERT_TRUE(poll());
        EXPECT_TRUE(binding_capture_active()) << "small axis values and keys are ignored";
        push(c.event);
        ASSERT_TRUE(poll());
        EXPECT_FALSE(binding_capture_active());
        EXPECT_EQ(controller_binding(GB_ACTION_B, 0), c.committed);
        // The committed input is now bound to B, yet the press that bound it must not also press
        // B.
        EXPECT_EQ(g_joypad_buttons, 0xFF);
    }
}

TEST_F(EventsTest, ReleasesDuringACaptureAreNotLost) {
    // These go down before the capture begins: a key for a button, a key for a shortcut and the
    // stick for a direction, each of which would stick if its release were swallowed.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z));
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB));
    push(axis_event(0, 30000));
    ASSERT_TRUE(poll());
    ASSERT_EQ(g_joypad_buttons, 0xFE);
    ASSERT_EQ(g_joypad_dpad, 0xFE);
    ASSERT_TRUE(fast_forward_active());
    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_SELECT, 1);
    push(key_event(SDL_KEYUP, SDL_SCANCODE_Z));
    push(key_event(SDL_KEYUP, SDL_SCANCODE_TAB));
    // The stick need not return to exactly 0: a small value such as 100 is below the limit and
    // counts as released.
    push(axis_event(0, 100));
    ASSERT_TRUE(poll());
    // Letting go of something commits nothing, so the capture goes on waiting for a press.
    EXPECT_TRUE(binding_capture_active());
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_FALSE(fast_forward_active());
}

TEST_F(EventsTest, CapturingPortTakesNewPressesAndHidesThemFromTheGame) {
    gb_platform_register_context(ctx.get());
    PortRecorder port(ctx.get());
    PortRecorder::set_capture(ctx.get(), 1);
    // Eight keys, one for each joypad line, all left held except Return. Only the directions, A
    // and B have a port message, so six are expected, in the order pressed.
    for (int scancode :
         {SDL_SCANCODE_D, SDL_SCANCODE_A, SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_Z,
          SDL_SCANCODE_X, SDL_SCANCODE_RETURN, SDL_SCANCODE_BACKSPACE})
        push(key_event(SDL_KEYDOWN, scancode));
    push(key_event(SDL_KEYUP, SDL_SCANCODE_RETURN));
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_D, 1));
    ASSERT_TRUE(poll());
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{5, 1}, {4, 1}, {2, 1},
                                                                 {3, 1}, {6, 1}, {7, 1}};
    EXPECT_EQ(port.messages, expected) << "each press once; Select and Start are not forwarded";
    EXPECT_EQ(g_joypad_dpad, 0xFF) << "the held keys stay away from the game";
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(ctx->io[IO_IF], 0) << "the port took the presses";

    PortRecorder::set_capture(ctx.get(), 0);
    // No event is pending here. The poll itself notices that the capture has ended and hands over
    // what is still held, so all four directions go low: 0xF0.
    ASSERT_TRUE(poll());
    EXPECT_EQ(g_joypad_dpad, 0xF0) << "released to the game when the capture ends";
    // A fresh press after the capture goes to the game and its interrupt, and the port's list does
    // not grow.
    push(key_event(SDL_KEYUP, SDL_SCANCODE_Z));
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_Z));
    ASSERT_TRUE(poll());
    EXPECT_EQ(port.messages.size(), expected.size());
    EXPECT_EQ(ctx->io[IO_IF], 0x10);
    // With no context there is no port to take the input, so the call reports that it was not
    // taken.
    EXPECT_FALSE(dispatch_captured_port_input(nullptr, 0xFF, 0xFF));
}

TEST_F(EventsTest, SuspensionBlocksThePollUntilForeground) {
    // Shared by the test and the resuming thread, hence atomic.
    std::atomic<bool> pushed{false};
    push(plain_event(SDL_APP_WILLENTERBACKGROUND));
    // Once suspended, the poll does not return by itself, so the event that wakes it has to come
    // from another thread. SDL allows events to be pushed from any thread.
    std::thread resumer([&pushed] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pushed = true;
        SDL_Event event = plain_event(SDL_APP_DIDENTERFOREGROUND);
        SDL_PushEvent(&event);
    });
    // Cleared first, so that finding it set later shows that coming back to the foreground asked
    // for a renderer reset.
    set_renderer_reset_pending(false);
    const bool go_on = poll();
    resumer.join();
    EXPECT_TRUE(go_on);
    EXPECT_TRUE(pushed) << "the poll waited for the foreground event";
    EXPECT_FALSE(app_suspended());
    EXPECT_TRUE(renderer_reset_pending());

    // Suspension by itself is enough to keep sound output from running.
    set_app_suspended(true);
    EXPECT_FALSE(audio_output_should_run());
    set_app_suspended(false);
}

TEST_F(EventsTest, QuitWhileSuspendedEndsTheWait) {
    push(plain_event(SDL_APP_WILLENTERBACKGROUND));
    // Already queued when the wait begins, so no second thread is needed. The quit ends the wait
    // without a return to the foreground, which is why the suspended flag is still set and is
    // cleared by hand.
    push(plain_event(SDL_QUIT));
    EXPECT_FALSE(poll());
    EXPECT_TRUE(app_suspended());
    set_app_suspended(false);
}

TEST_F(EventsTest, RemovingTheOpenSoundDeviceReopensIt) {
    const SDL_AudioDeviceID open = audio_device();
    ASSERT_NE(open, 0u);
    // A paused device takes nothing from the ring, so exactly 64 samples stay in it and any change
    // in the fill level must come from a reopening.
    for (int i = 0; i < 64; ++i)
        on_audio_sample(nullptr, 1, 1); // below the start threshold: the device stays paused
    const uint64_t written = audio_samples_written();
    ASSERT_EQ(audio_ring_fill(), 64u);
    // The id has to match and the device must be an output, not a recording one. The matching case
    // comes last because reopening empties the ring and may change the id that the other cases
    // compare with.
    const struct {
        SDL_AudioDeviceID which;
        uint8_t iscapture;
        bool reopens;
    } cases[] = {{open, 1, false}, {open + 100, 0, false}, {open, 0, true}};
    for (const auto& c : cases) {
        SDL_Event removed = plain_event(SDL_AUDIODEVICEREMOVED);
        removed.adevice.which = c.which;
        removed.adevice.iscapture = c.iscapture;
        push(removed);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(poll());
        const std::string err = testing::internal::GetCapturedStderr();
        // The start-up line in the log is what shows that the device was opened again.
        EXPECT_EQ(err.find("[SDL] Audio initialized") != std::string::npos, c.reopens)
            << c.which << " " << int(c.iscapture);
        EXPECT_EQ(audio_ring_fill(), c.reopens ? 0u : 64u);
    }
    EXPECT_NE(audio_device(), 0u);
    EXPECT_EQ(audio_samples_written(), written) << "the counters are kept";
}

// Live keys recorded at the poll points replay as a script with the same joypad bytes and the
// same joypad interrupts at every poll.
TEST_F(EventsTest, RecordedInputReplaysIdentically) {
    ScratchDir dir;
    const std::string path = dir.file("rec.txt");
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(path.c_str());
    gb_platform_start_input_record();
    testing::internal::GetCapturedStderr();

    // One poll: the cycle count the context shows at that moment and the events waiting for it.
    struct Poll {
        uint64_t cycles;
        std::vector<SDL_Event> events;
    };
    const auto down = [](int sc) { return key_event(SDL_KEYDOWN, sc); };
    const auto up = [](int sc) { return key_event(SDL_KEYUP, sc); };
    // The polls cover awkward spots: a key pressed again while held, two polls one cycle apart,
    // shortcut keys mixed with game keys, a stick and a button changing together, and a d-pad and
    // button release on the same or separate polls. None of the shortcuts may leave a trace in the
    // joypad bytes.
    std::vector<Poll> polls = {
        {1000, {}},
        {71224, {down(SDL_SCANCODE_Z)}},
        {140000, {down(SDL_SCANCODE_Z), key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, 1)}},
        {210672, {down(SDL_SCANCODE_RIGHT), down(SDL_SCANCODE_F1)}},
        {280896, {up(SDL_SCANCODE_Z), up(SDL_SCANCODE_F1)}},
        {351120, {axis_event(1, -30000), button_event(SDL_CONTROLLERBUTTONDOWN, 4)}},
        {351121, {}},
        {421344, {axis_event(1, 0), up(SDL_SCANCODE_RIGHT)}},
        {491568, {button_event(SDL_CONTROLLERBUTTONUP, 4), down(SDL_SCANCODE_ESCAPE)}},
        {561792, {down(SDL_SCANCODE_RETURN), down(SDL_SCANCODE_X)}},
        {600000, {up(SDL_SCANCODE_RETURN)}},
        {632016, {up(SDL_SCANCODE_X)}},
        {700000, {}},
    };
    struct Seen {
        uint8_t dpad, buttons, interrupt;
    };
    std::vector<Seen> live;
    for (const Poll& p : polls) {
        for (const SDL_Event& event : p.events)
            push(event);
        // Set before the poll, because the recorder stamps changes with the cycle count it finds
        // there.
        ctx->total_cycles = p.cycles;
        // Cleared for every poll, so each stored row holds only the interrupt raised by that poll.
        ctx->io[IO_IF] = 0;
        ASSERT_TRUE(poll());
        live.push_back({g_joypad_dpad, g_joypad_buttons, ctx->io[IO_IF]});
    }
    // Passing null ends the recording, after which the file can be read back whole.
    gb_platform_set_input_record_file(nullptr);
    std::string text = read_text_file(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    // An entry holds the starting cycle, the keys and how long they stayed unchanged. A goes down
    // at 71224, and Right joins it at 210672, which closes the first entry after 210672 - 71224 =
    // 139448 cycles.
    EXPECT_EQ(text.substr(0, 16), "c71224:A:139448,");

    // Replay headless, where no event is read at all.
    gb_platform_shutdown();
    reset_input_state();
    gb_platform_set_benchmark_mode(1);
    ASSERT_TRUE(gb_platform_init(1));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_platform_set_input_script(text.c_str())) << text;
    testing::internal::GetCapturedStdout();
    // The same cycle counts are played again with no events pushed, so every byte and interrupt
    // must come from the script alone.
    for (size_t i = 0; i < polls.size(); ++i) {
        ctx->total_cycles = polls[i].cycles;
        ctx->io[IO_IF] = 0;
        ASSERT_TRUE(poll());
        EXPECT_EQ(g_joypad_dpad, live[i].dpad) << "poll " << i << ", script " << text;
        EXPECT_EQ(g_joypad_buttons, live[i].buttons) << "poll " << i;
        EXPECT_EQ(ctx->io[IO_IF], live[i].interrupt) << "poll " << i;
    }
}

} // namespace
