// libFuzzer target for the data-mod loader. An input is a mod file as it is, or, when it starts
// with 'M', the body of a mod (entry count, then entries) behind a header that matches this
// fuzzer's image, so that the entries are reached at all. Properties checked:
// - a refused file leaves no mod, and every read of the image is the plain image;
// - an accepted mod's entries are in order, disjoint, inside the image and within the patch
//   budget, and every read of the image gives exactly the image with the entries laid over it.
// The seeds in corpus/data_mod are valid mods for this image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "data_mod.h"
#include "gb.h"
#include "sha256.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, &quarn_null_game_dispatch);
}

namespace {

constexpr size_t kImageSize = 0x8000;

GBContext* g_ctx;
std::vector<uint8_t> g_image;
std::string g_path;

void require(bool condition) {
    if (!condition) std::abort();
}

std::vector<uint8_t> make_image() {
    std::vector<uint8_t> image(kImageSize);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 13 + (i >> 8));
    std::memcpy(&image[0x134], "FUZZMOD", 7);
    image[0x147] = 0x00;
    image[0x148] = 0x00;
    image[0x149] = 0x00;
    return image;
}

void put_le(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

// The 88 bytes of a header for this image, before the entry count.
std::vector<uint8_t> header_prefix() {
    std::vector<uint8_t> file(QUARN_DATA_MOD_MAGIC, QUARN_DATA_MOD_MAGIC + 8);
    put_le(&file, QUARN_DATA_MOD_VERSION, 4);
    put_le(&file, QUARN_DATA_MOD_HEADER_SIZE, 4);
    put_le(&file, g_image.size(), 8);
    uint8_t digest[QUARN_SHA256_SIZE];
    quarn_sha256(g_image.data(), g_image.size(), digest);
    file.insert(file.end(), digest, digest + sizeof(digest));
    for (int i = 0; i < 32; ++i)
        file.push_back(uint8_t('a' + i % 26)); // identifier
    return file;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

void check_refused() {
    require(quarn_data_mod_entry_count(g_ctx) == 0 && g_ctx->data_mod == nullptr);
    for (size_t offset = 0; offset < g_image.size(); offset += 97)
        require(quarn_data_mod_read_rom(g_ctx, offset, false) == g_image[offset]);
}

void check_accepted() {
    const GBDataMod* mod = g_ctx->data_mod;
    require(mod && mod->entry_count >= 1 && mod->entry_count <= QUARN_DATA_MOD_MAX_ENTRIES);
    std::vector<uint8_t> expected = g_image;
    uint64_t end = 0, patched = 0;
    for (uint64_t i = 0; i < mod->entry_count; ++i) {
        const GBDataModEntry& e = mod->entries[i];
        require(e.length > 0 && e.rom_offset >= end && e.rom_offset + e.length <= g_image.size());
        std::memcpy(&expected[e.rom_offset], e.replacement, e.length);
        end = e.rom_offset + e.length;
        patched += e.length;
    }
    require(patched <= QUARN_DATA_MOD_MAX_PATCHED_BYTES);
    for (size_t offset = 0; offset < g_image.size(); ++offset) {
        require(quarn_data_mod_read_rom(g_ctx, offset, false) == expected[offset]);
        require(quarn_data_mod_read_rom(g_ctx, offset, true) == g_image[offset]);
    }
    require(quarn_data_mod_read_rom(g_ctx, g_image.size(), false) == 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_image = make_image();
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = std::string(shm) + "/palewick-fuzz-XXXXXX";
    require(mkdtemp(folder.data()) != nullptr);
    g_path = folder + "/input.mod";
    GBConfig config{};
    g_ctx = gb_context_create(&config);
    require(g_ctx && gb_context_load_rom(g_ctx, g_image.data(), g_image.size()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file;
    if (size > 0 && data[0] == 'M') {
        file = header_prefix();
        file.insert(file.end(), data + 1, data + size);
    } else {
        file.assign(data, data + size);
    }
    require(write_file(g_path, file));
    const int status = quarn_data_mod_load_file(g_ctx, g_path.c_str());
    if (status == QUARN_DATA_MOD_OK)
        check_accepted();
    else
        check_refused();
    return 0;
}
