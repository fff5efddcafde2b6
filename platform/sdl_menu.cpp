// The settings menu and the statistics overlay, drawn with Dear ImGui on top of the game picture
// inside each presentation. Every widget acts through one of the menu_ functions below, so what a
// click does can be exercised without a pointer.
#include "sdl_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio/audio.h"
#include "context.h"
#include "imgui.h"
#include "sdl_persistence.h"

namespace {

// A display whose smaller side is 720 gets scale 1. The two limits keep the text readable on small
// windows and stop it from growing without end on large ones.
constexpr float kReferenceUiExtent = 720.0f;
constexpr float kMinUiScale = 0.95f;
constexpr float kMaxUiScale = 1.25f;
// From this content width on, both binding slots fit on the line of the action's label; below it
// each slot gets its own line.
constexpr float kWideEditorWidth = 720.0f;
constexpr float kEditorSlotOffset = 0.26f;
constexpr float kMinBindingButtonWidth = 120.0f;
constexpr int kDefaultScale = 5;
constexpr uint32_t kDefaultLatencyMs = 80;
// Shown wherever the stored device name is empty, which is how the default output is represented.
// It is a label only and is never stored as a name.
constexpr char kSystemDefault[] = "System Default";

// Both flags may be on together; draw_settings_ui then draws the menu alone, and the overlay comes
// back when the menu closes.
bool g_show_menu;
bool g_show_overlay;

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments from the second on against the format.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_text(const char* format, ...) {
    // Longer results are cut to 639 characters plus the terminator, so a line built from a long
    // name loses its end but never overruns the buffer.
    char text[640];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// uint64_t is unsigned long on some platforms, while %llu needs unsigned long long; the cast makes
// the two agree everywhere.
unsigned long long ull(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// The line is drawn as it is, not as a format, so the percent sign in a text such as "Effective
// Speed: 100%" needs no escaping.
void text_line(const std::string& line) {
    ImGui::TextUnformatted(line.c_str());
}

void text_disabled_line(const std::string& line) {
    ImGui::TextDisabled("%s", line.c_str());
}

// Slot 0 is taken as the top entry without searching the table. An unused slot, or one with no
// entries counted, hides the hotspot lines in both the menu and the overlay.
bool top_hotspot_shown(const GBContext& ctx) {
    return ctx.hotspots[0].used && ctx.hotspots[0].entries != 0;
}

// ---- Savestate slot file ------------------------------------------------------------------------

// The slot path is built once per change of its inputs, so that a path too long to form is
// reported once rather than on every frame.
struct SlotPathCache {
    bool valid;
    // Only compared, never followed, so it may outlive the context it came from.
    const GBContext* ctx;
    int slot;
    std::string dir;
    std::string save_id;
    std::string path;
};
SlotPathCache g_slot_path_cache;

// Returns the path of the active slot's file, or an empty string when none can be formed. The
// reference points into the cache, and a later call with other inputs overwrites its text.
const std::string& current_slot_path() {
    const GBContext* ctx = platform_registered_context();
    const int slot = sdl_get_savestate_slot();
    const std::string dir = sdl_get_persistence_dir();
    // At most 64 bytes are read, so an id that fills the field needs no terminator. The text is
    // compared as well as the pointer, because one context can come to hold another id.
    const std::string save_id = ctx ? std::string(ctx->save_id, strnlen(ctx->save_id, 64)) : "";
    SlotPathCache& cache = g_slot_path_cache;
    if (cache.valid && cache.ctx == ctx && cache.slot == slot && cache.dir == dir &&
        cache.save_id == save_id)
        return cache.path;
    char path[GB_PERSISTENT_PATH_SIZE];
    const bool formed = sdl_get_savestate_path(path, ctx, slot);
    // A failure is cached too, as valid with an empty path; it is not tried again until the
    // context, slot, folder or id changes.
    cache = SlotPathCache{true, ctx, slot, dir, save_id, formed ? path : ""};
    return cache.path;
}

// The overload with an error code does not throw, so a folder that cannot be read counts as a
// missing file instead of ending the frame with an exception.
bool path_exists(const std::string& path) {
    std::error_code ignored;
    return !path.empty() && std::filesystem::exists(path, ignored);
}

// ---- Sections of the menu -----------------------------------------------------------------------

// A slider of a stored setting applies every step of a drag but writes the preferences once, when
// the edit ends (a staged write on every frame of a drag would only wear the disk).
void stored_setting_slider(const char* label, int* value, int min, int max,
                           void (*apply)(int value, bool save)) {
    const bool changed = ImGui::SliderInt(label, value, min, max, "%d");
    // An edit can end in the same frame as its last change or in a later one. In the first case
    // apply gets save = true and writes the file itself; in the second the value is already in
    // place and only the write is left. A drag over 30 values thus makes 30 calls and one write.
    const bool ended = (changed && !ImGui::IsItemActive()) || ImGui::IsItemDeactivatedAfterEdit();
    if (changed)
        apply(*value, ended);
    else if (ended)
        save_runtime_preferences();
}

// The getter form of ImGui's combo: returning false tells it that the index has no name, and the
// out pointer is then left alone.
bool palette_name(void*, int index, const char** out) {
    if (index < 0 || index >= GB_PALETTE_COUNT) return false;
    *out = kPalettes[index].name;
    return true;
}

void draw_header() {
    ImGui::TextUnformatted("Palewick");
    ImGui::SameLine();
    ImGui::TextDisabled("Settings");
    ImGui::SameLine();
    // Only the flag changes here. The window has already begun, so the rest of this frame is still
    // drawn and the menu is gone from the next one on.
    if (ImGui::Button("Resume")) set_menu_shown(false);
    ImGui::Separator();
    ImGui::TextWrapped("Toggle menu: %s", "Guide / Home: Settings Menu");
    ImGui::TextWrapped("Escape also opens or closes the menu.");
    ImGui::Separator();
}

void draw_graphics_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Graphics");
    int window_w = 0, window_h = 0;
    // Without a window both sizes stay 0 and are shown that way.
    if (SDL_Window* window = platform_window()) SDL_GetWindowSize(window, &window_w, &window_h);
    ImGui::Text("Window: %d x %d", window_w, window_h);
    const SDL_Rect viewport = game_viewport();
    // The factor is the viewport width over the Game Boy screen width, so 5.00x means five window
    // pixels for one game pixel across.
    ImGui::Text("Viewport: %d x %d (%.2fx)", viewport.w, viewport.h,
                double(viewport.w) / GB_SCREEN_WIDTH);
    // The box shows the state asked for, because a switch can wait for the sound ring to fill.
    // Reading fullscreen_enabled here would make the box jump back during that wait.
    bool fullscreen = fullscreen_requested();
    if (ImGui::Checkbox("Fullscreen", &fullscreen)) request_fullscreen(fullscreen);
    int scaling = render_scaling_mode();
    if (ImGui::Combo("Scaling Mode", &scaling, kRenderScalingModeNames, 4))
        set_render_scaling_mode(scaling);
    int filter = render_filter_mode();
    if (ImGui::Combo("Scale Filter", &filter, kRenderFilterNames, 2))
        set_render_filter_mode(filter);
    // This asks for the state actually reached, unlike the checkbox above: the window keeps its
    // windowed size until the switch has happened.
    if (fullscreen_enabled()) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
        return;
    }
    // Scales run from 1 to 8 and combo indices from 0 to 7; menu_choose_window_preset adds the 1
    // back.
    int preset = window_scale() - 1;
    if (ImGui::Combo("Window Size", &preset, kWindowPresetNames, GB_WINDOW_PRESET_COUNT))
        menu_choose_window_preset(preset);
}

void draw_runtime_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Runtime");
    bool vsync = renderer_vsync();
    if (ImGui::Checkbox("V-Sync", &vsync)) set_renderer_vsync(vsync);
    bool overlay = g_show_overlay;
    if (ImGui::Checkbox("Show Overlay", &overlay)) set_overlay_shown(overlay);
    bool smooth = gb_platform_get_smooth_lcd_transitions();
    if (ImGui::Checkbox("Smooth Slow Frames", &smooth))
        gb_platform_set_smooth_lcd_transitions(smooth ? 1 : 0);
    int speed = speed_percent();
    if (ImGui::SliderInt("Speed %", &speed, 10, 500, "%d")) menu_set_speed(speed);
    if (ImGui::Button("Reset Speed")) menu_reset_speed();
    // Read after the slider and the button, so a change made in this frame already shows. With
    // both shortcuts on, only the fast forward note appears.
    text_line(effective_speed_text(effective_speed_percent()));
    if (fast_forward_active())
        ImGui::TextDisabled("Fast forward shortcut is active.");
    else if (max_speed_mode())
        ImGui::TextDisabled("Max speed shortcut is active.");
    int palette = palette_index();
    if (ImGui::Combo("Palette", &palette, palette_name, nullptr, GB_PALETTE_COUNT))
        set_palette_index(palette);
}

