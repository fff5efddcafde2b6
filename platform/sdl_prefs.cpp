// The user's audio settings, savestate slot and bindings in "runtime_prefs.ini": read once at
// start-up over the defaults, rewritten whole after every change through the staged writer.
#include "sdl_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "file_open.h"
#include "sdl_persistence.h"
#include "staged_file.h"

namespace {

// With no user folder this bare name is itself the path, which puts the file in the working
// directory.
constexpr char kPrefsFileName[] = "runtime_prefs.ini";
// About 80 short lines are written; a file far larger is not ours.
constexpr uint64_t kPrefsMaxFileSize = 1u << 20;
// Counted without the newline and without a carriage return before it.
constexpr size_t kMaxLineLength = 255;
constexpr uint32_t kDefaultLatencyMs = 80;
constexpr int kDefaultVolumePercent = 100;
constexpr int kMaxVolumePercent = 200;
// Upper bounds here and below are inclusive. They also keep a parsed code small enough for the
// int16_t it is cast to.
constexpr long kMaxKeyScancode = 511;
constexpr long kMaxControllerButton = 20;
constexpr long kMaxControllerAxis = 5;
constexpr int kLegacyPortButton = 8; // the right stick click, once bound to both actions

// Passed from load_runtime_preferences down to apply_binding_line, which sets the flag, and then
// read by apply_legacy_port_rule once the whole file has been applied.
struct PrefsLoadState {
    bool port_ui_controller_line_applied;
};

// Runs before the file is read, so a setting whose line is absent or refused keeps the value given
// here. Max speed mode has no line in the file and therefore starts switched off.
void install_default_preferences() {
    set_audio_output_enabled(true);
    set_audio_muted(false);
    set_audio_latency_ms(kDefaultLatencyMs);
    set_audio_volume_percent(kDefaultVolumePercent);
    set_audio_target_device_name("");
    set_default_input_bindings();
    sdl_set_savestate_slot(0);
    set_savestate_status_text("");
    set_max_speed_mode(false);
}

// Leading digits, as strtol reads them; a value without any (such as "abc") is not a number,
// and its line is ignored like any other bad value rather than read as 0.
bool parse_decimal(const char* text, long* out) {
    // strtol leaves end at text when it finds no digits. Text after the digits is allowed, which
    // lets parse_axis_value read the 2 out of "2:+". Out-of-range input saturates at the limits of
    // long, so callers must check the range themselves.
    char* end = nullptr;
    *out = std::strtol(text, &end, 10);
    return end != text;
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// "axis:<n>:<direction>"; a missing number or direction clears the slot.
bool parse_axis_value(const char* field, GBInputBinding* out) {
    // The field is what follows "axis:". For "2:-" the colon is at index 1, the number is 2 and
    // the direction is "-", giving the negative half of axis 2.
    const char* colon = std::strchr(field, ':');
    // Covers "", ":+", "2" and "2:". These return true with an empty binding, so the line unbinds
    // its slot, whereas the false below leaves the slot as it was.
    if (field[0] == '\0' || field[0] == ':' || !colon || colon[1] == '\0') {
        *out = GBInputBinding{GB_BINDING_NONE, 0};
        return true;
    }
    long axis = 0;
    if (!parse_decimal(field, &axis) || axis < 0 || axis > kMaxControllerAxis) return false;
    // The comparison takes the whole rest of the value: exactly "+" selects the positive half,
    // other text the negative half.
    const bool positive = std::strcmp(colon + 1, "+") == 0;
    *out = GBInputBinding{
        positive ? GB_BINDING_CONTROLLER_AXIS_POS : GB_BINDING_CONTROLLER_AXIS_NEG, int16_t(axis)};
    return true;
}

// False when the value is out of range or has a prefix the device does not take.
bool parse_binding_value(GBBindingCaptureDevice device, const char* value, GBInputBinding* out) {
    // Accepted for both devices. An explicit "none" has to count as a valid value, since it is
    // what removes a default binding.
    if (std::strcmp(value, "none") == 0) {
        *out = GBInputBinding{GB_BINDING_NONE, 0};
        return true;
    }
    if (device == GB_CAPTURE_DEVICE_KEYBOARD) {
        if (!starts_with(value, "key:")) return false;
        long code = 0;
        // The 4 skips "key:". Code 0 is refused because SDL uses it for an unknown key; "key:40"
        // gives code 40.
        if (!parse_decimal(value + 4, &code) || code < 1 || code > kMaxKeyScancode) return false;
        *out = GBInputBinding{GB_BINDING_KEY, int16_t(code)};
        return true;
    }
    if (starts_with(value, "button:")) {
        long button = 0;
        // The 7 skips "button:". Unlike key codes, button numbers start at 0, so 0 is a valid
        // value here.
        if (!parse_decimal(value + 7, &button) || button < 0 || button > kMaxControllerButton)
            return false;
        *out = GBInputBinding{GB_BINDING_CONTROLLER_BUTTON, int16_t(button)};
        return true;
    }
    if (starts_with(value, "axis:")) return parse_axis_value(value + 5, out);
    return false;
}

// "<action>.<slot>" after the device prefix; split at the last dot.
bool parse_binding_key(const char* rest, GBInputAction* action, int* slot) {
    const char* dot = std::strrchr(rest, '.');
    if (!dot) return false;
    // The slot must be exactly one character, so "2", "01" and an empty slot are refused. That
    // makes the subtraction below yield 0 or 1.
    if (std::strcmp(dot + 1, "0") != 0 && std::strcmp(dot + 1, "1") != 0) return false;
    char name[256];
    const size_t length = size_t(dot - rest);
    // Leaves room for the NUL that parse_input_action_name needs, as the name is copied out of the
    // middle of the key.
    if (length >= sizeof(name)) return false;
    std::memcpy(name, rest, length);
    name[length] = '\0';
    if (!parse_input_action_name(name, action)) return false;
    *slot = dot[1] - '0';
    return true;
}

void apply_binding_line(GBBindingCaptureDevice device, const char* rest, const char* value,
                        PrefsLoadState* state) {
    GBInputAction action{};
    int slot = 0;
    GBInputBinding binding{};
    // Key and value are both checked before set_input_binding, so a line with one bad half changes
    // nothing.
    if (!parse_binding_key(rest, &action, &slot)) return;
    if (!parse_binding_value(device, value, &binding)) return;
    set_input_binding(device, action, slot, binding);
    // Set for either slot and also for "none": what counts is that the file had a valid line for
    // this action, not what it bound.
    if (device == GB_CAPTURE_DEVICE_CONTROLLER && action == GB_ACTION_TOGGLE_PORT_UI)
        state->port_ui_controller_line_applied = true;
}

void apply_setting(const char* key, const char* value, PrefsLoadState* state) {
    long number = 0;
    // Parsed once for the numeric settings below; a key that matches no branch is ignored without
    // a message.
    const bool numeric = parse_decimal(value, &number);
    if (std::strcmp(key, "audio.enabled") == 0) {
        // Exactly "0" switches the setting off and other text switches it on, so
        // "audio.enabled=00" means on. The muted line works the same way.
        set_audio_output_enabled(std::strcmp(value, "0") != 0);
    } else if (std::strcmp(key, "audio.muted") == 0) {
        set_audio_muted(std::strcmp(value, "0") != 0);
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        if (numeric && number > 0)
            set_audio_latency_ms(uint32_t(std::min<long>(number, long(UINT32_MAX))));
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        // Values above the maximum are lowered to it, so 250 becomes 200, while a negative one
        // leaves the volume unchanged.
        if (numeric && number >= 0)
            set_audio_volume_percent(int(std::min<long>(number, kMaxVolumePercent)));
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        set_audio_target_device_name(value);
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        // A slot out of range is ignored here, not clamped: "savestate.slot=12" keeps slot 0 from
        // the defaults.
        if (numeric && number >= 0 && number < GB_SAVESTATE_SLOT_COUNT)
            sdl_set_savestate_slot(int(number));
    } else if (starts_with(key, "keyboard.")) {
        // The 9 is the length of "keyboard.", and the 11 below that of "controller.", so the rest
        // starts at the action name.
        apply_binding_line(GB_CAPTURE_DEVICE_KEYBOARD, key + 9, value, state);
    } else if (starts_with(key, "controller.")) {
        apply_binding_line(GB_CAPTURE_DEVICE_CONTROLLER, key + 11, value, state);
    }
}

void apply_line(char* line, PrefsLoadState* state) {
    char* text = trim_ascii(line);
    if (text[0] == '\0' || text[0] == '#') return;
    // The split is at the first equals sign, so a device name may contain more of them:
    // "audio.device_name=A=B" gives the value "A=B".
    char* equals = std::strchr(text, '=');
    if (!equals) return;
    *equals = '\0';
    const char* key = trim_ascii(text);
    const char* value = trim_ascii(equals + 1);
    if (key[0] == '\0') return;
    apply_setting(key, value, state);
}

// Whole lines: one longer than the format allows is skipped with a line, never cut into pieces
// that would each count as a line (a key hidden in a long device name must not take effect).
void apply_lines(FILE* file, const std::string& path, PrefsLoadState* state) {
    std::string line;
    int number = 0;
    // c is declared outside the inner loop so that the EOF seen there ends this loop too, after a
    // last line without a newline has been applied.
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::fgetc(file)) != EOF && c != '\n')
            line += char(c);
        // A file that ends in a newline has no further line to count.
        if (c == EOF && line.empty()) break;
        ++number;
        // Files with CRLF line ends read the same as those with LF, and the carriage return does
        // not count towards the length limit.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineLength) {
            std::fprintf(stderr,
                         "[SDL] Ignoring line %d of runtime prefs at %s: longer than %zu bytes\n",
                         number, path.c_str(), kMaxLineLength);
            continue;
        }
        apply_line(line.data(), state);
    }
}

