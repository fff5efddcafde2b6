// The pacer following the sound device's clock: the layer's own producer, SDL callback and pacer
// run against a simulated clock in which the device consumes a little faster or slower than the
// system clock, for ten emulated minutes each. Also the fades of a stream that restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "platform_test_support.h"
#include "sdl_internal.h"

namespace {

constexpr uint64_t kFrequency = 1000000000; // nanoseconds
constexpr uint64_t kCounterReadNs = 10000;  // what one counter read costs, so that spins end
constexpr uint64_t kOversleepNs = 80000;    // a real sleep ends a little late
constexpr uint64_t kEmulationNs = 3000000;  // running one frame
constexpr uint32_t kDeviceBuffer = 2048;

// The simulated machine: the system clock, and a device pulling a buffer every 2,048 frames of
// its own clock.
struct SimulatedDevice {
    uint64_t now = 1;
    double rate_factor = 1.0;
    double next_pull = 0;
    std::vector<int16_t> buffer = std::vector<int16_t>(kDeviceBuffer * 2);

    void advance(uint64_t ns) {
        now += ns;
        const double period = kDeviceBuffer * 1e9 / (44100.0 * rate_factor);
        while (next_pull <= double(now)) {
            // A paused device (before playback starts) calls nobody.
            if (audio_started())
                sdl_audio_callback(nullptr, reinterpret_cast<uint8_t*>(buffer.data()),
                                   int(kDeviceBuffer * 4));
            next_pull += period;
        }
    }
};

SimulatedDevice* g_device;

uint64_t sim_counter() {
    g_device->advance(kCounterReadNs);
    return g_device->now;
}

uint64_t sim_frequency() {
    return kFrequency;
}

void sim_sleep(uint32_t ms) {
    g_device->advance(uint64_t(ms) * 1000000 + kOversleepNs);
}

const GBPacerClock kSimClock{sim_counter, sim_frequency, sim_sleep};

class PacerSoundTest : public testing::Test {
  protected:
    void SetUp() override {
        gb_platform_set_benchmark_mode(0);
        set_audio_output_enabled(true);
        set_audio_latency_ms(80);
        audio_stats_init();
        audio_ring_set_test_mode(true, kDeviceBuffer);
        reset_audio_output_buffer(false);
        g_device = &device;
        set_pacer_clock(&kSimClock);
    }
    void TearDown() override {
        set_pacer_clock(nullptr);
        g_device = nullptr;
        audio_ring_set_test_mode(false);
        reset_audio_output_buffer(false);
        stop_layer();
    }

    // One emulated frame: its samples (a 441 Hz tone), its running time, then the pacer.
    void run_frame() {
        const uint64_t end = (frames + 1) * GB_FRAME_CYCLES * 44100 / 4194304;
        for (; samples < end; ++samples) {
            const int16_t s = int16_t(4000 + (samples % 100 < 50 ? 3000 : -3000));
            on_audio_sample(nullptr, s, s);
        }
        device.advance(kEmulationNs);
        gb_platform_vsync(GB_FRAME_CYCLES);
        ++frames;
    }