void draw_device_combo() {
    const std::string& requested = audio_target_device_name();
    const char* preview = requested.empty() ? kSystemDefault : requested.c_str();
    // False while the list is closed, and EndCombo may be called only after a true result.
    if (!ImGui::BeginCombo("Output Device", preview)) return;
    const bool default_selected = requested.empty();
    if (ImGui::Selectable(kSystemDefault, default_selected)) menu_choose_device(nullptr);
    if (default_selected) ImGui::SetItemDefaultFocus();
    // A copy: a choice refreshes nothing, but the list must not change under the loop.
    const std::vector<std::string> devices = audio_output_devices();
    for (size_t i = 0; i < devices.size(); ++i) {
        // Two devices can carry the same name; the index keeps their entries apart for ImGui.
        ImGui::PushID(int(i));
        // The stored name is read again for each row, so the mark moves at once when an earlier
        // row was clicked in this frame.
        const bool selected = devices[i] == audio_target_device_name();
        if (ImGui::Selectable(devices[i].c_str(), selected)) menu_choose_device(devices[i].c_str());
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void draw_audio_status() {
    const std::string& requested = audio_target_device_name();
    ImGui::Text("Requested Output: %s", requested.empty() ? kSystemDefault : requested.c_str());
    // Device id 0 means that none is open, in which case no name is shown even if one was active
    // before.
    ImGui::Text("Active Output: %s",
                audio_device() != 0 ? audio_active_device_name().c_str() : "Unavailable");
    const auto& devices = audio_output_devices();
    // The name stays stored while its device is unplugged, so the note appears whenever the name
    // is missing from the list. The list is a snapshot, and "Refresh Devices" updates it.
    if (!requested.empty() && std::find(devices.begin(), devices.end(), requested) == devices.end())
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when "
                            "possible.");
    ImGui::Text("Ring Buffer: %u / %u samples", unsigned(audio_ring_fill()),
                unsigned(AUDIO_RING_FRAMES));
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u",
                unsigned(audio_device_sample_rate()), unsigned(audio_device_buffer_frames()),
                unsigned(audio_start_threshold()), unsigned(audio_low_watermark()));
    if (audio_paused_by_speed())
        ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
}

