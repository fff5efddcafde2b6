// Test tool for the data-mod runs of the built-in game. Exit code 0 when it did what was asked or
// the check holds, 1 when the check fails, 2 on bad use or an unreadable file.
//
//   e2e_mod_tool write IMAGE OUT [good|wrong-digest|wrong-source]
//       Writes a mod for IMAGE that renames the self-test: its title reads "PIMLO2 MODS-TEST" on
//       screen and on the link port, and its first check "modded" instead of "header". Each text
//       is found by its bytes (with the terminating zero) and must occur exactly once, so the mod
//       follows the image as the cartridge changes. wrong-digest flips one bit of the image's
//       digest in the header; wrong-source changes the first entry's source bytes.
//   e2e_mod_tool rows A.ppm B.ppm ROWS
//       Frames A and B (binary PPM) differ, and only within the rows of 8-pixel tiles in ROWS (a
//       comma list), each of which holds a difference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data_mod.h"
#include "sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Patch {
    uint32_t offset;
    Bytes source;
    Bytes replacement;
};

// What the mod replaces: the shown title, the printed title and the first check's name.
struct Rename {
    const char* from;
    const char* to;
};
constexpr Rename RENAMES[] = {
    {"PIMLO2 SELF-TEST", "PIMLO2 MODS-TEST"},
    {"PIMLO2 SELF-TEST\n", "PIMLO2 MODS-TEST\n"},
    {"header", "modded"},
};

bool read_file(const char* path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The one offset where `text` and its terminating zero occur; false when not exactly once.
bool find_once(const Bytes& image, const char* text, uint32_t* offset) {
    const Bytes needle(text, text + std::strlen(text) + 1);
    int found = 0;
    for (auto it = image.begin();
         (it = std::search(it, image.end(), needle.begin(), needle.end())) != image.end(); ++it) {
        *offset = uint32_t(it - image.begin());
        ++found;
    }
    if (found == 1) return true;
    std::fprintf(stderr, "\"%s\" occurs %d times in the image, expected once\n", text, found);
    return false;
}

void put_le(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

Bytes serialize(const Bytes& image, const std::vector<Patch>& patches, bool wrong_digest) {
    Bytes out(QUARN_DATA_MOD_MAGIC, QUARN_DATA_MOD_MAGIC + 8);
    put_le(out, QUARN_DATA_MOD_VERSION, 4);
    put_le(out, QUARN_DATA_MOD_HEADER_SIZE, 4);
    put_le(out, image.size(), 8);
    uint8_t digest[QUARN_SHA256_SIZE];
    quarn_sha256(image.data(), image.size(), digest);
    if (wrong_digest) digest[QUARN_SHA256_SIZE - 1] ^= 1;
    out.insert(out.end(), digest, digest + QUARN_SHA256_SIZE);
    const char identifier[32] = "e2e self-test rename";
    out.insert(out.end(), identifier, identifier + sizeof identifier);
    put_le(out, patches.size(), 4);
    for (const Patch& p : patches) {
        put_le(out, p.offset, 4);
        put_le(out, p.source.size(), 4);
        out.insert(out.end(), p.source.begin(), p.source.end());
        out.insert(out.end(), p.replacement.begin(), p.replacement.end());
    }
    return out;
}

int write_mod(const char* image_path, const char* out_path, const std::string& kind) {
    if (kind != "good" && kind != "wrong-digest" && kind != "wrong-source") return 2;
    Bytes image;
    if (!read_file(image_path, &image)) {
        std::fprintf(stderr, "cannot read %s\n", image_path);
        return 2;
    }
    std::vector<Patch> patches;
    for (const Rename& r : RENAMES) {
        Patch p{};
        if (!find_once(image, r.from, &p.offset)) return 1;
        p.source.assign(r.from, r.from + std::strlen(r.from));
        p.replacement.assign(r.to, r.to + std::strlen(r.to));
        patches.push_back(p);
    }
    std::sort(patches.begin(), patches.end(),
              [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
    if (kind == "wrong-source") patches[0].source[0] ^= 0x20;
    const Bytes file = serialize(image, patches, kind == "wrong-digest");
    std::ofstream out(out_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", out_path);
        return 2;
    }
    std::printf("%s: %zu entries\n", out_path, patches.size());
    return 0;
}

struct Frame {
    int width = 0, height = 0;
    Bytes rgb;
};

// A binary PPM as the program dumps it: "P6\n<w> <h>\n255\n" and the pixels.
bool read_ppm(const char* path, Frame* frame) {
    Bytes bytes;
    if (!read_file(path, &bytes)) return false;
    std::istringstream head(
        std::string(bytes.begin(), bytes.begin() + std::min<size_t>(32, bytes.size())));
    std::string magic;
    int max = 0;
    if (!(head >> magic >> frame->width >> frame->height >> max) || magic != "P6" || max != 255)
        return false;
    const size_t start = size_t(head.tellg()) + 1;
    const size_t size = size_t(frame->width) * frame->height * 3;
    if (bytes.size() != start + size) return false;
    frame->rgb.assign(bytes.begin() + start, bytes.end());
    return true;
}

int compare_rows(const char* a_path, const char* b_path, const char* rows_text) {
    Frame a, b;
    if (!read_ppm(a_path, &a) || !read_ppm(b_path, &b) || a.width != b.width ||
        a.height != b.height) {
        std::fprintf(stderr, "cannot read two frames of one size from %s and %s\n", a_path, b_path);
        return 2;
    }
    std::set<int> expected;
    std::istringstream rows(rows_text);
    for (std::string row; std::getline(rows, row, ',');)
        expected.insert(std::atoi(row.c_str()));
    std::set<int> differing;
    const size_t row_bytes = size_t(a.width) * 3;
    for (int y = 0; y < a.height; ++y)
        if (!std::equal(a.rgb.begin() + y * row_bytes, a.rgb.begin() + (y + 1) * row_bytes,
                        b.rgb.begin() + y * row_bytes))
            differing.insert(y / 8);
    std::string found;
    for (int row : differing)
        found += (found.empty() ? "" : ",") + std::to_string(row);
    std::printf("tile rows that differ: %s\n", found.empty() ? "none" : found.c_str());
    return differing == expected ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && (argc == 4 || argc == 5))
        return write_mod(argv[2], argv[3], argc == 5 ? argv[4] : "good");
    if (command == "rows" && argc == 5) return compare_rows(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: e2e_mod_tool write IMAGE OUT [good|wrong-digest|wrong-source]\n"
                         "       e2e_mod_tool rows A.ppm B.ppm ROWS\n");
    return 2;
}
