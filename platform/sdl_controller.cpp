// The one game controller: which device is opened, its type and label profile, and the menu
// navigation it drives.
#include "sdl_internal.h"

#include <cstdio>

#include "imgui.h"

namespace {

// Keeps at most one SDL controller open, together with the type, label profile and name derived
// from it, and turns its buttons and left stick into Dear ImGui navigation levels. Opening goes
// through open_controller_index, which replaces the held handle only after the new device has
// opened and passed the keyboard test, then derives the profile. Closing goes through
// clear_controller_state, which resets all four variables together. The accessors return this
// cached state, so a remapped device needs refresh_controller_profile before they change.
SDL_GameController* g_controller;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
GBControllerLabelProfile g_controller_label_profile = GB_LABEL_PROFILE_GENERIC;
std::string g_controller_name;

struct TypeRow {
    const char* name;
    GBControllerLabelProfile profile; // GENERIC here means "decided by the name"
};

// Indexed by SDL_GameControllerType 1..13 (SDL 2.26).
const TypeRow kTypeRows[14] = {
    {"Unknown", GB_LABEL_PROFILE_GENERIC},
    {"Xbox 360", GB_LABEL_PROFILE_XBOX},
    {"Xbox One", GB_LABEL_PROFILE_XBOX},
    {"PlayStation 3", GB_LABEL_PROFILE_PLAYSTATION},
    {"PlayStation 4", GB_LABEL_PROFILE_PLAYSTATION},
    {"Nintendo Switch Pro", GB_LABEL_PROFILE_NINTENDO},
    {"Virtual", GB_LABEL_PROFILE_GENERIC},
    {"PlayStation 5", GB_LABEL_PROFILE_PLAYSTATION},
    {"Luna", GB_LABEL_PROFILE_XBOX},
    {"Stadia", GB_LABEL_PROFILE_XBOX},
    {"NVIDIA Shield", GB_LABEL_PROFILE_XBOX},
    {"Joy-Con Left", GB_LABEL_PROFILE_NINTENDO},
    {"Joy-Con Right", GB_LABEL_PROFILE_NINTENDO},
    {"Joy-Con Pair", GB_LABEL_PROFILE_NINTENDO},
};

struct NameRule {
    const char* needle;
    GBControllerLabelProfile profile;
};

// Searched from the top, and the first needle found in the name wins, so order matters: a name
// holding both "xbox" and "switch" gets the Xbox labels.
const NameRule kNameRules[] = {
    {"xbox", GB_LABEL_PROFILE_XBOX},
    {"xinput", GB_LABEL_PROFILE_XBOX},
    {"stadia", GB_LABEL_PROFILE_XBOX},
    {"luna", GB_LABEL_PROFILE_XBOX},
    {"shield", GB_LABEL_PROFILE_XBOX},
    {"kishi", GB_LABEL_PROFILE_XBOX},
    {"odin", GB_LABEL_PROFILE_XBOX},
    {"retroid", GB_LABEL_PROFILE_XBOX},
    {"playstation", GB_LABEL_PROFILE_PLAYSTATION},
    {"dualshock", GB_LABEL_PROFILE_PLAYSTATION},
    {"dualsense", GB_LABEL_PROFILE_PLAYSTATION},
    {"ps3", GB_LABEL_PROFILE_PLAYSTATION},
    {"ps4", GB_LABEL_PROFILE_PLAYSTATION},
    {"ps5", GB_LABEL_PROFILE_PLAYSTATION},
    {"switch", GB_LABEL_PROFILE_NINTENDO},
    {"joy-con", GB_LABEL_PROFILE_NINTENDO},
    {"joycon", GB_LABEL_PROFILE_NINTENDO},
    {"nintendo", GB_LABEL_PROFILE_NINTENDO},
};

// Keyboards that present themselves as game controllers would steal the arrow keys' meaning.
bool looks_like_keyboard(const char* name) {
    return string_contains_case_insensitive(name, "qwerty") ||
           string_contains_case_insensitive(name, "keyboard") ||
           string_contains_case_insensitive(name, "keypad");
}

// The 14 rows accept types 0 to 13. A type number that a newer SDL might report falls outside and
// must not be used as an index.
bool type_in_table(SDL_GameControllerType type) {
    return type >= 0 && type < SDL_GameControllerType(sizeof(kTypeRows) / sizeof(kTypeRows[0]));
}

float button_level(SDL_GameControllerButton b) {
    return SDL_GameControllerGetButton(g_controller, b) ? 1.0f : 0.0f;
}

// 0 inside the dead zone, rising to 1 at the end of the travel.
float stick_level(SDL_GameControllerAxis axis, bool negative) {
    constexpr float dead_zone = 8000.0f;
    float value = float(SDL_GameControllerGetAxis(g_controller, axis));
    // Negated as a float, because -32768 has no positive counterpart in 16 bits. With the flag
    // set, a push the other way becomes negative and ends up as 0.
    if (negative) value = -value;
    if (value <= dead_zone) return 0.0f;
    // A reading of 20000 gives 12000 / 24767, about 0.48. Full negative travel gives 24768 /
    // 24767, just above 1, hence the clamp.
    const float level = (value - dead_zone) / (32767.0f - dead_zone);
    return level > 1.0f ? 1.0f : level;
}

} // namespace

