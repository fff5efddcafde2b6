// Recording fakes that the clock tests link in place of the picture, audio, DMA and serial units.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

struct PpuCall {
    uint32_t dots;
    uint8_t stall_active;
};

struct AudioStep {
    uint16_t div;
    uint32_t cpu_cycles;
    bool double_speed;
    uint8_t remainder;
    bool operator==(const AudioStep&) const = default;
};

struct ClockFakes {
    std::vector<PpuCall> ppu_calls;
    uint32_t quiet_dots = 0; // what the picture fake reports: by default an event on every dot
    std::deque<uint16_t> stalls_to_queue; // one per ppu_tick call, added to stall_cycles
    uint32_t until_sample = 0xFFFFFFFF;
    std::vector<AudioStep> audio_steps;
    std::vector<uint32_t> dma_ticks;
    std::vector<uint32_t> serial_ticks;
    std::vector<uint32_t> timer_ticks; // the real timer still runs
};

extern ClockFakes g_clock_fakes;
