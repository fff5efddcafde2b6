// The eighteen input actions: their names, the keyboard and controller bindings with their
// defaults, which bindings are held, the shortcuts, and the capture of a new binding.
#include "sdl_internal.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "port.h"
#include "sdl_persistence.h"

namespace {

// Input events arrive as key, button and axis changes and are matched against two editable binding
// tables, one for the keyboard and one for controllers. Each match sets a held flag per action and
// slot, and an action counts as held while one or more of its flags are set. The first eight
// actions become the joypad bytes as soon as a flag changes, while the later ones wait for
// update_runtime_action_state, which runs shortcuts when they go from released to held. Rebinding
// goes through a small capture state whose result is written to the same tables and saved with the
// preferences.
constexpr int KEYBOARD = GB_CAPTURE_DEVICE_KEYBOARD;
constexpr int CONTROLLER = GB_CAPTURE_DEVICE_CONTROLLER;

struct ActionNames {
    const char* config;
    const char* label;
};

// Indexed by GBInputAction, so the rows must stay in the enum's order. The config name is what
// parse_input_action_name matches; the label is display text and can change freely.
const ActionNames kActionNames[GB_INPUT_ACTION_COUNT] = {
    {"right", "Right"},
    {"left", "Left"},
    {"up", "Up"},
    {"down", "Down"},
    {"a", "Game Boy A"},
    {"b", "Game Boy B"},
    {"select", "Select"},
    {"start", "Start"},
    {"fast_forward", "Fast Forward (Hold)"},
    {"toggle_max_speed", "Toggle Max Speed"},
    {"save_state", "Save State"},
    {"load_state", "Load State"},
    {"previous_state_slot", "Previous State Slot"},
    {"next_state_slot", "Next State Slot"},
    {"toggle_overlay", "Toggle Overlay"},
    {"toggle_mute", "Toggle Mute"},
    {"toggle_menu", "Toggle Menu"},
    {"toggle_port_ui", "Toggle Game Panel"},
};

// Fills unused slots and is also the answer to lookups with a bad action or slot. Event matching
// asks for a key or button type, so an empty slot does not react to code 0.
constexpr GBInputBinding kNone = {GB_BINDING_NONE, 0};

constexpr GBInputBinding key(int scancode) {
    return {GB_BINDING_KEY, int16_t(scancode)};
}
constexpr GBInputBinding button(int b) {
    return {GB_BINDING_CONTROLLER_BUTTON, int16_t(b)};
}
constexpr GBInputBinding axis_pos(int axis) {
    return {GB_BINDING_CONTROLLER_AXIS_POS, int16_t(axis)};
}
constexpr GBInputBinding axis_neg(int axis) {
    return {GB_BINDING_CONTROLLER_AXIS_NEG, int16_t(axis)};
}

using BindingTable = GBInputBinding[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
using HeldTable = bool[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];

// One row per action in enum order, with a main and an alternative key. The numbers are SDL
// scancodes, which stand for key positions rather than for the letters of the current layout.
const BindingTable kDefaultKeyboardBindings = {
    {key(79), key(7)},  {key(80), key(4)},  {key(82), key(26)},  {key(81), key(22)},
    {key(29), key(13)}, {key(27), key(14)}, {key(42), key(229)}, {key(40), kNone},
    {key(43), kNone},   {key(53), kNone},   {key(62), kNone},    {key(65), kNone},
    {key(63), kNone},   {key(64), kNone},   {key(58), kNone},    {key(16), kNone},
    {key(67), kNone},   {key(59), kNone},
};

// Same row order as the keyboard table. Row 0, for example, binds Right to button 14 (D-Pad Right)
// and to the positive side of axis 0 (Left Stick Right). Up takes the negative side of axis 1,
// because that axis grows downwards.
const BindingTable kDefaultControllerBindings = {
    {button(14), axis_pos(0)},
    {button(13), axis_neg(0)},
    {button(11), axis_neg(1)},
    {button(12), axis_pos(1)},
    {button(1), button(10)},
    {button(0), button(9)},
    {button(4), kNone},
    {button(6), kNone},
    {axis_pos(5), kNone},
    {axis_pos(4), kNone},
    {button(2), kNone},
    {button(3), kNone},
    {kNone, kNone},
    {kNone, kNone},
    {kNone, kNone},
    {kNone, kNone},
    {button(7), kNone},
    {button(8), kNone},
};

BindingTable g_keyboard_bindings;
BindingTable g_controller_bindings;
// Each source has its own flags, so releasing a key cannot cancel a controller button that still
// holds the same action. The flags are per slot for the same reason: with both keys of an action
// down, letting go of one keeps it held.
HeldTable g_keyboard_binding_pressed;
HeldTable g_controller_button_binding_pressed;
HeldTable g_controller_axis_binding_pressed;
// Last value reported for each axis. It is kept so that the axis flags can be worked out again
// when a binding changes, without waiting for the stick to move.
int16_t g_controller_axis_values[GB_CONTROLLER_AXIS_COUNT];
// Whether each shortcut was held at the previous update; the difference from the current state
// tells a new press from a key that stays down.
bool g_runtime_action_pressed[GB_INPUT_ACTION_COUNT];

bool g_binding_capture_active;
GBBindingCaptureDevice g_binding_capture_device = GB_CAPTURE_DEVICE_NONE;
GBInputAction g_binding_capture_action = GB_ACTION_RIGHT;
int g_binding_capture_slot;

bool valid_action(int action) {
    return action >= 0 && action < GB_INPUT_ACTION_COUNT;
}

bool valid_slot(int slot) {
    return slot >= 0 && slot < GB_BINDING_SLOTS;
}

// The manual bytes follow the held flags; every change to those flags ends here.
void recompute_manual_joypad() {
    // The bytes are active low: 0xFF means nothing is pressed, and a held line clears its bit.
    // This relies on actions 0-3 being right, left, up, down and 4-7 being A, B, Select, Start.
    // Holding Down (3) and A (4) gives dpad 0xF7 and buttons 0xFE.
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (int line = 0; line < 4; ++line) {
        if (input_action_held(GBInputAction(line))) dpad = uint8_t(dpad & ~(1u << line));
        if (input_action_held(GBInputAction(line + 4))) buttons = uint8_t(buttons & ~(1u << line));
    }
    set_manual_joypad(dpad, buttons);
    update_effective_joypad_state();
}

// Sets every slot that carries this type and code, so one key bound to two actions presses and
// releases both. Repeated events for a key already down change nothing.
void set_held_for_binding(const BindingTable& bindings, HeldTable& held, uint32_t type, int code,
                          bool down) {
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action)
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot)
            if (bindings[action][slot].type == type && bindings[action][slot].code == code)
                held[action][slot] = down;
}

