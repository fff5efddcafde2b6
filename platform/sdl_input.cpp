// The joypad bytes the bus reads: live input ANDed with the input script, and the joypad
// interrupt that a new press raises. The manual (live) bytes follow the held bindings
// (sdl_actions.cpp); set_manual_joypad is also a seam for tests.
#include "sdl_internal.h"

#include "bus.h"
#include "context.h"
#include "io_regs.h"
#include "port.h"

namespace {

uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

} // namespace

void reset_joypad_state() {
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
}

void update_effective_joypad_state() {
    // While a port module captures gameplay input, keys held for it stay away from the game at
    // every later recomputation too, not only at the event that pressed them.
    const bool withheld = port_captures_gameplay_input(platform_registered_context());
    const uint8_t dpad = withheld ? 0xFF : g_manual_joypad_dpad;
    const uint8_t buttons = withheld ? 0xFF : g_manual_joypad_buttons;
    // Opposite directions are passed on as pressed together, as the hardware would see them.
    g_joypad_dpad = uint8_t(0xF0 | (dpad & g_script_joypad_dpad));
    g_joypad_buttons = uint8_t(0xF0 | (buttons & g_script_joypad_buttons));
}

bool port_captures_gameplay_input(const GBContext* ctx) {
    if (!ctx) return false;
    uint8_t snapshot[QUARN_PORT_SNAPSHOT_SIZE];
    quarn_port_snapshot(snapshot, ctx);
    return snapshot[QUARN_PORT_SNAPSHOT_CAPTURE] == 1;
}

uint8_t manual_joypad_dpad() {
    return g_manual_joypad_dpad;
}

uint8_t manual_joypad_buttons() {
    return g_manual_joypad_buttons;
}

void set_manual_joypad(uint8_t dpad, uint8_t buttons) {
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
}

uint8_t script_joypad_dpad() {
    return g_script_joypad_dpad;
}

uint8_t script_joypad_buttons() {
    return g_script_joypad_buttons;
}

void set_script_joypad(uint8_t dpad, uint8_t buttons) {
    g_script_joypad_dpad = dpad;
    g_script_joypad_buttons = buttons;
}

bool joypad_press_requests_interrupt(uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                     uint8_t new_dpad, uint8_t new_buttons) {
    const bool dpad_fell = (old_dpad & ~new_dpad & 0x0F) != 0;
    const bool buttons_fell = (old_buttons & ~new_buttons & 0x0F) != 0;
    return ((p1 & 0x10) == 0 && dpad_fell) || ((p1 & 0x20) == 0 && buttons_fell);
}

void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                 uint8_t new_dpad, uint8_t new_buttons) {
    if (!ctx || !ctx->io) return;
    if (!joypad_press_requests_interrupt(p1, old_dpad, old_buttons, new_dpad, new_buttons)) return;
    ctx->io[IO_IF] |= 0x10;
    ctx->halted = 0;
}
