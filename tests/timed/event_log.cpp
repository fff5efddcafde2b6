/*
 * Turns the calls of the code under test into a list of short text events. Link-time wrappers
 * around the clock, the bus and the OAM hooks pass through observed, which first logs the
 * registers changed since the previous event, and then add the call itself. All of them share one
 * global recorder, so only one recording can run at a time, between start_recording and
 * stop_recording. Calls with another context, or nested inside a forwarded call, run normally and
 * leave no event.
 */
#include "event_log.h"

#include <cstdarg>
#include <utility>
#include <cstdio>

namespace {

struct Registers {
    uint16_t bc, de, hl, sp, pc;
    uint8_t znhc, ime, ime_pending, stopped;
};

Registers registers_of(const GBContext* ctx) {
    // Packs the flags with Z in bit 3 and carry in bit 0, so Z and C alone give 9, logged as
    // znhc=1001. Each flag must be 0 or 1.
    const uint8_t znhc = uint8_t(ctx->f_z << 3 | ctx->f_n << 2 | ctx->f_h << 1 | ctx->f_c);
    return {gb_bc(ctx), gb_de(ctx), gb_hl(ctx),       ctx->sp,     ctx->pc,
            znhc,       ctx->ime,   ctx->ime_pending, ctx->stopped};
}

struct Recorder {
    GBContext* ctx = nullptr;
    bool forward_ticks = false;
    int depth = 0; // calls made from inside a forwarded call are not the helper's own
    Registers seen{};
    std::vector<std::string> events;
};
Recorder g_recorder;

void add(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_recorder.events.push_back(text);
}

// Logs the registers that changed since the last event, in a fixed order.
void add_register_changes() {
    const Registers now = registers_of(g_recorder.ctx);
    Registers& was = g_recorder.seen;
    if (now.bc != was.bc) add("bc=%04X", now.bc);
    if (now.de != was.de) add("de=%04X", now.de);
    if (now.hl != was.hl) add("hl=%04X", now.hl);
    if (now.sp != was.sp) add("sp=%04X", now.sp);
    if (now.pc != was.pc) add("pc=%04X", now.pc);
    if (now.znhc != was.znhc)
        add("znhc=%u%u%u%u", now.znhc >> 3 & 1, now.znhc >> 2 & 1, now.znhc >> 1 & 1, now.znhc & 1);
    if (now.ime != was.ime) add("ime=%u", now.ime);
    if (now.ime_pending != was.ime_pending) add("ime_pending=%u", now.ime_pending);
    if (now.stopped != was.stopped) add("stopped=%u", now.stopped);
    was = now;
}

// True (after logging the register changes) when a call with ctx is the helper's own.
bool observed(GBContext* ctx) {
    // At a nonzero depth even the register changes wait, and show up before the next outer call or
    // at the end.
    if (!g_recorder.ctx || g_recorder.ctx != ctx || g_recorder.depth != 0) return false;
    add_register_changes();
    return true;
}

} // namespace

void start_recording(GBContext* ctx, bool forward_ticks) {
    g_recorder.ctx = ctx;
    g_recorder.forward_ticks = forward_ticks;
    g_recorder.depth = 0;
    // The snapshot makes the first event report only what changes from here on, not the state a
    // test prepared.
    g_recorder.seen = registers_of(ctx);
    g_recorder.events.clear();
}

std::vector<std::string> stop_recording() {
    // Reads the registers through the recorder's context, so a recording must be running and its
    // context still alive.
    add_register_changes();
    g_recorder.ctx = nullptr;
    return std::move(g_recorder.events);
}

// The wrapped functions have C++ linkage, so the wrap works on their mangled names.
extern "C" {

// With the linker's wrap option, calls to a symbol go to its __wrap_ name and __real_ reaches the
// original. The names encode the parameter types (the final j is unsigned int), so changing a
// signature means renaming both declarations here.
void __real__Z7gb_tickP9GBContextj(GBContext* ctx, uint32_t cycles);
uint8_t __real__Z16quarn_read8_implP9GBContexttb(GBContext* ctx, uint16_t address, bool oam_bug);
void __real__Z17quarn_write8_implP9GBContextthb(GBContext* ctx, uint16_t address, uint8_t value,
                                                bool oam_bug);
void __real__Z26quarn_trigger_oam_bug_readP9GBContextt(GBContext* ctx, uint16_t address);
void __real__Z27quarn_trigger_oam_bug_writeP9GBContextt(GBContext* ctx, uint16_t address);

void __wrap__Z7gb_tickP9GBContextj(GBContext* ctx, uint32_t cycles) {
    const bool own = observed(ctx);
    if (own) add("tick %u", cycles);
    // Without forwarding, the helper's own ticks end here and emulated time stands still. Ticks
    // that are not its own still reach the clock.
    if (own && !g_recorder.forward_ticks) return;
    ++g_recorder.depth;
    __real__Z7gb_tickP9GBContextj(ctx, cycles);
    --g_recorder.depth;
}

uint8_t __wrap__Z16quarn_read8_implP9GBContexttb(GBContext* ctx, uint16_t address, bool oam_bug) {
    const bool own = observed(ctx);
    ++g_recorder.depth;
    const uint8_t value = __real__Z16quarn_read8_implP9GBContexttb(ctx, address, oam_bug);
    --g_recorder.depth;
    // Logged after the real read because the value is unknown before it; the register changes were
    // already logged ahead of the call.
    if (own) add("read %04X %02X%s", address, value, oam_bug ? " +oam" : "");
    return value;
}

void __wrap__Z17quarn_write8_implP9GBContextthb(GBContext* ctx, uint16_t address, uint8_t value,
                                                bool oam_bug) {
    if (observed(ctx)) add("write %04X %02X%s", address, value, oam_bug ? " +oam" : "");
    ++g_recorder.depth;
    __real__Z17quarn_write8_implP9GBContextthb(ctx, address, value, oam_bug);
    --g_recorder.depth;
}

void __wrap__Z26quarn_trigger_oam_bug_readP9GBContextt(GBContext* ctx, uint16_t address) {
    if (observed(ctx)) add("hook-read %04X", address);
    ++g_recorder.depth;
    __real__Z26quarn_trigger_oam_bug_readP9GBContextt(ctx, address);
    --g_recorder.depth;
}

void __wrap__Z27quarn_trigger_oam_bug_writeP9GBContextt(GBContext* ctx, uint16_t address) {
    if (observed(ctx)) add("hook-write %04X", address);
    ++g_recorder.depth;
    __real__Z27quarn_trigger_oam_bug_writeP9GBContextt(ctx, address);
    --g_recorder.depth;
}

} // extern "C"