// A code outside the known axes reads as a centred stick, and bindings of other types answer
// false, so the whole controller table can be passed through here.
bool axis_binding_held(const GBInputBinding& binding) {
    const int axis = binding.code;
    const int value =
        axis >= 0 && axis < GB_CONTROLLER_AXIS_COUNT ? g_controller_axis_values[axis] : 0;
    if (binding.type == GB_BINDING_CONTROLLER_AXIS_POS) return value >= GB_AXIS_PRESS_THRESHOLD;
    if (binding.type == GB_BINDING_CONTROLLER_AXIS_NEG) return value <= -GB_AXIS_PRESS_THRESHOLD;
    return false;
}

// The step must not be negative, because % keeps the sign of a negative left side. Going back is
// therefore a step of the slot count minus one: slot 3 becomes 2, and slot 0 wraps to the last.
// Slots count from 0 inside and from 1 in the message.
void select_relative_slot(int step) {
    const int slot = (sdl_get_savestate_slot() + step) % GB_SAVESTATE_SLOT_COUNT;
    sdl_set_savestate_slot(slot);
    char status[32];
    std::snprintf(status, sizeof(status), "Selected slot %d", slot + 1);
    set_savestate_status_text(status);
    save_runtime_preferences();
}

// Runs once per press, from update_runtime_action_state. Toggles read the current state first, so
// they stay right when the menu or another caller has changed the setting in between.
void run_shortcut(GBInputAction action, GBContext* ctx) {
    switch (action) {
    case GB_ACTION_TOGGLE_MAX_SPEED: set_max_speed_mode(!max_speed_mode()); break;
    case GB_ACTION_SAVE_STATE: save_savestate_slot(ctx, sdl_get_savestate_slot()); break;
    case GB_ACTION_LOAD_STATE: load_savestate_slot(ctx, sdl_get_savestate_slot()); break;
    case GB_ACTION_PREVIOUS_STATE_SLOT: select_relative_slot(GB_SAVESTATE_SLOT_COUNT - 1); break;
    case GB_ACTION_NEXT_STATE_SLOT: select_relative_slot(1); break;
    case GB_ACTION_TOGGLE_OVERLAY: set_overlay_shown(!overlay_shown()); break;
    case GB_ACTION_TOGGLE_MUTE:
        set_audio_muted(!audio_muted());
        // Mute is stored as a preference, so it is written out at once; the max speed and overlay
        // cases do not save here.
        save_runtime_preferences();
        break;
    case GB_ACTION_TOGGLE_MENU: toggle_menu_shown(); break;
    case GB_ACTION_TOGGLE_PORT_UI:
        // The message needs a running guest, so without a context this shortcut does nothing.
        if (ctx) {
            const GBPortMessage message = {0, 1};
            quarn_port_input(ctx, &message);
        }
        break;
    default: break; // fast forward acts as a level
    }
}

