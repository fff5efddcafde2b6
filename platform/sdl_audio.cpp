// Sound output: a single-producer, single-consumer ring between the audio unit's sample callback
// on the main thread and SDL's audio callback on the audio thread.
#include "sdl_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"

namespace {

// Samples from the emulated audio unit are written to the ring at a private position and made
// visible to the audio thread in batches, by an atomic store of the write position. The SDL
// callback copies what is available, fills the rest with silence and advances the read position.
// The device stays paused until a start threshold has been queued, so playback begins with a
// reserve. When the stream restarts or stops, the queue is shortened and faded under the device
// lock, and the samples that follow fade in. The remaining functions open and close devices and
// hold the settings.
constexpr uint32_t DEFAULT_RATE = 44100;
// Stands in for the device's buffer size in the threshold calculations while that size is 0.
constexpr uint32_t DEFAULT_BUFFER_FRAMES = 512;
constexpr uint16_t REQUESTED_BUFFER_FRAMES = 2048;
// Two channels of 16-bit samples.
constexpr int BYTES_PER_FRAME = 4;

// Left and right interleaved, so frame i starts at index 2 * i. One frame is always left free:
// equal positions mean empty, and a completely full ring would look the same.
int16_t g_audio_ring[AUDIO_RING_FRAMES * 2];
// The producer's own position, ahead of g_audio_write_pos by the pending frames. Plain variables
// are enough for both, as the audio callback does not read them.
uint32_t g_audio_producer_write_pos;
std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
uint32_t g_audio_pending_write_frames;
// Set once the queue has reached the start threshold and cleared when the stream is emptied or
// stopped. It does not by itself mean that the device is playing.
bool g_audio_started;
uint32_t g_audio_start_threshold;
uint32_t g_audio_low_watermark;
std::atomic<uint64_t> g_audio_underruns{0};
// The device plays out a stopped stream's faded tail before it pauses; the silence after the tail
// is no underrun.
std::atomic<bool> g_audio_draining{false};
// Frames of the fade-in written since the stream (re)started; the fade ends at AUDIO_FADE_FRAMES.
uint32_t g_audio_fade_in_done;
// The part of g_audio_underruns already passed on to the statistics; the difference is what the
// next update adds.
uint64_t g_audio_reported_underruns;
uint64_t g_audio_samples_written;
uint64_t g_audio_write_publications;

SDL_AudioDeviceID g_audio_device;
uint32_t g_audio_device_sample_rate = DEFAULT_RATE;
uint32_t g_audio_device_buffer_samples;
std::string g_audio_target_device_name;
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;

bool g_audio_output_enabled = true;
// Read once per callback on the audio thread.
std::atomic<bool> g_audio_muted{false};
std::atomic<int> g_audio_volume_percent{100};
uint32_t g_audio_latency_ms = 80;

// Lets the ring accept samples with no device open.
bool g_audio_test_mode;

// Both positions lie below AUDIO_RING_FRAMES. When the writer has wrapped and the reader has not,
// a full ring length is added: write 5 and read AUDIO_RING_FRAMES - 10 give 15 frames.
uint32_t ring_fill(uint32_t write, uint32_t read) {
    return write >= read ? write - read : write + AUDIO_RING_FRAMES - read;
}

// Asked for every sample: one test of both.
bool ring_attached() {
    return (g_audio_device | uint32_t(g_audio_test_mode)) != 0;
}

// Above 100 % the result can leave the 16-bit range, so it is clamped rather than wrapped: 20000
// at 200 % becomes 32767, and -20000 at 50 % becomes -10000.
int16_t scale_sample(int16_t sample, int volume) {
    const int scaled = sample * volume / 100;
    return int16_t(std::clamp(scaled, -32768, 32767));
}

// Muting writes silence but the caller still consumes the frames, so the queue keeps moving and
// unmuting resumes with current sound instead of a backlog.
void copy_frames(int16_t* out, const int16_t* in, uint32_t frames, bool muted, int volume) {
    const size_t samples = size_t(frames) * 2;
    if (muted || volume <= 0) {
        std::memset(out, 0, samples * sizeof(int16_t));
    } else if (volume == 100) {
        std::memcpy(out, in, samples * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < samples; ++i)
            out[i] = scale_sample(in[i], volume);
    }
}

// The window counter is 32 bits wide and the total 64, so the amount is capped before the cast; a
// larger value would otherwise lose its upper bits.
void count_statistic(uint32_t* window, uint64_t* total, uint64_t amount) {
    if (g_audio_stats.enabled != 1) return;
    *window += uint32_t(std::min<uint64_t>(amount, 0xFFFFFFFFu));
    *total += amount;
}

// Moves both positions, which normally belong to different threads, so with a device open the
// caller must hold its lock. The statistics counters are left to the caller.
void empty_ring() {
    g_audio_write_pos.store(0, std::memory_order_release);
    g_audio_read_pos.store(0, std::memory_order_release);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof(g_audio_ring));
    g_audio_started = false;
    g_audio_draining.store(false, std::memory_order_relaxed);
}

