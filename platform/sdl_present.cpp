// Putting the emulated LCD on screen, and keeping emulated time in step with real time.
#include "sdl_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "imgui_sdl_renderer.h"

const char* const kRenderFilterNames[2] = {"Nearest", "Linear"};
const char* const kRenderScalingModeNames[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill",
                                                "Stretch"};
const char* const kWindowPresetNames[GB_WINDOW_PRESET_COUNT] = {
    "1x (160x144)", "2x (320x288)", "3x (480x432)",   "4x (640x576)",
    "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)",
};
// Colours are ARGB, lightest first. Entry 0 means no recolouring: upload_frame copies its frames
// unchanged, and its four colours serve as the ones remap_palette_pixel looks for.
const GBPalette kPalettes[GB_PALETTE_COUNT] = {
    {"Original (Green)", {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820}},
    {"Black & White (Pocket)", {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000}},
    {"Amber (Plasma)", {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000}},
};

namespace {

// The four DMG shades as the picture unit converts them; a palette recolours these too, so that
// it reaches real game frames and not only the blank LCD picture.
constexpr uint32_t kPictureUnitDmgShades[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};
// Emulated cycles per second at 100 % speed. A frame of 70,224 cycles thus lasts about 16.74 ms.
constexpr uint64_t GB_CLOCK_HZ = 4194304;
constexpr int DEFAULT_SCALE = 5;

SDL_Texture* g_texture;
int g_render_filter_mode;
int g_render_scaling_mode;
SDL_Rect g_game_viewport{0, 0, 800, 720};
int g_scale = DEFAULT_SCALE;
// The size to return to when fullscreen ends, kept up to date even while the window is fullscreen.
int g_windowed_width = 800;
int g_windowed_height = 720;
bool g_fullscreen;
int g_palette_idx;

// A copy of the newest guest frame, so that presentations without a new one can show the game
// again. The flag says whether the copy may be used.
uint32_t g_last_guest_framebuffer[GB_SCREEN_PIXELS];
bool g_last_guest_framebuffer_valid;
uint32_t g_lcd_off_framebuffer[GB_SCREEN_PIXELS];
bool g_lcd_off_framebuffer_initialized;

// Counts guest frames, while g_present_count also counts repeated and blank pictures, and
// g_shown_count those that reached SDL_RenderPresent.
int g_frame_count;
uint64_t g_present_count;
bool g_renderer_reset_pending;
bool g_vsync;

int g_speed_percent = 100;
bool g_fast_forward_active;
bool g_max_speed_mode;

GBPlatformTimingInfo g_last_timing;
double g_timing_render_total;
double g_timing_vsync_total;
uint32_t g_timing_frame_count;
GBPacerState g_pacer;
// A fullscreen switch waiting for the sound ring to cover the window system's stall: -1 none,
// else the state asked for, and the pacing calls it has waited.
int g_fullscreen_request = -1;
uint32_t g_fullscreen_request_waits;
uint64_t g_next_present_time; // performance-counter ticks; above 100 % only
uint64_t g_shown_count;

void sdl_sleep_ms(uint32_t ms) {
    SDL_Delay(ms);
}

const GBPacerClock kSdlClock{SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency, sdl_sleep_ms};
// The pacer reads time and sleeps through this replaceable clock; the upload, compose and present
// timings read SDL's counter directly.
GBPacerClock g_clock = kSdlClock;

double now_ms() {
    return ticks_to_ms(SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency());
}

void update_window_title(bool guest_frame) {
    char title[96];
    if (presentation_title(guest_frame, g_frame_count, g_present_count, title, sizeof(title)))
        SDL_SetWindowTitle(platform_window(), title);
}

void upload_frame(const uint32_t* frame) {
    void* pixels = nullptr;
    int pitch = 0;
    // When the lock fails the texture keeps its previous picture.
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < GB_SCREEN_HEIGHT; ++y) {
        // The pitch is in bytes and may be larger than 160 pixels of 4 bytes, so each row's
        // address is computed from it instead of copying the frame as one block.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + size_t(y) * pitch);
        const uint32_t* src = frame + y * GB_SCREEN_WIDTH;
        if (g_palette_idx == 0) {
            std::memcpy(row, src, GB_SCREEN_WIDTH * sizeof(uint32_t));
        } else {
            for (int x = 0; x < GB_SCREEN_WIDTH; ++x)
                row[x] = remap_palette_pixel(src[x], g_palette_idx);
        }
    }
    SDL_UnlockTexture(g_texture);
}

