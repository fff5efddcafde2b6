// The game controller through SDL's virtual joysticks on a windowed layer (dummy video): hot-plug,
// which device is chosen, type and labels by vendor and product or by name, buttons and axes
// reaching the joypad bytes and the interrupt, the Guide button, and menu navigation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "context.h"
#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "input_test_support.h"
#include "io_regs.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "test_context.h"

namespace {

// A virtual game controller with every SDL button and axis, as SDL maps them by default.
class VirtualPad {
  public:
    // Attaches the device, then opens it as a plain SDL joystick, not as a game controller, so
    // whether a game controller is open is left to the layer under test. If attaching fails, the
    // handle stays null and the id stays -1.
    explicit VirtualPad(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) return;
        // The device index is just a position in SDL's current list and shifts when other devices
        // leave, so the lasting instance id is kept for later lookups.
        joystick_ = SDL_JoystickOpen(index);
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    // A test may already have detached the pad by hand; detach() returns early on the null handle,
    // so running it a second time here does nothing.
    ~VirtualPad() { detach(); }
    // A copy would hold the same SDL handle and close it twice.
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool attached() const { return joystick_ != nullptr; }
    SDL_JoystickID id() const { return id_; }
    SDL_Joystick* joystick() const { return joystick_; }
    // SDL applies a virtual button or axis value at its next joystick update, so a test sees
    // nothing of it until it polls.
    void button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
    void axis(int a, int16_t value) { SDL_JoystickSetVirtualAxis(joystick_, a, value); }
    // Plays the part of unplugging the device. The id is kept afterwards, so a test can still
    // compare against it.
    void detach() {
        if (!joystick_) return;
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        // SDL detaches by device index, so the present index is looked up from the instance id.
        // The index seen when attaching may have moved since.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    }

  private:
    SDL_Joystick* joystick_ = nullptr;
    // -1 is SDL's invalid instance id, and also what the layer reports while no controller is
    // open.
    SDL_JoystickID id_ = -1;
};

// Starts the layer afresh for each test, with a context to receive input and a scratch directory
// for save files. Tests plug pads in with attach(), change their state, and call poll() to let the
// layer see it.
class ControllerTest : public testing::Test {
  protected:
    void SetUp() override {
        // Set before the layer starts: in benchmark mode it runs headless and reads no events, so
        // no pad would reach it.
        gb_platform_set_benchmark_mode(0);
        // The dummy driver's window never has focus, and SDL drops controller input without it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // The start-up messages are kept out of the test output and shown only if starting fails.
        // The capture is ended before the assertion because gtest allows one stderr capture at a
        // time, and poll() starts its own.
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(1);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << err;
        reset_input_state();
        // Select bits are active low, so 0x00 selects both the d-pad and the buttons, and a press
        // in either group can request the interrupt.
        ctx->io[IO_P1] = 0x00;
        ASSERT_TRUE(gb_platform_set_persistence_dir(saves.path.c_str())); // west face saves
    }
    void TearDown() override {
        // The pads go first, since closing and detaching them calls into SDL, which has to happen
        // before the layer is stopped.
        pads.clear();
        reset_input_state();
        stop_layer();
        gb_platform_set_persistence_dir("");
    }
    // The returned reference stays valid when more pads are attached, because the vector holds
    // pointers and not the pads themselves. The check is an EXPECT because gtest's ASSERT macros
    // need a function returning void.
    VirtualPad& attach(const char* name, uint16_t vendor = 0, uint16_t product = 0) {
        pads.push_back(std::make_unique<VirtualPad>(name, vendor, product));
        EXPECT_TRUE(pads.back()->attached()) << SDL_GetError();
        return *pads.back();
    }
    // Polls, returning what the layer printed on standard error.
    std::string poll() {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(gb_platform_poll_events(ctx.get()));
        return testing::internal::GetCapturedStderr();
    }