// Scales the `count` queued frames from ring position `first` down to silence.
void fade_out_frames(uint32_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        int16_t* frame = g_audio_ring + size_t((first + k) % AUDIO_RING_FRAMES) * 2;
        // For a count of 4 the gains are 3/4, 2/4, 1/4 and 0, so the last frame is silent. A count
        // of 0 skips the loop and with it the division.
        const int32_t gain = int32_t(count - 1 - k);
        frame[0] = int16_t(frame[0] * gain / int32_t(count));
        frame[1] = int16_t(frame[1] * gain / int32_t(count));
    }
}

// Cuts the queue to its first `keep` frames, the last few of them fading out. Needs the device
// lock (or no device): the consumer must not read while the queue changes.
void end_queue_with_fade(uint32_t keep) {
    // The caller must not ask for more frames than are queued. With read at 100, 300 frames kept
    // and a fade of 64, the fade covers positions 336 to 399 and writing continues at 400.
    const uint32_t read = g_audio_read_pos.load(std::memory_order_relaxed);
    const uint32_t fade = std::min(keep, AUDIO_FADE_FRAMES);
    fade_out_frames((read + keep - fade) % AUDIO_RING_FRAMES, fade);
    // Private and published positions become equal, which is right only with no frames pending;
    // reset_audio_output_buffer publishes them beforehand.
    g_audio_producer_write_pos = (read + keep) % AUDIO_RING_FRAMES;
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
}

// A playing stream that goes on keeps up to a start threshold of what it queued, so the device
// never runs dry; a stream that stops keeps only a faded tail for the device to play out.
void restart_stream() {
    const uint32_t fill = audio_ring_fill();
    if (audio_output_should_run()) {
        // At least one frame is allowed through even if the threshold is 0, and the kept part
        // cannot exceed what is queued.
        end_queue_with_fade(std::min(fill, std::max<uint32_t>(g_audio_start_threshold, 1)));
        return;
    }
    end_queue_with_fade(std::min(fill, AUDIO_FADE_FRAMES));
    // A later stream has to reach the start threshold again. Until then the draining flag alone
    // keeps the device running, and it is set only if there is a tail to play.
    g_audio_started = false;
    g_audio_draining.store(audio_ring_fill() > 0, std::memory_order_relaxed);
}

// Out of line: the sample path pays one test once the fade is over.
[[gnu::noinline]] void fade_in(int16_t* frame) {
    // Counting up before use makes the first gain 1/AUDIO_FADE_FRAMES and the last exactly full
    // volume, so there is no step when the fade ends.
    const int32_t gain = int32_t(++g_audio_fade_in_done);
    frame[0] = int16_t(frame[0] * gain / int32_t(AUDIO_FADE_FRAMES));
    frame[1] = int16_t(frame[1] * gain / int32_t(AUDIO_FADE_FRAMES));
}

// The stream is faded only if it had started and the counters are kept; otherwise the device has
// nothing worth smoothing and the ring is simply cleared. Either way the next samples fade in from
// near silence.
void reset_ring(bool keep_counters) {
    if (keep_counters && g_audio_started)
        restart_stream();
    else
        empty_ring();
    g_audio_fade_in_done = 0;
    update_audio_stats_from_ring();
}