void compose_frame(SDL_Renderer* renderer) {
    // Black fills the bars left where the viewport does not cover the window.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, g_texture, nullptr, &g_game_viewport);
    if (!ImGui::GetCurrentContext()) return;
    imgui_sdl_renderer_new_frame();
    ImGui_ImplSDL2_NewFrame();
    // Has to come before ImGui::NewFrame, which takes in the input gathered so far for the coming
    // frame.
    feed_controller_menu_navigation();
    ImGui::NewFrame();
    draw_settings_ui();
    ImGui::Render();
    // Drawn after the game picture so that the menu lies on top of it.
    imgui_sdl_renderer_render(ImGui::GetDrawData());
}

// Besides answering, this rebuilds the texture when there is none or a renderer reset is pending.
// If that fails the presentation is skipped and the next one tries again.
bool presentation_skipped() {
    if (platform_headless() || app_suspended() || !platform_renderer()) return true;
    if (g_texture && !g_renderer_reset_pending) return false;
    return !recreate_streaming_texture();
}

// Sleeps in whole milliseconds while enough time is left, then spins to the deadline.
uint64_t wait_until(uint64_t deadline, uint64_t frequency, uint64_t now) {
    while (now < deadline) {
        // The product is taken in 128 bits, since ticks times a million could overflow 64 bits
        // with a fast counter.
        const uint64_t remaining_us =
            uint64_t((unsigned __int128)(deadline - now) * 1000000 / frequency);
        const uint32_t ms = pacer_sleep_ms(remaining_us);
        // Too little time is left for a sleep that may overrun, so the loop below spins through
        // the rest.
        if (ms == 0) break;
        g_clock.sleep_ms(ms);
        now = g_clock.counter();
    }
    while (now < deadline)
        now = g_clock.counter();
    return g_clock.counter();
}

// Uses the pacer's own clock, so vsync_ms is measured in the same time as the wait it describes.
double pacer_now_ms() {
    return ticks_to_ms(g_clock.counter(), g_clock.frequency());
}

uint32_t display_refresh_hz() {
    SDL_DisplayMode mode{};
    SDL_Window* window = platform_window();
    // SDL reports a refresh rate of 0 when it is unknown. The fallback of 60 also keeps
    // presentation_throttled from dividing by zero.
    if (window && SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0)
        return uint32_t(mode.refresh_rate);
    return 60;
}

// Above 100 % the frames outrun the display: at most one presentation per refresh is shown, the
// others only counted and dumped.
bool presentation_throttled() {
    if (effective_speed_percent() <= 100) return false;
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t interval = SDL_GetPerformanceFrequency() / display_refresh_hz();
    if (now < g_next_present_time) return true;
    // A presentation less than one interval late keeps the old schedule, so small delays do not
    // lower the average rate. At 60 Hz, 3 ms late still puts the next one 16.7 ms after the old
    // deadline; 40 ms late starts again from now.
    const bool on_schedule = now - g_next_present_time < interval;
    g_next_present_time = (on_schedule ? g_next_present_time : now) + interval;
    return false;
}

// Keeps a picture that was not shown from reporting the times of an earlier one. The pacing fields
// belong to gb_platform_vsync and stay.
void clear_presentation_timings() {
    g_last_timing.upload_ms = g_last_timing.compose_ms = 0;
    g_last_timing.present_ms = g_last_timing.render_ms = 0;
}

bool sound_playing() {
    return audio_output_should_run() && audio_started();
}

// The fill that covers a fullscreen switch: the target plus the longest stall we allow for.
uint32_t fullscreen_switch_fill() {
    // Milliseconds turned into sample frames: at 48,000 Hz, 100 ms of reserve would be 4,800
    // frames.
    const uint32_t reserve = audio_device_sample_rate() * FULLSCREEN_STALL_RESERVE_MS / 1000;
    // The cap stays below the ring's capacity, so a large latency setting cannot ask for a fill
    // that the ring could not hold.
    return std::min(audio_start_threshold() + reserve, AUDIO_RING_FRAMES - 1024);
}

