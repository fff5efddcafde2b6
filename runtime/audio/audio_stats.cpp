/*
 * Turns the sample counts in the global record into a rate, a console line and a status text.
 * Counts gather in the window fields, where the audio stepping adds what it made, until
 * audio_stats_tick finds a second gone, copies them to the last_ fields and starts again. Buffer
 * figures arrive apart from that, through audio_stats_update_buffer.
 */
#include <cstdio>

#include "audio/audio.h"

GBAudioStats g_audio_stats;

namespace {

constexpr uint64_t WINDOW_MS = 1000;
constexpr float LOW_BUFFER_WARNING_MS = 10.0f;
constexpr float LOW_BUFFER_STATUS_MS = 15.0f;

// Holds the text audio_stats_get_summary returns; the next call overwrites it.
char summary_text[512];

void audio_stats_print() {
    const GBAudioStats& s = g_audio_stats;
    std::printf("[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u"
                " | Buffer: %u/%u samples (%.1f ms) | Underruns: %u\n",
                double(s.measured_rate_hz), unsigned(s.last_generated), unsigned(s.last_queued),
                unsigned(s.last_dropped), unsigned(s.buffer_fill), unsigned(s.buffer_capacity),
                double(s.buffer_fill_ms), unsigned(s.window_underruns));
    // The added 1 keeps the divisor above zero: 50 dropped of 999 generated prints 5.0%.
    if (s.last_dropped != 0)
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n",
                    s.last_dropped * 100.0 / (double(s.last_generated) + 1.0));
    if (s.buffer_fill_ms < LOW_BUFFER_WARNING_MS)
        std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n",
                    double(s.buffer_fill_ms));
}

// The first match wins, so drops hide underruns. Drops come from the last closed window, underruns
// from the open one.
const char* status_word(const GBAudioStats& s) {
    if (s.last_dropped != 0) return "DROPS!";
    if (s.window_underruns != 0) return "XRUN";
    if (s.buffer_fill_ms < LOW_BUFFER_STATUS_MS) return "LOW BUF";
    return "OK";
}

} // namespace

void audio_stats_init() {
    // Replaces the whole record, so set the console flag after this call.
    g_audio_stats = GBAudioStats{};
    g_audio_stats.enabled = 1;
}

void audio_stats_set_log_to_console(bool flag) {
    g_audio_stats.log_to_console = flag ? 1 : 0;
}

void audio_stats_tick(uint64_t now_ms) {
    GBAudioStats& s = g_audio_stats;
    if (s.enabled != 1) return;
    // Zero means no window is open yet; the first tick just opens one.
    if (s.window_start_ms == 0) {
        s.window_start_ms = now_ms;
        return;
    }
    const uint64_t elapsed = now_ms - s.window_start_ms;
    if (elapsed < WINDOW_MS) return;
    // Divides by the real span, so a late tick does not skew the rate: 48510 samples in 1100 ms
    // give 44100 Hz.
    s.measured_rate_hz = float(s.window_generated) * 1000.0f / float(elapsed);
    s.last_generated = s.window_generated;
    s.last_queued = s.window_queued;
    s.last_dropped = s.window_dropped;
    // Must precede the reset, since the printout reads window_underruns.
    if (s.log_to_console == 1) audio_stats_print();
    s.window_generated = s.window_queued = s.window_dropped = s.window_underruns = 0;
    s.window_start_ms = now_ms;
}

void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate) {
    GBAudioStats& s = g_audio_stats;
    s.buffer_fill = fill;
    s.buffer_capacity = capacity;
    s.device_rate = device_rate;
    // 882 samples at 44100 Hz are 20 ms. A zero rate keeps the previous figure.
    if (device_rate != 0) s.buffer_fill_ms = float(fill) * 1000.0f / float(device_rate);
    if (fill > s.max_fill) s.max_fill = fill;
}

const char* audio_stats_get_summary() {
    const GBAudioStats& s = g_audio_stats;
    const double drop_rate = s.last_generated ? s.last_dropped * 100.0 / s.last_generated : 0.0;
    std::snprintf(summary_text, sizeof(summary_text),
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\n"
                  "Dropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
                  double(s.measured_rate_hz), double(s.buffer_fill_ms), unsigned(s.buffer_fill),
                  unsigned(s.buffer_capacity), status_word(s),
                  static_cast<unsigned long long>(s.total_dropped),
                  static_cast<unsigned long long>(s.total_underruns), drop_rate);
    return summary_text;
}
