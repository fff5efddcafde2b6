// Fallback accounting: where and why dispatch fell back to the interpreter, session totals,
// the hotspot table and the end-of-run summary.
#pragma once

#include <cstdint>

struct GBContext;
struct GBInterpreterHotspot;

enum GBDispatchFallbackReason : uint32_t {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

extern GBContext* quarn_interpreter_summary_ctx;
extern uint8_t quarn_interpreter_summary_enabled;
extern uint32_t quarn_interpreter_summary_limit;
extern uint8_t quarn_interpreter_summary_atexit_registered;

const char* quarn_dispatch_fallback_reason_name(uint32_t reason);
void quarn_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address,
                                     uint32_t reason, uint16_t compiled_bank_variants);
void quarn_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t address,
                                    uint32_t instructions, uint32_t cycles);
int quarn_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
void quarn_flush_interpreter_summary();
