// Input actions without SDL devices: the tables, names and labels, held bindings turning into
// joypad bytes, the shortcuts, assignment and binding capture.
#include <gtest/gtest.h>

#include <string>

#include "context.h"
#include "input_test_support.h"
#include "persistence.h"
#include "platform_test_support.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "test_context.h"

namespace {

// An empty slot. Actions and slots out of range are expected to read as this too.
constexpr GBInputBinding kUnbound = {GB_BINDING_NONE, 0};

// The codes are SDL scancodes, which name key positions rather than characters: 29 is the Z
// position of a US layout.
GBInputBinding key(int scancode) {
    return {GB_BINDING_KEY, int16_t(scancode)};
}
GBInputBinding button(int b) {
    return {GB_BINDING_CONTROLLER_BUTTON, int16_t(b)};
}
// The direction is part of the binding's type, not its code, so one stick axis can serve two
// actions, as axis 0 does for right and left.
GBInputBinding axis_pos(int a) {
    return {GB_BINDING_CONTROLLER_AXIS_POS, int16_t(a)};
}
GBInputBinding axis_neg(int a) {
    return {GB_BINDING_CONTROLLER_AXIS_NEG, int16_t(a)};
}

// Joins both fields into one text, so a single EXPECT_EQ compares type and code together and a
// failure prints them readably.
std::string describe(const GBInputBinding& b) {
    return std::to_string(b.type) + ":" + std::to_string(b.code);
}

class ActionsTest : public testing::Test {
  protected:
    // Bindings, held inputs and toggles live in globals, so each test starts from a reset and
    // leaves one behind.
    void SetUp() override { reset_input_state(); }
    void TearDown() override {
        // Turned off here rather than in the one test that turns it on, so it is undone even when
        // an ASSERT leaves that test early.
        audio_ring_set_test_mode(false);
        reset_input_state();
    }
    // A key event as live input delivers it: held state, then the shortcuts.
    void key_event(int scancode, bool down, GBContext* ctx = nullptr) {
        // The order matters: the first call only changes what is held, and the second compares
        // that with what it saw before to find new presses.
        apply_key_binding_event(scancode, down);
        update_runtime_action_state(ctx);
    }
    // The release is passed on as well, so that the next tap of the same key is a new press.
    void tap(int scancode, GBContext* ctx = nullptr) {
        key_event(scancode, true, ctx);
        key_event(scancode, false, ctx);
    }
};

TEST_F(ActionsTest, DefaultBindings) {
    // Columns are the action, its two keyboard slots and its two controller slots. The loop looks
    // actions up by the first column, so the order of the rows is free.
    const struct {
        GBInputAction action;
        GBInputBinding keyboard[2];
        GBInputBinding controller[2];
    } table[] = {
        {GB_ACTION_RIGHT, {key(79), key(7)}, {button(14), axis_pos(0)}},
        {GB_ACTION_LEFT, {key(80), key(4)}, {button(13), axis_neg(0)}},
        {GB_ACTION_UP, {key(82), key(26)}, {button(11), axis_neg(1)}},
        {GB_ACTION_DOWN, {key(81), key(22)}, {button(12), axis_pos(1)}},
        {GB_ACTION_A, {key(29), key(13)}, {button(1), button(10)}},
        {GB_ACTION_B, {key(27), key(14)}, {button(0), button(9)}},
        {GB_ACTION_SELECT, {key(42), key(229)}, {button(4), kUnbound}},
        {GB_ACTION_START, {key(40), kUnbound}, {button(6), kUnbound}},
        {GB_ACTION_FAST_FORWARD, {key(43), kUnbound}, {axis_pos(5), kUnbound}},
        {GB_ACTION_TOGGLE_MAX_SPEED, {key(53), kUnbound}, {axis_pos(4), kUnbound}},
        {GB_ACTION_SAVE_STATE, {key(62), kUnbound}, {button(2), kUnbound}},
        {GB_ACTION_LOAD_STATE, {key(65), kUnbound}, {button(3), kUnbound}},
        {GB_ACTION_PREVIOUS_STATE_SLOT, {key(63), kUnbound}, {kUnbound, kUnbound}},
        {GB_ACTION_NEXT_STATE_SLOT, {key(64), kUnbound}, {kUnbound, kUnbound}},
        {GB_ACTION_TOGGLE_OVERLAY, {key(58), kUnbound}, {kUnbound, kUnbound}},
        {GB_ACTION_TOGGLE_MUTE, {key(16), kUnbound}, {kUnbound, kUnbound}},
        {GB_ACTION_TOGGLE_MENU, {key(67), kUnbound}, {button(7), kUnbound}},
        {GB_ACTION_TOGGLE_PORT_UI, {key(59), kUnbound}, {button(8), kUnbound}},
    };
    // One row per action: a new action fails here until its defaults are added to the table.
    ASSERT_EQ(std::size(table), size_t(GB_INPUT_ACTION_COUNT));
    // Changed bindings are put back by the defaults.
    set_input_binding(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_A, 0, key(4));
    // One slot is changed and another emptied, so the check covers both overwriting a binding and
    // filling an unbound slot.
    set_input_binding(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_A, 1, kUnbound);
    set_default_input_bindings();
    for (const auto& row : table) {
        for (int slot = 0; slot < 2; ++slot) {
            const char* name = input_action_config_name(row.action);
            EXPECT_EQ(describe(keyboard_binding(row.action, slot)), describe(row.keyboard[slot]))
                << name << " keyboard slot " << slot;
            EXPECT_EQ(describe(controller_binding(row.action, slot)),
                      describe(row.controller[slot]))
                << name << " controller slot " << slot;
            // The table of defaults is read on its own as well, apart from the live bindings that
            // were just restored from it.
            EXPECT_EQ(describe(default_keyboard_binding(row.action, slot)),
                      describe(row.keyboard[slot]));
        }
    }
    // 18 is one past the last action and 2 is one past the last slot; both must read as unbound.
    EXPECT_EQ(describe(keyboard_binding(GBInputAction(18), 0)), describe(kUnbound));
    EXPECT_EQ(describe(keyboard_binding(GB_ACTION_A, 2)), describe(kUnbound));
}

TEST_F(ActionsTest, ActionNamesRoundTrip) {
    for (int i = 0; i < GB_INPUT_ACTION_COUNT; ++i) {
        // Starts outside the valid range, so a parse that reports success without writing its
        // result is caught.
        GBInputAction parsed = GBInputAction(-1);
        const char* name = input_action_config_name(GBInputAction(i));
        ASSERT_TRUE(parse_input_action_name(name, &parsed)) << name;
        EXPECT_EQ(parsed, i);
    }
    EXPECT_STREQ(input_action_config_name(GB_ACTION_TOGGLE_PORT_UI), "toggle_port_ui");
    EXPECT_STREQ(input_action_config_name(GBInputAction(18)), "unknown");
    EXPECT_STREQ(input_action_label(GB_ACTION_A), "Game Boy A");
    EXPECT_STREQ(input_action_label(GB_ACTION_FAST_FORWARD), "Fast Forward (Hold)");
    EXPECT_STREQ(input_action_label(GB_ACTION_TOGGLE_PORT_UI), "Toggle Game Panel");
    GBInputAction untouched = GB_ACTION_B;
    // Matching is exact: no case folding and no trimming. "unknown" is the name given to invalid
    // actions and must not parse back into one. On failure the output has to keep its old value,
    // which is why it starts as B.
    for (const char* bad : {"Start", "start ", " start", "", "unknown", "jump", "a.0"}) {
        EXPECT_FALSE(parse_input_action_name(bad, &untouched)) << '"' << bad << '"';
        EXPECT_EQ(untouched, GB_ACTION_B);
    }
    EXPECT_FALSE(parse_input_action_name(nullptr, &untouched));
}

TEST_F(ActionsTest, ButtonLabelsByProfile) {
    // A label's index is the profile number that the loop casts to GBControllerLabelProfile, so
    // the columns must keep the enum's order. The rows 15 and -1 lie just outside the named
    // buttons and fall back to a general label.
    const struct {
        int button;
        const char* labels[4]; // generic, Xbox, PlayStation, Nintendo
    } table[] = {
        {0, {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"}},
        {1, {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"}},
        {2, {"West Face", "West Face", "West Face", "West Face"}},
        {3, {"North Face", "North Face", "North Face", "North Face"}},
        {4, {"Back / Select", "View / Back", "Create / Share", "-"}},
        {5, {"Guide / Home", "Xbox / Guide", "PS", "Home"}},
        {6, {"Start", "Menu / Start", "Options", "+"}},
        {7, {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"}},
        {8, {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"}},
        {9, {"Left Shoulder", "LB", "L1", "L"}},
        {10, {"Right Shoulder", "RB", "R1", "R"}},
        {11, {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"}},
        {12, {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"}},
        {13, {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"}},
        {14, {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"}},
        {15, {"Controller Button", "Controller Button", "Controller Button", "Controller Button"}},
        {-1, {"Controller Button", "Controller Button", "Controller Button", "Controller Button"}},
    };
    for (const auto& row : table)
        for (int profile = 0; profile < 4; ++profile)
            EXPECT_EQ(binding_display_label_for_profile(button(row.button),
                                                        GBControllerLabelProfile(profile)),
                      row.labels[profile])
                << "button " << row.button << " profile " << profile;
}

TEST_F(ActionsTest, AxisKeyAndUnboundLabels) {
    // The index is the axis number. Axes 4 and 5 are triggers, which have no opposite direction,
    // so both tables give them the same label.
    const char* positive[] = {"Left Stick Right", "Left Stick Down", "Right Stick Right",
                              "Right Stick Down", "Left Trigger",    "Right Trigger"};
    const char* negative[] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                              "Right Stick Up",  "Left Trigger",  "Right Trigger"};
    for (int a = 0; a < 6; ++a) {
        EXPECT_EQ(binding_display_label(axis_pos(a)), positive[a]);
        EXPECT_EQ(binding_display_label(axis_neg(a)), negative[a]);
    }
    // Axes outside 0 to 5 have no name, and only the direction is shown.
    EXPECT_EQ(binding_display_label(axis_pos(6)), "Axis +");
    EXPECT_EQ(binding_display_label(axis_neg(-1)), "Axis -");
    EXPECT_EQ(binding_display_label(key(40)), "Return");
    EXPECT_EQ(binding_display_label(key(229)), "Right Shift");
    // Scancodes without a name fall back to their number, including negative ones, so a binding
    // stays recognizable in the menu.
    EXPECT_EQ(binding_display_label(key(0)), "Scancode 0");
    EXPECT_EQ(binding_display_label(key(511)), "Scancode 511");
    EXPECT_EQ(binding_display_label(key(-3)), "Scancode -3");
    EXPECT_EQ(binding_display_label(kUnbound), "Unbound");
    // A binding type that is not known counts as unbound, whatever its code.
    EXPECT_EQ(binding_display_label({9, 1}), "Unbound");
}

TEST_F(ActionsTest, ContainsIgnoresCaseAndRefusesEmptyText) {
    EXPECT_TRUE(string_contains_case_insensitive("USB KeyBoard Gamepad", "keyboard"));
    EXPECT_TRUE(string_contains_case_insensitive("joy-con", "JOY-CON"));
    EXPECT_FALSE(string_contains_case_insensitive("Gamepad", "keypad"));
    EXPECT_FALSE(string_contains_case_insensitive("pad", "gamepad"));
    EXPECT_FALSE(string_contains_case_insensitive("", "a"));
    // An empty search text matches nothing, unlike strstr, which finds it everywhere. Null on
    // either side is no match as well.
    EXPECT_FALSE(string_contains_case_insensitive("abc", ""));
    EXPECT_FALSE(string_contains_case_insensitive(nullptr, "a"));
    EXPECT_FALSE(string_contains_case_insensitive("abc", nullptr));
}

TEST_F(ActionsTest, LabelProfileByTypeThenByName) {
    // The controller type decides the profile when it is a known one, and the name is only a
    // fallback. Profiles are 0 generic, 1 Xbox, 2 PlayStation and 3 Nintendo. The types 14 and -1
    // lie outside the named ones and have to go by the name.
    const struct {
        int type;
        const char* type_name;
        int profile; // -1: decided by the name
    } types[] = {
        {0, "Unknown", -1},       {1, "Xbox 360", 1},       {2, "Xbox One", 1},
        {3, "PlayStation 3", 2},  {4, "PlayStation 4", 2},  {5, "Nintendo Switch Pro", 3},
        {6, "Virtual", -1},       {7, "PlayStation 5", 2},  {8, "Luna", 1},
        {9, "Stadia", 1},         {10, "NVIDIA Shield", 1}, {11, "Joy-Con Left", 3},
        {12, "Joy-Con Right", 3}, {13, "Joy-Con Pair", 3},  {14, "Unknown", -1},
        {-1, "Unknown", -1},
    };
    for (const auto& row : types) {
        const auto type = SDL_GameControllerType(row.type);
        EXPECT_STREQ(controller_type_name(type), row.type_name) << row.type;
        // A PlayStation name shows whether the name was consulted.
        const int expected = row.profile >= 0 ? row.profile : GB_LABEL_PROFILE_PLAYSTATION;
        // The same name is passed for each type: an Xbox type must still give 1 in spite of it,
        // while type 0 has to give 2 because of it.
        EXPECT_EQ(controller_label_profile(type, "DualSense Wireless"), expected) << row.type;
    }
    // The names mix upper and lower case and put the telling word in different places, as the
    // match ignores case and looks anywhere in the text. An empty or null name gives the generic
    // profile.
    const struct {
        const char* name;
        int profile;
    } names[] = {
        {"Xbox Wireless Controller", 1},
        {"XInput Controller", 1},
        {"Google Stadia", 1},
        {"Amazon Luna", 1},
        {"NVIDIA SHIELD", 1},
        {"Razer Kishi", 1},
        {"AYN Odin", 1},
        {"Retroid Pocket", 1},
        {"PLAYSTATION(R)3", 2},
        {"DUALSHOCK 4", 2},
        {"DualSense", 2},
        {"PS3 pad", 2},
        {"ps4", 2},
        {"PS5", 2},
        {"Pro Controller Switch", 3},
        {"Joy-Con (L)", 3},
        {"JoyCon", 3},
        {"Nintendo pad", 3},
        {"Generic USB Gamepad", 0},
        {"", 0},
        {nullptr, 0},
        {"Xbox-style Switch pad", 1}, // first match wins
    };
    for (const auto& row : names)
        EXPECT_EQ(controller_label_profile_by_name(row.name), row.profile)
            << (row.name ? row.name : "(null)");
}

TEST_F(ActionsTest, HeldKeysMakeTheJoypadBytes) {
    apply_key_binding_event(7, true);  // D: right
    apply_key_binding_event(80, true); // Left arrow
    // The bytes are active low, with right as bit 0 and left as bit 1: FF without 03 is FC.
    EXPECT_EQ(g_joypad_dpad, 0xFC) << "opposite directions are both passed on";
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    apply_key_binding_event(29, true); // Z: A
    apply_key_binding_event(40, true); // Return: Start
    // A is bit 0 and Start bit 3, so FF loses 09 and becomes F6.
    EXPECT_EQ(g_joypad_buttons, 0xF6);
    // Right is now held through both of its slots. Letting go of the first key must not release
    // the direction, so the slots have to be tracked apart.
    apply_key_binding_event(79, true); // Right arrow: right's other slot
    apply_key_binding_event(7, false);
    EXPECT_EQ(g_joypad_dpad, 0xFC) << "right stays held through its other slot";
    apply_key_binding_event(79, false);
    apply_key_binding_event(80, false);
    apply_key_binding_event(29, false);
    apply_key_binding_event(40, false);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(manual_joypad_dpad(), 0xFF);
}

TEST_F(ActionsTest, OneInputBoundToSeveralActions) {
    // Z stays bound to A by default, so one key event has to set both bits: FF without 03 is FC.
    // The release must clear both again.
    set_input_binding(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_B, 1, key(29)); // Z is also B
    apply_key_binding_event(29, true);
    EXPECT_EQ(g_joypad_buttons, 0xFC);
    apply_key_binding_event(29, false);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(ActionsTest, AxisThreshold) {
    // The threshold of 16000 is inclusive in both directions: 15999 is not held, 16000 is. On axis
    // 0 plus is right (FE) and minus left (FD); on axis 1 minus is up (FB) and plus down (F7).
    // Axis 2 has no binding to a direction, so even full travel leaves FF.
    const struct {
        int axis;
        int16_t value;
        uint8_t dpad;
    } cases[] = {
        {0, 15999, 0xFF},  {0, 16000, 0xFE},  {0, 32767, 0xFE}, {0, -15999, 0xFF},
        {0, -16000, 0xFD}, {1, -16000, 0xFB}, {1, 16000, 0xF7}, {2, 32767, 0xFF},
    };
    for (const auto& c : cases) {
        apply_controller_axis_event(c.axis, c.value);
        EXPECT_EQ(g_joypad_dpad, c.dpad) << "axis " << c.axis << " at " << c.value;
        // Centers the stick again, so that no direction carries over into the next case.
        apply_controller_axis_event(c.axis, 0);
    }
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

TEST_F(ActionsTest, AxesAboveFiveAreIgnoredAndReadAsZero) {
    // A binding to an axis that is not stored must be harmless: it reads as 0, below the
    // threshold, so A is not held even after the state is worked out anew. The events for axes 6
    // and -1 must be dropped rather than stored.
    set_input_binding(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_A, 0, axis_neg(7));
    apply_controller_axis_event(6, -30000);
    apply_controller_axis_event(-1, -30000);
    update_controller_axis_binding_state();
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(controller_axis_value(6), 0);
}

TEST_F(ActionsTest, ControllerStateClearsWithoutTouchingKeys) {
    apply_controller_button_binding_event(1, true); // A
    apply_controller_axis_event(1, -20000);         // up
    apply_key_binding_event(40, true);              // Start
    // A from the controller and Start from the keyboard share one byte: FF without 01 and 08 is
    // F6. After the clear only Start's bit stays down, which gives F7.
    EXPECT_EQ(g_joypad_buttons, 0xF6);
    EXPECT_EQ(g_joypad_dpad, 0xFB);
    clear_controller_state();
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(controller_axis_value(1), 0);
}

TEST_F(ActionsTest, SlotShortcutsWrapAndReport) {
    // Slots are 0 to 9 inside and shown as 1 to 10. Going back from slot 0 wraps to 9, reported as
    // slot 10, and going on from there wraps to 0 again.
    tap(63); // F6: previous
    EXPECT_EQ(sdl_get_savestate_slot(), 9);
    EXPECT_STREQ(sdl_get_savestate_status(), "Selected slot 10");
    tap(64); // F7: next
    EXPECT_EQ(sdl_get_savestate_slot(), 0);
    EXPECT_STREQ(sdl_get_savestate_status(), "Selected slot 1");
    tap(64);
    tap(64);
    EXPECT_EQ(sdl_get_savestate_slot(), 2);
}

TEST_F(ActionsTest, ShortcutsActOnRisingEdgesOnly) {
    // The overlay toggles when the key goes down. The repeated down event and the release must
    // both leave it alone, or a held key would make it flicker.
    key_event(58, true); // F1: overlay
    EXPECT_TRUE(overlay_shown());
    key_event(58, true); // still held (a repeat changes nothing)
    EXPECT_TRUE(overlay_shown());
    key_event(58, false);
    EXPECT_TRUE(overlay_shown());
    tap(58);
    EXPECT_FALSE(overlay_shown());
    // The other toggles go through the same edge check, so two taps bring each one back to where
    // it began.
    tap(16); // M
    EXPECT_TRUE(audio_muted());
    tap(16);
    EXPECT_FALSE(audio_muted());
    tap(67); // F10
    EXPECT_TRUE(menu_shown());
    tap(67);
    EXPECT_FALSE(menu_shown());
    tap(53); // Grave
    EXPECT_TRUE(max_speed_mode());
    tap(53);
    EXPECT_FALSE(max_speed_mode());
}

TEST_F(ActionsTest, TwoBindingsOfOneShortcutMakeOneEdge) {
    // The edge belongs to the action, not to a single key. The second key goes down while the
    // first still holds the action, and the first is released while the second holds it, so there
    // is just one press in all. A second edge would have hidden the overlay again.
    set_input_binding(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_TOGGLE_OVERLAY, 1, key(20));
    key_event(58, true);
    key_event(20, true);
    key_event(58, false);
    key_event(20, false);
    EXPECT_TRUE(overlay_shown());
}

TEST_F(ActionsTest, FastForwardIsALevel) {
    // Unlike the toggles, fast forward lasts only while its input is held. From the normal 100 %
    // it raises the effective speed to 250 %.
    key_event(43, true); // Tab
    EXPECT_TRUE(fast_forward_active());
    EXPECT_EQ(effective_speed_percent(), 250);
    key_event(43, false);
    EXPECT_FALSE(fast_forward_active());
    apply_controller_axis_event(5, 31000); // right trigger
    // Axis events change only the held state. Without this call the fast forward flag would not
    // follow the trigger.
    update_runtime_action_state(nullptr);
    EXPECT_TRUE(fast_forward_active());
    apply_controller_axis_event(5, 0);
    update_runtime_action_state(nullptr);
    EXPECT_FALSE(fast_forward_active());
}

TEST_F(ActionsTest, SpeedChangeEmptiesTheSoundRing) {
    audio_ring_set_test_mode(true);
    // Pushes 64 stereo samples through the same entry point that live sound uses; the two sides
    // differ in sign.
    const auto fill_ring = [] {
        for (int i = 0; i < 64; ++i)
            on_audio_sample(nullptr, 100, -100);
    };
    reset_audio_output_buffer(false);
    fill_ring();
    ASSERT_EQ(audio_ring_fill(), 64u);
    key_event(43, true); // fast forward at 100 %: the device pauses on an empty ring
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(audio_samples_written(), 64u) << "the counters are kept";
    // The release changes the effective speed back, so it has to come before the next part
    // measures the ring.
    key_event(43, false);

    set_speed_percent(300); // fast forward leaves 300 % as it is: no reset
    fill_ring();
    // Read back after the speed change and the fill, since only its staying the same matters here.
    // Fast forward would give 250 %, less than the 300 % already set, so neither the press nor the
    // release changes the effective speed.
    const uint32_t before = audio_ring_fill();
    key_event(43, true);
    key_event(43, false);
    EXPECT_EQ(audio_ring_fill(), before);

    // Back to 100 % with a freshly filled ring, so that the drop to 0 below can come only from
    // switching max speed on.
    set_speed_percent(100);
    reset_audio_output_buffer(false);
    fill_ring();
    tap(53); // max speed on
    EXPECT_EQ(audio_ring_fill(), 0u);
    tap(53);
}

TEST_F(ActionsTest, SaveAndLoadShortcutsUseTheCurrentSlot) {
    ScratchDir dir;
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir.path.c_str()));
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    gb_context_set_save_id(ctx.get(), "Pim");
    // Choosing a slot needs no context. Slot index 1 is shown as 2, and the file name uses the
    // shown number: the save id followed by .state2.
    tap(64);            // slot 2
    tap(62, ctx.get()); // F5
    const std::string path = dir.file("Pim.state2");
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Save slot 2 succeeded: " + path);
    // Loads the file the save has just written, so these two steps cannot change places.
    tap(65, ctx.get()); // F8
    EXPECT_EQ(std::string(sdl_get_savestate_status()), "Load slot 2 succeeded: " + path);
    // Without a context the shortcut must still answer with a status text that names the slot and
    // the reason.
    tap(62); // no context
    EXPECT_STREQ(sdl_get_savestate_status(), "Save slot 2 failed: No active game context");
    // The directory is a global setting and would otherwise go on naming the scratch directory
    // after this test.
    gb_platform_set_persistence_dir("");
}

TEST_F(ActionsTest, PortShortcutNeedsAContext) {
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    PortRecorder port(ctx.get());
    tap(59); // F2 through the table: no context, no message
    EXPECT_TRUE(port.messages.empty());
    apply_controller_button_binding_event(8, true); // right stick click
    update_runtime_action_state(ctx.get());
    apply_controller_button_binding_event(8, false);
    update_runtime_action_state(ctx.get());
    // One press and its release make one message. The count also shows that the earlier press
    // without a context was not kept and sent later.
    ASSERT_EQ(port.messages.size(), 1u);
    EXPECT_EQ(port.messages[0], std::make_pair(0u, 1u));
}

TEST_F(ActionsTest, AssignmentReleasesTheSlot) {
    apply_key_binding_event(29, true); // Z holds A through slot 0
    ASSERT_EQ(g_joypad_buttons, 0xFE);
    // No release event for Z arrives here: assigning the slot has to let go of what the old
    // binding held, or A would stay down with no key left to release it.
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_A, 0, key(20));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(describe(keyboard_binding(GB_ACTION_A, 0)), describe(key(20)));

    apply_controller_axis_event(0, 20000); // right through slot 1 (axis 0 +)
    ASSERT_EQ(g_joypad_dpad, 0xFE);
    // The stick is still at 20000. The new binding wants the negative side, so right is let go.
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_RIGHT, 1, axis_neg(0));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_RIGHT, 1, axis_pos(0));
    EXPECT_EQ(g_joypad_dpad, 0xFE) << "axis bindings are recomputed from the stick's position";

    // An invalid device, action or slot is ignored. The two checks after these calls show that the
    // bindings set above are still in place.
    assign_binding_slot(GB_CAPTURE_DEVICE_NONE, GB_ACTION_RIGHT, 1, kUnbound);
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GBInputAction(18), 0, kUnbound);
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_A, 2, kUnbound);
    EXPECT_EQ(describe(controller_binding(GB_ACTION_RIGHT, 1)), describe(axis_pos(0)));
    EXPECT_EQ(describe(keyboard_binding(GB_ACTION_A, 0)), describe(key(20)));
}

TEST_F(ActionsTest, CaptureCommitsToTheCapturedSlotOnce) {
    begin_binding_capture(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_START, 1);
    ASSERT_TRUE(binding_capture_active());
    EXPECT_EQ(binding_capture_device(), GB_CAPTURE_DEVICE_CONTROLLER);
    EXPECT_EQ(binding_capture_action(), GB_ACTION_START);
    EXPECT_EQ(binding_capture_slot(), 1);
    commit_binding_capture(button(3));
    // Committing ends the capture and puts device and slot back to their idle values, none and 0.
    EXPECT_FALSE(binding_capture_active());
    EXPECT_EQ(binding_capture_device(), GB_CAPTURE_DEVICE_NONE);
    EXPECT_EQ(binding_capture_slot(), 0);
    EXPECT_EQ(describe(controller_binding(GB_ACTION_START, 1)), describe(button(3)));
    // With no capture running, a late commit must not write into the slot that was captured last.
    commit_binding_capture(button(9)); // nothing captured any more
    EXPECT_EQ(describe(controller_binding(GB_ACTION_START, 1)), describe(button(3)));

    // A capture does not start without a device or for a slot past 1, so an invalid target cannot
    // be left waiting for input.
    begin_binding_capture(GB_CAPTURE_DEVICE_NONE, GB_ACTION_START, 0);
    EXPECT_FALSE(binding_capture_active());
    begin_binding_capture(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_START, 2);
    EXPECT_FALSE(binding_capture_active());
    begin_binding_capture(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_START, 0);
    // Ending without a commit cancels the capture, and Start keeps its default key.
    end_binding_capture();
    EXPECT_FALSE(binding_capture_active());
    EXPECT_EQ(describe(keyboard_binding(GB_ACTION_START, 0)), describe(key(40)));
}

TEST_F(ActionsTest, DefaultsReleaseEverything) {
    apply_key_binding_event(43, true);
    update_runtime_action_state(nullptr);
    apply_controller_axis_event(1, 30000);
    ASSERT_TRUE(fast_forward_active());
    // Restoring the defaults also drops held inputs, the stored stick positions and the fast
    // forward state at once, with no update call in between. Otherwise an input held under an old
    // binding could stay down after that binding is gone.
    set_default_input_bindings();
    EXPECT_FALSE(fast_forward_active());
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(controller_axis_value(1), 0);
    apply_key_binding_event(43, true); // held again: a new edge would be seen
    update_runtime_action_state(nullptr);
    EXPECT_TRUE(fast_forward_active());
}

} // namespace