// Older files bound the right stick click to the menu as well as to the game panel.
void apply_legacy_port_rule(const PrefsLoadState& state) {
    // A valid controller line for the game panel shows that the file already knows the action, so
    // a menu binding on the same button is the user's own choice and stays.
    if (state.port_ui_controller_line_applied) return;
    const GBInputBinding legacy{GB_BINDING_CONTROLLER_BUTTON, int16_t(kLegacyPortButton)};
    if (controller_binding(GB_ACTION_TOGGLE_MENU, 1) == legacy)
        set_input_binding(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_TOGGLE_MENU, 1,
                          GBInputBinding{GB_BINDING_NONE, 0});
}

void append_format(std::string* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first. vsnprintf returns the full length even when it had to cut the
// text, so a longer line, such as one with a long device name, is formatted again into a string of
// exactly that size plus the NUL.
void append_format(std::string* text, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length <= 0) return;
    if (size_t(length) < sizeof(line)) {
        text->append(line, size_t(length));
        return;
    }
    std::string long_line(size_t(length) + 1, '\0');
    // The first vsnprintf used up the argument list, so it must be started again.
    va_start(args, format);
    std::vsnprintf(long_line.data(), long_line.size(), format, args);
    va_end(args);
    text->append(long_line.data(), size_t(length));
}

