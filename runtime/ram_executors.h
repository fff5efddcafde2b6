// Executors for code in RAM: single common instructions and the OAM-DMA wait, run without an
// interpreter session. Each declines (false, nothing changed) or executes one step (true).
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

bool quarn_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool quarn_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool quarn_try_execute_ram_stub(GBContext* ctx, uint16_t pc);

bool quarn_condition_true(GBContext* ctx, uint8_t code);
bool quarn_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern,
                            size_t length);
void quarn_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool start_dma, bool load_count);
uint8_t quarn_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles);
void quarn_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles);
