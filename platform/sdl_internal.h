// What the files of the platform layer share. Each file keeps its state file-local and hands it to
// the others through the functions below; nothing here is public.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_sdl.h"
#include "ppu/ppu.h"
#include "scheduler.h"

struct GBContext;

// ---- Life cycle (sdl_lifecycle.cpp) -------------------------------------------------------------

bool platform_headless();
SDL_Window* platform_window();
SDL_Renderer* platform_renderer();
GBContext* platform_registered_context();
// Exactly the values of PALEWICK_BENCHMARK that ask for a headless run.
bool benchmark_env_value_is_on(const char* value);

// ---- Audio output (sdl_audio.cpp) ---------------------------------------------------------------

constexpr uint32_t AUDIO_RING_FRAMES = 16384;
constexpr uint32_t AUDIO_PUBLISH_BATCH = 32;
constexpr uint32_t AUDIO_MAX_START_THRESHOLD = 8192;
// A restart fades the old sound out and the new one in over this many frames (2.9 ms).
constexpr uint32_t AUDIO_FADE_FRAMES = 128;

void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
void sdl_audio_callback(void* userdata, uint8_t* stream, int len);
bool audio_output_should_run();
void publish_audio_write_batch();
// A playing stream restarts with a fade and keeps its fill (up to the start threshold) while
// sound goes on, or plays out a faded tail when it stops; otherwise the ring is emptied.
void reset_audio_output_buffer(bool keep_counters);
void refresh_audio_device_pause_state();
// Pauses the device once a stopped stream's faded tail has played out.
void settle_audio_drain();
bool open_audio_output_device(const char* name, bool keep_counters);
void close_audio_output_device();
void reopen_audio_output_device(bool keep_counters);
void refresh_audio_output_devices();
void clear_audio_output_device_list();
const std::vector<std::string>& audio_output_devices();
void update_audio_stats_from_ring();

// Frames published and not yet consumed.
uint32_t audio_ring_fill();
bool audio_started();
uint32_t audio_start_threshold();
uint32_t audio_low_watermark();
uint64_t audio_underruns();
uint64_t audio_samples_written();
uint64_t audio_write_publications();
SDL_AudioDeviceID audio_device();
const std::string& audio_active_device_name();
// The open device's rate and buffer size in frames (44,100 and 0 when none is open).
uint32_t audio_device_sample_rate();
uint32_t audio_device_buffer_frames();
// Start threshold in frames for a device rate, device buffer and latency; 0 means the default.
uint32_t compute_audio_start_threshold(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms);
// Half the start threshold, but never below one device buffer (0 means the default) nor above the
// start threshold.
uint32_t compute_audio_low_watermark(uint32_t start, uint32_t buffer_frames);
void recompute_audio_thresholds();

// Settings (stored by the preferences, changed by the menu and shortcuts).
bool audio_output_enabled();
void set_audio_output_enabled(bool on);
bool audio_muted();
void set_audio_muted(bool on);
int audio_volume_percent();
void set_audio_volume_percent(int percent); // clamped to 0..200
uint32_t audio_latency_ms();
void set_audio_latency_ms(uint32_t ms);
const std::string& audio_target_device_name();
void set_audio_target_device_name(const char* name);

// Test seam: the ring behaves as if a device with a buffer of `device_buffer_frames` (0: none
// reported) were open, without one (no audio thread, no lock).
void audio_ring_set_test_mode(bool on, uint32_t device_buffer_frames = 0);

// ---- Presentation and pacing (sdl_present.cpp) --------------------------------------------------

enum GBRenderFilter : int { GB_RENDER_FILTER_NEAREST = 0, GB_RENDER_FILTER_LINEAR = 1 };
enum GBRenderScalingMode : int {
    GB_SCALING_PIXEL_PERFECT = 0,
    GB_SCALING_ASPECT_FIT = 1,
    GB_SCALING_ASPECT_FILL = 2,
    GB_SCALING_STRETCH = 3,
};
constexpr int GB_PALETTE_COUNT = 3;
constexpr int GB_WINDOW_PRESET_COUNT = 8;
constexpr uint32_t GB_LCD_OFF_COLOR = 0xFFE0F8D0u;

extern const char* const kRenderFilterNames[2];
extern const char* const kRenderScalingModeNames[4];
extern const char* const kWindowPresetNames[GB_WINDOW_PRESET_COUNT];
struct GBPalette {
    const char* name;
    uint32_t colors[4];
};
extern const GBPalette kPalettes[GB_PALETTE_COUNT];