// Writes lines such as "keyboard.<action>.0=key:40", the form parse_binding_key splits. Empty
// slots are written as "none"; left out, they would get their default binding back at the next
// load.
void append_binding_lines(std::string* text, const char* device_name,
                          GBInputBinding (*binding_of)(GBInputAction, int)) {
    char value[GB_BINDING_VALUE_SIZE];
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            binding_to_config_value(binding_of(GBInputAction(action), slot), value);
            append_format(text, "%s.%s.%d=%s\n", device_name,
                          input_action_config_name(GBInputAction(action)), slot, value);
        }
    }
}

} // namespace

// SDL_GetPrefPath returns memory that the caller frees with SDL_free, or null on failure, which
// becomes an empty string here. Trailing slashes are removed, but a lone "/" is kept.
std::string runtime_user_folder() {
    char* base = SDL_GetPrefPath("palewick", "runtime");
    std::string folder = base ? base : "";
    SDL_free(base);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string runtime_preferences_path() {
    try {
        const std::string folder = runtime_user_folder();
        if (folder.empty()) return kPrefsFileName;
        const std::filesystem::path path =
            (std::filesystem::path(folder) / kPrefsFileName).lexically_normal();
        std::error_code ignored;
        // A failure is ignored because opening or writing the file afterwards reports the problem.
        std::filesystem::create_directories(path.parent_path(), ignored);
        return path.string();
    } catch (...) {
        // An empty path tells both callers that no path could be built; loading then keeps the
        // defaults and saving reports a failure.
        return std::string();
    }
}

void load_runtime_preferences() {
    install_default_preferences();
    PrefsLoadState state{};
    const std::string path = runtime_preferences_path();
    GBInputFile in;
    if (!path.empty() && gb_open_input(&in, path.c_str(), kPrefsMaxFileSize)) {
        apply_lines(in.file, path, &state);
        std::fclose(in.file);
    } else if (!path.empty() && in.status != GB_INPUT_MISSING) {
        // A file that does not exist is normal at a first start and prints nothing. Other failures
        // are reported, and the defaults stay in place.
        std::fprintf(stderr, "[SDL] Ignoring runtime prefs at %s: %s\n", path.c_str(),
                     gb_input_problem(&in));
    }
    // Must follow the file, as it depends on which lines were applied. The joypad state comes last
    // because the rule may still change a binding.
    apply_legacy_port_rule(state);
    update_effective_joypad_state();
}

// Builds the complete text in memory, so the staged writer receives the whole file in one call.
// The keys must match those in apply_setting, or a saved value would be ignored at the next start.
std::string format_runtime_preferences() {
    std::string text;
    append_format(&text, "audio.enabled=%d\n", audio_output_enabled() ? 1 : 0);
    append_format(&text, "audio.muted=%d\n", audio_muted() ? 1 : 0);
    append_format(&text, "audio.latency_ms=%u\n", unsigned(audio_latency_ms()));
    append_format(&text, "audio.volume_percent=%u\n", unsigned(audio_volume_percent()));
    append_format(&text, "audio.device_name=%s\n", audio_target_device_name().c_str());
    append_format(&text, "savestate.slot=%d\n", sdl_get_savestate_slot());
    append_binding_lines(&text, "keyboard", keyboard_binding);
    append_binding_lines(&text, "controller", controller_binding);
    return text;
}

bool save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    const std::string text = format_runtime_preferences();
    GBStagedFile staged{};
    // With an empty path the staged write is not attempted and staged holds no cause, which is why
    // the message below falls back to ENOENT.
    if (path.empty() || !gb_staged_write_file(&staged, path.c_str(), text.data(), text.size())) {
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s: %s\n", path.c_str(),
                     path.empty() ? std::strerror(ENOENT) : gb_staged_cause(&staged));
        return false;
    }
    return true;
}

// The inverse of parse_binding_value: the positive half of axis 2 becomes "axis:2:+". The buffer
// must hold GB_BINDING_VALUE_SIZE bytes.
void binding_to_config_value(const GBInputBinding& binding, char* out) {
    const int code = binding.code;
    switch (binding.type) {
    case GB_BINDING_KEY: std::snprintf(out, GB_BINDING_VALUE_SIZE, "key:%d", code); break;
    case GB_BINDING_CONTROLLER_BUTTON:
        std::snprintf(out, GB_BINDING_VALUE_SIZE, "button:%d", code);
        break;
    case GB_BINDING_CONTROLLER_AXIS_POS:
        std::snprintf(out, GB_BINDING_VALUE_SIZE, "axis:%d:+", code);
        break;
    case GB_BINDING_CONTROLLER_AXIS_NEG:
        std::snprintf(out, GB_BINDING_VALUE_SIZE, "axis:%d:-", code);
        break;
    // Unbound slots end up here, and "none" reads back as an empty binding.
    default: std::snprintf(out, GB_BINDING_VALUE_SIZE, "none"); break;
    }
}
