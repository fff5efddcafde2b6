// The picture unit's own pieces, shared by its registers, mode machine and pixel pipeline.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

struct GBPPU;
struct GBContext;

// A line's dots, and the OAM scan's at its start.
constexpr uint32_t kLineDots = 456;
constexpr uint32_t kOamScanDots = 80;

// STAT's interrupt sources that fire on every line, and LY=LYC's.
constexpr uint8_t kHBlankSource = 0x08;
constexpr uint8_t kOamSource = 0x20;
constexpr uint8_t kLycSource = 0x40;

// Mode machine.
// Whether a catch-up over the rest of a line (or of the OAM scan) runs it at once (true) or event
// by event; both leave the same record. Tests switch it off for the reference.
extern bool ppu_lines_at_once;
void check_stat_interrupt(GBPPU* ppu, GBContext* ctx, const char* reason);
void update_stat_deferring_lyc_rise(GBPPU* ppu, GBContext* ctx);
void ppu_begin_dot_transfer(GBPPU* ppu, GBContext* ctx);

// Pixel pipeline.
void ppu_output_pixel(GBPPU* ppu, GBContext* ctx); // the pixel at column pixel_x of row ly
uint16_t resolve_bg_color(GBPPU* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp);
uint16_t resolve_obj_color(GBPPU* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp);
void ppu_render_background_span(GBPPU* ppu, GBContext* ctx, uint32_t count);
// `count` pixels from pixel_x with the line's sprites, equal to as many ppu_output_pixel calls
// with the window state held.
void ppu_render_run(GBPPU* ppu, GBContext* ctx, uint32_t count);
void ppu_convert_frame(GBPPU* ppu); // color_framebuffer into rgb_framebuffer
void ppu_convert_pixels(const uint16_t* src, uint32_t* dst, uint32_t count); // count: whole 8s

// The published frame, converted when it is looked at (ppu_convert_published_frame).
void ppu_publish_frame(GBPPU* ppu);
// Records whose published frame is not converted yet and whose draws must be followed.
extern uint32_t ppu_pending_frames;
uint16_t* ppu_frame_colors_slow(GBPPU* ppu, uint32_t first, uint32_t count);
// A frame drawn in raster order beside a published one, or over it with that one beside:
// whose, where to, and how far it is drawn (held by ppu_frame.cpp).
struct PpuSplitFrame {
    const GBPPU* owner;
    uint16_t* colors;
    uint32_t* drawn;
};
extern PpuSplitFrame ppu_split_frame;
// Where the `count` colours from pixel `first` are drawn: the frame's rows, the record's own or
// the ones beside it (see ppu_frame.cpp). Called before each draw.
inline uint16_t* ppu_frame_colors(GBPPU* ppu, uint32_t first, uint32_t count) {
    if (!ppu_pending_frames) return ppu->color_framebuffer;
    const PpuSplitFrame& split = ppu_split_frame;
    if (split.owner == ppu && *split.drawn == first && first + count < GB_SCREEN_PIXELS) {
        *split.drawn = first + count;
        return split.colors;
    }
    return ppu_frame_colors_slow(ppu, first, count);
}