// Pure pieces, testable without SDL objects.
SDL_Rect compute_game_viewport(int window_w, int window_h, int scaling_mode);
int compute_effective_speed(int speed_percent, bool fast_forward, bool max_speed);
uint32_t remap_palette_pixel(uint32_t pixel, int palette_idx);
// The window title after a presentation; false when the title stays as it is.
bool presentation_title(bool guest_frame, int frame_count, uint64_t present_count, char* out,
                        size_t out_size);

struct GBPacerState {
    uint64_t next_frame_time; // performance-counter ticks; 0 = not started
    uint64_t frame_remainder;
    double fill_average = 0; // the sound ring's smoothed fill in frames while sound plays
    bool fill_tracked = false;
};
// Moves the deadline on by one period of `cycles` at `speed_percent`, run `correction_ppm` parts
// per million faster (slower when negative); returns the period.
uint64_t pacer_advance(GBPacerState* state, uint32_t cycles, uint64_t frequency,
                       uint32_t speed_percent, uint64_t now, int32_t correction_ppm = 0);
// Dynamic rate control: how much faster (ppm) the next frame runs so that the ring's fill
// returns to `target`. Proportional, reaching the clamp of +/- PACER_MAX_CORRECTION_PPM when the
// smoothed fill is a quarter of the target away.
constexpr int32_t PACER_MAX_CORRECTION_PPM = 5000;
constexpr int PACER_FILL_SMOOTHING_FRAMES = 32;
int32_t pacer_rate_correction_ppm(double fill_average, uint32_t target);
// Smooths `fill` into the state while sound plays (forgets it otherwise) and returns the
// correction for the next period; 0 while no sound plays.
int32_t pacer_follow_sound(GBPacerState* state, bool sound_playing, uint32_t fill, uint32_t target);
// A lag of more than three periods is forgiven rather than made up; true when it was.
bool pacer_drop_debt(GBPacerState* state, uint64_t now, uint64_t period);
// The pacer's clock: SDL's performance counter and delay, or a simulated one in tests.
struct GBPacerClock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*sleep_ms)(uint32_t ms);
};
// Null puts SDL's clock back.
void set_pacer_clock(const GBPacerClock* clock);
// Milliseconds to sleep with `remaining_us` left; 0 means stop sleeping and spin.
uint32_t pacer_sleep_ms(uint64_t remaining_us);
double ticks_to_ms(uint64_t ticks, uint64_t frequency);

void reset_presentation_state();
void update_game_viewport();
void update_render_filter();
bool recreate_streaming_texture();
void destroy_streaming_texture();
void set_fullscreen_enabled(bool on);
// Switching fullscreen stalls the window system (100 ms without a window manager). While sound
// plays, the switch waits until the ring holds this much more than its target, running ahead for
// at most FULLSCREEN_REQUEST_MAX_WAITS frames; otherwise it happens at once.
constexpr uint32_t FULLSCREEN_STALL_RESERVE_MS = 150;
constexpr uint32_t FULLSCREEN_REQUEST_MAX_WAITS = 60;
void request_fullscreen(bool on);
void apply_fullscreen_request();
// The state asked for, switched or still waiting.
bool fullscreen_requested();
void apply_window_scale_preset();
void render_frame_internal(const uint32_t* frame, bool guest_frame);

void set_window_scale(int scale); // clamped to 1..8; sets the windowed size
int window_scale();
void set_windowed_size(int w, int h);
int windowed_width();
int windowed_height();
bool fullscreen_enabled();
SDL_Rect game_viewport();
void set_renderer_reset_pending(bool pending);
bool renderer_reset_pending();
int platform_frame_count();
uint64_t platform_present_count();
// Presentations that reached the screen (above 100 % at most one per display refresh).
uint64_t platform_shown_count();
void set_present_count(uint64_t count);
void drop_last_guest_frame();
const uint32_t* lcd_off_framebuffer();

int render_filter_mode();
void set_render_filter_mode(int mode);
int render_scaling_mode();
void set_render_scaling_mode(int mode);
int palette_index();
void set_palette_index(int idx);
bool renderer_vsync();
void set_renderer_vsync(bool on);

int speed_percent();
void set_speed_percent(int percent);
bool fast_forward_active();
void set_fast_forward_active(bool on);
bool max_speed_mode();
void set_max_speed_mode(bool on);
int effective_speed_percent();
GBPacerState pacer_state();
double timing_render_total_ms();
double timing_vsync_total_ms();
uint32_t timing_frame_count();

// ---- Joypad bytes (sdl_input.cpp) ---------------------------------------------------------------