// Tries devices in SDL's order and passes over those that are refused or fail to open. Does
// nothing while a controller is held, so after a removal the state must be cleared first.
void open_first_available_controller() {
    if (g_controller) return;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index)
        if (open_controller_index(index)) return;
}

// Takes a device index, as SDL's added event carries, not the instance id that removed and
// remapped events carry. On every false return the current controller stays open and unchanged.
bool open_controller_index(int device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks()) return false;
    if (!SDL_IsGameController(device_index)) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return false;
    if (looks_like_keyboard(SDL_GameControllerName(controller))) {
        SDL_GameControllerClose(controller);
        return false;
    }
    // Must come before the assignment below, or it would close the handle just opened. SDL counts
    // opens per device, so reopening the device already held survives this close.
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

void clear_controller_state() {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    clear_controller_binding_state();
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = GB_LABEL_PROFILE_GENERIC;
    g_controller_name.clear();
}

void refresh_controller_profile() {
    if (!g_controller) {
        g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
        g_controller_label_profile = GB_LABEL_PROFILE_GENERIC;
        g_controller_name.clear();
        return;
    }
    const char* name = SDL_GameControllerName(g_controller);
    // A missing or empty name becomes "Controller", which matches no needle, so the profile then
    // rests on the type alone.
    g_controller_name = name && *name ? name : "Controller";
    g_controller_type = SDL_GameControllerGetType(g_controller);
    g_controller_label_profile =
        controller_label_profile(g_controller_type, g_controller_name.c_str());
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(),
                 controller_type_name(g_controller_type));
}

// SDL instance ids are never negative, so -1 matches no device.
SDL_JoystickID active_controller_instance_id() {
    if (!g_controller) return -1;
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_controller));
}

SDL_GameController* active_controller() {
    return g_controller;
}

SDL_GameControllerType active_controller_type() {
    return g_controller_type;
}

GBControllerLabelProfile active_controller_label_profile() {
    return g_controller_label_profile;
}

// The reference follows later refreshes and clears; copy the string to keep a name beyond them.
const std::string& active_controller_name() {
    return g_controller_name;
}

const char* controller_type_name(SDL_GameControllerType type) {
    return type_in_table(type) ? kTypeRows[type].name : "Unknown";
}

// A specific type outranks the name: a PlayStation 4 type keeps its labels even if the name
// contains "xbox". Unknown, virtual and out-of-table types fall back to the name, so a virtual
// device with "ps5" in its name gets PlayStation labels.
GBControllerLabelProfile controller_label_profile(SDL_GameControllerType type, const char* name) {
    const bool by_type = type_in_table(type) && type != SDL_CONTROLLER_TYPE_UNKNOWN &&
                         type != SDL_CONTROLLER_TYPE_VIRTUAL;
    return by_type ? kTypeRows[type].profile : controller_label_profile_by_name(name);
}

GBControllerLabelProfile controller_label_profile_by_name(const char* name) {
    for (const NameRule& rule : kNameRules)
        if (string_contains_case_insensitive(name, rule.needle)) return rule.profile;
    return GB_LABEL_PROFILE_GENERIC;
}

void feed_controller_menu_navigation() {
    if (!g_controller || !ImGui::GetCurrentContext()) return;
    float* nav = ImGui::GetIO().NavInputs;
    // Keeps the stronger of the level already present and the controller's, so input from another
    // source is not overwritten. Nothing here lowers an entry, so a release shows only once the
    // array has been zeroed between frames.
    const auto take = [nav](int input, float level) {
        if (level > nav[input]) nav[input] = level;
    };
    take(ImGuiNavInput_Activate, button_level(SDL_CONTROLLER_BUTTON_A));
    take(ImGuiNavInput_Cancel, button_level(SDL_CONTROLLER_BUTTON_B));
    take(ImGuiNavInput_Menu, button_level(SDL_CONTROLLER_BUTTON_X));
    take(ImGuiNavInput_Input, button_level(SDL_CONTROLLER_BUTTON_Y));
    take(ImGuiNavInput_DpadLeft, button_level(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    take(ImGuiNavInput_DpadRight, button_level(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    take(ImGuiNavInput_DpadUp, button_level(SDL_CONTROLLER_BUTTON_DPAD_UP));
    take(ImGuiNavInput_DpadDown, button_level(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    take(ImGuiNavInput_FocusPrev, button_level(SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
    take(ImGuiNavInput_FocusNext, button_level(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
    // The shoulders feed two pairs of entries: changing window focus, and slowing or speeding
    // value edits.
    take(ImGuiNavInput_TweakSlow, button_level(SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
    take(ImGuiNavInput_TweakFast, button_level(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
    take(ImGuiNavInput_LStickLeft, stick_level(SDL_CONTROLLER_AXIS_LEFTX, true));
    take(ImGuiNavInput_LStickRight, stick_level(SDL_CONTROLLER_AXIS_LEFTX, false));
    // SDL's vertical axis grows downwards, so the negative half is up.
    take(ImGuiNavInput_LStickUp, stick_level(SDL_CONTROLLER_AXIS_LEFTY, true));
    take(ImGuiNavInput_LStickDown, stick_level(SDL_CONTROLLER_AXIS_LEFTY, false));
}