// Indexed by axis number. Both tables give the triggers the same text, as a trigger has no second
// direction worth naming.
const char* const kPositiveAxisLabels[GB_CONTROLLER_AXIS_COUNT] = {
    "Left Stick Right", "Left Stick Down", "Right Stick Right",
    "Right Stick Down", "Left Trigger",    "Right Trigger",
};
const char* const kNegativeAxisLabels[GB_CONTROLLER_AXIS_COUNT] = {
    "Left Stick Left", "Left Stick Up", "Right Stick Left",
    "Right Stick Up",  "Left Trigger",  "Right Trigger",
};

// Buttons 0-6, 9 and 10 by profile (generic, Xbox, PlayStation, Nintendo); null = the shared label.
const char* const kProfileButtonLabels[11][4] = {
    {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
    {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {"Back / Select", "View / Back", "Create / Share", "-"},
    {"Guide / Home", "Xbox / Guide", "PS", "Home"},
    {"Start", "Menu / Start", "Options", "+"},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {"Left Shoulder", "LB", "L1", "L"},
    {"Right Shoulder", "RB", "R1", "R"},
};
// A null entry sends button_label to the profile table, so each index must have text in one of the
// two. The profile table ends at button 10, which means entries 11-14 here have to stay non-null.
const char* const kSharedButtonLabels[15] = {
    nullptr, nullptr,    "West Face",        "North Face",        nullptr,
    nullptr, nullptr,    "Left Stick Click", "Right Stick Click", nullptr,
    nullptr, "D-Pad Up", "D-Pad Down",       "D-Pad Left",        "D-Pad Right",
};

// The shared label wins when there is one; otherwise the profile picks the column, and an unknown
// profile falls back to the generic one. Button 0 with profile 3 gives "B (Bottom)", while button
// 2 is "West Face" for every profile.
const char* button_label(int b, GBControllerLabelProfile profile) {
    if (b < 0 || b >= 15) return "Controller Button";
    if (kSharedButtonLabels[b]) return kSharedButtonLabels[b];
    const int p = profile >= 0 && profile <= 3 ? int(profile) : 0;
    return kProfileButtonLabels[b][p];
}

} // namespace

// ---- Names --------------------------------------------------------------------------------------

const char* input_action_config_name(GBInputAction action) {
    return valid_action(action) ? kActionNames[action].config : "unknown";
}

const char* input_action_label(GBInputAction action) {
    return valid_action(action) ? kActionNames[action].label : "Unknown";
}

// The match is exact, including case. The output may be null for a plain validity test and is left
// untouched when the name is unknown.
bool parse_input_action_name(const char* text, GBInputAction* out) {
    if (!text) return false;
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        if (std::strcmp(text, kActionNames[action].config) != 0) continue;
        if (out) *out = GBInputAction(action);
        return true;
    }
    return false;
}

// ---- Tables -------------------------------------------------------------------------------------