bool fullscreen_switch_ready(uint32_t fill) {
    // The order matters: the wait is counted just when sound is playing and the ring is still too
    // low. Once the count passes the maximum, the switch goes ahead with whatever fill there is.
    return !sound_playing() || fill >= fullscreen_switch_fill() ||
           ++g_fullscreen_request_waits > FULLSCREEN_REQUEST_MAX_WAITS;
}

} // namespace

// ---- Pure pieces --------------------------------------------------------------------------------

SDL_Rect compute_game_viewport(int window_w, int window_h, int scaling_mode) {
    const int w = window_w > 0 ? window_w : GB_SCREEN_WIDTH;
    const int h = window_h > 0 ? window_h : GB_SCREEN_HEIGHT;
    int vw = w, vh = h;
    if (scaling_mode == GB_SCALING_PIXEL_PERFECT) {
        // Whole multiples only: in an 800x600 window the factors are 5 and 4, so the picture is
        // 640x576 at (80, 12). Below 160x144 the factor stays 1 and the edges are cut off.
        const int k = std::max(std::min(w / GB_SCREEN_WIDTH, h / GB_SCREEN_HEIGHT), 1);
        vw = GB_SCREEN_WIDTH * k;
        vh = GB_SCREEN_HEIGHT * k;
    } else if (scaling_mode == GB_SCALING_ASPECT_FIT || scaling_mode == GB_SCALING_ASPECT_FILL) {
        const double sx = double(w) / GB_SCREEN_WIDTH, sy = double(h) / GB_SCREEN_HEIGHT;
        // In an 800x600 window the factors are 5 and about 4.17. Fit takes the smaller, giving
        // 667x600 at x = 66; fill takes the larger, giving 800x720 at y = -60, with the top and
        // bottom outside the window.
        double s = scaling_mode == GB_SCALING_ASPECT_FIT ? std::min(sx, sy) : std::max(sx, sy);
        if (s <= 0) s = 1;
        vw = int(GB_SCREEN_WIDTH * s + 0.5);
        vh = int(GB_SCREEN_HEIGHT * s + 0.5);
    }
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    // Centres the picture; a negative offset crops it evenly. Stretch arrives here with the
    // window's own size and so gets offset 0.
    return SDL_Rect{(w - vw) / 2, (h - vh) / 2, vw, vh};
}

int compute_effective_speed(int speed_percent, bool fast_forward, bool max_speed) {
    const int speed = speed_percent > 0 ? speed_percent : 100;
    // Max speed overrides the other two settings. Fast forward raises the speed to 250 but does
    // not lower a higher one: a setting of 300 stays 300.
    if (max_speed) return 500;
    if (fast_forward && speed <= 250) return 250;
    return speed;
}

uint32_t remap_palette_pixel(uint32_t pixel, int palette_idx) {
    if (palette_idx <= 0 || palette_idx >= GB_PALETTE_COUNT) return pixel;
    for (int k = 0; k < 4; ++k) {
        // Both sets of shades map to the same index: with palette 1, 0xFF319C52 matches index 2
        // and becomes 0xFF555555. A pixel that matches neither set keeps its colour.
        if (pixel == kPalettes[0].colors[k] || pixel == kPictureUnitDmgShades[k])
            return kPalettes[palette_idx].colors[k];
    }
    return pixel;
}

bool presentation_title(bool guest_frame, int frame_count, uint64_t present_count, char* out,
                        size_t out_size) {
    // Guest frames set the title at each 60th frame, other presentations at each 30th. In between
    // the result is false and the buffer is untouched, so the window keeps its title.
    if (guest_frame) {
        if (frame_count % 60 != 0) return false;
        std::snprintf(out, out_size, "Palewick - Frame %d", frame_count);
        return true;
    }
    if (present_count % 30 != 0) return false;
    // Before the first guest frame the title counts steps of 30 presentations, so the 90th shows
    // "(3)".
    if (frame_count != 0)
        std::snprintf(out, out_size, "Palewick - Frame %d (Working...)", frame_count);
    else
        std::snprintf(out, out_size, "Palewick - Starting... (%llu)",
                      static_cast<unsigned long long>(present_count / 30));
    return true;
}

