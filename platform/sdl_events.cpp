// The once-per-chunk poll and the event table: quitting, the window, suspension, audio and
// controller devices, the keys the layer keeps for itself, live input and binding capture; then
// the input script, the joypad interrupt and the input recording.
#include "sdl_internal.h"

#include "bus.h"
#include "context.h"
#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "io_regs.h"
#include "port.h"

namespace {

constexpr int SCANCODE_RETURN = SDL_SCANCODE_RETURN;   // 40
constexpr int SCANCODE_ESCAPE = SDL_SCANCODE_ESCAPE;   // 41
constexpr int SCANCODE_AC_BACK = SDL_SCANCODE_AC_BACK; // 270
constexpr int SCANCODE_F2 = SDL_SCANCODE_F2;           // 59
constexpr int SCANCODE_F3 = SDL_SCANCODE_F3;           // 60

bool g_app_suspended;

bool handle_window_event(const SDL_WindowEvent& event) {
    SDL_Window* window = platform_window();
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE: return window && event.windowID != SDL_GetWindowID(window);
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (!fullscreen_enabled()) set_windowed_size(event.data1, event.data2);
        update_game_viewport();
        return true;
    default: return true;
    }
}

void handle_audio_device_event(const SDL_AudioDeviceEvent& event, bool added) {
    if (event.iscapture) return;
    refresh_audio_output_devices();
    // ADDED carries a device index, REMOVED the id of an open device.
    if (!added && audio_device() != 0 && event.which == audio_device())
        reopen_audio_output_device(true);
}

bool is_active_controller(SDL_JoystickID instance) {
    return active_controller() && active_controller_instance_id() == instance;
}

void handle_controller_device_event(const SDL_ControllerDeviceEvent& event) {
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        if (!active_controller()) open_controller_index(event.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (!is_active_controller(event.which)) break;
        clear_controller_state();
        open_first_available_controller();
        break;
    case SDL_CONTROLLERDEVICEREMAPPED:
        if (is_active_controller(event.which)) refresh_controller_profile();
        break;
    default: break;
    }
}

void send_port_message(GBContext* ctx, uint32_t action) {
    const GBPortMessage message = {action, 1};
    quarn_port_input(ctx, &message);
}

// Whether the event belongs to the open menu, as Dear ImGui saw it at its last frame: keys while
// it wants the keyboard, controller input while the menu has the navigation focus (the layer
// drives that navigation from the controller, feed_controller_menu_navigation). A closed menu
// gives the input back at once, not a frame or two later when ImGui notices.
bool menu_takes_input(const SDL_Event& event) {
    if (!menu_shown() || !ImGui::GetCurrentContext()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) return io.WantCaptureKeyboard;
    return io.NavActive && active_controller();
}

// One key, button or axis event reaching the game, the shortcuts and the port. Input the menu
// takes presses no Game Boy key (the shortcuts still act, and a key let go is still released).
void handle_live_input(const SDL_Event& event, GBContext* ctx, uint8_t p1) {
    const uint8_t old_dpad = g_joypad_dpad;
    const uint8_t old_buttons = g_joypad_buttons;
    const uint8_t old_manual_dpad = manual_joypad_dpad();
    const uint8_t old_manual_buttons = manual_joypad_buttons();
    const bool menu_input = menu_takes_input(event);
    const GBGameKeyFlags game_keys_before = game_key_flags();
    bool may_interrupt = false;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        apply_key_binding_event(event.key.keysym.scancode, event.type == SDL_KEYDOWN);
        may_interrupt = event.type == SDL_KEYDOWN && !event.key.repeat;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        apply_controller_button_binding_event(event.cbutton.button,
                                              event.type == SDL_CONTROLLERBUTTONDOWN);
        may_interrupt = event.type == SDL_CONTROLLERBUTTONDOWN;
        break;
    default:
        apply_controller_axis_event(event.caxis.axis, event.caxis.value);
        may_interrupt = true;
        break;
    }
    if (menu_input) drop_new_game_key_presses(game_keys_before);
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    if (dispatch_captured_port_input(ctx, old_manual_dpad, old_manual_buttons)) return;
    if (ctx && may_interrupt)
        apply_joypad_interrupt_rule(ctx, p1, old_dpad, old_buttons, g_joypad_dpad,
                                    g_joypad_buttons);
}

