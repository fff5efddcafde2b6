// The settings menu and the statistics overlay, drawn with Dear ImGui on top of the game picture.
#include "sdl_internal.h"

namespace {

bool g_show_menu;
bool g_show_overlay;

} // namespace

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

void reset_ui_state() {
    g_show_overlay = false;
}

void draw_settings_ui() {}
