/*
 * Test helpers that log a port's messages through an attached module for the recorder's lifetime,
 * and return the shared input, speed, audio and savestate settings to known values.
 */
#include "input_test_support.h"

#include "context.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"

namespace {

// The constructor stores the recorder itself as user_data, which makes this cast valid.
void record_input(void* user_data, void*, const GBPortMessage* message) {
    auto* recorder = static_cast<PortRecorder*>(user_data);
    recorder->messages.push_back({message->action, message->value});
}

void ignore_notify(void*, uint32_t, const char*, const char*) {}

} // namespace

PortRecorder::PortRecorder(GBContext* context) : ctx(context) {
    module.name = "recorder";
    module.user_data = this;
    module.input = record_input;
    quarn_port_attach(ctx, &module, ignore_notify, nullptr);
}

PortRecorder::~PortRecorder() {
    quarn_port_detach(ctx);
}

void PortRecorder::set_capture(GBContext* ctx, uint8_t value) {
    ctx->port->status_snapshot[QUARN_PORT_SNAPSHOT_CAPTURE] = value;
}

void reset_input_state() {
    end_binding_capture();
    set_default_input_bindings();
    // Joypad bits are active low, so 0xFF means nothing pressed; the effective state is recomputed
    // from it next.
    set_script_joypad(0xFF, 0xFF);
    update_effective_joypad_state();
    set_menu_shown(false);
    set_overlay_shown(false);
    set_audio_muted(false);
    set_max_speed_mode(false);
    set_speed_percent(100);
    sdl_set_savestate_slot(0);
    set_savestate_status_text("");
}
