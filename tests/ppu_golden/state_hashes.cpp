// Prints a hash of the picture and of the whole machine state after every frame of a run, so that
// a change meant to alter nothing can be compared line by line with a build made before it.
//
//   state_hashes ROM [--frames N] [--play] [--benchmark] [--state-every N] [--work DIR]
//
// --play holds the keys of the play script (Start at 300 for 5 frames, Right at 600 for 2000,
// B at 900 for 1500); --benchmark runs with the benchmark's fast tick; every --state-every
// frames (default 600) a savestate file is written to DIR and its bytes hashed too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/audio.h"
#include "gb.h"
#include "ppu/ppu.h"
#include "savestate.h"

namespace {

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
};

std::string g_serial;

void on_serial(GBContext*, uint8_t byte) {
    g_serial.push_back(char(byte));
}

bool held(uint64_t frame, uint64_t start, uint64_t length) {
    return frame >= start && frame - start < length;
}

void set_play_keys(GBContext* ctx, uint64_t frame) {
    uint8_t dpad = 0x0F, buttons = 0x0F;
    if (held(frame, 300, 5)) buttons &= ~0x08;
    if (held(frame, 600, 2000)) dpad &= ~0x01;
    if (held(frame, 900, 1500)) buttons &= ~0x02;
    const uint8_t p1 = ctx->io[0x00];
    const uint8_t new_dpad = uint8_t(g_joypad_dpad & ~dpad & 0x0F);
    const uint8_t new_buttons = uint8_t(g_joypad_buttons & ~buttons & 0x0F);
    if ((!(p1 & 0x10) && new_dpad) || (!(p1 & 0x20) && new_buttons)) {
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
    g_joypad_dpad = dpad;
    g_joypad_buttons = buttons;
}

uint64_t state_hash(const GBContext* ctx) {
    Hash h;
    GBCoreState core;
    quarn_capture_core_state(ctx, &core);
    h.add(core.bytes, sizeof core.bytes);
    h.add(ctx->ppu, sizeof(GBPPU));
    h.add(ctx->vram, GB_VRAM_SIZE);
    h.add(ctx->oam, 0xA0);
    h.add(ctx->io, 0x100);
    h.add(ctx->hram, 0x7F);
    h.add(ctx->wram, 0x8000);
    if (ctx->eram) h.add(ctx->eram, ctx->eram_size);
    return h.h;
}

uint64_t file_hash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Hash h;
    h.add(bytes.data(), bytes.size());
    return h.h;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: state_hashes ROM [--frames N] [--play] [--benchmark] "
                             "[--state-every N] [--work DIR]\n");
        return 2;
    }
    uint64_t frames = 600, state_every = 600;
    bool play = false;
    std::string work = ".";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--play")
            play = true;
        else if (a == "--benchmark")
            quarn_benchmark_fast_tick_enabled = 1;
        else if (a == "--frames" && i + 1 < argc)
            frames = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--state-every" && i + 1 < argc)
            state_every = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--work" && i + 1 < argc)
            work = argv[++i];
        else
            return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GBConfig config{};
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    config.rtc_time_override = 1;
    config.rtc_unix_time = 1700000000;
    GBContext* ctx = gb_context_create(&config);
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = on_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_context_load_rom(ctx, reinterpret_cast<const uint8_t*>(image.data()), image.size());
    gb_context_reset(ctx, true);
    const std::string state_path = work + "/state_hashes.state";
    for (uint64_t frame = 0; frame < frames; ++frame) {
        if (play) set_play_keys(ctx, frame);
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        Hash picture;
        picture.add(gb_get_framebuffer(ctx), GB_SCREEN_PIXELS * 4);
        std::printf("%llu %016llx %016llx", (unsigned long long)frame,
                    (unsigned long long)picture.h, (unsigned long long)state_hash(ctx));
        if (state_every && frame % state_every == state_every - 1) {
            if (!gb_context_save_state_file(ctx, state_path.c_str())) return 1;
            std::printf(" %016llx", (unsigned long long)file_hash(state_path));
        }
        std::printf("\n");
    }
    Hash serial;
    serial.add(g_serial.data(), g_serial.size());
    std::printf("serial %016llx %zu\n", (unsigned long long)serial.h, g_serial.size());
    gb_context_destroy(ctx);
    return 0;
}
