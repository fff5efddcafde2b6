// Shared by the audio tests: a context with an audio unit whose samples are collected.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "test_context.h"

#include "audio/audio.h"

using StereoSample = std::pair<int16_t, int16_t>;

// Samples delivered through the callback slot, by every context the fixture set up.
inline std::vector<StereoSample> g_audio_test_samples;

inline void collect_audio_sample(GBContext*, int16_t left, int16_t right) {
    g_audio_test_samples.emplace_back(left, right);
}

// A context of the given model with audio on, fully reset, delivering to g_audio_test_samples.
inline ContextPtr make_audio_context(uint32_t model = 0) {
    GBConfig config{};
    config.model = model;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    ContextPtr ctx(gb_context_create(&config));
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = collect_audio_sample;
    gb_set_platform_callbacks(ctx.get(), &callbacks);
    return ctx;
}

// Steps the unit directly over single-speed spans, keeping its own divider.
struct DirectStepper {
    GBContext* ctx;
    uint16_t div = 0;
    void step(uint32_t cycles) {
        gb_audio_step_timed(ctx, div, cycles, false, 0);
        div = uint16_t(div + cycles);
    }
    // Exactly `count` more samples, while the unit is powered.
    void samples(uint32_t count) {
        while (count--)
            step(gb_audio_cycles_until_sample(ctx->apu));
    }
};
