/*
 * Answers the driver's platform calls without a window: they append to the call log, bump counters
 * and return results a test chose beforehand, all in g_fake_platform. Per-frame calls enter the
 * log only with log_frame_calls set, but are counted either way. Choices must be made after
 * fake_platform_reset, which replaces the whole object.
 */
#include "fake_platform.h"

#include <cstdio>

#include "context.h"

FakePlatform g_fake_platform;

void fake_platform_reset() {
    // Drops on_poll along with the log and counters, so a callback left by one test cannot run in
    // the next.
    g_fake_platform = FakePlatform{};
}

namespace {

std::string text(const char* s) {
    // A std::string must not be built from a null pointer; this way a null argument shows up in
    // the log as a word.
    return s ? s : "(null)";
}

void log(const std::string& call) {
    g_fake_platform.calls.push_back(call);
}

void log_frame_call(const std::string& call) {
    if (g_fake_platform.log_frame_calls) log(call);
}

} // namespace

bool gb_platform_set_input_script(const char* script) {
    // Logged before the verdict, so a script that is refused here still leaves its trace.
    log("set_input_script(" + text(script) + ")");
    return g_fake_platform.input_script_ok && text(script) != "bad";
}
// The checks leave no trace in the call log: they must have no effect.
bool gb_platform_check_input_script(const char* script) {
    return g_fake_platform.input_script_ok && text(script) != "bad";
}
bool gb_platform_check_dump_list(const char* list) {
    return text(list) != "bad";
}
void gb_platform_set_input_record_file(const char* path) {
    log("set_input_record_file(" + text(path) + ")");
}
void gb_platform_start_input_record() {
    ++g_fake_platform.record_starts;
}
void gb_platform_set_dump_frames(const char* list) {
    log("set_dump_frames(" + text(list) + ")");
}
void gb_platform_set_dump_present_frames(const char* list) {
    log("set_dump_present_frames(" + text(list) + ")");
}
void gb_platform_set_screenshot_prefix(const char* prefix) {
    log("set_screenshot_prefix(" + text(prefix) + ")");
}
bool gb_platform_set_persistence_dir(const char* dir) {
    log("set_persistence_dir(" + text(dir) + ")");
    return g_fake_platform.persistence_dir_ok;
}
void gb_platform_set_benchmark_mode(int on) {
    g_fake_platform.benchmark_mode = on != 0;
    log("set_benchmark_mode(" + std::to_string(on) + ")");
}
bool gb_platform_init(int scale) {
    log("init(" + std::to_string(scale) + ")");
    return g_fake_platform.init_ok;
}
void gb_platform_register_context(GBContext* ctx) {
    log("register_context");
    // Static, so the table outlives this call in case the context keeps the pointer.
    static const GBPlatformCallbacks none{};
    gb_set_platform_callbacks(ctx, &none);
}
void gb_platform_set_smooth_lcd_transitions(int on) {
    g_fake_platform.smooth = on != 0;
    log("set_smooth_lcd_transitions(" + std::to_string(on) + ")");
}
bool gb_platform_get_smooth_lcd_transitions() {
    return g_fake_platform.smooth;
}
bool gb_platform_poll_events(GBContext* ctx) {
    log_frame_call("poll_events");
    ++g_fake_platform.polls;
    // Runs after the count went up and before the quit is decided, so a callback can set
    // quit_on_poll to the current number and end the run with this very poll.
    if (g_fake_platform.on_poll) g_fake_platform.on_poll(ctx);
    // False means quit. The count is at least 1 here, so the default 0 does not match; with 3,
    // polls 1 and 2 return true and poll 3 false.
    return g_fake_platform.polls != g_fake_platform.quit_on_poll;
}
void gb_platform_render_frame(const uint32_t*) {
    log_frame_call("render_frame");
    ++g_fake_platform.rendered_frames;
}
bool gb_platform_frame_pixels_wanted() {
    return true; // the frames are looked at, as in a window
}
void gb_platform_render_unseen_frame() {
    log_frame_call("render_unseen_frame");
    ++g_fake_platform.rendered_frames;
}
void gb_platform_present_framebuffer(const uint32_t*) {
    log_frame_call("present_framebuffer");
    ++g_fake_platform.mid_frame_presents;
}
void gb_platform_render_lcd_off_frame() {
    log_frame_call("render_lcd_off_frame");
    ++g_fake_platform.lcd_off_frames;
}
void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_fake_platform.timing;
}
void gb_platform_vsync(uint32_t cycles) {
    log_frame_call("vsync(" + std::to_string(cycles) + ")");
    g_fake_platform.paced_cycles += cycles;
}
uint8_t gb_platform_get_exit_action() {
    log("get_exit_action");
    return 0;
}
void gb_platform_shutdown() {
    log("shutdown");
    // Goes to stderr, where its place among the driver's own report lines can be checked.
    std::fprintf(stderr, "[FAKE-PLATFORM] shutdown\n");
}