    ScratchDir saves;
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    // VirtualPad can be neither copied nor moved, so the vector can hold it only through a
    // pointer.
    std::vector<std::unique_ptr<VirtualPad>> pads;
};

// Follows two pads through one open slot: the first takes it, the second waits without a message,
// and the second is taken up once the first is gone.
TEST_F(ControllerTest, HotPlugKeepsOneControllerOpen) {
    EXPECT_EQ(active_controller(), nullptr);
    EXPECT_EQ(active_controller_instance_id(), -1);
    VirtualPad& first = attach("Generic USB Gamepad");
    EXPECT_EQ(poll(), "[SDL] Controller: Generic USB Gamepad [Virtual]\n");
    ASSERT_NE(active_controller(), nullptr);
    EXPECT_EQ(active_controller_instance_id(), first.id());
    EXPECT_EQ(active_controller_type(), SDL_CONTROLLER_TYPE_VIRTUAL);
    EXPECT_EQ(active_controller_label_profile(), GB_LABEL_PROFILE_GENERIC);
    EXPECT_EQ(active_controller_name(), "Generic USB Gamepad");

    VirtualPad& second = attach("Second Pad");
    EXPECT_EQ(poll(), "") << "a controller is already open";
    EXPECT_EQ(active_controller_instance_id(), first.id());

    first.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    poll();
    // The joypad bytes are active low: 0xFF is nothing held, and Right clears bit 0, giving 0xFE.
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    // Unplugged with Right still down, so no release from the pad itself can be relied on to clear
    // the bit. One poll has to drop the held state and open the waiting pad.
    first.detach();
    EXPECT_EQ(poll(), "[SDL] Controller: Second Pad [Virtual]\n");
    EXPECT_EQ(active_controller_instance_id(), second.id());
    EXPECT_EQ(g_joypad_dpad, 0xFF) << "the removed controller's buttons are released";

    second.detach();
    poll();
    EXPECT_EQ(active_controller(), nullptr);
    EXPECT_EQ(active_controller_name(), "");
    EXPECT_EQ(active_controller_type(), SDL_CONTROLLER_TYPE_UNKNOWN);
}

TEST_F(ControllerTest, KeyboardsPosingAsControllersAreRefused) {
    VirtualPad& keyboard = attach("USB Keyboard Gamepad");
    EXPECT_EQ(poll(), "");
    EXPECT_EQ(active_controller(), nullptr);
    // SDL returns a handle here only for a game controller that is open, so null shows that the
    // layer kept no hold on the refused device.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(keyboard.id()), nullptr) << "closed again";
    // Two more refused names, with the telling word in capitals. The single line expected from the
    // next poll also shows that refused devices print nothing.
    attach("QWERTY pad");
    attach("Numeric KEYPAD");
    VirtualPad& pad = attach("Arcade Stick");
    EXPECT_EQ(poll(), "[SDL] Controller: Arcade Stick [Virtual]\n");
    EXPECT_EQ(active_controller_instance_id(), pad.id());

    // The first available one, from index 0, at start-up and after a removal.
    clear_controller_state();
    // With the state cleared and four devices attached, the search has to pass over the three
    // refused ones at the front of the list to reach the Arcade Stick.
    testing::internal::CaptureStderr();
    open_first_available_controller();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(active_controller_instance_id(), pad.id());
    // One index below the range and one just past its end: both report failure and leave the open
    // controller alone.
    EXPECT_FALSE(open_controller_index(-1));
    EXPECT_FALSE(open_controller_index(SDL_NumJoysticks()));
    EXPECT_FALSE(open_controller_index(0)) << "index 0 is the keyboard";
    EXPECT_EQ(active_controller_instance_id(), pad.id()) << "a refused device changes nothing";
}

TEST_F(ControllerTest, TypeAndLabelsByVendorAndProductOrName) {
    // With a vendor and product, SDL names the type and the labels follow from it. With both 0 the
    // type is Virtual and the name decides: "DualShock Clone" still gets the PlayStation labels,
    // while a name with no hint gets the generic ones.
    const struct {
        const char* name;
        uint16_t vendor, product;
        SDL_GameControllerType type;
        const char* type_name;
        GBControllerLabelProfile profile;
        const char* south_label;
    } cases[] = {
        {"Pro Pad", 0x057e, 0x2009, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, "Nintendo Switch Pro",
         GB_LABEL_PROFILE_NINTENDO, "B (Bottom)"},
        {"Pad 360", 0x045e, 0x028e, SDL_CONTROLLER_TYPE_XBOX360, "Xbox 360", GB_LABEL_PROFILE_XBOX,
         "A (Bottom)"},
        {"Pad One", 0x045e, 0x02ea, SDL_CONTROLLER_TYPE_XBOXONE, "Xbox One", GB_LABEL_PROFILE_XBOX,
         "A (Bottom)"},
        {"Pad 3", 0x054c, 0x0268, SDL_CONTROLLER_TYPE_PS3, "PlayStation 3",
         GB_LABEL_PROFILE_PLAYSTATION, "Cross (Bottom)"},
        {"Pad 4", 0x054c, 0x09cc, SDL_CONTROLLER_TYPE_PS4, "PlayStation 4",
         GB_LABEL_PROFILE_PLAYSTATION, "Cross (Bottom)"},
        {"Pad 5", 0x054c, 0x0ce6, SDL_CONTROLLER_TYPE_PS5, "PlayStation 5",
         GB_LABEL_PROFILE_PLAYSTATION, "Cross (Bottom)"},
        {"Generic USB Gamepad", 0, 0, SDL_CONTROLLER_TYPE_VIRTUAL, "Virtual",
         GB_LABEL_PROFILE_GENERIC, "South / Bottom"},
        {"DualShock Clone", 0, 0, SDL_CONTROLLER_TYPE_VIRTUAL, "Virtual",
         GB_LABEL_PROFILE_PLAYSTATION, "Cross (Bottom)"},
        {"8BitDo Switch Adapter", 0, 0, SDL_CONTROLLER_TYPE_VIRTUAL, "Virtual",
         GB_LABEL_PROFILE_NINTENDO, "B (Bottom)"},
    };
    // Code 0 is SDL_CONTROLLER_BUTTON_A, which SDL places at the bottom of the face buttons
    // whatever is printed there. One binding therefore reads as "A", "B" or "Cross" depending on
    // the profile.
    const GBInputBinding south = {GB_BINDING_CONTROLLER_BUTTON, 0};
    for (const auto& c : cases) {
        // Made inside the loop and not through attach(), because the layer keeps one controller
        // open and would ignore the next case while this pad was still plugged in.
        VirtualPad pad(c.name, c.vendor, c.product);
        ASSERT_TRUE(pad.attached());
        EXPECT_EQ(poll(), std::string("[SDL] Controller: ") + c.name + " [" + c.type_name + "]\n");
        EXPECT_EQ(active_controller_type(), c.type) << c.name;
        EXPECT_EQ(active_controller_label_profile(), c.profile) << c.name;
        EXPECT_EQ(binding_display_label(south), c.south_label) << c.name;
        pad.detach();
        // This poll lets the layer handle the removal. The assertion after it stops the test if a
        // controller is still open, as the remaining cases would then test the wrong pad.
        poll();
        ASSERT_EQ(active_controller(), nullptr);
    }
}

// SDL keeps its own mapping for virtual devices, so the remap event is pushed.
TEST_F(ControllerTest, RemappingRefreshesTheProfile) {
    VirtualPad& pad = attach("Plain Pad");
    poll();
    SDL_Event remapped{};
    remapped.type = SDL_CONTROLLERDEVICEREMAPPED;
    remapped.cdevice.type = SDL_CONTROLLERDEVICEREMAPPED;
    // For a remap or a removal, SDL puts the instance id in this field, not the device index. One
    // past the only pad's id matches no open controller.
    remapped.cdevice.which = pad.id() + 1;
    SDL_PushEvent(&remapped);
    EXPECT_EQ(poll(), "") << "another device";
    // SDL copies a pushed event into its queue, so the same struct can be changed and pushed
    // again.
    remapped.cdevice.which = pad.id();
    SDL_PushEvent(&remapped);
    // The controller line printed a second time is the visible sign that the open controller was
    // looked at again.
    EXPECT_EQ(poll(), "[SDL] Controller: Plain Pad [Virtual]\n");
    SDL_Event removed = remapped;
    removed.type = removed.cdevice.type = SDL_CONTROLLERDEVICEREMOVED;
    removed.cdevice.which = pad.id() + 1;
    SDL_PushEvent(&removed);
    poll();
    EXPECT_EQ(active_controller_instance_id(), pad.id()) << "another device went away";
}

// Presses and releases one input at a time, so each expected byte shows a single line pulled low.
// The interrupt is expected for a press that reaches a joypad line and not for a release.
TEST_F(ControllerTest, ButtonsAndAxesReachTheJoypadAndTheInterrupt) {
    VirtualPad& pad = attach("Generic USB Gamepad");
    poll();
    // The two bytes are those expected while the input is held. The stick counts as pressed from
    // 16000 in either direction: 15999 leaves 0xFF, while -16000 on the vertical axis is Up and
    // clears bit 2, giving 0xFB. The right stick drives no joypad line.
    const struct {
        bool is_axis;
        int index;
        int16_t value;
        uint8_t dpad, buttons;
        bool interrupt;
    } cases[] = {
        {false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, 0xFB, 0xFF, true},
        {false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, 0xFD, 0xFF, true},
        {false, SDL_CONTROLLER_BUTTON_B, 1, 0xFF, 0xFE, true}, // east face: A
        {false, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1, 0xFF, 0xFE, true},
        {false, SDL_CONTROLLER_BUTTON_A, 1, 0xFF, 0xFD, true},    // south face: B
        {false, SDL_CONTROLLER_BUTTON_BACK, 1, 0xFF, 0xFB, true}, // Select
        {false, SDL_CONTROLLER_BUTTON_START, 1, 0xFF, 0xF7, true},
        {false, SDL_CONTROLLER_BUTTON_X, 1, 0xFF, 0xFF, false}, // save state, no line
        {true, SDL_CONTROLLER_AXIS_LEFTX, 20000, 0xFE, 0xFF, true},
        {true, SDL_CONTROLLER_AXIS_LEFTX, 15999, 0xFF, 0xFF, false},
        {true, SDL_CONTROLLER_AXIS_LEFTY, -16000, 0xFB, 0xFF, true},
        {true, SDL_CONTROLLER_AXIS_LEFTY, 32767, 0xF7, 0xFF, true},
        {true, SDL_CONTROLLER_AXIS_RIGHTX, 32767, 0xFF, 0xFF, false},
    };
    for (const auto& c : cases) {
        // Both are reset before the press, so a request flag or a wake-up seen afterwards belongs
        // to this case alone.
        ctx->io[IO_IF] = 0;
        ctx->halted = 1;
        c.is_axis ? pad.axis(c.index, c.value) : pad.button(c.index, true);
        poll();
        const std::string what = (c.is_axis ? "axis " : "button ") + std::to_string(c.index);
        EXPECT_EQ(g_joypad_dpad, c.dpad) << what;
        EXPECT_EQ(g_joypad_buttons, c.buttons) << what;
        // The whole byte is compared, so 0x10, the joypad request, must be the sole bit set.
        EXPECT_EQ(ctx->io[IO_IF] == 0x10, c.interrupt) << what;
        EXPECT_EQ(ctx->halted == 0, c.interrupt) << what;
        // Cleared once more, or the press's own request would hide one wrongly made by the
        // release.
        ctx->io[IO_IF] = 0;
        c.is_axis ? pad.axis(c.index, 0) : pad.button(c.index, false);
        poll();
        EXPECT_EQ(g_joypad_dpad, 0xFF) << what;
        EXPECT_EQ(g_joypad_buttons, 0xFF) << what;
        EXPECT_EQ(ctx->io[IO_IF], 0) << what << ": a release requests nothing";
    }
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    poll();
    EXPECT_TRUE(fast_forward_active());
    // A trigger is released at -32768, not at 0 as a stick is: its raw range starts at the low
    // end, so 0 would be a trigger pulled halfway.
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    poll();
    EXPECT_FALSE(fast_forward_active());
}

// SDL holds back a Guide release that follows its press within 250 ms and then skips the next
// press, so this test presses Guide once; pushed events cover the menu toggle.
TEST_F(ControllerTest, GuideCancelsACaptureAndOtherButtonsCommit) {
    VirtualPad& pad = attach("Generic USB Gamepad");
    poll();
    // Kept to show that a cancelled capture leaves the slot as it was.
    const GBInputBinding before = controller_binding(GB_ACTION_START, 0);
    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_START, 0);
    pad.button(SDL_CONTROLLER_BUTTON_GUIDE, true);
    poll();
    EXPECT_FALSE(binding_capture_active());
    EXPECT_FALSE(menu_shown()) << "the Guide button only cancelled the capture";
    EXPECT_EQ(controller_binding(GB_ACTION_START, 0), before);

    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_START, 0);
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    poll();
    EXPECT_EQ(controller_binding(GB_ACTION_START, 0),
              (GBInputBinding{GB_BINDING_CONTROLLER_BUTTON, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}));
    EXPECT_EQ(g_joypad_buttons, 0xFF) << "the captured press reached no game key";
    // The press that made the binding is used up by the capture, so the button has to be let go
    // and pressed again before it can act in the game.
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
    poll();
    pad.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    poll();
    // Two lines are low at once: B clears bit 1 and Start clears bit 3, so 0xFD and 0xF7 together
    // give 0xF5. Capturing a button for one action does not take it away from another.
    EXPECT_EQ(g_joypad_buttons, 0xF5) << "B through its default slot, Start through the new one";

    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_SELECT, 1);
    // The sign of the movement is part of the binding: a negative value is stored as the negative
    // half of the axis.
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -20000);
    poll();
    EXPECT_EQ(controller_binding(GB_ACTION_SELECT, 1),
              (GBInputBinding{GB_BINDING_CONTROLLER_AXIS_NEG, SDL_CONTROLLER_AXIS_RIGHTY}));
}