bool handle_key_event(const SDL_Event& event, GBContext* ctx, uint8_t p1) {
    const SDL_KeyboardEvent& key = event.key;
    const bool first_down = key.type == SDL_KEYDOWN && !key.repeat;
    switch (key.keysym.scancode) {
    case SCANCODE_ESCAPE:
    case SCANCODE_AC_BACK:
        if (first_down) toggle_menu_shown();
        return true;
    case SCANCODE_F2:
        if (first_down && ctx) send_port_message(ctx, 0);
        return true;
    case SCANCODE_F3:
        if (first_down && ctx) send_port_message(ctx, 10);
        return true;
    default: break;
    }
    // Alt is read from the event, so that synthetic key events behave like typed ones. A held
    // Alt+Return repeats without pressing the key bound to Return.
    if (key.type == SDL_KEYDOWN && key.keysym.scancode == SCANCODE_RETURN &&
        (key.keysym.mod & KMOD_ALT) != 0) {
        if (!key.repeat) request_fullscreen(!fullscreen_requested());
        return true;
    }
    handle_live_input(event, ctx, p1);
    return true;
}

bool handle_input_event(const SDL_Event& event, GBContext* ctx, uint8_t p1) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return handle_key_event(event, ctx, p1);
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (event.cbutton.button == GB_CONTROLLER_GUIDE_BUTTON) {
            if (event.type == SDL_CONTROLLERBUTTONDOWN) toggle_menu_shown();
            return true;
        }
        handle_live_input(event, ctx, p1);
        return true;
    case SDL_CONTROLLERAXISMOTION: handle_live_input(event, ctx, p1); return true;
    default: return true;
    }
}

// Releases still reach the held state during a capture, so that a key or button let go while
// the menu waits for input is not left held; they press nothing, so no shortcut can fire.
void release_during_capture(const SDL_Event& event) {
    if (event.type == SDL_KEYUP) apply_key_binding_event(event.key.keysym.scancode, false);
    if (event.type == SDL_CONTROLLERBUTTONUP)
        apply_controller_button_binding_event(event.cbutton.button, false);
    if (event.type == SDL_CONTROLLERAXISMOTION && event.caxis.value > -GB_AXIS_PRESS_THRESHOLD &&
        event.caxis.value < GB_AXIS_PRESS_THRESHOLD)
        apply_controller_axis_event(event.caxis.axis, event.caxis.value);
    update_runtime_action_state(nullptr);
}

void capture_key(const SDL_KeyboardEvent& key) {
    if (key.type != SDL_KEYDOWN || key.repeat) return;
    if (binding_capture_device() != GB_CAPTURE_DEVICE_KEYBOARD) return;
    const int scancode = key.keysym.scancode;
    if (scancode == SCANCODE_ESCAPE || scancode == SCANCODE_AC_BACK)
        end_binding_capture();
    else
        commit_binding_capture({GB_BINDING_KEY, int16_t(scancode)});
}

void capture_controller(const SDL_Event& event) {
    if (binding_capture_device() != GB_CAPTURE_DEVICE_CONTROLLER) return;
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        const int b = event.cbutton.button;
        if (b == GB_CONTROLLER_GUIDE_BUTTON)
            end_binding_capture();
        else
            commit_binding_capture({GB_BINDING_CONTROLLER_BUTTON, int16_t(b)});
    } else if (event.type == SDL_CONTROLLERAXISMOTION) {
        const int16_t axis = int16_t(event.caxis.axis);
        if (event.caxis.value >= GB_AXIS_PRESS_THRESHOLD)
            commit_binding_capture({GB_BINDING_CONTROLLER_AXIS_POS, axis});
        else if (event.caxis.value <= -GB_AXIS_PRESS_THRESHOLD)
            commit_binding_capture({GB_BINDING_CONTROLLER_AXIS_NEG, axis});
    }
}

