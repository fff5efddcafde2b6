// Prints a random input script for the program's --input option, the same for the same seed:
//   soak_script SEED FRAMES
// Presses start after the first second (SELECT held at power-on would enter the self-test) and
// spread over FRAMES frames. Half of them are anchored to a cycle inside their frame, so presses
// land at every point of the game's frame, not only where a frame begins.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr uint64_t FRAME_CYCLES = 70224;
constexpr uint64_t FIRST_FRAME = 60;
constexpr size_t MAX_TOKENS = 2000; // the program takes up to 2048

struct Press {
    std::string keys;
    uint64_t frames;
};

bool read_u64(const char* text, uint64_t* out) {
    char* end = nullptr;
    if (!text || *text < '0' || *text > '9') return false;
    *out = std::strtoull(text, &end, 10);
    return *end == '\0';
}

// Walks (with B to run), taps, START and SELECT for the title, the pause panel and the end
// screens, and mashing: any keys at once, opposite directions included.
Press random_press(std::mt19937_64& rng) {
    auto pick = [&rng](uint64_t n) { return rng() % n; };
    static const char kDirections[] = "UDLR";
    static const char kKeys[] = "RLUDABTS";
    const uint64_t kind = pick(100);
    Press p;
    if (kind < 45) {
        p.keys = kDirections[pick(4)];
        if (pick(4) == 0) p.keys += kDirections[pick(4)];
        if (pick(3) == 0) p.keys += 'B';
        p.frames = 5 + pick(116);
    } else if (kind < 65) {
        p.keys = pick(2) ? "A" : "B";
        p.frames = 1 + pick(10);
    } else if (kind < 77) {
        p.keys = "S";
        p.frames = 1 + pick(20);
    } else if (kind < 82) {
        p.keys = "T";
        p.frames = 1 + pick(20);
    } else {
        for (const char* k = kKeys; *k; ++k)
            if (pick(3) == 0) p.keys += *k;
        if (p.keys.empty()) p.keys = "A";
        p.frames = 1 + pick(30);
    }
    return p;
}

} // namespace

int main(int argc, char** argv) {
    uint64_t seed = 0, frames = 0;
    if (argc != 3 || !read_u64(argv[1], &seed) || !read_u64(argv[2], &frames)) {
        std::fprintf(stderr, "usage: soak_script SEED FRAMES\n");
        return 2;
    }
    std::mt19937_64 rng(seed);
    const uint64_t mean_gap = frames / (MAX_TOKENS * 9 / 10) + 1;
    std::string script;
    uint64_t frame = FIRST_FRAME;
    for (size_t n = 0; n < MAX_TOKENS; ++n) {
        frame += rng() % (2 * mean_gap);
        if (frame >= frames) break;
        const Press p = random_press(rng);
        if (!script.empty()) script += ',';
        if (rng() % 2) {
            const uint64_t at = frame * FRAME_CYCLES + rng() % FRAME_CYCLES;
            const uint64_t length = p.frames * FRAME_CYCLES - rng() % (FRAME_CYCLES / 2);
            script += 'c' + std::to_string(at) + ':' + p.keys + ':' + std::to_string(length);
        } else {
            script += std::to_string(frame) + ':' + p.keys + ':' + std::to_string(p.frames);
        }
    }
    if (script.empty()) script = std::to_string(FIRST_FRAME) + ":S:1";
    std::printf("%s\n", script.c_str());
    return 0;
}