// ImGui's own gamepad navigation stays off (its 1.86 backend would open controller 0 on every
// frame); the layer's controller drives the menu instead.
TEST_F(ControllerTest, MenuNavigationComesFromTheLayersController) {
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad, 0);
    VirtualPad& keyboard = attach("USB Keyboard Gamepad"); // index 0, refused by the layer
    VirtualPad& pad = attach("Generic USB Gamepad");
    poll();
    ASSERT_EQ(active_controller_instance_id(), pad.id());

    int clicked = -1;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // ImGui needs a built font atlas before its first frame. Asking for the texture data builds
    // it; the pixels themselves are not used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h); // no renderer frame here
    // Runs one ImGui frame with a three-button window. The controller state is fed after the
    // backend has begun its frame and before ImGui::NewFrame(), which is where ImGui reads
    // navigation input.
    const auto frame = [&clicked] {
        ImGui_ImplSDL2_NewFrame();
        feed_controller_menu_navigation();
        ImGui::NewFrame();
        ImGui::SetNextWindowFocus();
        ImGui::Begin("Navigation", nullptr, ImGuiWindowFlags_NoSavedSettings);
        for (int i = 0; i < 3; ++i)
            if (ImGui::Button(("Item " + std::to_string(i)).c_str())) clicked = i;
        ImGui::End();
        ImGui::EndFrame();
    };
    // One frame sees the button down and the next sees it up, so pressing the same button twice
    // counts as two steps and not as one long hold.
    const auto press = [&](int b) {
        pad.button(b, true);
        poll();
        frame();
        pad.button(b, false);
        poll();
        frame();
    };
    // The window has to appear and gain the navigation focus before the first press; otherwise
    // that press might be spent on gaining focus.
    frame();
    frame();
    // Focus starts on the first item.
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    // The focus goes from item 0 to 1, then to 2, then back to 1. Moving past the target and back
    // checks both directions before the item is activated.
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(clicked, -1);
    press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(clicked, 1) << "down, down, up, activate";
    EXPECT_EQ(SDL_GameControllerFromInstanceID(keyboard.id()), nullptr)
        << "nothing opened the refused device";
}