uint64_t pacer_advance(GBPacerState* state, uint32_t cycles, uint64_t frequency,
                       uint32_t speed_percent, uint64_t now, int32_t correction_ppm) {
    // 128 bits: cycles x frequency x 100 leaves 64 bits for calls of a few hundred million cycles.
    const unsigned __int128 numerator =
        (unsigned __int128)cycles * frequency * 100 + state->frame_remainder;
    const unsigned __int128 divisor =
        (unsigned __int128)std::max<uint32_t>(speed_percent, 1) * GB_CLOCK_HZ;
    // With 70,224 cycles at 100 % and a counter of 1,000,000,000 Hz the quotient is 16,742,706
    // ticks, with about 0.299 of a tick over. The minimum of 1 keeps the deadline moving even for
    // tiny cycle counts.
    uint64_t period = numerator < divisor ? 1 : uint64_t(numerator / divisor);
    // The fraction is carried into the next call, otherwise the game would slowly run fast. In the
    // example above the fractions add up to a whole tick on the fourth frame, which is one tick
    // longer.
    state->frame_remainder = uint64_t(numerator % divisor);
    if (correction_ppm != 0) {
        // The rate, not the period, changes by the correction: +5,000 ppm makes 1.005 x the
        // samples per second.
        const int64_t rate = std::max<int64_t>(1000000 + int64_t(correction_ppm), 1);
        // At +5,000 ppm a period of 16,742,706 ticks shrinks to 16,659,408.
        period = std::max<uint64_t>(uint64_t((unsigned __int128)period * 1000000 / rate), 1);
    }
    // The deadline moves on from the previous deadline, not from now, so a late wake-up shortens
    // the next wait instead of adding up. Zero means pacing has not started, and then now is the
    // base.
    state->next_frame_time = (state->next_frame_time ? state->next_frame_time : now) + period;
    return period;
}

int32_t pacer_rate_correction_ppm(double fill_average, uint32_t target) {
    if (target == 0) return 0;
    // An error of a quarter of the target already gives the full correction. With a target of
    // 4,000 and an average of 3,500 the error is 500 / 1,000 = 0.5, so emulation runs faster by
    // half the maximum. A ring that is too full gives a negative value and slows it down.
    const double error = (double(target) - fill_average) / (double(target) / 4);
    const double ppm = std::clamp(error, -1.0, 1.0) * PACER_MAX_CORRECTION_PPM;
    return int32_t(ppm);
}

int32_t pacer_follow_sound(GBPacerState* state, bool sound_playing, uint32_t fill,
                           uint32_t target) {
    if (!sound_playing) {
        // Forgets the average, so that sound starting again is not judged by the fill from before
        // the pause.
        state->fill_tracked = false;
        return 0;
    }
    // The first fill seeds the average; starting from an old value would cause a false correction
    // over many frames.
    if (!state->fill_tracked) state->fill_average = fill;
    // A moving average: the fill jumps as the device takes its blocks, and following each jump
    // would make the speed waver.
    state->fill_average += (double(fill) - state->fill_average) / PACER_FILL_SMOOTHING_FRAMES;
    state->fill_tracked = true;
    return pacer_rate_correction_ppm(state->fill_average, target);
}

bool pacer_drop_debt(GBPacerState* state, uint64_t now, uint64_t period) {
    // A delay of up to three periods is made up by shorter waits. Beyond that the schedule
    // restarts at now, so a long stall is not followed by a burst of fast frames. With a 16 ms
    // period, 40 ms late is made up and 60 ms late is dropped.
    if (now <= state->next_frame_time + 3 * period) return false;
    state->next_frame_time = now;
    state->frame_remainder = 0;
    return true;
}

uint32_t pacer_sleep_ms(uint64_t remaining_us) {
    // Wakes about 2 ms early, because a sleep may last longer than asked: 10,000 us gives 8 ms.
    // wait_until then calls again with what is left, sleeps 1 ms at a time and spins through the
    // last 1.5 ms.
    if (remaining_us > 4000) return uint32_t(remaining_us / 1000 - 2);
    if (remaining_us > 1500) return 1;
    return 0;
}

void set_pacer_clock(const GBPacerClock* clock) {
    // The clock is copied, so the caller's struct need not outlive the call; null restores SDL's
    // clock.
    g_clock = clock ? *clock : kSdlClock;
}

double ticks_to_ms(uint64_t ticks, uint64_t frequency) {
    return frequency == 0 ? 0.0 : double(ticks) * 1000.0 / double(frequency);
}