    SimulatedDevice device;
    uint64_t frames = 0;
    uint64_t samples = 0;
};

struct Band {
    uint32_t fill_min = UINT32_MAX, fill_max = 0;
    double average_min = 1e9, average_max = 0;
    uint64_t underruns = 0, dropped = 0;
};

TEST_F(PacerSoundTest, FollowsADeviceClockThatIsOff) {
    const uint32_t target = 3528; // 80 ms at 44,100 Hz
    const uint64_t second = 60;   // frames, near enough
    for (double factor : {0.995, 1.000, 1.005}) {
        SetUp();
        reset_presentation_state();
        device = SimulatedDevice{};
        device.rate_factor = factor;
        frames = samples = 0;
        ASSERT_EQ(audio_start_threshold(), target);
        ASSERT_EQ(audio_low_watermark(), kDeviceBuffer);
        for (uint64_t f = 0; f < second; ++f)
            run_frame();
        ASSERT_TRUE(audio_started()) << factor;
        const uint64_t underruns_before = audio_underruns();
        const uint64_t dropped_before = g_audio_stats.total_dropped;
        Band band;
        const uint64_t ten_minutes = 600 * 4194304ull / GB_FRAME_CYCLES;
        while (frames < ten_minutes) {
            run_frame();
            if (frames < 30 * second) continue; // the smoothed fill settles in a few seconds
            band.fill_min = std::min(band.fill_min, audio_ring_fill());
            band.fill_max = std::max(band.fill_max, audio_ring_fill());
            band.average_min = std::min(band.average_min, pacer_state().fill_average);
            band.average_max = std::max(band.average_max, pacer_state().fill_average);
        }
        band.underruns = audio_underruns() - underruns_before;
        band.dropped = g_audio_stats.total_dropped - dropped_before;
        const double seconds = double(device.now) / 1e9;
        std::printf("device x%.3f: %.1f s of system time, fill %u..%u, smoothed %.0f..%.0f\n",
                    factor, seconds, band.fill_min, band.fill_max, band.average_min,
                    band.average_max);
        EXPECT_EQ(band.underruns, 0u) << factor;
        EXPECT_EQ(band.dropped, 0u) << factor;
        // The device's clock sets the pace: ten emulated minutes last 600 s of the device.
        EXPECT_NEAR(seconds * factor, 600.0, 0.5) << factor;
        // The smoothed fill stays within a quarter of the target (where the correction reaches
        // its clamp) plus the device's buffer ripple; the raw fill never reaches the low-water
        // mark's half.
        EXPECT_GE(band.average_min, target - target / 4 - 150) << factor;
        EXPECT_LE(band.average_max, target + target / 4 + 150) << factor;
        EXPECT_GE(band.fill_min, kDeviceBuffer / 2) << factor;
        EXPECT_LE(band.fill_max, target + kDeviceBuffer) << factor;
        TearDown();
    }
}

// A fullscreen switch stalls the window system, so while sound plays it waits until the ring
// covers the stall: the pacer runs ahead for it, without paying that back later.
TEST_F(PacerSoundTest, FullscreenSwitchWaitsForARingThatCoversTheStall) {
    for (int f = 0; f < 300; ++f)
        run_frame();
    const uint32_t cover = audio_start_threshold() + 44100 * FULLSCREEN_STALL_RESERVE_MS / 1000;
    request_fullscreen(true);
    int waited = 0;
    uint32_t fill = 0;
    while (fullscreen_requested() && waited < 100) { // no window: the switch itself does nothing
        fill = audio_ring_fill();
        run_frame();
        ++waited;
    }
    EXPECT_GE(fill, cover - 1000) << "the ring before the last frame ahead";
    EXPECT_LE(waited, 20) << "a few frames run ahead, not a timeout";
    EXPECT_GE(audio_ring_fill(), cover);
    const uint64_t underruns = audio_underruns();
    for (int f = 0; f < 600; ++f)
        run_frame();
    EXPECT_EQ(audio_underruns(), underruns);
    // Without a stall (no window here) the reserve stays queued and drains at the clamp's 0.5 %:
    // 220 frames a second.
    EXPECT_LT(pacer_state().fill_average, cover - 1500) << "the extra fill drains back";

    set_speed_percent(150); // no sound: at once
    reset_audio_output_buffer(true);
    request_fullscreen(true);
    EXPECT_FALSE(fullscreen_requested());
}

TEST(PacerRateCorrection, ProportionalAndClamped) {
    struct {
        double fill;
        uint32_t target;
        int32_t ppm;
    } cases[] = {
        {3528, 3528, 0},
        {3528 - 882, 3528, 5000},
        {3528 + 882, 3528, -5000},
        {3528 - 441, 3528, 2500},
        {0, 3528, 5000},
        {16000, 3528, -5000},
        {100, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pacer_rate_correction_ppm(c.fill, c.target), c.ppm) << c.fill << " " << c.target;
    GBPacerState s{};
    EXPECT_EQ(pacer_advance(&s, 70224, 10000000, 100, 5000, 5000), 166594u) << "167427 / 1.005";
    EXPECT_EQ(pacer_advance(&s, 70224, 10000000, 100, 5000, -5000), 168268u) << "167427 / 0.995";
}

TEST(PacerRateCorrection, SmoothsOnlyWhileSoundPlays) {
    GBPacerState s{};
    EXPECT_EQ(pacer_follow_sound(&s, false, 0, 3528), 0);
    EXPECT_EQ(pacer_follow_sound(&s, true, 3528 - 882, 3528), 5000) << "starts at the fill";
    pacer_follow_sound(&s, true, 3528 - 882 + 32 * 882, 3528);
    EXPECT_DOUBLE_EQ(s.fill_average, 3528) << "one 32nd of the way per frame";
    pacer_follow_sound(&s, false, 0, 3528);
    EXPECT_FALSE(s.fill_tracked);
}

} // namespace