void draw_audio_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Audio");
    bool enabled = audio_output_enabled();
    if (ImGui::Checkbox("Enable Audio Output", &enabled)) menu_set_audio_enabled(enabled);
    bool muted = audio_muted();
    if (ImGui::Checkbox("Mute", &muted)) menu_set_muted(muted);
    int volume = audio_volume_percent();
    stored_setting_slider("Master Volume (%)", &volume, 0, 200, menu_set_volume);
    draw_device_combo();
    int latency = int(audio_latency_ms());
    stored_setting_slider("Target Audio Latency (ms)", &latency, 20, 250, menu_set_latency);
    if (ImGui::Button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    // True keeps the counters, so underruns counted so far survive a reconnect or a cleared
    // buffer; only start-up passes false.
    if (ImGui::Button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_output_buffer(true);
    draw_audio_status();
    if (ImGui::Button("Reset Audio")) menu_reset_audio();
}

void draw_savestate_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Savestates");
    int shown_slot = sdl_get_savestate_slot() + 1;
    // Slots count from 0 in the code and from 1 on screen: slot 0 shows as 1, and the lambda
    // subtracts the 1 again. It captures nothing, which lets it convert to the plain function
    // pointer that the slider takes.
    stored_setting_slider("Active Slot", &shown_slot, 1, GB_SAVESTATE_SLOT_COUNT,
                          [](int shown, bool save) { menu_set_slot(shown - 1, save); });
    GBContext* ctx = platform_registered_context();
    // The buttons read the slot again instead of using the value from before the slider, so they
    // act on a slot changed in this same frame.
    if (ImGui::Button("Save State (F5)")) save_savestate_slot(ctx, sdl_get_savestate_slot());
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_savestate_slot(ctx, sdl_get_savestate_slot());
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) delete_savestate_slot(ctx, sdl_get_savestate_slot());
    // Looked up after the buttons, so a file just saved or deleted is reported correctly in the
    // same frame. The path is cached, but its existence is tested on every frame the menu is open.
    const std::string& path = current_slot_path();
    ImGui::Text("Slot File: %s", path.empty() ? "(unavailable)" : path.c_str());
    ImGui::Text("Slot Status: %s", path_exists(path) ? "Present" : "Empty");
    const char* status = sdl_get_savestate_status();
    if (status[0]) ImGui::TextWrapped("%s", status);
}

