// libFuzzer target for the savestate loader, for a CGB context with an MBC3 cartridge (clock,
// 32 KiB RAM) and sound. An input is a savestate file as it is, or, when it starts with 'P', a
// list of patches to a valid savestate of that machine: five bytes each, a region (header and
// core record, picture unit, audio unit, anywhere; 0xFF cuts the file), a 24-bit offset into
// the region and the new byte. Patches reach the checked fields far more often than mutations of
// a whole file, most of which is memory. Properties checked:
// - a refused file changes no byte of the context, its memories or its units;
// - an accepted file gives a machine that runs (the sanitizers watch every unit), and what it
//   then saves loads again.
// With PALEWICK_FUZZ_SEEDS=<folder> set, the program instead writes valid savestates there as a
// starting corpus and exits (scripts/fuzz-savestate does this for an empty corpus). The loader's
// lines about refused files are many: run with -close_fd_mask=3.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/audio.h"
#include "gb.h"
#include "ppu/ppu.h"
#include "savestate.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, &quarn_null_game_dispatch);
}

namespace {

constexpr size_t kBank = 0x4000;
constexpr uint32_t kRunCycles = 456 * 12; // a dozen lines: every unit gets to tick

GBContext* g_ctx;
std::string g_input_path, g_output_path;
std::vector<uint8_t> g_base; // a valid savestate of a running machine

// Four banks; every byte holds its bank number except the header and a short program at 0x150
// that turns on the LCD and a sound channel and then loops.
std::vector<uint8_t> make_image() {
    std::vector<uint8_t> image(4 * kBank);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i / kBank);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::memcpy(&image[0x100], entry, sizeof(entry));
    std::memcpy(&image[0x134], "FUZZSTATE", 9);
    image[0x143] = 0x80; // CGB features
    image[0x147] = 0x10; // MBC3 + timer + RAM + battery
    image[0x148] = 0x01; // 64 KiB
    image[0x149] = 0x03; // 32 KiB RAM
    const uint8_t program[] = {0x3E, 0x91, 0xE0, 0x40, 0x3E, 0x80, 0xE0, 0x26, 0x3E,
                               0xF3, 0xE0, 0x12, 0x3E, 0x87, 0xE0, 0x14, 0x3E, 0x0A,
                               0xEA, 0x00, 0x00, 0x3C, 0xEA, 0x00, 0xA0, 0x18, 0xFA};
    std::memcpy(&image[0x150], program, sizeof(program));
    return image;
}

GBContext* make_context() {
    GBConfig config{};
    config.model = 1;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    const std::vector<uint8_t> image = make_image();
    if (!ctx || !gb_context_load_rom(ctx, image.data(), image.size())) std::abort();
    gb_context_reset(ctx, true);
    return ctx;
}

void append(std::vector<uint8_t>* out, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (p) out->insert(out->end(), p, p + size);
}

// Every byte the loader may change.
void capture(const GBContext* ctx, std::vector<uint8_t>* out) {
    out->clear();
    append(out, ctx, sizeof(GBContext));
    append(out, ctx->eram, size_t(ctx->eram_size));
    append(out, ctx->wram, GB_WRAM_SIZE);
    append(out, ctx->vram, GB_VRAM_SIZE);
    append(out, ctx->oam, GB_OAM_SIZE);
    append(out, ctx->hram, GB_HRAM_SIZE);
    append(out, ctx->io, GB_IO_SIZE);
    append(out, ctx->ppu, sizeof(GBPPU));
    append(out, ctx->apu, sizeof(GBAPU));
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

void quiet_save(GBContext* ctx, const std::string& path) {
    if (!gb_context_save_state_file(ctx, path.c_str())) std::abort();
}

// Valid savestates of a few machines: just reset, running with sound and the clock, and with the
// banks switched and memories filled.
void write_seeds(const char* folder) {
    GBContext* ctx = make_context();
    const std::string base = std::string(folder) + "/seed";
    quiet_save(ctx, base + "-reset.state");
    gb_run_cycles(ctx, 70224 * 3);
    quiet_save(ctx, base + "-running.state");
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i)
        ctx->wram[i] = uint8_t(i * 7 + 3);
    ctx->rom_bank = 3, ctx->ram_bank = 2, ctx->wram_bank = 5, ctx->vram_bank = 1;
    ctx->rtc = GBRtc{12, 34, 5, 200, 0x01, 11, 33, 4, 199, 0x01, 1, 4000, 1};
    gb_run_cycles(ctx, 70224);
    quiet_save(ctx, base + "-banks.state");
    gb_context_destroy(ctx);
    const uint8_t patches[] = {'P', 0, 100, 0, 0, 7, 1, 8, 0, 0, 2, 2, 1, 0, 0, 15};
    write_file(base + "-patch.bin", patches, 1);
    write_file(base + "-patches.bin", patches, sizeof(patches));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) std::abort();
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

// The base file with the patches applied.
std::vector<uint8_t> patched(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file = g_base;
    const size_t core_end = GB_SAVESTATE_HEADER_SIZE + GB_CORE_STATE_SIZE;
    const size_t apu_at = file.size() - GB_SAVESTATE_APU_SIZE;
    const size_t ppu_at = apu_at - sizeof(GBPPU);
    const struct {
        size_t at, size;
    } regions[] = {{0, core_end}, {ppu_at, sizeof(GBPPU)}, {apu_at, GB_SAVESTATE_APU_SIZE}};
    for (size_t i = 0; i + 5 <= size; i += 5) {
        const uint32_t offset = data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16;
        if (data[i] == 0xFF) {
            file.resize(offset % (file.size() + 1));
            continue;
        }
        if (file.empty()) break;
        const size_t region = data[i] % 4;
        const size_t at =
            region < 3 ? regions[region].at + offset % regions[region].size : offset % file.size();
        if (at < file.size()) file[at] = data[i + 4];
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seeds = std::getenv("PALEWICK_FUZZ_SEEDS")) {
        write_seeds(seeds);
        std::exit(0);
    }
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = std::string(shm) + "/palewick-fuzz-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    g_input_path = folder + "/input.state";
    g_output_path = folder + "/output.state";
    g_ctx = make_context();
    GBContext* running = make_context();
    gb_run_cycles(running, 70224 * 3);
    quiet_save(running, g_output_path);
    gb_context_destroy(running);
    g_base = read_file(g_output_path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> before, after;
    gb_context_reset(g_ctx, true);
    if (size > 0 && data[0] == 'P') {
        const std::vector<uint8_t> file = patched(data + 1, size - 1);
        if (!write_file(g_input_path, file.data(), file.size())) std::abort();
    } else if (!write_file(g_input_path, data, size)) {
        std::abort();
    }
    capture(g_ctx, &before);
    if (!gb_context_load_state_file(g_ctx, g_input_path.c_str())) {
        capture(g_ctx, &after);
        if (before != after) std::abort(); // a refused file changed the context
        return 0;
    }
    gb_run_cycles(g_ctx, kRunCycles);
    quiet_save(g_ctx, g_output_path);
    if (!gb_context_load_state_file(g_ctx, g_output_path.c_str())) std::abort();
    gb_run_cycles(g_ctx, kRunCycles);
    return 0;
}
