/*
 * Stands in for the functions the interpreter calls and notes its calls as short texts in one
 * shared recorder. The clock and bus wrappers ask observed() whether the call counts, then forward
 * it under a Nested guard, so that calls made inside the real function are left out. Traces and
 * session records are only noted, not forwarded, and executor offers are answered from the script.
 * A test brackets its run with start_recording() and stop_recording(); outside that pair the
 * wrappers forward without noting.
 */
#include "recorder.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

// A null ctx means recording is off. The wrapped functions have no parameter to carry a recorder,
// so there is one global instance and one recording at a time.
struct Recorder {
    GBContext* ctx = nullptr;
    ExecutorScript script;
    int depth = 0; // calls made from inside a forwarded call are not the interpreter's own
    // PC as last seen by observed(), against which the next change is noticed.
    uint16_t pc = 0;
    std::vector<std::string> events;
    std::vector<SessionRecord> sessions;
};
Recorder g_recorder;

void add(const char* format, ...) {
    // Longer texts would be cut by vsnprintf; the formats used here stay well below 64 characters.
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_recorder.events.push_back(text);
}

// True (after noting a PC change) when a call with ctx is the interpreter's own.
bool observed(GBContext* ctx) {
    // Must be asked before the caller creates its Nested, which raises the depth and would turn
    // the answer to false. It also has a side effect, the pc= event, so it is called once per
    // wrapped call.
    if (!g_recorder.ctx || g_recorder.ctx != ctx || g_recorder.depth != 0) return false;
    if (ctx->pc != g_recorder.pc) add("pc=%04X", ctx->pc);
    g_recorder.pc = ctx->pc;
    return true;
}

// A counter rather than a flag, so that an inner guard's end does not make the rest of an outer
// call count again.
struct Nested {
    Nested() { ++g_recorder.depth; }
    ~Nested() { --g_recorder.depth; }
};

} // namespace

// Clearing the events is needed even after a stop, since stop_recording() leaves a moved-from
// vector behind. The current PC becomes the baseline, so the start address itself gives no pc=
// event.
void start_recording(GBContext* ctx, ExecutorScript script) {
    g_recorder.ctx = ctx;
    g_recorder.script = script;
    g_recorder.depth = 0;
    g_recorder.pc = ctx->pc;
    g_recorder.events.clear();
    g_recorder.sessions.clear();
}

std::vector<std::string> stop_recording() {
    // Only the events are handed out; the sessions stay until the next start.
    g_recorder.ctx = nullptr;
    return std::move(g_recorder.events);
}

const std::vector<SessionRecord>& recorded_sessions() {
    return g_recorder.sessions;
}