void draw_capture_prompt() {
    // Drawn below the editors, so a capture started by one of their buttons shows its prompt in
    // the same frame.
    if (!binding_capture_active()) return;
    ImGui::Separator();
    text_disabled_line(binding_capture_prompt(binding_capture_device(), binding_capture_action(),
                                              binding_capture_slot()));
    if (ImGui::Button("Cancel Capture")) end_binding_capture();
}

void draw_controls_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Controls");
    if (active_controller()) {
        ImGui::Text("Detected Controller: %s", active_controller_name().c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(active_controller_type()));
    } else {
        ImGui::TextDisabled("No controller detected.");
    }
    // The editors draw from these copies. An assignment made while they are drawn changes the
    // stored bindings, and the new label appears on the next frame.
    GBBindingTable keyboard{}, controller{};
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            keyboard[action][slot] = keyboard_binding(GBInputAction(action), slot);
            controller[action][slot] = controller_binding(GBInputAction(action), slot);
        }
    }
    // One table feeds two editors: actions 0 to 7 are the Game Boy keys, and 8 to 17 are the
    // shortcuts. The end is exclusive, so the same value closes the first range and opens the
    // second.
    const auto shortcuts = GBInputAction(GB_FIRST_SHORTCUT_ACTION);
    const auto end = GBInputAction(GB_INPUT_ACTION_COUNT);
    render_binding_editor("Keyboard Gameplay", GB_CAPTURE_DEVICE_KEYBOARD, keyboard,
                          GB_ACTION_RIGHT, shortcuts);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", GB_CAPTURE_DEVICE_CONTROLLER, controller,
                          GB_ACTION_RIGHT, shortcuts);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", GB_CAPTURE_DEVICE_KEYBOARD, keyboard, shortcuts,
                          end);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", GB_CAPTURE_DEVICE_CONTROLLER, controller,
                          shortcuts, end);
    draw_capture_prompt();
    if (ImGui::Button("Reset Controls")) menu_reset_controls();
    ImGui::TextDisabled("Shortcut bindings can also control fast forward, max speed, savestates, "
                        "overlay, mute, and the menu.");
    ImGui::BulletText("Guide / Home: Settings Menu");
    ImGui::BulletText("Escape: Settings Menu");
}

void draw_interpreter_section() {
    const GBContext* ctx = platform_registered_context();
    // A null context is tested first because the visibility check takes a reference.
    if (!ctx || !interpreter_stats_visible(*ctx)) return;
    ImGui::Separator();
    ImGui::TextDisabled("Interpreter Fallback");
    for (const std::string& line : interpreter_menu_lines(*ctx))
        text_line(line);
}

void draw_bottom_row() {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The two buttons share what is left after the one gap between them: 410 pixels with a spacing
    // of 10 give 200 each.
    const float width = (ImGui::GetContentRegionAvail().x - style.ItemSpacing.x) / 2.0f;
    if (ImGui::Button("Reset Display", ImVec2(width, 0))) menu_reset_display();
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(width, 0))) menu_quit();
}