[[gnu::noinline]] void queue_sample(int16_t left, int16_t right) {
    if (!audio_output_should_run()) return;
    const uint32_t next = (g_audio_producer_write_pos + 1) % AUDIO_RING_FRAMES;
    // The ring is full when one more step would meet the reader; the new sample is then dropped
    // and the queued ones are kept. The acquire load pairs with the callback's release store, so a
    // slot is reused only after the callback has finished copying it.
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Hands over the last partial batch, so that the callback can use everything the ring
        // holds.
        publish_audio_write_batch();
        count_statistic(&g_audio_stats.window_dropped, &g_audio_stats.total_dropped, 1);
        return;
    }
    int16_t* frame = g_audio_ring + size_t(g_audio_producer_write_pos) * 2;
    frame[0] = left;
    frame[1] = right;
    if (g_audio_fade_in_done < AUDIO_FADE_FRAMES) fade_in(frame);
    g_audio_producer_write_pos = next;
    // Batching avoids an atomic store and a threshold test for every sample.
    if (++g_audio_pending_write_frames >= AUDIO_PUBLISH_BATCH) publish_audio_write_batch();
}

} // namespace

// Asked for every sample: the cheap tests that fail in headless runs come first.
bool audio_output_should_run() {
    if (!ring_attached() || !g_audio_output_enabled || platform_headless() || app_suspended())
        return false;
    const int speed = speed_percent();
    // Sound runs at 100 % speed; a value of 0 or less is accepted as well. At 50 % or 200 % the
    // samples would arrive at the wrong rate for the device, so none are queued.
    return (speed <= 0 || speed == 100) && !fast_forward_active() && !max_speed_mode();
}

void on_audio_sample(GBContext*, int16_t left, int16_t right) {
    // Headless runs have no ring: that test comes inline, before any call or frame.
    if (ring_attached()) queue_sample(left, right);
}

void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    // Release order makes the samples visible to the callback before the position that announces
    // them.
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    ++g_audio_write_publications;
    g_audio_samples_written += g_audio_pending_write_frames;
    count_statistic(&g_audio_stats.window_queued, &g_audio_stats.total_queued,
                    g_audio_pending_write_frames);
    g_audio_pending_write_frames = 0;
    // The start is tested here because the fill counts published frames. A tail still draining is
    // taken over by the new stream, so from now on a shortage counts as an underrun again.
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = true;
        g_audio_draining.store(false, std::memory_order_relaxed);
        refresh_audio_device_pause_state();
    }
}

// Runs on the audio thread. It writes just the read position and the underrun count, and loads
// mute and volume once so that a change cannot fall in the middle of a buffer.
void sdl_audio_callback(void*, uint8_t* stream, int len) {
    const bool muted = g_audio_muted.load(std::memory_order_relaxed);
    const int volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    const uint32_t read = g_audio_read_pos.load(std::memory_order_relaxed);
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    // Whole frames: a length of 8192 bytes asks for 2048.
    const uint32_t wanted = len > 0 ? uint32_t(len) / BYTES_PER_FRAME : 0;
    const uint32_t delivered = std::min(wanted, ring_fill(write, read));

    int16_t* out = reinterpret_cast<int16_t*>(stream);
    // The readable part may wrap, so it is copied in two pieces. With read at AUDIO_RING_FRAMES -
    // 100 and 300 frames delivered, 100 come from the end and 200 from the start; without a wrap
    // the second piece is empty.
    const uint32_t first = std::min(delivered, AUDIO_RING_FRAMES - read);
    copy_frames(out, g_audio_ring + size_t(read) * 2, first, muted, volume);
    copy_frames(out + size_t(first) * 2, g_audio_ring, delivered - first, muted, volume);

    const size_t used = size_t(delivered) * BYTES_PER_FRAME;
    // SDL does not clear the buffer beforehand, so whatever the ring could not fill must be
    // silenced here.
    if (len > 0 && size_t(len) > used) std::memset(stream + used, 0, size_t(len) - used);
    if (wanted > delivered && !g_audio_draining.load(std::memory_order_relaxed))
        g_audio_underruns.fetch_add(wanted - delivered, std::memory_order_relaxed);
    // Stored after the copies: from this point the producer may overwrite those frames.
    g_audio_read_pos.store((read + delivered) % AUDIO_RING_FRAMES, std::memory_order_release);
}

// Call this whenever playback starts, stops or changes speed. With keep_counters a started stream
// is faded and the totals go on; without it everything begins from zero.
void reset_audio_output_buffer(bool keep_counters) {
    // Frames still pending belong to a stream that goes on or fades.
    if (keep_counters && g_audio_started) publish_audio_write_batch();
    if (g_audio_device != 0) {
        // Holding the lock keeps the callback out while the queue is changed and the pause state
        // is set to match.
        SDL_LockAudioDevice(g_audio_device);
        reset_ring(keep_counters);
        refresh_audio_device_pause_state();
        SDL_UnlockAudioDevice(g_audio_device);
    } else {
        reset_ring(keep_counters);
    }
    if (keep_counters) return;
    // The total and its reported part are cleared together, since the statistics use their
    // unsigned difference and a lone reset would make it huge.
    g_audio_underruns.store(0);
    g_audio_reported_underruns = 0;
    g_audio_samples_written = 0;
    g_audio_write_publications = 0;
}

