// Reads what SDL's disk audio driver played (16-bit stereo at 44,100 Hz) and reports the breaks
// a listener hears: runs of exact-zero frames of 0.5 ms or more (the game's own silence is never
// exact zero) and the largest step between neighbouring samples.
//   audio_gaps FILE SKIP_S [NAME FROM_S TO_S]...
// Fails when a gap follows the first SKIP_S seconds, or when a named stretch holds a step larger
// than the largest of plain play (the rest of the recording after SKIP_S).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr size_t kGapFrames = 22; // 0.5 ms

struct Stretch {
    size_t gaps = 0;
    size_t longest_gap = 0; // frames
    int largest_step = 0;
    std::vector<size_t> gap_starts; // frames
};

Stretch measure(const std::vector<int16_t>& s, size_t from, size_t to) {
    Stretch out;
    size_t run = 0;
    to = std::min(to, s.size() / 2);
    for (size_t f = from; f < to; ++f) {
        const bool zero = s[2 * f] == 0 && s[2 * f + 1] == 0;
        run = zero ? run + 1 : 0;
        if (run == kGapFrames) {
            ++out.gaps;
            out.gap_starts.push_back(f + 1 - kGapFrames);
        }
        out.longest_gap = std::max(out.longest_gap, run);
        if (f > from)
            for (int c = 0; c < 2; ++c)
                out.largest_step =
                    std::max(out.largest_step, std::abs(s[2 * f + c] - s[2 * (f - 1) + c]));
    }
    return out;
}

size_t frame_at(const char* seconds) {
    return size_t(std::strtod(seconds, nullptr) * kRate);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 3) % 3 != 0) {
        std::fprintf(stderr, "usage: %s FILE SKIP_S [NAME FROM_S TO_S]...\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 4 * 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    const size_t frames = samples.size() / 2;

    const size_t skip = frame_at(argv[2]);
    const Stretch all = measure(samples, skip, frames);
    std::printf("%.1f s of sound; after %s s: %zu gaps of 0.5 ms or more (longest %.2f ms)\n",
                double(frames) / kRate, argv[2], all.gaps, double(all.longest_gap) * 1000 / kRate);
    for (size_t i = 0; i < all.gap_starts.size() && i < 10; ++i)
        std::printf("  gap at %.3f s\n", double(all.gap_starts[i]) / kRate);
    // Plain play is everything after the skip outside the named stretches (given in order).
    int plain_step = 0;
    size_t from = skip;
    for (int i = 3; i + 2 < argc; i += 3) {
        plain_step =
            std::max(plain_step, measure(samples, from, frame_at(argv[i + 1])).largest_step);
        from = std::max(from, frame_at(argv[i + 2]));
    }
    plain_step = std::max(plain_step, measure(samples, from, frames).largest_step);
    std::printf("plain play: largest step %d\n", plain_step);
    bool ok = all.gaps == 0 && skip < frames;
    for (int i = 3; i + 2 < argc; i += 3) {
        const Stretch event = measure(samples, frame_at(argv[i + 1]), frame_at(argv[i + 2]));
        std::printf("%s %s-%s s: largest step %d, %zu gaps\n", argv[i], argv[i + 1], argv[i + 2],
                    event.largest_step, event.gaps);
        ok = ok && event.gaps == 0 && event.largest_step <= plain_step;
    }
    std::printf("%s\n", ok ? "no breaks" : "BREAKS");
    return ok ? 0 : 1;
}