// ---- State --------------------------------------------------------------------------------------

void reset_presentation_state() {
    // Resets counters, timings and pending work. Window scale, filter, scaling mode, palette and
    // speed percentage are left as they were.
    g_frame_count = 0;
    g_present_count = 0;
    g_fullscreen = false;
    g_renderer_reset_pending = false;
    g_max_speed_mode = false;
    g_last_guest_framebuffer_valid = false;
    g_last_timing = GBPlatformTimingInfo{};
    g_timing_render_total = g_timing_vsync_total = 0;
    g_timing_frame_count = 0;
    // A zero deadline makes pacer_advance start from the current time at the next call.
    g_pacer = GBPacerState{};
    g_next_present_time = 0;
    g_shown_count = 0;
    g_fullscreen_request = -1;
}

void update_game_viewport() {
    SDL_Window* window = platform_window();
    if (!window) {
        // Without a window the viewport follows from the scale alone, for example 800x720 at scale
        // 5.
        g_game_viewport = SDL_Rect{0, 0, GB_SCREEN_WIDTH * g_scale, GB_SCREEN_HEIGHT * g_scale};
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    g_game_viewport = compute_game_viewport(w, h, g_render_scaling_mode);
}

void update_render_filter() {
    if (!platform_renderer() || !g_texture) return;
    // The scale mode belongs to the texture, so it has to be set again after each time the texture
    // is recreated.
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == GB_RENDER_FILTER_LINEAR
                                           ? SDL_ScaleModeLinear
                                           : SDL_ScaleModeNearest);
}

bool recreate_streaming_texture() {
    SDL_Renderer* renderer = platform_renderer();
    // Having nothing to draw to is not a failure, so the result is true although no texture
    // exists.
    if (!renderer || platform_headless()) return true;
    destroy_streaming_texture();
    // The menu renderer's own resources are discarded together with the game texture, since a
    // renderer reset affects both.
    imgui_sdl_renderer_invalidate();
    g_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  GB_SCREEN_WIDTH, GB_SCREEN_HEIGHT);
    if (!g_texture) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    update_render_filter();
    // Cleared after success alone; after a failure the pending flag and the null texture both lead
    // to another attempt.
    g_renderer_reset_pending = false;
    return true;
}

void destroy_streaming_texture() {
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = nullptr;
}

