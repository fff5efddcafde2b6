// The sound ring without a device: producer batches, start threshold, a full ring, the consumer's
// volume and silence, resets and the statistics it feeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "platform_test_support.h"
#include "sdl_internal.h"

namespace {

// Runs the ring on a single thread, with the test acting as both producer and audio callback: push
// and push_level feed on_audio_sample, and pull calls sdl_audio_callback by hand, so fills, drops
// and underruns come out as exact numbers. Frames reach the consumer in batches of 32, and a
// smaller rest stays pending until publish_audio_write_batch or more frames push it through. A
// fresh stream begins with a fade, which play_fade_in gets out of the way before sample values are
// compared. Settings and counters outlive a test, so SetUp puts them back first. The last two
// tests check threshold arithmetic from tables, without a ring.
class AudioRingTest : public testing::Test {
  protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(0);
        set_audio_output_enabled(true);
        set_audio_muted(false);
        set_audio_volume_percent(100);
        // The frame counts in the tests build on this latency: 44100 * 80 / 1000 = 3528 frames to
        // start.
        set_audio_latency_ms(80);
        audio_stats_init();
        audio_ring_set_test_mode(true);
        reset_audio_output_buffer(false);
    }
    void TearDown() override {
        audio_ring_set_test_mode(false);
        reset_audio_output_buffer(false);
        stop_layer();
    }
    // Frames with left = n and right = -n for n counting on from `first`.
    static void push(int count, int first = 1) {
        for (int i = 0; i < count; ++i)
            on_audio_sample(nullptr, int16_t(first + i), int16_t(-(first + i)));
    }
    static std::vector<int16_t> pull(int frames) {
        // The non-zero filler shows up any sample the callback leaves unwritten, so silence has to
        // be written explicitly to pass as silence.
        std::vector<int16_t> out(size_t(frames) * 2, 0x5555);
        sdl_audio_callback(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
        return out;
    }
    // A fresh stream fades in; the frames after the fade are copied unchanged.
    static void play_fade_in() {
        // Nothing flushes a partial batch here, so this relies on AUDIO_FADE_FRAMES being a
        // multiple of 32; otherwise the pull would run short and count underruns.
        push(int(AUDIO_FADE_FRAMES));
        pull(int(AUDIO_FADE_FRAMES));
    }
};

TEST_F(AudioRingTest, PublishesInBatchesOf32) {
    push(31);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(audio_write_publications(), 0u);
    push(1, 32);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(audio_write_publications(), 1u);
    EXPECT_EQ(audio_samples_written(), 32u);
    EXPECT_EQ(g_audio_stats.total_queued, 32u);
}

TEST_F(AudioRingTest, StartsAtTheThreshold) {
    EXPECT_EQ(audio_start_threshold(), 3528u);
    EXPECT_EQ(audio_low_watermark(), 1764u);
    // 3520 frames are 110 whole batches, 8 short of the 3528 threshold; the next batch brings the
    // fill to 3552 and starts playback.
    push(3520);
    EXPECT_FALSE(audio_started());
    push(32);
    EXPECT_TRUE(audio_started());
}

TEST_F(AudioRingTest, FullRingDropsTheNewestPairAfterPublishing) {
    push(int(AUDIO_RING_FRAMES) - 1);
    EXPECT_EQ(audio_ring_fill(), AUDIO_RING_FRAMES - 32) << "31 frames still pending";
    // No slot is left for this frame, so it is the one dropped, while the 31 pending frames are
    // published. The fill therefore tops out one below the ring size.
    push(1, 99);
    EXPECT_EQ(audio_ring_fill(), AUDIO_RING_FRAMES - 1);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
    EXPECT_EQ(g_audio_stats.window_dropped, 1u);
    EXPECT_EQ(audio_samples_written(), AUDIO_RING_FRAMES - 1);
}

TEST_F(AudioRingTest, ShortfallIsSilenceAndCountsUnderruns) {
    play_fade_in();
    push(100);
    publish_audio_write_batch();
    const std::vector<int16_t> out = pull(2048);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(out[size_t(i) * 2], i + 1);
        ASSERT_EQ(out[size_t(i) * 2 + 1], -(i + 1));
    }
    // Samples are interleaved, so the 100 real frames end at index 200; the other 2048 - 100 =
    // 1948 frames are the shortfall.
    for (size_t i = 200; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(audio_underruns(), 1948u);
    EXPECT_EQ(audio_ring_fill(), 0u);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 1948u);
    EXPECT_EQ(g_audio_stats.window_underruns, 1948u);
    // A second update without a new pull must add nothing: the total stays at 1948 rather than
    // doubling to 3896.
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 1948u) << "each underrun is reported once";
}

