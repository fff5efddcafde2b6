// The public mooneye mapper ROMs (emulator-only/mbc*), run interpreted. Each ends in LD B,B and
// sends B, C, D, E, H and L on the serial port: 3, 5, 8, 13, 21, 34 when it passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "rom_harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> mapper_roms(const fs::path& folder) {
    std::vector<fs::path> roms;
    for (const fs::directory_entry& dir : fs::directory_iterator(folder)) {
        if (!dir.is_directory() || dir.path().filename().string().rfind("mbc", 0) != 0) continue;
        for (const fs::directory_entry& file : fs::directory_iterator(dir.path()))
            if (file.path().extension() == ".gb") roms.push_back(file.path());
    }
    std::sort(roms.begin(), roms.end());
    return roms;
}

TEST(MooneyeMappers, EveryRomPasses) {
    const fs::path folder = fs::path(PALEWICK_CONFORMANCE_ROMS_DIR) / "mooneye" / "emulator-only";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "mooneye ROMs not found at " << folder;
    const std::vector<fs::path> roms = mapper_roms(folder);
    ASSERT_FALSE(roms.empty());
    const std::string passed = {3, 5, 8, 13, 21, 34};
    for (const fs::path& rom : roms) {
        SCOPED_TRACE(rom.string());
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(rom_harness_read_file(rom.c_str(), &image, &error)) << error;
        RomRunOptions options;
        options.max_frames = 600; // each reports within a few frames
        testing::internal::CaptureStdout();
        const RomRunResult result = rom_harness_run(image, options);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.serial, passed);
    }
}

} // namespace