// Fills the display with one fixed window: header on top, a scrolling child in the middle, buttons
// below. The position, size and style calls must come before Begin, since they apply to the window
// it opens.
void draw_menu(float scale) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The global font scale enlarges text only, so paddings and spacings are multiplied here. At
    // scale 1.25 a side padding of 18 becomes 22.5.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * scale, 16 * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * scale, 10 * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * scale, 10 * scale));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18 * scale);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Palewick", &g_show_menu, flags)) {
        draw_header();
        // A negative height leaves that much free at the bottom: three rows for the separator and
        // the buttons, which therefore stay visible while the sections scroll.
        ImGui::BeginChild("SettingsScroll", ImVec2(0, -3 * ImGui::GetFrameHeightWithSpacing()),
                          false, 0);
        ImGui::Text("Performance: %.1f FPS", double(io.Framerate));
        draw_graphics_section();
        draw_runtime_section();
        draw_audio_section();
        draw_savestate_section();
        draw_controls_section();
        draw_interpreter_section();
        ImGui::EndChild();
        ImGui::Separator();
        draw_bottom_row();
    }
    // End is due even when Begin returned false, and the pop count must equal the six pushes
    // above; one push more or less would leak the style into later windows or pop too much.
    ImGui::End();
    ImGui::PopStyleVar(6);
}

void draw_overlay() {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowBgAlpha(0.35f);
    // The overlay sizes itself to its text and takes neither focus nor keyboard navigation.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        // Comes before the collection below, which reads the audio summary.
        update_audio_stats_from_ring();
        const GBOverlayStats stats = collect_overlay_stats(ImGui::GetIO().Framerate);
        for (const std::string& line : overlay_status_lines(stats))
            text_line(line);
        const GBContext* ctx = platform_registered_context();
        // The same test ends the status lines early, so before the first paced frame the overlay
        // stays at its four basic lines.
        if (stats.paced_frames > 0 && ctx && interpreter_stats_visible(*ctx)) {
            ImGui::Separator();
            for (const std::string& line : interpreter_overlay_lines(*ctx))
                text_line(line);
        }
    }
    ImGui::End();
}

} // namespace

// ---- Visibility ---------------------------------------------------------------------------------

bool menu_shown() {
    return g_show_menu;
}

void set_menu_shown(bool on) {
    g_show_menu = on;
}

void toggle_menu_shown() {
    g_show_menu = !g_show_menu;
}

bool overlay_shown() {
    return g_show_overlay;
}

void set_overlay_shown(bool on) {
    g_show_overlay = on;
}

// The menu's flag is left alone. Emptying the path cache makes the next menu frame build the path
// afresh, so a path that cannot be formed is reported again in a new run.
void reset_ui_state() {
    g_show_overlay = false;
    g_slot_path_cache = SlotPathCache{};
}

// ---- Pure pieces --------------------------------------------------------------------------------

float compute_ui_scale(float display_w, float display_h) {
    const float extent = std::min(display_w, display_h);
    // Catches a display without an extent, such as a minimized window, before the clamp would turn
    // 0 into 0.95.
    if (!(extent > 0)) return 1.0f;
    // 1280 x 720 gives 1.0, 1920 x 1080 gives 1.5 cut to 1.25, and 640 x 480 gives 0.67 raised to
    // 0.95.
    return std::clamp(extent / kReferenceUiExtent, kMinUiScale, kMaxUiScale);
}

GBBindingEditorLayout compute_binding_editor_layout(float width, float frame_padding_x,
                                                    float item_spacing_x, float clear_text_width) {
    // With a padding of 14, a spacing of 10 and a "Clear" text of 35, the clear button is 28 + 35
    // + 12 = 75 wide. At width 1000 the slots start at 260 and a binding button gets (1000 - 260 -
    // 150 - 40) / 2 = 275; at width 600 the layout is narrow and it gets 600 - 75 - 10 = 515.
    GBBindingEditorLayout layout{};
    layout.clear_width = 2 * frame_padding_x + clear_text_width + 12;
    layout.wide = width >= kWideEditorWidth;
    layout.slot_offset = kEditorSlotOffset * width;
    const float button =
        layout.wide ? (width - layout.slot_offset - 2 * layout.clear_width - 4 * item_spacing_x) / 2
                    : width - layout.clear_width - item_spacing_x;
    // In a very narrow window the minimum wins, even if the row then runs past the edge.
    layout.button_width = std::max(kMinBindingButtonWidth, button);
    return layout;
}

