// The published frame's 32-bit colour, made when someone looks at it rather than at every
// VBlank. Until then the record's rgb_framebuffer is stale and the frame's RGB555 pixels live on:
// in color_framebuffer, or, once the next frame begins to draw over it, in a copy kept here.
// Whoever reads the raw record (savestates, fingerprints, comparisons) converts first, so the
// record as observed is the one the eager conversion gives.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

struct PendingFrame {
    const GBPPU* owner;
    bool pending;
    bool kept; // its pixels are in `pixels`, no longer in the record
    uint16_t pixels[GB_SCREEN_PIXELS];
};

struct FreeDeleter {
    void operator()(PendingFrame* p) const { std::free(p); }
};

// One per record that has published a frame; a process has one or two.
std::vector<std::unique_ptr<PendingFrame, FreeDeleter>> g_frames;
PendingFrame* g_last = nullptr;

// The count covers the frames whose pixels the record still holds: only those need guarding.
void set_state(PendingFrame* frame, bool pending, bool kept) {
    const bool guarded = frame->pending && !frame->kept;
    const bool guarding = pending && !kept;
    if (guarded != guarding) ppu_pending_frames += guarding ? 1 : -1;
    frame->pending = pending;
    frame->kept = kept;
}

PendingFrame* find(const GBPPU* ppu) {
    if (g_last && g_last->owner == ppu) return g_last;
    for (auto& frame : g_frames)
        if (frame->owner == ppu) return g_last = frame.get();
    return nullptr;
}

PendingFrame* find_or_add(const GBPPU* ppu) {
    if (PendingFrame* frame = find(ppu)) return frame;
    auto* frame = static_cast<PendingFrame*>(std::calloc(1, sizeof(PendingFrame)));
    if (!frame) return nullptr;
    frame->owner = ppu;
    g_frames.emplace_back(frame);
    return g_last = frame;
}

// The frame in 64-byte pieces (vector moves): the record's pixels are not 8-byte aligned, and a
// string move starts slowly.
void copy_frame_narrow(uint16_t* dst, const uint16_t* src) {
    static_assert(GB_SCREEN_PIXELS % 32 == 0);
    for (const uint16_t* end = src + GB_SCREEN_PIXELS; src != end; src += 32, dst += 32)
        std::memcpy(dst, src, 64);
}

#if defined(__x86_64__) && defined(__GNUC__)
// 32-byte pieces where the processor has them: half the loads and stores.
[[gnu::target("avx2")]] void copy_frame_wide(uint16_t* dst, const uint16_t* src) {
    static_assert(GB_SCREEN_PIXELS % 64 == 0);
    for (const uint16_t* end = src + GB_SCREEN_PIXELS; src != end; src += 64, dst += 64) {
        const auto* from = reinterpret_cast<const __m256i*>(src);
        auto* to = reinterpret_cast<__m256i*>(dst);
        const __m256i a = _mm256_loadu_si256(from), b = _mm256_loadu_si256(from + 1);
        const __m256i c = _mm256_loadu_si256(from + 2), d = _mm256_loadu_si256(from + 3);
        _mm256_storeu_si256(to, a), _mm256_storeu_si256(to + 1, b);
        _mm256_storeu_si256(to + 2, c), _mm256_storeu_si256(to + 3, d);
    }
}

void copy_frame(uint16_t* dst, const uint16_t* src) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return copy_frame_wide(dst, src);
    copy_frame_narrow(dst, src);
}
#else
void copy_frame(uint16_t* dst, const uint16_t* src) {
    copy_frame_narrow(dst, src);
}
#endif

} // namespace

uint32_t ppu_pending_frames = 0;

void ppu_publish_frame(GBPPU* ppu) {
    PendingFrame* frame = find_or_add(ppu);
    if (!frame) return ppu_convert_frame(ppu); // no room to defer it
    set_state(frame, true, false);
}

// The whole frame at once when the next one first draws over it: one copy and no further calls.
void ppu_keep_published_frame_slow(GBPPU* ppu) {
    PendingFrame* frame = find(ppu);
    if (!frame || !frame->pending || frame->kept) return;
    copy_frame(frame->pixels, ppu->color_framebuffer);
    set_state(frame, true, true);
}

void ppu_convert_published_frame(const GBPPU* ppu) {
    PendingFrame* frame = ppu ? find(ppu) : nullptr;
    if (!frame || !frame->pending) return;
    // The record's observed value does not change: its rgb_framebuffer becomes what it stands for.
    auto* record = const_cast<GBPPU*>(ppu);
    ppu_convert_pixels(frame->kept ? frame->pixels : record->color_framebuffer,
                       record->rgb_framebuffer, GB_SCREEN_PIXELS);
    set_state(frame, false, false);
}

void ppu_forget_published_frame(const GBPPU* ppu) {
    for (size_t i = 0; i < g_frames.size(); ++i) {
        if (g_frames[i]->owner != ppu) continue;
        set_state(g_frames[i].get(), false, false);
        if (g_last == g_frames[i].get()) g_last = nullptr;
        g_frames.erase(g_frames.begin() + long(i));
        return;
    }
}
