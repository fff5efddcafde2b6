// Stand-ins for the units that are not built yet. Each block goes when its unit lands; they keep
// the core linkable and behave as the simplest machine that has no such unit.

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "context.h"
#include "data_mod.h"
#include "dma.h"
#include "mapper.h"
#include "oam_bug.h"
#include "persistence.h"
#include "port.h"
#include "ppu/ppu.h"
#include "timer.h"
#include "trace.h"

// DMG OAM corruption: not modelled yet.
void quarn_trigger_oam_bug_read(GBContext*, uint16_t) {}
void quarn_trigger_oam_bug_write(GBContext*, uint16_t) {}

// Traces: nothing is written.
void quarn_log_trace(GBContext*, uint16_t, uint16_t) {}
void quarn_log_interrupt_service(GBContext*, const char*, uint16_t, uint8_t, uint8_t, uint8_t,
                                 uint16_t, uint16_t) {}
void quarn_log_vram_write(GBContext*, uint16_t, uint8_t, bool, const char*) {}
void quarn_log_oam_write(GBContext*, uint16_t, uint8_t, bool, const char*) {}
void quarn_log_dma_start(GBContext*, uint8_t) {}
void quarn_log_ppu_scanline(GBContext*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                            uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void quarn_log_ppu_register_write(GBContext*, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void quarn_log_oam_snapshot(GBContext*, const char*) {}
void quarn_log_stat_irq_check(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                              uint8_t, uint8_t, uint8_t) {}
void quarn_log_stat_irq_request(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t,
                                uint8_t, uint8_t) {}
void quarn_note_lcd_transition(GBContext*, bool, uint8_t, uint8_t, uint8_t, uint8_t) {}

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