std::string effective_speed_text(int effective_percent) {
    return format_text("Effective Speed: %d%%", effective_percent);
}

bool audio_paused_by_speed() {
    const int speed = speed_percent();
    // Both shortcuts count even at a setting of 100. A setting of 0 or less is not taken as a
    // changed speed.
    return max_speed_mode() || fast_forward_active() || (speed > 0 && speed != 100);
}

std::string binding_capture_prompt(GBBindingCaptureDevice device, GBInputAction action, int slot) {
    // Any device other than the keyboard is worded as a controller. The slot is shown counting
    // from 1.
    return format_text("Waiting for %s input for %s slot %d",
                       device == GB_CAPTURE_DEVICE_KEYBOARD ? "keyboard" : "controller",
                       input_action_label(action), slot + 1);
}

bool interpreter_stats_visible(const GBContext& ctx) {
    return ctx.total_fallbacks != 0 || ctx.interpreter_entries != 0 || ctx.coverage_gap != 0;
}

// The first five lines are always there; the hotspot and the coverage gap add theirs only when
// present. Addresses read as bank and offset in hexadecimal, so bank 1 at 0x4000 gives 001:4000.
std::vector<std::string> interpreter_menu_lines(const GBContext& ctx) {
    std::vector<std::string> lines = {
        format_text("Frame Fallbacks: %u", unsigned(ctx.frame_fallbacks)),
        format_text("Interp Entries: %llu", ull(ctx.interpreter_entries)),
        format_text("Total Fallbacks: %llu", ull(ctx.total_fallbacks)),
        format_text("Interp Instr: frame %llu total %llu", ull(ctx.interp_instr),
                    ull(ctx.interpreter_instructions)),
        format_text("Interp Cycles: frame %llu total %llu", ull(ctx.interp_cycles),
                    ull(ctx.interpreter_cycles)),
    };
    const GBInterpreterHotspot& top = ctx.hotspots[0];
    if (top_hotspot_shown(ctx)) {
        lines.push_back(
            format_text("Top Hotspot: %03X:%04X", unsigned(top.bank), unsigned(top.address)));
        lines.push_back(format_text("Hits %llu Instr %llu Cycles %llu", ull(top.entries),
                                    ull(top.instructions), ull(top.cycles)));
    }
    if (ctx.coverage_gap)
        lines.push_back(
            format_text("Coverage Gap: %02X at %03X:%04X", unsigned(ctx.coverage_gap_opcode),
                        unsigned(ctx.coverage_gap_bank), unsigned(ctx.coverage_gap_address)));
    return lines;
}

std::vector<std::string> interpreter_overlay_lines(const GBContext& ctx) {
    std::vector<std::string> lines = {
        format_text("Interp: frame %u total %llu entries %llu", unsigned(ctx.frame_fallbacks),
                    ull(ctx.total_fallbacks), ull(ctx.interpreter_entries)),
    };
    const GBInterpreterHotspot& top = ctx.hotspots[0];
    if (top_hotspot_shown(ctx))
        lines.push_back(format_text("Hotspot: %03X:%04X (%llu hits)", unsigned(top.bank),
                                    unsigned(top.address), ull(top.entries)));
    return lines;
}

// Takes the time totals as they are; overlay_status_lines divides them by the frame count. The
// summary is a borrowed pointer, so the result is meant to be used within the frame.
GBOverlayStats collect_overlay_stats(float fps) {
    GBOverlayStats stats{};
    stats.fps = fps;
    stats.viewport = game_viewport();
    stats.scaling_mode = render_scaling_mode();
    stats.paced_frames = timing_frame_count();
    stats.render_total_ms = timing_render_total_ms();
    stats.vsync_total_ms = timing_vsync_total_ms();
    gb_platform_get_timing_info(&stats.last);
    stats.ring_fill = audio_ring_fill();
    stats.underruns = audio_underruns();
    stats.smooth_slow_frames = gb_platform_get_smooth_lcd_transitions();
    stats.audio_summary = audio_stats_get_summary();
    return stats;
}