bool handle_capture_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN: capture_key(event.key); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERAXISMOTION: capture_controller(event); break;
    default: break;
    }
    if (binding_capture_active()) release_during_capture(event);
    return true;
}

bool dispatch_event(const SDL_Event& event, GBContext* ctx) {
    if (ImGui::GetCurrentContext()) ImGui_ImplSDL2_ProcessEvent(&event);
    return handle_runtime_event(event, ctx);
}

void run_input_script(GBContext* ctx) {
    const uint8_t old_dpad = script_joypad_dpad();
    const uint8_t old_buttons = script_joypad_buttons();
    const uint64_t cycles = ctx ? ctx->total_cycles : 0;
    uint8_t dpad = 0xFF, buttons = 0xFF;
    evaluate_input_script(uint64_t(platform_frame_count()), cycles, &dpad, &buttons);
    set_script_joypad(dpad, buttons);
    if (ctx && ctx->io)
        apply_joypad_interrupt_rule(ctx, ctx->io[IO_P1], old_dpad, old_buttons, dpad, buttons);
}

} // namespace

bool handle_runtime_event(const SDL_Event& event, GBContext* ctx) {
    const uint8_t p1 = ctx && ctx->io ? ctx->io[IO_P1] : 0xFF;
    switch (event.type) {
    case SDL_QUIT: return false;
    case SDL_WINDOWEVENT: return handle_window_event(event.window);
    case SDL_APP_WILLENTERBACKGROUND: set_app_suspended(true); return true;
    case SDL_APP_DIDENTERFOREGROUND: set_app_suspended(false); return true;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        set_renderer_reset_pending(true);
        recreate_streaming_texture();
        return true;
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
        handle_audio_device_event(event.adevice, event.type == SDL_AUDIODEVICEADDED);
        return true;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED: handle_controller_device_event(event.cdevice); return true;
    default: break;
    }
    if (binding_capture_active()) return handle_capture_event(event);
    return handle_input_event(event, ctx, p1);
}

// Compared on the manual bytes: the published ones are released after every captured event, so
// against them every held key would look newly pressed at each later event.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons) {
    if (!port_captures_gameplay_input(ctx)) return false;
    static const struct {
        bool dpad;
        uint8_t bit;
        uint32_t action;
    } kLines[] = {{true, 0, 5}, {true, 1, 4},  {true, 2, 2},
                  {true, 3, 3}, {false, 0, 6}, {false, 1, 7}};
    for (const auto& line : kLines) {
        const uint8_t before = line.dpad ? old_dpad : old_buttons;
        const uint8_t now = line.dpad ? manual_joypad_dpad() : manual_joypad_buttons();
        const uint8_t mask = uint8_t(1u << line.bit);
        if ((before & mask) && !(now & mask)) send_port_message(ctx, line.action);
    }
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    return true;
}

void set_app_suspended(bool suspended) {
    if (suspended == g_app_suspended) return;
    g_app_suspended = suspended;
    refresh_audio_device_pause_state();
    if (suspended) return;
    if (platform_window()) update_game_viewport();
    set_renderer_reset_pending(true);
}

bool app_suspended() {
    return g_app_suspended;
}

bool gb_platform_poll_events(GBContext* ctx) {
    if (!platform_headless()) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (!dispatch_event(event, ctx)) return false;
        while (g_app_suspended && SDL_WaitEvent(&event))
            if (!dispatch_event(event, ctx)) return false;
    }
    run_input_script(ctx);
    update_effective_joypad_state();
    extend_input_record(ctx ? ctx->total_cycles : 0, manual_joypad_dpad(), manual_joypad_buttons());
    return true;
}
