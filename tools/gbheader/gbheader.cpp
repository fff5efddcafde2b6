// Checks that a Game Boy image is well-formed: size, logo, entry point and both checksums.
// Usage: gbheader IMAGE    (exit 0 when valid, 1 with a message on standard error otherwise)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The logo bitmap the boot program compares before it starts a cartridge.
const uint8_t kLogo[48] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                           0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                           0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                           0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

bool read_image(const char* path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

uint8_t header_checksum(const std::vector<uint8_t>& rom) {
    uint8_t x = 0;
    for (size_t i = 0x134; i <= 0x14C; i++)
        x = uint8_t(x - rom[i] - 1);
    return x;
}

uint16_t global_checksum(const std::vector<uint8_t>& rom) {
    uint16_t sum = 0;
    for (size_t i = 0; i < rom.size(); i++)
        if (i != 0x14E && i != 0x14F) sum = uint16_t(sum + rom[i]);
    return sum;
}

// Returns the first problem found, or null when the image is well-formed.
const char* check(const std::vector<uint8_t>& rom) {
    if (rom.size() < 0x8000) return "image is smaller than 32 KiB";
    if (rom[0x148] > 8) return "ROM size code at 0x148 is out of range";
    if (rom.size() != (size_t(0x8000) << rom[0x148]))
        return "image size does not match the ROM size code at 0x148";
    if (std::memcmp(&rom[0x104], kLogo, sizeof kLogo) != 0) return "logo at 0x104 is wrong";
    bool jp_at_100 = rom[0x100] == 0xC3;
    bool nop_jp = rom[0x100] == 0x00 && rom[0x101] == 0xC3;
    if (!jp_at_100 && !nop_jp) return "entry point at 0x100 is not a jump";
    if (rom[0x14D] != header_checksum(rom)) return "header checksum at 0x14D is wrong";
    uint16_t stored = uint16_t(rom[0x14E] << 8 | rom[0x14F]);
    if (stored != global_checksum(rom)) return "global checksum at 0x14E is wrong";
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gbheader IMAGE\n");
        return 1;
    }
    std::vector<uint8_t> rom;
    if (!read_image(argv[1], rom)) {
        std::fprintf(stderr, "gbheader: cannot read %s\n", argv[1]);
        return 1;
    }
    if (const char* problem = check(rom)) {
        std::fprintf(stderr, "gbheader: %s: %s\n", argv[1], problem);
        return 1;
    }
    return 0;
}
