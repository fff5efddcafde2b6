// The published frame's 32-bit colour, made when someone looks at it rather than at every
// VBlank. Until then the record's rgb_framebuffer is stale and the published RGB555 frame lives on
// whole in one of two buffers: the record's color_framebuffer or `pixels` beside it.
//
// When the host allows it (ppu_draw_beside_unseen_frame), the next frame is drawn into the other
// buffer, from its first pixel on in raster order, and the two swap roles at the next publish: no
// copy. The record's colours are then the drawn part of one buffer followed by the rest of the
// other; a look, or a draw out of that order, makes the record whole. Otherwise the published
// frame is copied aside once, just before the record is first drawn over.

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

constexpr uint32_t kEnd = GB_SCREEN_PIXELS;

struct PendingFrame {
    const GBPPU* owner;
    bool pending;          // the published frame is not converted yet
    bool published_beside; // the published frame is in `pixels`, not in the record's buffer
    bool drawing_beside;   // the frame being drawn goes into `pixels`
    uint32_t drawn;        // that frame's pixels drawn so far, from the first, in raster order
    uint16_t pixels[GB_SCREEN_PIXELS];
};

struct FreeDeleter {
    void operator()(PendingFrame* p) const { std::free(p); }
};

// One per record that has published a frame; a process has one or two.
std::vector<std::unique_ptr<PendingFrame, FreeDeleter>> g_frames;
PendingFrame* g_last = nullptr;

uint16_t* record_colors(const PendingFrame* frame) {
    return const_cast<GBPPU*>(frame->owner)->color_framebuffer;
}

uint16_t* buffer(PendingFrame* frame, bool beside) {
    return beside ? frame->pixels : record_colors(frame);
}

// Draws need following unless the record is whole and the published frame safe beside it.
bool followed(const PendingFrame* frame) {
    return frame->pending &&
           !(frame->published_beside && !frame->drawing_beside && frame->drawn == kEnd);
}

// The draws' quick way in (ppu_frame_colors) goes to the last frame split between the buffers.
void share_split(PendingFrame* frame) {
    if (followed(frame) && frame->drawing_beside != frame->published_beside)
        ppu_split_frame = {frame->owner, buffer(frame, frame->drawing_beside), &frame->drawn};
    else if (ppu_split_frame.owner == frame->owner)
        ppu_split_frame = {nullptr, nullptr, nullptr};
}

// Applies `change` to the frame, keeping the count of followed ones and the quick way in.
template <class Change> void update(PendingFrame* frame, Change change) {
    const bool was = followed(frame);
    change();
    const bool is = followed(frame);
    if (was != is) ppu_pending_frames += is ? 1 : -1;
    share_split(frame);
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
    frame->drawn = kEnd; // nothing followed yet: the record is whole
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

// The record's colours, drawn part and rest, into the record. A published frame in the record's
// buffer is drawn over: converted or superseded before.
void make_whole(PendingFrame* frame) {
    uint16_t* record = record_colors(frame);
    const uint32_t drawn = frame->drawn;
    if (frame->drawing_beside) std::memcpy(record, frame->pixels, drawn * sizeof(uint16_t));
    if (frame->published_beside)
        std::memcpy(record + drawn, frame->pixels + drawn, (kEnd - drawn) * sizeof(uint16_t));
    frame->drawing_beside = false;
    frame->drawn = kEnd;
}

void convert(PendingFrame* frame) {
    ppu_convert_pixels(buffer(frame, frame->published_beside),
                       const_cast<GBPPU*>(frame->owner)->rgb_framebuffer, kEnd);
    frame->pending = false;
}

void follow_draw(PendingFrame* frame, uint32_t first, uint32_t count) {
    const bool split = frame->drawing_beside != frame->published_beside;
    if (split && first == frame->drawn) {
        frame->drawn += count;
        return;
    }
    if (!split && first == 0 && ppu_draw_beside_unseen_frame) {
        // A new frame: into the buffer the published one is not in.
        frame->drawing_beside = !frame->published_beside;
        frame->drawn = count;
        return;
    }
    // Over the record directly from here on, the published frame beside it.
    if (frame->published_beside) return make_whole(frame);
    if (frame->drawing_beside) {
        convert(frame); // its pixels in the record are the ones to be drawn over
        return make_whole(frame);
    }
    copy_frame(frame->pixels, record_colors(frame));
    frame->published_beside = true;
}

} // namespace

uint32_t ppu_pending_frames = 0;
PpuSplitFrame ppu_split_frame = {nullptr, nullptr, nullptr};
bool ppu_draw_beside_unseen_frame = false;

void ppu_publish_frame(GBPPU* ppu) {
    PendingFrame* frame = find_or_add(ppu);
    if (!frame) return ppu_convert_frame(ppu); // no room to defer it
    update(frame, [frame] {
        // A frame cut short is the drawn part over the rest of the one before.
        if (frame->drawn != kEnd) make_whole(frame);
        frame->published_beside = frame->drawing_beside;
        frame->pending = true;
    });
}

uint16_t* ppu_frame_colors_slow(GBPPU* ppu, uint32_t first, uint32_t count) {
    PendingFrame* frame = find(ppu);
    if (!frame || !followed(frame) || !count) return ppu->color_framebuffer;
    update(frame, [=] { follow_draw(frame, first, count); });
    return buffer(frame, frame->drawing_beside);
}

void ppu_convert_published_frame(const GBPPU* ppu) {
    PendingFrame* frame = ppu ? find(ppu) : nullptr;
    if (!frame || !frame->pending) return;
    // The record's observed value does not change: it becomes what it stands for.
    update(frame, [frame] {
        convert(frame);
        make_whole(frame);
    });
}

void ppu_forget_published_frame(const GBPPU* ppu) {
    for (size_t i = 0; i < g_frames.size(); ++i) {
        PendingFrame* frame = g_frames[i].get();
        if (frame->owner != ppu) continue;
        update(frame, [frame] {
            make_whole(frame);
            frame->pending = false;
        });
        if (g_last == frame) g_last = nullptr;
        g_frames.erase(g_frames.begin() + long(i));
        return;
    }
}
