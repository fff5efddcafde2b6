// Fallback accounting: where and why dispatch fell back to the interpreter, session totals,
// the hotspot table and the end-of-run summary.
#pragma once

#include <cstddef>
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

// Instructions run at ROM addresses (0000-7FFF), process-wide: those of translated code (which
// counts its own) and those of interpreter sessions that started there. Their ratio is the share
// of the ROM code the translation missed; the interpreter summary prints it.
extern uint64_t quarn_translated_rom_instructions;
extern uint64_t quarn_interpreted_rom_instructions;

// The ROM locations where dispatch fell back to the interpreter, kept while recording is on, for
// the translation tool to take as further entries (its --entries file).
extern uint8_t quarn_fallback_entry_recording_enabled;
size_t quarn_recorded_fallback_entry_count();
void quarn_clear_recorded_fallback_entries();
// Writes them, one "BBB:AAAA" a line in order, through the staged writer. An existing target that
// is not a regular file is refused. On failure: false, with the cause's text in *cause.
bool quarn_write_fallback_entries(const char* path, const char** cause);
