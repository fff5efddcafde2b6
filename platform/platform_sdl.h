// The platform layer: window, presentation, sound, input, preferences and save files, on SDL2 and
// Dear ImGui. Only the program driver calls these.
#pragma once

#include <cstdint>

struct GBContext;

struct GBPlatformTimingInfo {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_ms;
    uint32_t paced_cycles;
};

bool gb_platform_set_input_script(const char* text);
// Names the recording; nothing is opened until start-up has succeeded and the driver starts it,
// so a run that fails to start leaves an earlier recording as it was.
void gb_platform_set_input_record_file(const char* path);
void gb_platform_start_input_record();
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
// The setters' own tests, with no effect: the script's reason line on failure; a dump list is
// numbers of digits only, split at "," (empty pieces are skipped).
bool gb_platform_check_input_script(const char* text);
bool gb_platform_check_dump_list(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);
bool gb_platform_set_persistence_dir(const char* dir);
void gb_platform_set_benchmark_mode(int on);

bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
void gb_platform_set_smooth_lcd_transitions(int on);
bool gb_platform_get_smooth_lcd_transitions();
bool gb_platform_poll_events(GBContext* ctx);
void gb_platform_render_frame(const uint32_t* fb);
// False when no guest frame's pixels are read (headless, no dumps): such a frame is passed to
// gb_platform_render_unseen_frame, so that it need not be converted to 32-bit colour.
bool gb_platform_frame_pixels_wanted();
void gb_platform_render_unseen_frame();
void gb_platform_present_framebuffer(const uint32_t* fb);
void gb_platform_render_lcd_off_frame();
void gb_platform_get_timing_info(GBPlatformTimingInfo* out);
void gb_platform_vsync(uint32_t cycles);
uint8_t gb_platform_get_exit_action();
void gb_platform_shutdown();
