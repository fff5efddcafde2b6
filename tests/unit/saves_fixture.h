// Fixtures shared by the persistence, savestate, snapshot and staged-writer tests: a temporary
// folder, whole-file reads and writes, and a byte image of everything a context holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "context.h"
#include "ppu/ppu.h"

namespace saves_test {

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = testing::TempDir() + "saves_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Empty for anything but a regular file.
inline std::vector<uint8_t> read_file(const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every byte a context owns: the record itself, its memories and its unit records.
struct ContextBytes {
    std::vector<uint8_t> record, eram, wram, vram, oam, hram, io, ppu, apu;
    bool operator==(const ContextBytes&) const = default;
};

inline std::vector<uint8_t> bytes_of(const void* data, size_t size) {
    if (!data) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

inline ContextBytes context_bytes(const GBContext* ctx) {
    return {bytes_of(ctx, sizeof(GBContext)),  bytes_of(ctx->eram, size_t(ctx->eram_size)),
            bytes_of(ctx->wram, GB_WRAM_SIZE), bytes_of(ctx->vram, GB_VRAM_SIZE),
            bytes_of(ctx->oam, GB_OAM_SIZE),   bytes_of(ctx->hram, GB_HRAM_SIZE),
            bytes_of(ctx->io, GB_IO_SIZE),     bytes_of(ctx->ppu, sizeof(GBPPU)),
            bytes_of(ctx->apu, sizeof(GBAPU))};
}

} // namespace saves_test
