// Times the audio unit alone on music-like register traffic: all four channels sounding, notes
// changing every frame, spans as long as the clock's lazy catch-ups hand over. Prints the time per
// sample and a hash of the sample stream and the unit's record, which an optimisation must keep.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "context.h"

namespace {

uint64_t g_hash = 1469598103934665603ull;
uint64_t g_samples = 0;

void hash_bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        g_hash = (g_hash ^ p[i]) * 1099511628211ull;
}

void on_sample(GBContext*, int16_t left, int16_t right) {
    g_hash = (g_hash ^ (uint32_t(uint16_t(left)) << 16 | uint16_t(right))) * 1099511628211ull;
    ++g_samples;
}

void write(GBContext* ctx, uint16_t address, uint8_t value) {
    gb_audio_write(ctx, address, value);
}

// One frame's worth of a tune: new notes now and then, sweeps, envelopes and noise drums.
void play_frame(GBContext* ctx, uint32_t frame) {
    const uint32_t note = (frame * 37u) % 1700u + 100u;
    if (frame % 8 == 0) {
        write(ctx, 0xFF10, frame % 32 == 0 ? 0x23 : 0x00);
        write(ctx, 0xFF11, uint8_t(0x80 | (frame & 0x3F)));
        write(ctx, 0xFF12, 0xF3);
        write(ctx, 0xFF13, uint8_t(note));
        write(ctx, 0xFF14, uint8_t(0x80 | (note >> 8)));
    }
    if (frame % 12 == 0) {
        const uint32_t low = (note * 3u) % 1900u + 60u;
        write(ctx, 0xFF16, 0x40);
        write(ctx, 0xFF17, 0xA7);
        write(ctx, 0xFF18, uint8_t(low));
        write(ctx, 0xFF19, uint8_t(0x80 | (low >> 8)));
    }
    if (frame % 16 == 0) {
        const uint32_t bass = note / 2 + 900;
        write(ctx, 0xFF1A, 0x80);
        write(ctx, 0xFF1C, uint8_t(0x20 << (frame / 16 % 3)));
        write(ctx, 0xFF1D, uint8_t(bass));
        write(ctx, 0xFF1E, uint8_t(0x80 | (bass >> 8)));
    }
    if (frame % 6 == 0) {
        write(ctx, 0xFF21, 0xC2);
        write(ctx, 0xFF22, uint8_t((frame % 5 + 2) << 4 | (frame & 8) | (frame % 7)));
        write(ctx, 0xFF23, 0x80);
    }
}

} // namespace

int main(int argc, char** argv) {
    const uint32_t frames = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 20000;
    GBConfig config{};
    config.audio_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx || !ctx->apu) return 1;
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = on_sample;
    gb_set_platform_callbacks(ctx, &callbacks);
    write(ctx, 0xFF26, 0x80);
    write(ctx, 0xFF24, 0x77);
    write(ctx, 0xFF25, 0xDB);
    for (uint16_t a = 0xFF30; a < 0xFF40; ++a)
        write(ctx, a, uint8_t(a * 29u + 0x3C));
    uint16_t div = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t frame = 0; frame < frames; ++frame) {
        play_frame(ctx, frame);
        for (uint32_t span : {30000u, 20000u, 20224u}) {
            gb_audio_step_timed(ctx, div, span, false, 0);
            div = uint16_t(div + span);
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    hash_bytes(ctx->apu, sizeof(GBAPU));
    std::printf("audio: %" PRIu64 " samples, %.2f ns/sample, hash %016" PRIx64 "\n", g_samples,
                elapsed.count() * 1e9 / double(g_samples), g_hash);
    gb_context_destroy(ctx);
    return 0;
}
