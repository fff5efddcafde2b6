// The published frame's 32-bit colour, made when someone looks at it rather than at every
// VBlank. Until then the record's rgb_framebuffer is stale and the frame's RGB555 rows live on:
// in color_framebuffer, or, once the next frame begins to overwrite a row, in a copy kept here.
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

constexpr uint32_t kRowWords = (GB_SCREEN_HEIGHT + 63) / 64;

struct PendingFrame {
    const GBPPU* owner;
    bool pending;
    uint64_t kept[kRowWords]; // rows whose published pixels are in `rows`, not in the record
    uint16_t rows[GB_SCREEN_PIXELS];
};

struct FreeDeleter {
    void operator()(PendingFrame* p) const { std::free(p); }
};

// One per record that has published a frame; a process has one or two.
std::vector<std::unique_ptr<PendingFrame, FreeDeleter>> g_frames;
PendingFrame* g_last = nullptr;

void set_pending(PendingFrame* frame, bool pending) {
    if (frame->pending != pending) ppu_pending_frames += pending ? 1 : -1;
    frame->pending = pending;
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

// A row's 320 bytes in 16-byte pieces: the record's rows are not 8-byte aligned, and a string
// move of them starts slowly.
void copy_row(uint16_t* dst, const uint16_t* src) {
    static_assert(GB_SCREEN_WIDTH * 2 % 16 == 0);
    for (uint32_t i = 0; i < GB_SCREEN_WIDTH; i += 8) {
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

bool row_kept(const PendingFrame* frame, uint32_t row) {
    return (frame->kept[row / 64] >> (row % 64)) & 1;
}

} // namespace

uint32_t ppu_pending_frames = 0;

void ppu_publish_frame(GBPPU* ppu) {
    PendingFrame* frame = find_or_add(ppu);
    if (!frame) return ppu_convert_frame(ppu); // no room to defer it
    set_pending(frame, true);
    std::memset(frame->kept, 0, sizeof(frame->kept));
}

void ppu_keep_published_row_slow(GBPPU* ppu, uint32_t row) {
    PendingFrame* frame = find(ppu);
    if (!frame || !frame->pending || row >= GB_SCREEN_HEIGHT || row_kept(frame, row)) return;
    const uint32_t at = row * GB_SCREEN_WIDTH;
    copy_row(frame->rows + at, ppu->color_framebuffer + at);
    frame->kept[row / 64] |= uint64_t(1) << (row % 64);
}

void ppu_convert_published_frame(const GBPPU* ppu) {
    PendingFrame* frame = ppu ? find(ppu) : nullptr;
    if (!frame || !frame->pending) return;
    // The record's observed value does not change: its rgb_framebuffer becomes what it stands for.
    auto* record = const_cast<GBPPU*>(ppu);
    for (uint32_t row = 0; row < GB_SCREEN_HEIGHT; ++row) {
        const uint32_t at = row * GB_SCREEN_WIDTH;
        const uint16_t* src = row_kept(frame, row) ? frame->rows : record->color_framebuffer;
        ppu_convert_pixels(src + at, record->rgb_framebuffer + at, GB_SCREEN_WIDTH);
    }
    set_pending(frame, false);
}

void ppu_forget_published_frame(const GBPPU* ppu) {
    for (size_t i = 0; i < g_frames.size(); ++i) {
        if (g_frames[i]->owner != ppu) continue;
        set_pending(g_frames[i].get(), false);
        if (g_last == g_frames[i].get()) g_last = nullptr;
        g_frames.erase(g_frames.begin() + long(i));
        return;
    }
}
