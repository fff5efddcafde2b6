// Start-up and shut-down of the platform layer, windowed or headless, and the callback record it
// installs in the machine context.
#include "sdl_internal.h"

#include <cstdio>
#include <cstring>

#include "context.h"
#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "imgui_sdl_renderer.h"
#include "sdl_persistence.h"

namespace {

// Set by gb_platform_set_benchmark_mode or, at init, by the environment, which can only turn it
// on. It then holds across a shutdown until it is set back to 0.
bool g_benchmark_mode;
// Borrowed, not owned: shutdown drops the pointer and frees nothing.
GBContext* g_registered_ctx;
uint8_t g_exit_action;
bool g_smooth_lcd_transitions = true;
SDL_Window* g_window;
SDL_Renderer* g_renderer;

// The entries are positional, so their order must match GBPlatformCallbacks. Contexts are handed
// the address of this record, which is why it has static storage.
const GBPlatformCallbacks kPlatformCallbacks = {
    nullptr,           on_audio_sample,      nullptr,
    nullptr,           sdl_load_battery_ram, sdl_save_battery_ram,
    sdl_load_rtc_data, sdl_save_rtc_data,
};

void reset_run_state() {
    g_exit_action = 0;
    set_app_suspended(false); // before the presentation reset, which clears what resuming marks
    reset_presentation_state();
    reset_ui_state();
    end_binding_capture();
    reset_joypad_state();
}

// The last argument 0 keeps a value that is already set, so a driver chosen in the environment
// wins over the dummy one. Only the timer subsystem is started: no window, renderer, controller or
// audio device is opened, and a failed SDL_Init leaves nothing to release.
bool init_headless() {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
        return false;
    }
    load_runtime_preferences();
    return true;
}

void shutdown_imgui() {
    // Start-up can fail before init_imgui has run, and a headless run never reaches it; without a
    // context the backends have nothing to shut down.
    if (!ImGui::GetCurrentContext()) return;
    imgui_sdl_renderer_shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

// Everything init creates, undone in reverse; also used when a later start-up step fails.
void release_sdl_objects() {
    close_audio_output_device();
    clear_audio_output_device_list();
    clear_controller_state();
    end_binding_capture();
    shutdown_imgui();
    // The texture belongs to the renderer and the renderer to the window, so they go in that
    // order. The null checks skip what start-up never created, and clearing both pointers lets a
    // shutdown after a failed init come through here again.
    destroy_streaming_texture();
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_renderer = nullptr;
    g_window = nullptr;
    set_app_suspended(false);
    set_renderer_reset_pending(false);
    SDL_Quit();
}

// A host without a usable sound driver still gets a window: audio failing only means no sound.
void init_audio_subsystem() {
    // Started apart from video, since one failing subsystem makes a combined SDL_Init fail as a
    // whole.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

bool create_window() {
    std::fprintf(stderr, "[SDL] Creating window...\n");
    g_window = SDL_CreateWindow("Palewick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                windowed_width(), windowed_height(),
                                SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!g_window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, GB_SCREEN_WIDTH, GB_SCREEN_HEIGHT);
    return true;
}

bool create_renderer() {
    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    // The accelerated renderer is only the first try; start-up fails only when the software one is
    // refused too.
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (g_renderer) return true;
    std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    if (g_renderer) return true;
    std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return false;
}

void init_imgui() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Gamepad navigation stays off: the 1.86 backend would open controller 0 on every frame.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // No imgui.ini: the menu and overlay keep no window settings, and the file would land in
    // whatever folder the program was started from.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForSDLRenderer(g_window);
    imgui_sdl_renderer_init(g_renderer);
}

bool init_windowed() {
    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    init_audio_subsystem();
    // The stored settings include the output device and the latency, so they are loaded before the
    // audio device is opened below.
    load_runtime_preferences();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);
    // A failed window ends the test before a renderer is tried on a null window. Audio and the
    // controller may be open by now, so a failure must release them.
    if (!create_window() || !create_renderer()) {
        release_sdl_objects();
        return false;
    }
    update_render_filter();
    init_imgui();
    if (!recreate_streaming_texture()) {
        release_sdl_objects();
        return false;
    }
    update_game_viewport();
    return true;
}

} // namespace

bool benchmark_env_value_is_on(const char* value) {
    if (!value) return false;
    // Matched whole and by case: "on" and "ON" count, while "On", "True" and "0" do not.
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "ON", "on"};
    for (const char* on : kOn)
        if (std::strcmp(value, on) == 0) return true;
    return false;
}

bool platform_headless() {
    return g_benchmark_mode;
}

SDL_Window* platform_window() {
    return g_window;
}

SDL_Renderer* platform_renderer() {
    return g_renderer;
}

GBContext* platform_registered_context() {
    return g_registered_ctx;
}

void gb_platform_set_benchmark_mode(int on) {
    g_benchmark_mode = on != 0;
}

bool gb_platform_init(int scale) {
    if (!g_benchmark_mode)
        g_benchmark_mode = benchmark_env_value_is_on(SDL_getenv("PALEWICK_BENCHMARK"));
    // This sets the windowed size that create_window reads later. No window exists yet for the
    // viewport, so init_windowed computes it again at its end.
    set_window_scale(scale);
    update_game_viewport();
    reset_run_state();
    if (!(g_benchmark_mode ? init_headless() : init_windowed())) return false;
    const std::string folder = sdl_persistence_folder();
    std::fprintf(stderr, "[SDL] Save folder: %s\n",
                 folder.empty() ? "(the working directory)" : folder.c_str());
    return true;
}

void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    gb_set_platform_callbacks(ctx, &kPlatformCallbacks);
}

void gb_platform_set_smooth_lcd_transitions(int on) {
    g_smooth_lcd_transitions = on != 0;
}

bool gb_platform_get_smooth_lcd_transitions() {
    return g_smooth_lcd_transitions;
}

uint8_t gb_platform_get_exit_action() {
    return g_exit_action;
}

void gb_platform_shutdown() {
    close_input_record_file();
    // Dropped before the release, because clearing the controller recomputes the joypad bytes, and
    // that consults the registered context.
    g_registered_ctx = nullptr;
    release_sdl_objects();
}