// The wrapped functions have C++ linkage, so the wrap works on their mangled names.
extern "C" {

// With the linker's wrap option, calls to a symbol go to __wrap_ plus its name, and __real_ plus
// its name reaches the function itself. The mangled names spell out the parameter types, so a
// changed signature needs new names here and in the link options.
void __real__Z7gb_tickP9GBContextj(GBContext* ctx, uint32_t cycles);
uint8_t __real__Z8gb_read8P9GBContextt(GBContext* ctx, uint16_t address);
void __real__Z9gb_write8P9GBContextth(GBContext* ctx, uint16_t address, uint8_t value);
uint16_t __real__Z9gb_read16P9GBContextt(GBContext* ctx, uint16_t address);
void __real__Z10gb_write16P9GBContexttt(GBContext* ctx, uint16_t address, uint16_t value);
uint8_t __real__Z16quarn_read8_implP9GBContexttb(GBContext* ctx, uint16_t address, bool oam_bug);
void __real__Z17quarn_write8_implP9GBContextthb(GBContext* ctx, uint16_t address, uint8_t value,
                                                bool oam_bug);

void __wrap__Z7gb_tickP9GBContextj(GBContext* ctx, uint32_t cycles) {
    if (observed(ctx)) add("tick %u", cycles);
    Nested nested;
    __real__Z7gb_tickP9GBContextj(ctx, cycles);
}

// A read is noted after forwarding because its value is known only then. The guard keeps inner
// calls from adding events in between, so the order still holds. Ticks and writes are noted first.
uint8_t __wrap__Z8gb_read8P9GBContextt(GBContext* ctx, uint16_t address) {
    const bool own = observed(ctx);
    Nested nested;
    const uint8_t value = __real__Z8gb_read8P9GBContextt(ctx, address);
    if (own) add("read %04X %02X", address, value);
    return value;
}

void __wrap__Z9gb_write8P9GBContextth(GBContext* ctx, uint16_t address, uint8_t value) {
    if (observed(ctx)) add("write %04X %02X", address, value);
    Nested nested;
    __real__Z9gb_write8P9GBContextth(ctx, address, value);
}

uint16_t __wrap__Z9gb_read16P9GBContextt(GBContext* ctx, uint16_t address) {
    const bool own = observed(ctx);
    Nested nested;
    const uint16_t value = __real__Z9gb_read16P9GBContextt(ctx, address);
    if (own) add("read16 %04X %04X", address, value);
    return value;
}

void __wrap__Z10gb_write16P9GBContexttt(GBContext* ctx, uint16_t address, uint16_t value) {
    if (observed(ctx)) add("write16 %04X %04X", address, value);
    Nested nested;
    __real__Z10gb_write16P9GBContexttt(ctx, address, value);
}

// The timed helpers reach the bus here; "raw" tells their accesses from the interpreter's own.
uint8_t __wrap__Z16quarn_read8_implP9GBContexttb(GBContext* ctx, uint16_t address, bool oam_bug) {
    const bool own = observed(ctx);
    Nested nested;
    const uint8_t value = __real__Z16quarn_read8_implP9GBContexttb(ctx, address, oam_bug);
    if (own) add("read %04X %02X raw", address, value);
    return value;
}

void __wrap__Z17quarn_write8_implP9GBContextthb(GBContext* ctx, uint16_t address, uint8_t value,
                                                bool oam_bug) {
    if (observed(ctx)) add("write %04X %02X raw", address, value);
    Nested nested;
    __real__Z17quarn_write8_implP9GBContextthb(ctx, address, value, oam_bug);
}

void __wrap__Z15quarn_log_traceP9GBContexttt(GBContext* ctx, uint16_t bank, uint16_t address) {
    if (observed(ctx)) add("trace %03X:%04X", bank, address);
}

void __wrap__Z30quarn_note_interpreter_sessionP9GBContextttjj(GBContext* ctx, uint16_t bank,
                                                              uint16_t address,
                                                              uint32_t instructions,
                                                              uint32_t cycles) {
    // Sessions go to their own list, but observed() can still add a last pc= event if PC moved
    // after the final tick.
    if (observed(ctx)) g_recorder.sessions.push_back({bank, address, instructions, cycles});
}

} // extern "C"

namespace {

// Nothing is forwarded, so the real executors do not run in a test linked this way, recording or
// not. An offer is taken only if both the executor and the address match the script.
bool offer(GBContext* ctx, uint16_t pc, Executor executor, const char* name) {
    if (!observed(ctx)) return false;
    const ExecutorScript& script = g_recorder.script;
    const bool takes = script.taker == executor && script.address == pc;
    add("%s %04X%s", name, pc, takes ? " took" : "");
    if (!takes) return false;
    Nested nested;
    ctx->pc = uint16_t(pc + 1);
    // Calling the real tick directly leaves no tick event, and updating the recorder's PC
    // afterwards leaves no pc= event: a taken step shows up only as its offer with "took".
    __real__Z7gb_tickP9GBContextj(ctx, 4);
    g_recorder.pc = ctx->pc;
    return true;
}

} // namespace

extern "C" {

bool __wrap__Z30quarn_try_execute_highmem_stubP9GBContextt(GBContext* ctx, uint16_t pc) {
    return offer(ctx, pc, Executor::high_page, "high-page");
}

bool __wrap__Z27quarn_try_execute_hram_stubP9GBContextt(GBContext* ctx, uint16_t pc) {
    return offer(ctx, pc, Executor::hram, "hram");
}

bool __wrap__Z26quarn_try_execute_ram_stubP9GBContextt(GBContext* ctx, uint16_t pc) {
    return offer(ctx, pc, Executor::ram, "ram");
}

} // extern "C"
