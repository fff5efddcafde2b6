// The linker's --wrap works on symbol names, so the wrappers carry the mangled C++ names of the
// functions they replace (listed again in tests/CMakeLists.txt).
#include "clock_fakes.h"

#include "gb.h"

// Each wrapper either records its arguments in this one global or returns an answer that a test
// stored there. Because the state is shared, a test assigns a fresh ClockFakes before ticking and
// reads the lists afterwards. Only the timer wrapper passes its call on.
ClockFakes g_clock_fakes;

extern "C" {
// The linker binds this __real_ name to the wrapped function itself, so it is declared here
// without a body.
void __real__Z13gb_timer_tickP9GBContextj(GBContext* ctx, uint32_t cpu_cycles);

void __wrap__Z8ppu_tickP5GBPPUP9GBContextj(GBPPU*, GBContext* ctx, uint32_t dots) {
    g_clock_fakes.ppu_calls.push_back({dots, ctx->stall_active});
    if (g_clock_fakes.stalls_to_queue.empty()) return;
    // Adding keeps stall cycles that are already waiting. Each call uses up one entry, zeros
    // included: with {0, 0, 16} the third call is the first to queue a stall.
    ctx->stall_cycles = uint16_t(ctx->stall_cycles + g_clock_fakes.stalls_to_queue.front());
    g_clock_fakes.stalls_to_queue.pop_front();
}

uint32_t __wrap__Z13ppu_lazy_dotsPK5GBPPUPK9GBContext(const GBPPU*, const GBContext*) {
    return g_clock_fakes.quiet_dots;
}

uint32_t __wrap__Z28gb_audio_cycles_until_sampleP5GBAPU(GBAPU*) {
    return g_clock_fakes.until_sample;
}

void __wrap__Z19gb_audio_step_timedP9GBContexttjbh(GBContext*, uint16_t start_div,
                                                   uint32_t cpu_cycles, bool double_speed,
                                                   uint8_t remainder) {
    g_clock_fakes.audio_steps.push_back({start_div, cpu_cycles, double_speed, remainder});
}

void __wrap__Z11gb_dma_tickP9GBContextj(GBContext*, uint32_t cpu_cycles) {
    g_clock_fakes.dma_ticks.push_back(cpu_cycles);
}

void __wrap__Z14gb_serial_tickP9GBContextj(GBContext*, uint32_t cpu_cycles) {
    g_clock_fakes.serial_ticks.push_back(cpu_cycles);
}

void __wrap__Z13gb_timer_tickP9GBContextj(GBContext* ctx, uint32_t cpu_cycles) {
    g_clock_fakes.timer_ticks.push_back(cpu_cycles);
    __real__Z13gb_timer_tickP9GBContextj(ctx, cpu_cycles);
}
}