// While a menu window has the navigation focus, the controller drives it and presses no Game
// Boy key; its shortcuts still act.
TEST_F(ControllerTest, OpenMenuKeepsTheControllerFromTheGame) {
    VirtualPad& pad = attach("Generic USB Gamepad");
    poll();
    ASSERT_EQ(active_controller_instance_id(), pad.id());
    std::vector<uint32_t> frame(GB_SCREEN_PIXELS, 0);
    // Draws two frames, since the menu window first submitted in one frame may not hold ImGui's
    // navigation focus until the next.
    const auto present = [&frame] {
        gb_platform_render_frame(frame.data());
        gb_platform_render_frame(frame.data());
    };
    gb_platform_register_context(ctx.get());
    set_menu_shown(true);
    present();
    // The rest depends on this: without navigation focus the controller would not be kept from the
    // game.
    ASSERT_TRUE(ImGui::GetIO().NavActive);
    // Outside the menu these three inputs would pull Down, Right and B low, giving 0xF6 and 0xFD.
    // Both bytes must stay at 0xFF instead.
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    poll();
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.button(SDL_CONTROLLER_BUTTON_X, true); // save_state
    poll();
    pad.button(SDL_CONTROLLER_BUTTON_X, false);
    poll();
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(std::string(sdl_get_savestate_status()).rfind("Save slot 1 succeeded", 0), 0u)
        << sdl_get_savestate_status();

    // No frame is drawn between hiding the menu and the next press, so the game must get the
    // controller back at once and not when ImGui next updates its focus.
    set_menu_shown(false);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    poll();
    EXPECT_EQ(g_joypad_dpad, 0xF7) << "the game has the controller again";
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    poll();
    set_menu_shown(false);
}

} // namespace
