// The sound ring against SDL's real audio thread: the dummy driver (output thrown away) and the
// disk driver, whose file holds exactly what each callback handed over. Every callback hands over
// one whole device buffer, paused (silence) or playing, so the file is a sequence of buffers.
// Pushes that must arrive together are made with the device locked; waits poll state, with a
// generous limit that only guards against a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "platform_test_support.h"
#include "sdl_internal.h"

namespace {

struct Frame {
    int16_t left, right;
    bool operator==(const Frame&) const = default;
};

// Distinct, never silent frames: left counts on from `first`, right is its negation. From 200 on
// they stay audible through a fade-in.
std::vector<Frame> ramp(uint32_t count, int first) {
    std::vector<Frame> frames(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t v = int16_t(first + int(i % 20000));
        frames[i] = {v, int16_t(-v)};
    }
    return frames;
}

std::vector<Frame> scaled(const std::vector<Frame>& in, int volume) {
    std::vector<Frame> out(in.size());
    auto scale = [volume](int16_t s) {
        return int16_t(std::clamp(s * volume / 100, -32768, 32767));
    };
    std::transform(in.begin(), in.end(), out.begin(), [&](Frame f) {
        return Frame{scale(f.left), scale(f.right)};
    });
    return out;
}

// What the producer makes of a fresh stream's frames: the first few fade in.
std::vector<Frame> faded_in(std::vector<Frame> frames) {
    const int32_t n = int32_t(AUDIO_FADE_FRAMES);
    for (int32_t k = 0; k < n && k < int32_t(frames.size()); ++k) {
        frames[size_t(k)].left = int16_t(frames[size_t(k)].left * (k + 1) / n);
        frames[size_t(k)].right = int16_t(frames[size_t(k)].right * (k + 1) / n);
    }
    return frames;
}

bool silent(const Frame& f) {
    return f.left == 0 && f.right == 0;
}

class AudioOutputTest : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        set_env("SDL_AUDIODRIVER", GetParam());
        set_env("SDL_DISKAUDIOFILE", output_.c_str());
        set_env("SDL_DISKAUDIODELAY", "2"); // a buffer every 2 ms instead of every 46 ms
        gb_platform_set_benchmark_mode(0);
        set_audio_muted(false);
        set_audio_volume_percent(100);
        set_audio_latency_ms(80);
        audio_stats_init();
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(1);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << err;
        ASSERT_NE(audio_device(), 0u) << err;
        buffer_ = audio_device_buffer_frames();
        ASSERT_GT(buffer_, 0u);
        ASSERT_GE(audio_start_threshold(), buffer_) << "playback starts with a full buffer";
    }
    void TearDown() override {
        stop_layer();
        set_audio_muted(false);
        set_audio_volume_percent(100);
        set_env("SDL_AUDIODRIVER", "dummy");
        set_env("SDL_DISKAUDIOFILE", nullptr);
        set_env("SDL_DISKAUDIODELAY", nullptr);
    }
    bool disk() const { return std::string(GetParam()) == "disk"; }

    // Frames pushed with the device locked, so the audio thread sees all of them at once.
    static void push_locked(const std::vector<Frame>& frames) {
        SDL_LockAudioDevice(audio_device());
        for (const Frame& f : frames)
            on_audio_sample(nullptr, f.left, f.right);
        SDL_UnlockAudioDevice(audio_device());
    }
    static void wait_for(const char* what, const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i)
            SDL_Delay(1);
        ASSERT_TRUE(done()) << "still waiting for " << what;
    }
    // The ring played out and at least `buffers` whole buffers of underrun after it.
    void wait_drained(uint64_t underruns_before, uint32_t buffers = 2) {
        wait_for("the ring to play out", [&] {
            return audio_ring_fill() == 0 &&
                   audio_underruns() >= underruns_before + buffers * buffer_;
        });
    }
    uint64_t file_size() const {
        struct stat st {};
        return stat(output_.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    void wait_for_file_growth(uint32_t buffers) {
        const uint64_t target = file_size() + uint64_t(buffers) * buffer_ * 4;
        wait_for("the device to write", [&] { return file_size() >= target; });
    }
    // Closes the device (the thread ends, the file is complete) and reads what it wrote.
    std::vector<Frame> close_and_read() {
        close_audio_output_device();
        const std::string bytes = read_text_file(output_);
        std::vector<Frame> frames(bytes.size() / sizeof(Frame));
        if (!frames.empty())
            std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(Frame));
        EXPECT_EQ(bytes.size() % (size_t(buffer_) * sizeof(Frame)), 0u)
            << "every callback writes one whole buffer";
        return frames;
    }
    static size_t next_sound(const std::vector<Frame>& file, size_t from) {
        while (from < file.size() && silent(file[from]))
            ++from;
        return from;
    }
    // `expected` frame for frame from `at` on.
    static void expect_run(const std::vector<Frame>& file, size_t at,
                           const std::vector<Frame>& expected, const char* what) {
        ASSERT_LE(at + expected.size(), file.size()) << what;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(file[at + i], expected[i]) << what << ": frame " << i;
    }

    ScratchDir dir_;
    const std::string output_ = dir_.file("out.raw");
    uint32_t buffer_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Drivers, AudioOutputTest, testing::Values("dummy", "disk"));