TEST_F(AudioRingTest, ReadsAcrossTheEndOfTheRing) {
    push(16000);
    // Moves the read position close to the end of the ring and uses up the fade-in, so the next
    // 1024 frames wrap around and still compare unchanged.
    pull(16000);
    push(1024, 20000);
    const std::vector<int16_t> out = pull(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(out[size_t(i) * 2], 20000 + i) << i;
    EXPECT_EQ(audio_underruns(), 0u);
}

TEST_F(AudioRingTest, VolumeScalesTruncatesAndClamps) {
    struct {
        int volume;
        // Results are clamped to 16 bits (20000 * 200 / 100 = 40000 gives 32767) and truncated
        // toward zero (-3 * 50 / 100 gives -1, not -2).
        int16_t in, out;
    } cases[] = {{200, 20000, 32767}, {200, -20000, -32768}, {50, -3, -1},
                 {50, 3, 1},          {100, -32768, -32768}, {0, 1234, 0}};
    for (const auto& c : cases) {
        reset_audio_output_buffer(false);
        set_audio_volume_percent(c.volume);
        play_fade_in();
        // A full batch of 32 is needed for the frame to be published at all; only the first one is
        // read back.
        for (int i = 0; i < 32; ++i)
            on_audio_sample(nullptr, c.in, c.in);
        const std::vector<int16_t> out = pull(1);
        EXPECT_EQ(out[0], c.out) << "volume " << c.volume << " sample " << c.in;
    }
    set_audio_volume_percent(500);
    EXPECT_EQ(audio_volume_percent(), 200);
    set_audio_volume_percent(-1);
    EXPECT_EQ(audio_volume_percent(), 0);
}

TEST_F(AudioRingTest, MuteConsumesFramesAsSilence) {
    push(64);
    set_audio_muted(true);
    const std::vector<int16_t> out = pull(64);
    for (int16_t s : out)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(audio_underruns(), 0u);
}

TEST_F(AudioRingTest, SamplesAreDiscardedWhenAudioMustNotRun) {
    struct {
        const char* what;
        void (*apply)();
    } cases[] = {
        {"speed 150", [] { set_speed_percent(150); }},
        {"fast forward", [] { set_fast_forward_active(true); }},
        {"maximum speed", [] { set_max_speed_mode(true); }},
        {"output disabled", [] { set_audio_output_enabled(false); }},
        {"headless", [] { gb_platform_set_benchmark_mode(1); }},
    };
    for (const auto& c : cases) {
        // Each case needs fresh state, and the setting has to be applied after SetUp, which itself
        // enables output and leaves benchmark mode.
        SetUp();
        c.apply();
        push(64);
        EXPECT_EQ(audio_ring_fill(), 0u) << c.what;
        // Discarded samples are not drops: that counter is for frames refused by a full ring.
        EXPECT_EQ(g_audio_stats.total_dropped, 0u) << c.what;
        stop_layer();
    }
    SetUp();
    set_speed_percent(0); // counts as 100
    push(64);
    EXPECT_EQ(audio_ring_fill(), 64u);
}

TEST_F(AudioRingTest, ResetEmptiesTheRingAndKeepsCountersOnRequest) {
    push(4000);
    pull(5000);
    // At normal speed a reset of a playing stream keeps it running, so the speed is changed first
    // to make the reset really stop it. The 1000 underruns are the 5000 frames pulled less the
    // 4000 pushed.
    set_speed_percent(150); // sound stops: the ring is emptied, nothing was left to fade
    reset_audio_output_buffer(true);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_FALSE(audio_started());
    EXPECT_EQ(audio_underruns(), 1000u);
    EXPECT_EQ(audio_samples_written(), 4000u);
    set_speed_percent(100);
    reset_audio_output_buffer(true);
    play_fade_in();
    push(31);
    publish_audio_write_batch();
    EXPECT_EQ(pull(31)[0], 1) << "after the fade-in, frames are copied unchanged";
    reset_audio_output_buffer(false);
    EXPECT_EQ(audio_underruns(), 0u);
    EXPECT_EQ(audio_samples_written(), 0u);
    EXPECT_EQ(audio_write_publications(), 0u);
}

// The largest step between neighbouring left samples, and the longest run of exact zeros.
struct Steps {
    int largest = 0;
    int zero_run = 0;
};
// Looks at left samples only; `before` is the last sample heard earlier, so a jump at the very
// start of `out` counts too. The subtraction is done in int and cannot overflow for 16-bit
// samples.
Steps measure_steps(const std::vector<int16_t>& out, int16_t before) {
    Steps steps;
    int run = 0;
    int16_t last = before;
    for (size_t i = 0; i < out.size(); i += 2) {
        steps.largest = std::max(steps.largest, std::abs(out[i] - last));
        run = out[i] == 0 ? run + 1 : 0;
        steps.zero_run = std::max(steps.zero_run, run);
        last = out[i];
    }
    return steps;
}

// With a constant level, a step or zero in the output can only come from a fade or a gap, not from
// the signal.
void push_level(int count, int16_t level) {
    for (int i = 0; i < count; ++i)
        on_audio_sample(nullptr, level, level);
}

TEST_F(AudioRingTest, StreamStartsWithAFadeIn) {
    // 3600 frames publish 112 batches, 3584 frames, which is past the threshold and exactly what
    // is pulled below.
    push_level(3600, 5120);
    ASSERT_TRUE(audio_started());
    const Steps steps = measure_steps(pull(3584), 0);
    // A linear fade climbs by level / AUDIO_FADE_FRAMES per frame; the extra 1 allows for integer
    // rounding.
    EXPECT_LE(steps.largest, 5120 / int(AUDIO_FADE_FRAMES) + 1) << "no jump from silence";
}

TEST_F(AudioRingTest, RestartWhilePlayingFadesWithoutEmptyingTheRing) {
    push_level(5000, 8000);
    pull(1000);
    ASSERT_TRUE(audio_started());
    reset_audio_output_buffer(true); // a savestate loaded
    EXPECT_TRUE(audio_started()) << "the device keeps playing";
    // About 4000 frames were still queued, so the reset trims the backlog to the 3528-frame start
    // threshold.
    EXPECT_EQ(audio_ring_fill(), audio_start_threshold()) << "the fill is kept, up to a target";
    // The opposite sign makes the join the worst case: without fades the output would jump by
    // 16000.
    push_level(2048, -8000);
    const std::vector<int16_t> out = pull(int(audio_start_threshold()) + 2048);
    const Steps steps = measure_steps(out, 8000);
    EXPECT_LE(steps.largest, 8000 / int(AUDIO_FADE_FRAMES) + 1);
    EXPECT_LE(steps.zero_run, 2) << "the fades meet at silence, no gap";
    EXPECT_EQ(out.back(), -8000);
    EXPECT_EQ(audio_underruns(), 0u);
}

TEST_F(AudioRingTest, StoppedStreamPlaysOutAFadedTail) {
    push_level(5000, 8000);
    pull(1000);
    set_speed_percent(150);
    reset_audio_output_buffer(true);
    EXPECT_FALSE(audio_started());
    // Only the fade-out remains queued; the rest of the backlog is gone.
    EXPECT_EQ(audio_ring_fill(), AUDIO_FADE_FRAMES);
    const std::vector<int16_t> out = pull(int(AUDIO_FADE_FRAMES) + 512);
    EXPECT_LE(measure_steps(out, 8000).largest, 8000 / int(AUDIO_FADE_FRAMES) + 1);
    EXPECT_EQ(audio_underruns(), 0u) << "the silence after the tail is no underrun";
    push_level(64, 1);
    EXPECT_EQ(audio_ring_fill(), 0u) << "off speed, samples are discarded";
}

TEST(AudioThreshold, Table) {
    struct {
        uint32_t rate, buffer, latency, start;
    } cases[] = {
        {44100, 2048, 20, 2048}, {44100, 2048, 80, 3528}, {44100, 2048, 250, 8192},
        {0, 0, 80, 3528},        {0, 0, 1, 512},          {48000, 1024, 21, 1024},
        {44100, 256, 10, 441},   {44100, 0, 7, 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compute_audio_start_threshold(c.rate, c.buffer, c.latency), c.start)
            << c.rate << " Hz, " << c.buffer << " frames, " << c.latency << " ms";
}

TEST(AudioLowWatermark, NeverBelowOneDeviceBuffer) {
    struct {
        uint32_t start, buffer, low;
    } cases[] = {
        {3528, 2048, 2048}, {8192, 2048, 4096}, {2048, 2048, 2048},
        {3528, 0, 1764},    {441, 256, 256},    {1, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compute_audio_low_watermark(c.start, c.buffer), c.low)
            << c.start << " start, " << c.buffer << " frames";
}

} // namespace