std::vector<std::string> overlay_status_lines(const GBOverlayStats& stats) {
    // The mode indexes a table of four names, so a value out of range is pulled to the nearest
    // end.
    const int mode = std::clamp(stats.scaling_mode, 0, 3);
    std::vector<std::string> lines = {
        format_text("FPS: %.1f", double(stats.fps)),
        "Press ESC for Menu",
        "Use F1 or a shortcut binding for Overlay",
        format_text("Viewport: %d x %d (%s)", stats.viewport.w, stats.viewport.h,
                    kRenderScalingModeNames[mode]),
    };
    // Nothing has been timed yet, and the averages below would divide by zero. Otherwise 250 ms
    // over 100 frames shows as 2.5 ms.
    if (stats.paced_frames == 0) return lines;
    const double frames = stats.paced_frames;
    lines.push_back(format_text("Render: %.1fms, VSync: %.1fms", stats.render_total_ms / frames,
                                stats.vsync_total_ms / frames));
    lines.push_back(format_text("Upload: %.2f Compose: %.2f Present: %.2f", stats.last.upload_ms,
                                stats.last.compose_ms, stats.last.present_ms));
    // The underrun counter has 64 bits but is printed with 32; capping it shows 4294967295 for
    // larger counts, where a plain cast would wrap to a small number.
    lines.push_back(format_text("AudioBuf: %u/%u, Underruns:%u", unsigned(stats.ring_fill),
                                unsigned(AUDIO_RING_FRAMES),
                                unsigned(std::min<uint64_t>(stats.underruns, UINT32_MAX))));
    lines.push_back(format_text("Smooth Slow Frames: %s", stats.smooth_slow_frames ? "On" : "Off"));
    // A string must not be built from a null pointer, so a missing summary becomes an empty line.
    lines.push_back(stats.audio_summary ? stats.audio_summary : "");
    return lines;
}

// ---- What the widgets do ------------------------------------------------------------------------

void menu_choose_window_preset(int index) {
    // Index 4 gives scale 5. The clamp keeps an index outside the list within the scales 1 to 8.
    set_window_scale(std::clamp(index, 0, GB_WINDOW_PRESET_COUNT - 1) + 1);
    apply_window_scale_preset();
}

void menu_set_speed(int percent) {
    set_speed_percent(percent);
    // The speed decides whether sound plays at all, so the stream is restarted after the new value
    // is in place. The speed itself is not saved here.
    reset_audio_output_buffer(true);
}

void menu_reset_speed() {
    set_speed_percent(100);
    // With max speed left on, the game would not return to normal although the setting says 100.
    set_max_speed_mode(false);
    reset_audio_output_buffer(true);
}

void menu_set_audio_enabled(bool on) {
    set_audio_output_enabled(on);
    reset_audio_output_buffer(true);
    save_runtime_preferences();
}

void menu_set_muted(bool on) {
    set_audio_muted(on);
    save_runtime_preferences();
}

void menu_set_volume(int percent, bool save) {
    set_audio_volume_percent(percent);
    if (save) save_runtime_preferences();
}

void menu_choose_device(const char* name) {
    // Stored first, so that the reopening finds the new target.
    set_audio_target_device_name(name);
    save_runtime_preferences();
    reopen_audio_output_device(true);
}

void menu_set_latency(int ms, bool save) {
    // A value typed into the slider is not held to its range. Without the lower limit, -5 would
    // turn into 4294967291 in the cast; with it, 0 and below become 1.
    set_audio_latency_ms(uint32_t(std::max(ms, 1)));
    // The thresholds derive from the latency and the restart fills up to the start threshold, so
    // they are recomputed before the reset.
    recompute_audio_thresholds();
    reset_audio_output_buffer(true);
    if (save) save_runtime_preferences();
}

// All five settings are put back before the device is opened once and the file is written once.
// The device list is refreshed first, so the status lines match what is connected now.
void menu_reset_audio() {
    set_audio_output_enabled(true);
    set_audio_muted(false);
    set_audio_latency_ms(kDefaultLatencyMs);
    set_audio_volume_percent(100);
    set_audio_target_device_name("");
    refresh_audio_output_devices();
    reopen_audio_output_device(true);
    save_runtime_preferences();
}

