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

void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
void sdl_audio_callback(void* userdata, uint8_t* stream, int len);
bool audio_output_should_run();
void publish_audio_write_batch();
void reset_audio_output_buffer(bool keep_counters);
void refresh_audio_device_pause_state();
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
// Start threshold in frames for a device rate, device buffer and latency; 0 means the default.
uint32_t compute_audio_start_threshold(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms);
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

// Test seam: the ring behaves as if a device were open, without one (no audio thread, no lock).
void audio_ring_set_test_mode(bool on);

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
constexpr uint32_t GB_FRAME_CYCLES = 70224;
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
};
// Moves the deadline on by one period of `cycles` at `speed_percent`; returns the period.
uint64_t pacer_advance(GBPacerState* state, uint32_t cycles, uint64_t frequency,
                       uint32_t speed_percent, uint64_t now);
// A lag of more than three periods is forgiven rather than made up; true when it was.
bool pacer_drop_debt(GBPacerState* state, uint64_t now, uint64_t period);
// Milliseconds to sleep with `remaining_us` left; 0 means stop sleeping and spin.
uint32_t pacer_sleep_ms(uint64_t remaining_us);
double ticks_to_ms(uint64_t ticks, uint64_t frequency);

void reset_presentation_state();
void update_game_viewport();
void update_render_filter();
bool recreate_streaming_texture();
void destroy_streaming_texture();
void set_fullscreen_enabled(bool on);
void apply_window_scale_preset();
void render_frame_internal(const uint32_t* frame, bool guest_frame);

void set_window_scale(int scale); // clamped to 1..8; sets the windowed size
int window_scale();
void set_windowed_size(int w, int h);
int windowed_width();
int windowed_height();
bool fullscreen_enabled();
SDL_Rect game_viewport();
void mark_renderer_reset_pending();
bool renderer_reset_pending();
int platform_frame_count();
uint64_t platform_present_count();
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

// ---- Joypad bytes (sdl_input.cpp) ---------------------------------------------------------------

void reset_joypad_state();
void update_effective_joypad_state();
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
void dump_guest_frame(int frame, const uint32_t* pixels);
void dump_presentation(int frame, uint64_t present, const uint32_t* pixels);

// ---- Persistence (sdl_persistence.cpp) ----------------------------------------------------------

bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, uint8_t* data, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_id, const uint8_t* data, size_t size);

// ---- Still to come (sdl_pending.cpp): preferences, controllers and bindings, the full event
// table, the settings menu and overlay. ------------------------------------------------------------

void load_runtime_preferences();
void open_first_available_controller();
void clear_controller_state();
void end_binding_capture();
void reset_ui_state();
// Events the layer's own table does not handle yet; false = quit.
bool handle_pending_event(const SDL_Event& event, GBContext* ctx);
// Draws the menu or the overlay into the current ImGui frame.
void draw_settings_ui();