void set_default_input_bindings() {
    // The live tables share the defaults' type, so whole-table copies are enough. Held flags have
    // to go with the old bindings: a release event is matched against the new table and might not
    // find the slot that was pressed.
    std::memcpy(g_keyboard_bindings, kDefaultKeyboardBindings, sizeof(g_keyboard_bindings));
    std::memcpy(g_controller_bindings, kDefaultControllerBindings, sizeof(g_controller_bindings));
    std::memset(g_keyboard_binding_pressed, 0, sizeof(g_keyboard_binding_pressed));
    std::memset(g_controller_button_binding_pressed, 0,
                sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    std::memset(g_runtime_action_pressed, 0, sizeof(g_runtime_action_pressed));
    // Fast forward is a level kept outside these tables, so clearing the flags alone would leave
    // it on until the next action update.
    set_fast_forward_active(false);
    recompute_manual_joypad();
}

GBInputBinding default_keyboard_binding(GBInputAction action, int slot) {
    return valid_action(action) && valid_slot(slot) ? kDefaultKeyboardBindings[action][slot]
                                                    : kNone;
}

GBInputBinding default_controller_binding(GBInputAction action, int slot) {
    return valid_action(action) && valid_slot(slot) ? kDefaultControllerBindings[action][slot]
                                                    : kNone;
}

GBInputBinding keyboard_binding(GBInputAction action, int slot) {
    return valid_action(action) && valid_slot(slot) ? g_keyboard_bindings[action][slot] : kNone;
}

GBInputBinding controller_binding(GBInputAction action, int slot) {
    return valid_action(action) && valid_slot(slot) ? g_controller_bindings[action][slot] : kNone;
}

// Plain table write: held flags, joypad bytes and preferences are left alone, which suits filling
// many slots in a row. Use assign_binding_slot for a single change made while input is live. A
// device other than the two known ones is ignored.
void set_input_binding(GBBindingCaptureDevice device, GBInputAction action, int slot,
                       const GBInputBinding& binding) {
    if (!valid_action(action) || !valid_slot(slot)) return;
    if (device == KEYBOARD) g_keyboard_bindings[action][slot] = binding;
    if (device == CONTROLLER) g_controller_bindings[action][slot] = binding;
}

void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot,
                         const GBInputBinding& binding) {
    if (valid_action(action) && valid_slot(slot)) {
        set_input_binding(device, action, slot, binding);
        // The release of the old key will no longer match this slot, so a flag left set here would
        // keep the action held with nothing pressed.
        if (device == KEYBOARD) g_keyboard_binding_pressed[action][slot] = false;
        if (device == CONTROLLER) {
            g_controller_button_binding_pressed[action][slot] = false;
            g_controller_axis_binding_pressed[action][slot] = false;
            // Unlike keys and buttons, axes have a remembered value, so a stick that is already
            // pushed holds its new binding right away.
            update_controller_axis_binding_state();
        }
    }
    // Runs even when the action or slot was rejected; the tables are then unchanged and the same
    // preferences are written again.
    recompute_manual_joypad();
    save_runtime_preferences();
}

// ---- Held state ---------------------------------------------------------------------------------

void apply_key_binding_event(int scancode, bool down) {
    set_held_for_binding(g_keyboard_bindings, g_keyboard_binding_pressed, GB_BINDING_KEY, scancode,
                         down);
    recompute_manual_joypad();
}

void apply_controller_button_binding_event(int b, bool down) {
    set_held_for_binding(g_controller_bindings, g_controller_button_binding_pressed,
                         GB_BINDING_CONTROLLER_BUTTON, b, down);
    recompute_manual_joypad();
}

// The value is stored before the flags are derived from it. One axis can feed several bindings,
// such as left and right on the same stick, so all axis flags are worked out again rather than
// those of one slot.
void apply_controller_axis_event(int axis, int16_t value) {
    if (axis < 0 || axis >= GB_CONTROLLER_AXIS_COUNT) return;
    g_controller_axis_values[axis] = value;
    update_controller_axis_binding_state();
}

// Overwrites each flag instead of setting bits, so moving a stick from one side to the other
// releases the first direction and presses the second in one pass. Slots bound to buttons come out
// false.
void update_controller_axis_binding_state() {
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action)
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot)
            g_controller_axis_binding_pressed[action][slot] =
                axis_binding_held(g_controller_bindings[action][slot]);
    recompute_manual_joypad();
}

int16_t controller_axis_value(int axis) {
    return axis >= 0 && axis < GB_CONTROLLER_AXIS_COUNT ? g_controller_axis_values[axis] : 0;
}

// Treats all controller input as released without needing release events. Keyboard flags stay, so
// an action held by both sources remains held by its key.
void clear_controller_binding_state() {
    std::memset(g_controller_button_binding_pressed, 0,
                sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    recompute_manual_joypad();
}

bool input_action_held(GBInputAction action) {
    if (!valid_action(action)) return false;
    for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot)
        if (g_keyboard_binding_pressed[action][slot] ||
            g_controller_button_binding_pressed[action][slot] ||
            g_controller_axis_binding_pressed[action][slot])
            return true;
    return false;
}

// Takes a snapshot for drop_new_game_key_presses. The copy length comes from the smaller
// destination: the game keys are the first rows of each table, so the shortcut rows are left off.
// Both functions must list the three tables in the same order.
GBGameKeyFlags game_key_flags() {
    GBGameKeyFlags flags{};
    const HeldTable* tables[3] = {&g_keyboard_binding_pressed, &g_controller_button_binding_pressed,
                                  &g_controller_axis_binding_pressed};
    for (int t = 0; t < 3; ++t)
        std::memcpy(flags.held[t], *tables[t], sizeof(flags.held[t]));
    return flags;
}

