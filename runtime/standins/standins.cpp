// Stand-ins for the units that are not built yet. Each block goes when its unit lands; they keep
// the core linkable and behave as the simplest machine that has no such unit.

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "context.h"
#include "data_mod.h"
#include "dma.h"
#include "mapper.h"
#include "persistence.h"
#include "port.h"
#include "ppu/ppu.h"
#include "timer.h"

// Data mods and the port hook: none can be attached yet.
void quarn_data_mod_unload(GBContext* ctx) {
    ctx->data_mod = nullptr;
}
uint8_t quarn_data_mod_read_rom(GBContext* ctx, uint64_t offset, bool) {
    return offset < ctx->rom_image_size ? ctx->rom_image[offset] : 0xFF;
}
void quarn_port_detach(GBContext* ctx) {
    ctx->port = nullptr;
}

// Battery RAM and clock records: nothing is persisted yet.
void gb_context_try_load_battery_ram(GBContext*) {}
void gb_context_try_load_rtc(GBContext*) {}
bool gb_context_save_ram(GBContext*) {
    return false;
}
