#include "scheduler.h"

uint32_t gb_run_cycles(GBContext*, uint32_t) {
    return {};
}
uint32_t gb_step(GBContext*) {
    return {};
}
uint32_t gb_debug_step(GBContext*, bool) {
    return {};
}
void gb_handle_interrupts(GBContext*) {}
void quarn_execute_halt(GBContext*, uint16_t, uint32_t) {}
void gb_stop(GBContext*) {}
bool gb_stop_should_resume(GBContext*) {
    return {};
}
void gb_reset_frame(GBContext*) {}
uint32_t* gb_get_framebuffer(GBContext*) {
    return {};
}