void reset_joypad_state();
// Publishes manual AND script bytes; live input is withheld while the registered context's port
// captures gameplay input.
void update_effective_joypad_state();
bool port_captures_gameplay_input(const GBContext* ctx);
uint8_t manual_joypad_dpad();
uint8_t manual_joypad_buttons();
void set_manual_joypad(uint8_t dpad, uint8_t buttons);
uint8_t script_joypad_dpad();
uint8_t script_joypad_buttons();
void set_script_joypad(uint8_t dpad, uint8_t buttons);
// True when a line fell from 1 to 0 in a group that P1 selects (bit 4 d-pad, bit 5 buttons).
bool joypad_press_requests_interrupt(uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                     uint8_t new_dpad, uint8_t new_buttons);
void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                 uint8_t new_dpad, uint8_t new_buttons);

// ---- Events (sdl_events.cpp) --------------------------------------------------------------------

bool handle_runtime_event(const SDL_Event& event, GBContext* ctx);
void set_app_suspended(bool suspended);
bool app_suspended();
// Hands the d-pad lines and A/B that live input newly pressed (set in the manual bytes
// `old_dpad`/`old_buttons`, clear in the manual bytes now) to a port module that captures gameplay
// input, then publishes a released joypad; true when the port took the input.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons);

// ---- Input scripts, recording and frame dumps (sdl_script.cpp) ----------------------------------

constexpr uint32_t GB_INPUT_SCRIPT_MAX = 2048;
constexpr int GB_DUMP_LIST_MAX = 100;

struct GBInputScriptEntry {
    uint32_t anchor; // 0 frame-anchored, 1 cycle-anchored
    uint64_t start;
    uint64_t end;
    uint64_t period;
    uint64_t duration;
    uint8_t dpad_mask;
    uint8_t button_mask;
};

char* trim_ascii(char* text);
bool parse_script_u64(const char* text, uint64_t* out);
// Parses a whole script into `out`, printing the reason of a rejection on standard error.
bool parse_input_script(const char* text, std::vector<GBInputScriptEntry>* out);
bool input_script_entry_active(const GBInputScriptEntry& entry, uint64_t frame, uint64_t cycles);
size_t input_script_count();
// The script's joypad bytes at guest frame `frame` and cycle `cycles`.
void evaluate_input_script(uint64_t frame, uint64_t cycles, uint8_t* dpad, uint8_t* buttons);

void extend_input_record(uint64_t cycles, uint8_t dpad, uint8_t buttons);
void flush_input_record_segment();
void close_input_record_file();

std::string resolve_writable_path(const char* path);
uint32_t frame_hash(const uint32_t* pixels);
std::vector<uint8_t> encode_ppm(const uint32_t* pixels);
bool save_ppm(const char* path, const uint32_t* pixels, int frame);
bool frame_dumps_requested();
void dump_guest_frame(int frame, const uint32_t* pixels);
void dump_presentation(int frame, uint64_t present, const uint32_t* pixels);

// ---- Persistence (sdl_persistence.cpp) ----------------------------------------------------------

bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);

// ---- Preferences file (sdl_prefs.cpp) -----------------------------------------------------------

struct GBInputBinding;

constexpr size_t GB_BINDING_VALUE_SIZE = 64;

// SDL's per-user folder of the program ($XDG_DATA_HOME/palewick/runtime, created when missing),
// without a final '/'; empty when SDL has none.
std::string runtime_user_folder();
// "runtime_prefs.ini" in SDL's preference folder (created when missing), else in the working
// directory; empty only when the path cannot be formed.
std::string runtime_preferences_path();
// Installs the defaults, then applies the file; a missing or unreadable file leaves the defaults.
void load_runtime_preferences();
// Rewrites the whole file through the staged writer; false (with one line on standard error) when
// it could not be written, the previous file then being left as it was.
bool save_runtime_preferences();
// The value text of a binding ("none", "key:%d", "button:%d", "axis:%d:+", "axis:%d:-").
void binding_to_config_value(const GBInputBinding& binding, char* out);
// The whole file as it is written: six settings, then the keyboard and controller bindings.
std::string format_runtime_preferences();

// ---- Input actions and bindings (sdl_actions.cpp) ----------------------------------------------

