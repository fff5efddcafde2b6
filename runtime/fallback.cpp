#include "fallback.h"

#include "context.h"

GBContext* quarn_interpreter_summary_ctx = nullptr;
uint8_t quarn_interpreter_summary_enabled = 0;
uint32_t quarn_interpreter_summary_limit = 8;
uint8_t quarn_interpreter_summary_atexit_registered = 0;

const char* quarn_dispatch_fallback_reason_name(uint32_t) { return "unknown"; }
void quarn_execute_dispatch_fallback(GBContext*, uint16_t, uint16_t, uint32_t, uint16_t) {}
void quarn_note_interpreter_session(GBContext*, uint16_t, uint16_t, uint32_t, uint32_t) {}
int quarn_compare_hotspots_desc(const GBInterpreterHotspot*, const GBInterpreterHotspot*) { return 0; }
void quarn_flush_interpreter_summary() {}
