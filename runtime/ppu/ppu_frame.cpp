// The published frame's 32-bit colour, made when someone looks at it rather than at every
// VBlank. Until then the record's rgb_framebuffer is stale and the frame's RGB555 pixels live on:
// in color_framebuffer, or, once the next frame begins to draw over it, in a copy kept here.
// Whoever reads the raw record (savestates, fingerprints, comparisons) converts first, so the
// record as observed is the one the eager conversion gives.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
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

// The frame in 16-byte pieces: the record's pixels are not 8-byte aligned, and a string move
// starts slowly.
void copy_frame(uint16_t* dst, const uint16_t* src) {
    static_assert(GB_SCREEN_PIXELS * 2 % 16 == 0);
    for (uint32_t i = 0; i < GB_SCREEN_PIXELS; i += 8) {
#ifdef __SSE2__
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
#else
        uint64_t v[2];
        std::memcpy(v, src + i, 16);
        std::memcpy(dst + i, v, 16);
#endif
    }
}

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