// A flag survives if it is set both now and in the snapshot. With A held before and B pressed
// since, A stays and B is dropped; a key released since then stays released. Shortcut rows are not
// touched.
void drop_new_game_key_presses(const GBGameKeyFlags& before) {
    HeldTable* tables[3] = {&g_keyboard_binding_pressed, &g_controller_button_binding_pressed,
                            &g_controller_axis_binding_pressed};
    for (int t = 0; t < 3; ++t)
        for (int action = 0; action < GB_FIRST_SHORTCUT_ACTION; ++action)
            for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot)
                (*tables[t])[action][slot] =
                    (*tables[t])[action][slot] && before.held[t][action][slot];
    recompute_manual_joypad();
}

void update_runtime_action_state(GBContext* ctx) {
    // Taken before the loop, because the max speed shortcut run inside it can already change the
    // effective speed.
    const int speed_before = effective_speed_percent();
    for (int action = GB_FIRST_SHORTCUT_ACTION; action < GB_INPUT_ACTION_COUNT; ++action) {
        const bool held = input_action_held(GBInputAction(action));
        // Acts on the change from released to held: a key seen as up, down, down, up, down over
        // five updates runs its shortcut on the second and the fifth. The loop also passes fast
        // forward, which run_shortcut ignores, so that its level is recorded for the line after
        // the loop.
        if (held && !g_runtime_action_pressed[action]) run_shortcut(GBInputAction(action), ctx);
        g_runtime_action_pressed[action] = held;
    }
    set_fast_forward_active(g_runtime_action_pressed[GB_ACTION_FAST_FORWARD]);
    // The device pauses on an empty ring when the speed leaves 100 % and refills from empty.
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

// ---- Capture ------------------------------------------------------------------------------------

void begin_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot) {
    // Both checks matter because commit_binding_capture later passes these values on as they are.
    if ((device != KEYBOARD && device != CONTROLLER) || !valid_action(action) || !valid_slot(slot))
        return;
    g_binding_capture_active = true;
    g_binding_capture_device = device;
    g_binding_capture_action = action;
    g_binding_capture_slot = slot;
}

bool binding_capture_active() {
    return g_binding_capture_active;
}

GBBindingCaptureDevice binding_capture_device() {
    return g_binding_capture_device;
}

GBInputAction binding_capture_action() {
    return g_binding_capture_action;
}

int binding_capture_slot() {
    return g_binding_capture_slot;
}

void commit_binding_capture(const GBInputBinding& binding) {
    // The binding has to be assigned before the capture ends, since ending it clears the device
    // and slot used here. Without an active capture nothing is assigned or saved.
    if (g_binding_capture_active)
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action,
                            g_binding_capture_slot, binding);
    end_binding_capture();
}

// Serves for cancelling as well as for finishing. The action keeps its last value, so callers
// should ask binding_capture_active before reading the other getters.
void end_binding_capture() {
    g_binding_capture_active = false;
    g_binding_capture_device = GB_CAPTURE_DEVICE_NONE;
    g_binding_capture_slot = 0;
}

// ---- Labels -------------------------------------------------------------------------------------

std::string binding_display_label_for_profile(const GBInputBinding& binding,
                                              GBControllerLabelProfile profile) {
    const int code = binding.code;
    // Guards both axis label arrays; an unknown axis still gets a text that shows its direction.
    const bool known_axis = code >= 0 && code < GB_CONTROLLER_AXIS_COUNT;
    switch (binding.type) {
    case GB_BINDING_KEY: {
        const char* name = SDL_GetScancodeName(SDL_Scancode(code));
        // SDL returns an empty string for a scancode it has no name for; the number is shown
        // instead, as in "Scancode 300", so two such keys can be told apart.
        if (name && *name) return name;
        return "Scancode " + std::to_string(code);
    }
    case GB_BINDING_CONTROLLER_BUTTON: return button_label(code, profile);
    case GB_BINDING_CONTROLLER_AXIS_POS: return known_axis ? kPositiveAxisLabels[code] : "Axis +";
    case GB_BINDING_CONTROLLER_AXIS_NEG: return known_axis ? kNegativeAxisLabels[code] : "Axis -";
    default: return "Unbound";
    }
}

std::string binding_display_label(const GBInputBinding& binding) {
    return binding_display_label_for_profile(binding, active_controller_label_profile());
}

// An empty or null text or needle gives false, whereas std::string::find alone would report an
// empty needle as found. "Left Stick" contains "STICK" here.
bool string_contains_case_insensitive(const char* text, const char* needle) {
    if (!text || !needle || !*text || !*needle) return false;
    std::string haystack(text), wanted(needle);
    for (char& c : haystack)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : wanted)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(wanted) != std::string::npos;
}