// The eight Game Boy keys, then the shortcuts; the order is that of the preferences file.
enum GBInputAction : int {
    GB_ACTION_RIGHT = 0,
    GB_ACTION_LEFT = 1,
    GB_ACTION_UP = 2,
    GB_ACTION_DOWN = 3,
    GB_ACTION_A = 4,
    GB_ACTION_B = 5,
    GB_ACTION_SELECT = 6,
    GB_ACTION_START = 7,
    GB_ACTION_FAST_FORWARD = 8,
    GB_ACTION_TOGGLE_MAX_SPEED = 9,
    GB_ACTION_SAVE_STATE = 10,
    GB_ACTION_LOAD_STATE = 11,
    GB_ACTION_PREVIOUS_STATE_SLOT = 12,
    GB_ACTION_NEXT_STATE_SLOT = 13,
    GB_ACTION_TOGGLE_OVERLAY = 14,
    GB_ACTION_TOGGLE_MUTE = 15,
    GB_ACTION_TOGGLE_MENU = 16,
    GB_ACTION_TOGGLE_PORT_UI = 17,
};
constexpr int GB_INPUT_ACTION_COUNT = 18;
constexpr int GB_FIRST_SHORTCUT_ACTION = GB_ACTION_FAST_FORWARD;
constexpr int GB_BINDING_SLOTS = 2;
constexpr int GB_CONTROLLER_AXIS_COUNT = 6;
constexpr int GB_AXIS_PRESS_THRESHOLD = 16000;
constexpr int GB_CONTROLLER_GUIDE_BUTTON = 5;

enum GBInputBindingType : uint32_t {
    GB_BINDING_NONE = 0,
    GB_BINDING_KEY = 1,                 // code = SDL scancode
    GB_BINDING_CONTROLLER_BUTTON = 2,   // code = SDL game-controller button
    GB_BINDING_CONTROLLER_AXIS_POS = 3, // code = SDL game-controller axis
    GB_BINDING_CONTROLLER_AXIS_NEG = 4,
};

struct GBInputBinding {
    uint32_t type; // GBInputBindingType
    int16_t code;  // 0 for GB_BINDING_NONE
};

inline bool operator==(const GBInputBinding& a, const GBInputBinding& b) {
    return a.type == b.type && a.code == b.code;
}

enum GBBindingCaptureDevice : int {
    GB_CAPTURE_DEVICE_NONE = 0,
    GB_CAPTURE_DEVICE_KEYBOARD = 1,
    GB_CAPTURE_DEVICE_CONTROLLER = 2,
};

enum GBControllerLabelProfile : int {
    GB_LABEL_PROFILE_GENERIC = 0,
    GB_LABEL_PROFILE_XBOX = 1,
    GB_LABEL_PROFILE_PLAYSTATION = 2,
    GB_LABEL_PROFILE_NINTENDO = 3,
};

// "unknown" above the last action.
const char* input_action_config_name(GBInputAction action);
// The menu's label of an action; "Unknown" above the last action.
const char* input_action_label(GBInputAction action);
// Exact, case-sensitive match with a configuration name.
bool parse_input_action_name(const char* text, GBInputAction* out);

// Installs both default tables and clears every pressed flag, the shortcut levels, the axis
// values and fast forward.
void set_default_input_bindings();
GBInputBinding default_keyboard_binding(GBInputAction action, int slot);
GBInputBinding default_controller_binding(GBInputAction action, int slot);
// {none, 0} for an action or slot out of range.
GBInputBinding keyboard_binding(GBInputAction action, int slot);
GBInputBinding controller_binding(GBInputAction action, int slot);
// Stores a binding and nothing else (the preferences loader); other devices store nothing.
void set_input_binding(GBBindingCaptureDevice device, GBInputAction action, int slot,
                       const GBInputBinding& binding);
// The menu's assignment: stores, clears the slot's held state, recomputes the joypad bytes and
// saves the preferences.
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot,
                         const GBInputBinding& binding);

// Held state from events; every change recomputes the manual joypad bytes.
void apply_key_binding_event(int scancode, bool down);
void apply_controller_button_binding_event(int button, bool down);
void apply_controller_axis_event(int axis, int16_t value); // axes above 5 are ignored
void update_controller_axis_binding_state();
int16_t controller_axis_value(int axis);
// Forgets every controller button and axis (the controller went away); keys stay held.
void clear_controller_binding_state();
// Any of the action's six held flags.
bool input_action_held(GBInputAction action);
// The held flags of the eight Game Boy keys, taken before an event that must not press them.
struct GBGameKeyFlags {
    bool held[3][GB_FIRST_SHORTCUT_ACTION][GB_BINDING_SLOTS]; // keyboard, button, axis
};
GBGameKeyFlags game_key_flags();
// Clears every Game Boy key flag not set in `before`: releases stay, new presses are dropped.
void drop_new_game_key_presses(const GBGameKeyFlags& before);
// The shortcuts' rising edges and fast forward's level; `ctx` may be null.
void update_runtime_action_state(GBContext* ctx);

