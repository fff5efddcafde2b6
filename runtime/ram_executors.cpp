#include "ram_executors.h"

bool quarn_try_execute_highmem_stub(GBContext*, uint16_t) { return false; }
bool quarn_try_execute_hram_stub(GBContext*, uint16_t) { return false; }
bool quarn_try_execute_ram_stub(GBContext*, uint16_t) { return false; }
bool quarn_condition_true(GBContext*, uint8_t) { return false; }
bool quarn_match_hram_bytes(GBContext*, uint16_t, const uint8_t*, size_t) { return false; }
void quarn_execute_oam_dma_wait_loop(GBContext*, uint16_t, bool, bool) {}
uint8_t quarn_stub_final_read8(GBContext*, uint16_t, uint8_t) { return 0xFF; }
void quarn_stub_final_write8(GBContext*, uint16_t, uint8_t, uint8_t) {}
