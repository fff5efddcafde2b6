// Entry and picture traces and diagnostic lines.
#pragma once

#include <cstdint>

struct GBContext;

extern char* quarn_trace_filename;
extern uint8_t quarn_ppu_trace_config_loaded;
extern char* quarn_ppu_trace_filename;
extern uint64_t quarn_ppu_trace_start_frame;
extern uint64_t quarn_ppu_trace_end_frame;

const char* quarn_set_trace_file(const char* path);
// Reads the picture-trace environment once per process.
void quarn_load_ppu_trace_config();
void quarn_log_trace(GBContext* ctx, uint16_t bank, uint16_t address);
void quarn_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector,
                                 uint8_t if_value, uint8_t ie_value, uint8_t mask, uint16_t old_pc,
                                 uint16_t sp);
void quarn_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted,
                          const char* reason);
void quarn_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted,
                         const char* reason);
void quarn_log_dma_start(GBContext* ctx, uint8_t value);
