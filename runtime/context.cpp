#include "context.h"

GBContext* gb_context_create(const GBConfig*) {
    return {};
}
void gb_context_destroy(GBContext*) {}
void gb_context_reset(GBContext*, bool) {}
bool gb_context_load_rom(GBContext*, const uint8_t*, size_t) {
    return {};
}
void gb_set_platform_callbacks(GBContext*, const GBPlatformCallbacks*) {}
void gb_audio_callback(GBContext*, int16_t, int16_t) {}
bool gb_mbc_type_has_battery(uint8_t) {
    return {};
}
