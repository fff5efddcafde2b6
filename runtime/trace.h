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

// Picture-trace writers, called by the picture unit only while its trace file is open.
void quarn_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat,
                            uint8_t scx, uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp,
                            uint8_t obp0, uint8_t obp1, uint8_t window_line,
                            uint8_t window_triggered);
void quarn_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value,
                                  uint8_t new_value, uint8_t ly, uint8_t mode);
void quarn_log_oam_snapshot(GBContext* ctx, const char* reason);
void quarn_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode,
                              uint8_t stat, uint8_t state, uint8_t enable, uint8_t active,
                              uint8_t prev, uint8_t line);
void quarn_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode,
                                uint8_t stat, uint8_t active, uint8_t if_before, uint8_t if_after);
// The LCD switched off (on = false) or on by an LCDC write.
void quarn_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc,
                               uint8_t ly, uint8_t mode);
// The "[PERF-COUNTERS] " line on standard error, after bringing audio up to date.
void quarn_report_performance_counters(GBContext* ctx);