void refresh_audio_device_pause_state() {
    if (g_audio_device == 0) return;
    // A device that is merely enabled stays paused until enough is queued. A draining tail plays
    // on even though output should no longer run.
    const bool play = (audio_output_should_run() && g_audio_started) ||
                      g_audio_draining.load(std::memory_order_relaxed);
    SDL_PauseAudioDevice(g_audio_device, play ? 0 : 1);
}

// Has to be called from time to time after a stop: the callback empties the tail, but it is this
// test that notices and pauses the device.
void settle_audio_drain() {
    if (!g_audio_draining.load(std::memory_order_relaxed) || audio_ring_fill() > 0) return;
    g_audio_draining.store(false, std::memory_order_relaxed);
    refresh_audio_device_pause_state();
}

void update_audio_stats_from_ring() {
    const uint64_t underruns = g_audio_underruns.load();
    // Underruns are counted in missing frames on the audio thread; passing on the difference here
    // keeps the statistics on the caller's thread and counts each frame once.
    if (underruns != g_audio_reported_underruns) {
        const uint64_t added =
            std::min<uint64_t>(underruns - g_audio_reported_underruns, 0xFFFFFFFFu);
        count_statistic(&g_audio_stats.window_underruns, &g_audio_stats.total_underruns, added);
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_ring_fill(), AUDIO_RING_FRAMES, g_audio_device_sample_rate);
}

uint32_t compute_audio_start_threshold(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms) {
    const uint64_t r = rate != 0 ? rate : DEFAULT_RATE;
    const uint64_t buffer = buffer_frames != 0 ? buffer_frames : DEFAULT_BUFFER_FRAMES;
    // Rounds up to whole frames, in 64 bits so the product cannot overflow. 44100 Hz and 80 ms
    // give 3528 frames; 20 ms gives 882, which a 2048-frame buffer raises to 2048 so that the
    // first callback can be filled. The upper limit is applied last and wins.
    uint64_t start = (r * latency_ms + 999) / 1000;
    start = std::max(start, buffer);
    return uint32_t(std::min<uint64_t>(start, AUDIO_MAX_START_THRESHOLD));
}

uint32_t compute_audio_low_watermark(uint32_t start, uint32_t buffer_frames) {
    const uint32_t buffer = buffer_frames != 0 ? buffer_frames : DEFAULT_BUFFER_FRAMES;
    // Half the start threshold or one device buffer, whichever is more, but the buffer counts for
    // no more than the threshold. Start 3528 and buffer 2048 give 2048. The result is at least 1.
    return std::max({start / 2, std::min(buffer, start), 1u});
}

// Must run after the rate, buffer size or latency changes; the latency setter stores its value
// without calling this.
void recompute_audio_thresholds() {
    g_audio_start_threshold = compute_audio_start_threshold(
        g_audio_device_sample_rate, g_audio_device_buffer_samples, g_audio_latency_ms);
    g_audio_low_watermark =
        compute_audio_low_watermark(g_audio_start_threshold, g_audio_device_buffer_samples);
}

bool open_audio_output_device(const char* name, bool keep_counters) {
    SDL_AudioSpec want{};
    want.freq = int(DEFAULT_RATE);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = REQUESTED_BUFFER_FRAMES;
    want.callback = sdl_audio_callback;
    SDL_AudioSpec have{};
    const bool named = name && *name;
    // No format changes are allowed, so SDL converts when the hardware differs and the callback
    // can rely on 16-bit stereo. A null name selects the default device, and the device opens
    // paused.
    g_audio_device = SDL_OpenAudioDevice(named ? name : nullptr, 0, &want, &have, 0);
    if (g_audio_device == 0) return false;
    g_audio_device_sample_rate = uint32_t(have.freq);
    g_audio_device_buffer_samples = have.samples;
    g_audio_active_device_name = named ? name : "System Default";
    // Uses the size SDL actually granted, and comes before the reset because the new stream is
    // measured against these thresholds.
    recompute_audio_thresholds();
    reset_audio_output_buffer(keep_counters);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, "
                 "target latency %u ms\n",
                 have.freq, int(have.channels), g_audio_active_device_name.c_str(),
                 int(have.samples), unsigned(g_audio_latency_ms));
    return true;
}

