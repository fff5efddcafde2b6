/*
 * Draws presses from one seeded generator, sorts them by starting frame and joins them with
 * commas. The order of the draws is part of the result: adding or moving one changes the scripts
 * that existing seeds give.
 */
#include "random_script.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint64_t kFrameCycles = 70224;

// splitmix64: small, and the same sequence on every standard library.
struct Random {
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

std::string keys(Random& r) {
    static const char* const kSingle[] = {"U", "D", "L", "R", "U", "D", "L", "R",
                                          "A", "A", "A", "B", "B", "T", "S"};
    constexpr unsigned kSingles = sizeof kSingle / sizeof kSingle[0];
    // Seven draws in eight give a single key, and 8 of the 15 entries are directions.
    if (r.below(8) != 0) return kSingle[r.below(kSingles)];
    static const char kLetters[] = "UDLRABTS";
    std::string text;
    // A repeated letter is drawn again, so the text ends with 2 or 3 different ones.
    for (unsigned n = 2 + unsigned(r.below(2)); text.size() < n;) {
        const char c = kLetters[r.below(8)];
        if (text.find(c) == std::string::npos) text.push_back(c);
    }
    return text;
}

struct Token {
    uint64_t frame; // where it starts, for the order of the script
    std::string text;
};

} // namespace

std::string random_input_script(uint64_t seed, uint64_t frames, unsigned tokens) {
    Random r{seed};
    std::vector<Token> list;
    for (unsigned i = 0; i < tokens; ++i) {
        // frames must not be 0 here, since below takes a remainder by it.
        const uint64_t frame = r.below(frames);
        const uint64_t length = 1 + r.below(r.below(4) == 0 ? 240 : 30);
        const std::string pressed = keys(r);
        if (r.below(3) == 0) {
            const uint64_t cycle = frame * kFrameCycles + r.below(kFrameCycles);
            // Cuts off less than half a frame, so even length 1 leaves at least 70224 - 35111 =
            // 35113 cycles.
            const uint64_t duration = length * kFrameCycles - r.below(kFrameCycles / 2);
            list.push_back({frame, "c" + std::to_string(cycle) + ":" + pressed + ":" +
                                       std::to_string(duration)});
        } else {
            list.push_back(
                {frame, std::to_string(frame) + ":" + pressed + ":" + std::to_string(length)});
        }
    }
    // Being stable, the sort keeps presses of the same frame in drawn order with any standard
    // library.
    std::stable_sort(list.begin(), list.end(),
                     [](const Token& a, const Token& b) { return a.frame < b.frame; });
    std::string script;
    for (const Token& t : list)
        script += (script.empty() ? "" : ",") + t.text;
    return script;
}