void menu_set_slot(int slot, bool save) {
    sdl_set_savestate_slot(slot);
    if (save) save_runtime_preferences();
}

void menu_reset_controls() {
    // This clears the held flags as well, so the joypad bytes must be recomputed next; otherwise a
    // key held during the reset could stay pressed in the game.
    set_default_input_bindings();
    update_effective_joypad_state();
    save_runtime_preferences();
}

void menu_reset_display() {
    set_window_scale(kDefaultScale);
    set_speed_percent(100);
    set_palette_index(0);
    gb_platform_set_smooth_lcd_transitions(1);
    set_renderer_vsync(false);
    set_overlay_shown(false);
    set_max_speed_mode(false);
    set_render_scaling_mode(GB_SCALING_PIXEL_PERFECT);
    set_render_filter_mode(GB_RENDER_FILTER_NEAREST);
    // Without a window only the settings change. A fullscreen window is first switched back
    // directly, without the wait of request_fullscreen; if it is still fullscreen afterwards, only
    // the viewport is recomputed, because the preset size applies to a windowed one.
    if (platform_window()) {
        if (fullscreen_enabled()) set_fullscreen_enabled(false);
        if (fullscreen_enabled())
            update_game_viewport();
        else
            apply_window_scale_preset();
    }
    reset_audio_output_buffer(true);
}

// The exit action stays 0 ("quit"): nothing in this system chooses another.
void menu_quit() {
    // Quitting takes the same route as closing the window: the event loop sees SDL_QUIT. SDL
    // copies the event into its queue, so a local variable is enough.
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

// ---- Drawing ------------------------------------------------------------------------------------

void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           const GBBindingTable& bindings, GBInputAction first, GBInputAction end) {
    ImGui::TextDisabled("%s", title);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::GetContentRegionAvail().x;
    const GBBindingEditorLayout layout = compute_binding_editor_layout(
        width, style.FramePadding.x, style.ItemSpacing.x, ImGui::CalcTextSize("Clear").x);
    // The menu draws four editors whose action and slot numbers repeat, so the title is part of
    // each widget's identity. Two editors with the same title would share their buttons.
    ImGui::PushID(title);
    for (int action = std::max<int>(first, 0); action < std::min<int>(end, GB_INPUT_ACTION_COUNT);
         ++action) {
        ImGui::PushID(action);
        ImGui::TextUnformatted(input_action_label(GBInputAction(action)));
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            // In the wide layout the first slot starts at a fixed column, which lines the rows up,
            // and the second follows right after the first one's "Clear". In the narrow one each
            // slot begins a new line below the label.
            if (layout.wide) ImGui::SameLine(slot == 0 ? layout.slot_offset : 0.0f);
            ImGui::PushID(slot);
            const bool capturing = binding_capture_active() && binding_capture_device() == device &&
                                   binding_capture_action() == action &&
                                   binding_capture_slot() == slot;
            // ImGui identifies the button only by the part from ### on. The label changes when a
            // capture starts, and without this suffix the button would become a different widget
            // in the middle of the click.
            const std::string label = (capturing ? std::string("Press Input...")
                                                 : binding_display_label(bindings[action][slot])) +
                                      "###binding";
            if (ImGui::Button(label.c_str(), ImVec2(layout.button_width, 0)))
                begin_binding_capture(device, GBInputAction(action), slot);
            ImGui::SameLine();
            // The same text in both slots is told apart by the slot id pushed above. Clearing goes
            // through the normal assignment, so it also releases the held state and saves.
            if (ImGui::Button("Clear", ImVec2(layout.clear_width, 0)))
                assign_binding_slot(device, GBInputAction(action), slot,
                                    GBInputBinding{GB_BINDING_NONE, 0});
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::PopID();
}

void draw_settings_ui() {
    ImGuiIO& io = ImGui::GetIO();
    // Computed anew on each call, so text and spacing follow a window that is being resized. It is
    // set even when nothing is drawn.
    const float scale = compute_ui_scale(io.DisplaySize.x, io.DisplaySize.y);
    io.FontGlobalScale = scale;
    if (g_show_menu)
        draw_menu(scale);
    else if (g_show_overlay)
        draw_overlay();
}