// Below the threshold the device stays paused and plays silence; crossing it plays the ring from
// its first frame; once it runs dry every missing frame is a counted, silent underrun.
TEST_P(AudioOutputTest, StartUpSilenceThenTheRingThenCountedUnderruns) {
    // Eight frames past the last whole batch stay with the producer, unpublished.
    const uint32_t below = audio_start_threshold() / 32 * 32;
    const std::vector<Frame> data = ramp(below + 32 + 1000, 200);
    const std::vector<Frame> published(data.begin(), data.end() - data.size() % 32);
    push_locked({data.begin(), data.begin() + below});
    EXPECT_FALSE(audio_started());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device()), SDL_AUDIO_PAUSED);
    if (disk()) wait_for_file_growth(3);
    EXPECT_EQ(audio_ring_fill(), below) << "a paused device takes nothing";
    EXPECT_EQ(audio_underruns(), 0u) << "paused silence is no underrun";

    push_locked({data.begin() + below, data.end()});
    EXPECT_TRUE(audio_started());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device()), SDL_AUDIO_PLAYING);
    wait_drained(0);
    // Locked, the count cannot move: whole buffers were handed over, data plus underrun.
    SDL_LockAudioDevice(audio_device());
    const uint64_t underruns = audio_underruns();
    SDL_UnlockAudioDevice(audio_device());
    EXPECT_EQ((published.size() + underruns) % buffer_, 0u);
    EXPECT_EQ(audio_samples_written(), published.size());

    const std::vector<Frame> file = close_and_read();
    if (!disk()) return;
    const size_t start = next_sound(file, 0);
    EXPECT_GE(start, 3u * buffer_) << "silence while below the threshold";
    EXPECT_EQ(start % buffer_, 0u) << "playback starts with a fresh buffer";
    expect_run(file, start, faded_in(published), "the ring");
    const size_t end = start + published.size();
    EXPECT_EQ(next_sound(file, end), file.size()) << "nothing after the ring ran dry";
    EXPECT_EQ(file.size() - end, audio_underruns()) << "each silent frame is one underrun";
}

// Volume and mute are read by the audio thread for each callback: a muted stretch is consumed as
// silence (it is neither kept nor counted as underrun), and the volume scales and clamps.
TEST_P(AudioOutputTest, VolumeAndMuteOnTheAudioThread) {
    const std::vector<Frame> first = ramp(4096, 400); // audible at half volume too
    const std::vector<Frame> muted = ramp(2048, 3000);
    const std::vector<Frame> loud = ramp(3072, 12000);
    set_audio_volume_percent(50);
    push_locked(first);
    wait_drained(0);
    set_audio_muted(true);
    uint64_t before = audio_underruns();
    push_locked(muted);
    wait_drained(before);
    set_audio_muted(false);
    set_audio_volume_percent(200);
    before = audio_underruns();
    push_locked(loud);
    wait_drained(before);

    const std::vector<Frame> file = close_and_read();
    if (!disk()) return;
    const size_t start = next_sound(file, 0);
    expect_run(file, start, scaled(faded_in(first), 50), "half volume");
    const size_t second = next_sound(file, start + first.size());
    expect_run(file, second, scaled(loud, 200), "double volume, clamped");
    EXPECT_EQ(next_sound(file, second + loud.size()), file.size());
    EXPECT_EQ(file.size() - start, first.size() + muted.size() + loud.size() + audio_underruns())
        << "the muted frames were played as silence";
}

// A reset under the device lock empties the ring, pauses the device and clears the counters; the
// next start plays the new frames (fading in) from a fresh buffer, with nothing of the old ones.
TEST_P(AudioOutputTest, ResetPausesAndStartsAfresh) {
    const std::vector<Frame> before = ramp(4096, 200);
    const std::vector<Frame> after = ramp(4096, 25000);
    push_locked(before);
    wait_drained(0);
    ASSERT_GT(audio_underruns(), 0u);
    reset_audio_output_buffer(false);
    EXPECT_EQ(audio_underruns(), 0u);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_FALSE(audio_started());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio_device()), SDL_AUDIO_PAUSED);
    if (disk()) wait_for_file_growth(2);
    EXPECT_EQ(audio_underruns(), 0u) << "paused again: no underruns";
    push_locked(after);
    wait_drained(0);

    const std::vector<Frame> file = close_and_read();
    if (!disk()) return;
    const size_t first = next_sound(file, 0);
    expect_run(file, first, faded_in(before), "before the reset");
    const size_t second = next_sound(file, first + before.size());
    EXPECT_EQ(second % buffer_, 0u);
    EXPECT_GE(second - (first + before.size()), 2u * buffer_);
    expect_run(file, second, faded_in(after), "after the reset");
    EXPECT_EQ(file.size() - (second + after.size()), audio_underruns());
}

// The producer runs while the audio thread drains: every frame arrives once and in order, with
// only silence between the pieces.
TEST_P(AudioOutputTest, ConcurrentProducerLosesNothing) {
    const std::vector<Frame> data = ramp(64 * 735, 200);
    size_t pushed = 0;
    while (pushed < data.size()) {
        wait_for("room in the ring", [] { return audio_ring_fill() < AUDIO_RING_FRAMES / 2; });
        for (size_t end = std::min(pushed + 735, data.size()); pushed < end; ++pushed)
            on_audio_sample(nullptr, data[pushed].left, data[pushed].right);
    }
    publish_audio_write_batch();
    wait_drained(0, 1);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    EXPECT_EQ(audio_samples_written(), data.size());

    const std::vector<Frame> file = close_and_read();
    if (!disk()) return;
    std::vector<Frame> heard;
    std::copy_if(file.begin(), file.end(), std::back_inserter(heard),
                 [](const Frame& f) { return !silent(f); });
    EXPECT_TRUE(heard == faded_in(data))
        << "heard " << heard.size() << " of " << data.size() << " frames";
}

} // namespace