void close_audio_output_device() {
    // The callback no longer runs once this returns, so the state below can be cleared without a
    // lock. The target name is kept for the next reopen.
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_draining.store(false, std::memory_order_relaxed);
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = DEFAULT_RATE;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

// Tries the chosen device first and then the system default, keeping the chosen name either way.
// If both fail the device stays 0 and, outside test mode, samples are ignored.
void reopen_audio_output_device(bool keep_counters) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    close_audio_output_device();
    bool opened = false;
    if (!g_audio_target_device_name.empty()) {
        opened = open_audio_output_device(g_audio_target_device_name.c_str(), keep_counters);
        if (!opened)
            std::fprintf(stderr,
                         "[SDL] Failed to open requested audio device '%s': %s. Falling back to "
                         "default output.\n",
                         g_audio_target_device_name.c_str(), SDL_GetError());
    }
    if (!opened && !open_audio_output_device(nullptr, keep_counters))
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    // SDL can answer -1 when it cannot build the list; the loop then does not run and the list
    // stays empty.
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name && *name) g_audio_output_devices.emplace_back(name);
    }
}

void clear_audio_output_device_list() {
    g_audio_output_devices.clear();
}

// Refers to the live list: the next refresh or clear invalidates strings taken from it.
const std::vector<std::string>& audio_output_devices() {
    return g_audio_output_devices;
}

// Counts published frames; up to a batch more may be waiting on the producer's side.
uint32_t audio_ring_fill() {
    return ring_fill(g_audio_write_pos.load(std::memory_order_acquire),
                     g_audio_read_pos.load(std::memory_order_acquire));
}

bool audio_started() {
    return g_audio_started;
}

uint32_t audio_start_threshold() {
    return g_audio_start_threshold;
}

uint32_t audio_low_watermark() {
    return g_audio_low_watermark;
}

uint64_t audio_underruns() {
    return g_audio_underruns.load();
}

uint64_t audio_samples_written() {
    return g_audio_samples_written;
}

uint64_t audio_write_publications() {
    return g_audio_write_publications;
}

SDL_AudioDeviceID audio_device() {
    return g_audio_device;
}

uint32_t audio_device_sample_rate() {
    return g_audio_device_sample_rate;
}

uint32_t audio_device_buffer_frames() {
    return g_audio_device_buffer_samples;
}

const std::string& audio_active_device_name() {
    return g_audio_active_device_name;
}

bool audio_output_enabled() {
    return g_audio_output_enabled;
}

// New samples obey this at once, but the device's pause state changes only when it is next
// refreshed.
void set_audio_output_enabled(bool on) {
    g_audio_output_enabled = on;
}

bool audio_muted() {
    return g_audio_muted.load(std::memory_order_relaxed);
}

void set_audio_muted(bool on) {
    g_audio_muted.store(on, std::memory_order_relaxed);
}

int audio_volume_percent() {
    return g_audio_volume_percent.load(std::memory_order_relaxed);
}

// Limits the range to 0-200, so 250 is stored as 200; the callback picks it up with its next
// buffer.
void set_audio_volume_percent(int percent) {
    g_audio_volume_percent.store(std::clamp(percent, 0, 200), std::memory_order_relaxed);
}

uint32_t audio_latency_ms() {
    return g_audio_latency_ms;
}

void set_audio_latency_ms(uint32_t ms) {
    g_audio_latency_ms = ms;
}

const std::string& audio_target_device_name() {
    return g_audio_target_device_name;
}

// Null and empty both mean the system default. An open device is not affected until it is
// reopened.
void set_audio_target_device_name(const char* name) {
    g_audio_target_device_name = name ? name : "";
}

// Sets up the thresholds as a device with this buffer size would. Queued frames and counters stay
// as they are, so a test wanting a fresh start also resets the buffer.
void audio_ring_set_test_mode(bool on, uint32_t device_buffer_frames) {
    g_audio_test_mode = on;
    g_audio_device_buffer_samples = on ? device_buffer_frames : 0;
    if (on) recompute_audio_thresholds();
}