void set_fullscreen_enabled(bool on) {
    // A direct switch cancels a waiting request, which could otherwise undo it a few frames later.
    g_fullscreen_request = -1;
    SDL_Window* window = platform_window();
    if (!window || on == g_fullscreen) return;
    if (on) {
        // The size must be read before the switch, because afterwards the window reports its
        // fullscreen size.
        SDL_GetWindowSize(window, &g_windowed_width, &g_windowed_height);
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
            g_fullscreen = true;
    } else if (SDL_SetWindowFullscreen(window, 0) == 0) {
        g_fullscreen = false;
        SDL_SetWindowSize(window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void request_fullscreen(bool on) {
    g_fullscreen_request = on;
    g_fullscreen_request_waits = 0;
    // With no sound there is nothing to protect from the stall, so the switch happens at once.
    // Otherwise gb_platform_vsync carries it out when the ring is full enough.
    if (!sound_playing()) apply_fullscreen_request();
}

void apply_fullscreen_request() {
    if (g_fullscreen_request < 0) return;
    set_fullscreen_enabled(g_fullscreen_request == 1);
}

bool fullscreen_requested() {
    // A waiting request counts as already done, so a second toggle before the switch reverses the
    // first.
    return g_fullscreen_request >= 0 ? g_fullscreen_request == 1 : g_fullscreen;
}

void apply_window_scale_preset() {
    g_windowed_width = GB_SCREEN_WIDTH * g_scale;
    g_windowed_height = GB_SCREEN_HEIGHT * g_scale;
    SDL_Window* window = platform_window();
    // In fullscreen just the remembered size changes; it takes effect when set_fullscreen_enabled
    // returns to the window.
    if (window && !g_fullscreen) {
        SDL_SetWindowSize(window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void render_frame_internal(const uint32_t* frame, bool guest_frame) {
    if (!frame) return;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        // The caller may pass the saved copy itself, and memcpy must not be given overlapping
        // buffers.
        if (frame != g_last_guest_framebuffer)
            std::memcpy(g_last_guest_framebuffer, frame, sizeof(g_last_guest_framebuffer));
        g_last_guest_framebuffer_valid = true;
        dump_guest_frame(g_frame_count, frame);
    }
    // Dumps come before the checks below, so headless, suspended and throttled runs still write
    // them.
    dump_presentation(g_frame_count, g_present_count, frame);
    if (presentation_skipped()) {
        clear_presentation_timings();
        return;
    }
    SDL_Renderer* renderer = platform_renderer();
    const double start = now_ms();
    // Comes before the throttle, so the title keeps counting when frames outrun the display.
    update_window_title(guest_frame);
    if (presentation_throttled()) {
        clear_presentation_timings();
        return;
    }
    double t = now_ms();
    upload_frame(frame);
    g_last_timing.upload_ms = now_ms() - t;
    t = now_ms();
    compose_frame(renderer);
    g_last_timing.compose_ms = now_ms() - t;
    t = now_ms();
    SDL_RenderPresent(renderer);
    ++g_shown_count;
    g_last_timing.present_ms = now_ms() - t;
    g_last_timing.render_ms = now_ms() - start;
    g_timing_render_total += g_last_timing.render_ms;
}

// ---- Accessors ----------------------------------------------------------------------------------

void set_window_scale(int scale) {
    g_scale = std::clamp(scale, 1, 8);
    // The new size is just stored; apply_window_scale_preset is what resizes an existing window.
    g_windowed_width = GB_SCREEN_WIDTH * g_scale;
    g_windowed_height = GB_SCREEN_HEIGHT * g_scale;
}

int window_scale() {
    return g_scale;
}

void set_windowed_size(int w, int h) {
    g_windowed_width = w;
    g_windowed_height = h;
}

int windowed_width() {
    return g_windowed_width;
}

int windowed_height() {
    return g_windowed_height;
}

bool fullscreen_enabled() {
    return g_fullscreen;
}

SDL_Rect game_viewport() {
    return g_game_viewport;
}

void set_renderer_reset_pending(bool pending) {
    // Nothing is rebuilt here: the next presentation that is not skipped for another reason
    // recreates the texture.
    g_renderer_reset_pending = pending;
}

bool renderer_reset_pending() {
    return g_renderer_reset_pending;
}

int platform_frame_count() {
    return g_frame_count;
}

uint64_t platform_present_count() {
    return g_present_count;
}

uint64_t platform_shown_count() {
    return g_shown_count;
}

void set_present_count(uint64_t count) {
    g_present_count = count;
}

void drop_last_guest_frame() {
    // The pixels stay but are no longer used: until the next guest frame, repeats show the
    // caller's picture or the blank LCD.
    g_last_guest_framebuffer_valid = false;
}

const uint32_t* lcd_off_framebuffer() {
    // Filled on first use and then reused, so the pointer stays valid for the life of the program.
    if (!g_lcd_off_framebuffer_initialized) {
        std::fill(std::begin(g_lcd_off_framebuffer), std::end(g_lcd_off_framebuffer),
                  GB_LCD_OFF_COLOR);
        g_lcd_off_framebuffer_initialized = true;
    }
    return g_lcd_off_framebuffer;
}

int render_filter_mode() {
    return g_render_filter_mode;
}

void set_render_filter_mode(int mode) {
    g_render_filter_mode = mode == GB_RENDER_FILTER_LINEAR ? mode : GB_RENDER_FILTER_NEAREST;
    update_render_filter();
}

int render_scaling_mode() {
    return g_render_scaling_mode;
}

void set_render_scaling_mode(int mode) {
    g_render_scaling_mode = std::clamp(mode, 0, 3);
    update_game_viewport();
}

int palette_index() {
    return g_palette_idx;
}

void set_palette_index(int idx) {
    g_palette_idx = std::clamp(idx, 0, GB_PALETTE_COUNT - 1);
}

bool renderer_vsync() {
    return g_vsync;
}

void set_renderer_vsync(bool on) {
    // Remembered even when there is no renderer yet, so renderer_vsync still returns the choice.
    g_vsync = on;
    if (SDL_Renderer* renderer = platform_renderer()) SDL_RenderSetVSync(renderer, on ? 1 : 0);
}

int speed_percent() {
    return g_speed_percent;
}

void set_speed_percent(int percent) {
    // Stored unchecked; compute_effective_speed treats zero and negative values as 100.
    g_speed_percent = percent;
}

bool fast_forward_active() {
    return g_fast_forward_active;
}

void set_fast_forward_active(bool on) {
    g_fast_forward_active = on;
}

bool max_speed_mode() {
    return g_max_speed_mode;
}

void set_max_speed_mode(bool on) {
    g_max_speed_mode = on;
}

int effective_speed_percent() {
    return compute_effective_speed(g_speed_percent, g_fast_forward_active, g_max_speed_mode);
}

GBPacerState pacer_state() {
    return g_pacer;
}

double timing_render_total_ms() {
    return g_timing_render_total;
}

double timing_vsync_total_ms() {
    return g_timing_vsync_total;
}

uint32_t timing_frame_count() {
    return g_timing_frame_count;
}

// ---- Public entry points ------------------------------------------------------------------------

void gb_platform_render_frame(const uint32_t* fb) {
    render_frame_internal(fb, true);
}

// Headless and dumping nothing, no guest frame's pixels are ever read: the frame is only counted.
bool gb_platform_frame_pixels_wanted() {
    return !platform_headless() || frame_dumps_requested();
}

void gb_platform_render_unseen_frame() {
    // Steps the same counters as render_frame_internal, so frame numbers agree with those of a run
    // that draws. The saved guest frame is not updated.
    ++g_present_count;
    ++g_frame_count;
    g_last_timing.upload_ms = g_last_timing.compose_ms = 0;
    g_last_timing.present_ms = g_last_timing.render_ms = 0;
}

void gb_platform_present_framebuffer(const uint32_t* fb) {
    // The saved guest frame takes priority over fb, which is used when there is none; if fb is
    // then null, nothing happens and no count changes.
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : fb, false);
}

void gb_platform_render_lcd_off_frame() {
    render_frame_internal(
        g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : lcd_off_framebuffer(), false);
}

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_last_timing;
}

void gb_platform_vsync(uint32_t cycles) {
    // Zero stands for one full frame.
    if (cycles == 0) cycles = GB_FRAME_CYCLES;
    // Returns without waiting and leaves the pacer untouched, so headless runs go as fast as they
    // can.
    if (platform_headless() || app_suspended()) {
        g_last_timing.paced_cycles = cycles;
        g_last_timing.vsync_ms = 0;
        return;
    }
    const uint64_t frequency = g_clock.frequency();
    uint64_t now = g_clock.counter();
    // While sound plays the ring's fill, not the system clock, sets the pace: the device's clock
    // is never quite the system's.
    const bool playing = sound_playing();
    const uint32_t fill = playing ? audio_ring_fill() : 0;
    const int32_t correction = pacer_follow_sound(&g_pacer, playing, fill, audio_start_threshold());
    // The deadline is advanced before choosing how to wait, so the branches below either wait for
    // it or replace it with now.
    const uint64_t period = pacer_advance(&g_pacer, cycles, frequency,
                                          uint32_t(effective_speed_percent()), now, correction);
    const double start = pacer_now_ms();
    // Read before the switch, since applying the request clears it. Three cases follow: switch
    // now, run on without waiting while the ring fills for a switch or has fallen too low, or wait
    // for the deadline.
    const bool switching = g_fullscreen_request >= 0;
    if (switching && fullscreen_switch_ready(fill)) {
        apply_fullscreen_request();
        // The switch may have taken long, so the time is read again; with the old value the
        // following frames would rush to catch up.
        now = g_clock.counter(); // the stall is heard from the ring, not made up
        g_pacer.next_frame_time = now;
    } else if (playing && (fill < audio_low_watermark() || switching)) {
        g_pacer.next_frame_time = now; // the run-ahead that fills the ring is not paid back
    } else {
        now = wait_until(g_pacer.next_frame_time, frequency, now);
    }
    pacer_drop_debt(&g_pacer, now, period);
    settle_audio_drain();
    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());
    g_last_timing.paced_cycles = cycles;
    // Covers the whole step from before the switch, so a fullscreen stall shows up in this time as
    // well.
    g_last_timing.vsync_ms = pacer_now_ms() - start;
    g_timing_vsync_total += g_last_timing.vsync_ms;
    ++g_timing_frame_count;
}