// Binding capture: the menu starts it, the event table feeds it.
void begin_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot);
bool binding_capture_active();
GBBindingCaptureDevice binding_capture_device();
GBInputAction binding_capture_action();
int binding_capture_slot();
// Assigns to the captured slot when a capture is active, then ends the capture.
void commit_binding_capture(const GBInputBinding& binding);
// Ends (cancels) the capture without assigning.
void end_binding_capture();

// SDL's scancode name, "Scancode N", the axis or button label for the controller's profile, or
// "Unbound".
std::string binding_display_label(const GBInputBinding& binding);
std::string binding_display_label_for_profile(const GBInputBinding& binding,
                                              GBControllerLabelProfile profile);
// False when either is null or empty; otherwise a byte-wise tolower substring search.
bool string_contains_case_insensitive(const char* text, const char* needle);

// ---- The game controller (sdl_controller.cpp) ---------------------------------------------------

void open_first_available_controller();
bool open_controller_index(int device_index);
// Closes the controller, forgets its held state and recomputes the joypad bytes.
void clear_controller_state();
void refresh_controller_profile();
// The open controller's joystick instance id, or -1.
SDL_JoystickID active_controller_instance_id();
SDL_GameController* active_controller();
SDL_GameControllerType active_controller_type();
GBControllerLabelProfile active_controller_label_profile();
const std::string& active_controller_name();
const char* controller_type_name(SDL_GameControllerType type);
// The profile from the type where the type says it, else from the name.
GBControllerLabelProfile controller_label_profile(SDL_GameControllerType type, const char* name);
GBControllerLabelProfile controller_label_profile_by_name(const char* name);
// Menu navigation from the layer's controller (ImGui's own gamepad navigation stays off: the
// 1.86 backend would open controller 0 every frame). Call between ImGui_ImplSDL2_NewFrame and
// ImGui::NewFrame.
void feed_controller_menu_navigation();

// ---- Settings menu and overlay (sdl_menu.cpp) ---------------------------------------------------

bool menu_shown();
void set_menu_shown(bool on);
void toggle_menu_shown();
bool overlay_shown();
void set_overlay_shown(bool on);
// Run-state reset at init: the overlay is hidden.
void reset_ui_state();
// Draws the menu or the overlay into the current ImGui frame.
void draw_settings_ui();

using GBBindingTable = GBInputBinding[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
// Draws the binding rows of the actions first .. end - 1 of one device.
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           const GBBindingTable& bindings, GBInputAction first, GBInputAction end);

// The menu's scale for a display: the smaller extent / 720, within 0.95..1.25 (1 for no display).
float compute_ui_scale(float display_w, float display_h);

struct GBBindingEditorLayout {
    bool wide;          // both slots on the label's line
    float slot_offset;  // where the slots start on that line
    float button_width; // a binding button
    float clear_width;  // a "Clear" button
};
GBBindingEditorLayout compute_binding_editor_layout(float width, float frame_padding_x,
                                                    float item_spacing_x, float clear_text_width);

std::string effective_speed_text(int effective_percent);
// A speed setting or shortcut keeps the sound off.
bool audio_paused_by_speed();
std::string binding_capture_prompt(GBBindingCaptureDevice device, GBInputAction action, int slot);

// The interpreter statistics are shown once the context has fallen back or left a coverage gap.
bool interpreter_stats_visible(const GBContext& ctx);
std::vector<std::string> interpreter_menu_lines(const GBContext& ctx);
std::vector<std::string> interpreter_overlay_lines(const GBContext& ctx);

// What the overlay shows, gathered from the layer.
struct GBOverlayStats {
    float fps;
    SDL_Rect viewport;
    int scaling_mode;
    uint32_t paced_frames;
    double render_total_ms;
    double vsync_total_ms;
    GBPlatformTimingInfo last;
    uint32_t ring_fill;
    uint64_t underruns;
    bool smooth_slow_frames;
    const char* audio_summary;
};
GBOverlayStats collect_overlay_stats(float fps);
// The overlay's lines above the interpreter statistics.
std::vector<std::string> overlay_status_lines(const GBOverlayStats& stats);

// What the menu's widgets do; each saves the preferences where the setting is stored there (the
// sliders only with `save`, at the end of an edit).
void menu_choose_window_preset(int index);
void menu_set_speed(int percent);
void menu_reset_speed();
void menu_set_audio_enabled(bool on);
void menu_set_muted(bool on);
void menu_set_volume(int percent, bool save);
void menu_choose_device(const char* name); // null or empty: the system default
void menu_set_latency(int ms, bool save);
void menu_reset_audio();
void menu_set_slot(int slot, bool save);
void menu_reset_controls();
void menu_reset_display();
void menu_quit();
