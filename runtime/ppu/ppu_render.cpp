// Pixel pipeline: a pixel is made whole from its background or window tile and the line's
// sprites when the mode machine asks for it, one at a time or a run of a row at once (there is no
// pixel FIFO); a published frame is converted to 32-bit colour once, when it is looked at.

#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "context.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

// The hot helpers are forced inline: the per-pixel path would otherwise pass its small records
// through memory.
#define PPU_INLINE [[gnu::always_inline]] inline

namespace {

constexpr uint16_t dmg_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};
constexpr uint32_t kBankSize = 0x2000;

enum class PpuModel : uint8_t { Dmg, CgbCompatibility, CgbNative };

PPU_INLINE PpuModel model_of(const GBContext* ctx) {
    if (!ctx || !gb_is_cgb(ctx)) return PpuModel::Dmg;
    return gb_is_cgb_native(ctx) ? PpuModel::CgbNative : PpuModel::CgbCompatibility;
}

// What a context without video RAM reads: every tile byte 0xFF.
struct NoVram {
    uint8_t bytes[GB_VRAM_SIZE];
};
constexpr NoVram make_no_vram() {
    NoVram v{};
    for (uint8_t& b : v.bytes)
        b = 0xFF;
    return v;
}
constexpr NoVram kNoVram = make_no_vram();

PPU_INLINE const uint8_t* vram_of(const GBContext* ctx) {
    return ctx && ctx->vram ? ctx->vram : kNoVram.bytes;
}

PPU_INLINE uint8_t tile_color(uint8_t low, uint8_t high, uint32_t bit) {
    return uint8_t((((high >> bit) & 1) << 1) | ((low >> bit) & 1));
}

// Palette RAM is a byte array in the record's layout: colour k of palette p at 8p + 2k, low first.
PPU_INLINE uint16_t palette_ram_color(const uint16_t* ram, uint32_t palette, uint32_t color) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(ram);
    const uint32_t at = 8 * (palette & 7) + 2 * (color & 3);
    return uint16_t(bytes[at] | (bytes[at + 1] << 8));
}

PPU_INLINE uint8_t dmg_shade(uint8_t reg, uint32_t color) {
    return uint8_t((reg >> (2 * (color & 3))) & 3);
}

PPU_INLINE uint16_t bg_color(const GBPPU* ppu, PpuModel model, uint8_t palette, uint8_t color,
                             uint8_t bgp) {
    switch (model) {
    case PpuModel::CgbNative: return palette_ram_color(ppu->bg_palette_ram, palette, color);
    case PpuModel::CgbCompatibility:
        return palette_ram_color(ppu->bg_palette_ram, 0, dmg_shade(bgp, color));
    default: return dmg_palette_rgb555[dmg_shade(bgp, color)];
    }
}

PPU_INLINE uint16_t obj_color(const GBPPU* ppu, PpuModel model, uint8_t palette, uint8_t color,
                              uint8_t obp) {
    switch (model) {
    case PpuModel::CgbNative: return palette_ram_color(ppu->obj_palette_ram, palette, color);
    case PpuModel::CgbCompatibility:
        return palette_ram_color(ppu->obj_palette_ram, palette, dmg_shade(obp, color));
    default: return dmg_palette_rgb555[dmg_shade(obp, color)];
    }
}

// Where a background or window pixel comes from: its coordinates in the 256 x 256 map and the
// map's offset in bank 0. `offset` counts pixels to the right of pixel_x.
struct BgSource {
    uint8_t x;
    uint8_t y;
    uint16_t map;
};

PPU_INLINE BgSource bg_source(const GBPPU* ppu, uint32_t offset) {
    if (ppu->window_active)
        return {uint8_t(ppu->window_x + offset), ppu->window_line,
                uint16_t((ppu->lcdc & 0x40) ? 0x1C00 : 0x1800)};
    return {uint8_t(ppu->scx + ppu->pixel_x + offset), uint8_t(ppu->scy + ppu->ly),
            uint16_t((ppu->lcdc & 0x08) ? 0x1C00 : 0x1800)};
}

PPU_INLINE bool bg_enabled(const GBPPU* ppu, PpuModel model) {
    return model == PpuModel::CgbNative || (ppu->lcdc & 0x01);
}

struct TileRow {
    uint8_t low;
    uint8_t high;
    uint8_t palette;
    bool hflip;
    bool priority;
};

PPU_INLINE TileRow fetch_tile_row(uint8_t lcdc, const uint8_t* vram, PpuModel model, BgSource src) {
    const uint32_t entry = src.map + (src.y >> 3) * 32u + (src.x >> 3);
    const uint8_t tile = vram[entry];
    const uint8_t attr = model == PpuModel::CgbNative ? vram[kBankSize + entry] : 0;
    const uint32_t row = (attr & 0x40) ? 7 - (src.y & 7) : (src.y & 7);
    const uint32_t base = (lcdc & 0x10) ? tile * 16u : uint32_t(0x1000 + int8_t(tile) * 16);
    const uint32_t bank = (attr & 0x08) ? kBankSize : 0;
    const uint32_t at = base + 2 * row;
    return {vram[bank + (at & 0x1FFF)], vram[bank + ((at + 1) & 0x1FFF)], uint8_t(attr & 7),
            (attr & 0x20) != 0, (attr & 0x80) != 0};
}

PPU_INLINE uint32_t row_bit(bool hflip, uint32_t x) {
    return (x & 7) ^ (hflip ? 0u : 7u);
}

struct BgPixel {
    uint8_t color;
    uint8_t palette;
    bool priority;
};

PPU_INLINE BgPixel background_pixel(const GBPPU* ppu, const uint8_t* vram, PpuModel model) {
    if (!bg_enabled(ppu, model)) return {0, 0, false};
    const BgSource src = bg_source(ppu, 0);
    const TileRow row = fetch_tile_row(ppu->lcdc, vram, model, src);
    return {tile_color(row.low, row.high, row_bit(row.hflip, src.x)), row.palette, row.priority};
}

struct ObjPixel {
    uint8_t color; // 0: no opaque sprite here
    uint8_t palette;
    bool priority;
};

// The plane bytes of line sprite n's row on the current line; false when the row is outside it.
PPU_INLINE bool sprite_row_bytes(const GBPPU* ppu, const uint8_t* vram, const uint8_t* entry,
                                 bool native, uint32_t n, uint8_t* low, uint8_t* high) {
    const uint8_t tile = entry[2];
    const uint8_t attr = entry[3];
    const int height = ppu->sprite_height == 16 ? 16 : 8;
    int r = int(ppu->ly) + 16 - int(ppu->line_sprite_y[n]);
    if (attr & 0x40) r = height - 1 - r;
    if (r < 0 || r >= height) return false;
    const uint32_t index = height == 16 ? (tile & 0xFEu) : tile;
    const uint32_t bank = (native && (attr & 0x08)) ? kBankSize : 0;
    const uint32_t at = bank + ((index * 16 + 2 * uint32_t(r)) & 0x1FFE);
    *low = vram[at];
    *high = vram[at + 1];
    return true;
}

// The colour number of line sprite n at column c of the current line, 0 when it does not cover it.
uint8_t sprite_color_at(const GBPPU* ppu, const uint8_t* vram, const uint8_t* entry, bool native,
                        uint32_t n, int c) {
    uint8_t low, high;
    if (!sprite_row_bytes(ppu, vram, entry, native, n, &low, &high)) return 0;
    const uint32_t bit = (entry[3] & 0x20) ? uint32_t(c) : 7 - uint32_t(c);
    return tile_color(low, high, bit);
}

// Bit n set for each line sprite whose eight columns include pixel_x, without a branch per sprite:
// pixel_x + 8 - X wraps into 168-255 when negative, so one unsigned byte test covers both ends.
PPU_INLINE uint32_t sprites_covering_column(const GBPPU* ppu) {
    const uint8_t column = uint8_t(ppu->pixel_x + 8);
    uint32_t mask = 0;
    for (uint32_t n = 0; n < 10; ++n)
        mask |= uint32_t(uint8_t(column - ppu->line_sprite_x[n]) < 8) << n;
    const uint32_t count = ppu->line_sprite_count < 10 ? ppu->line_sprite_count : 10;
    return mask & ((1u << count) - 1);
}

ObjPixel sprite_pixel(const GBPPU* ppu, const GBContext* ctx, PpuModel model, uint32_t covering) {
    const bool native = model == PpuModel::CgbNative;
    const bool x_order = !native || (ppu->opri & 1);
    ObjPixel best{0, 0, false};
    int best_sx = INT_MAX;
    uint32_t best_entry = UINT_MAX;
    for (; covering; covering &= covering - 1) {
        const uint32_t n = uint32_t(std::countr_zero(covering));
        const int sx = int(ppu->line_sprite_x[n]) - 8;
        const uint32_t number = ppu->line_sprite_oam_index[n] % 40;
        if (x_order && (sx > best_sx || (sx == best_sx && number > best_entry))) continue;
        const uint8_t* entry = ctx->oam + 4 * number;
        const int c = int(ppu->pixel_x) - sx;
        const uint8_t color = sprite_color_at(ppu, vram_of(ctx), entry, native, n, c);
        if (!color) continue;
        const uint8_t attr = entry[3];
        best = {color, uint8_t(native ? (attr & 7) : ((attr >> 4) & 1)), (attr & 0x80) != 0};
        if (!x_order) break;
        best_sx = sx;
        best_entry = number;
    }
    return best;
}

PPU_INLINE bool sprite_in_front(const GBPPU* ppu, PpuModel model, BgPixel bg, ObjPixel obj) {
    if (bg.color == 0) return true;
    if (model != PpuModel::CgbNative) return !obj.priority;
    if (!(ppu->lcdc & 0x01)) return true;
    return !bg.priority && !obj.priority;
}

PPU_INLINE void store_background(GBPPU* ppu, uint16_t* colors, PpuModel model, uint32_t index,
                                 BgPixel bg) {
    ppu->framebuffer[index] =
        model == PpuModel::CgbNative ? bg.color : dmg_shade(ppu->bgp, bg.color);
    colors[index] = bg_color(ppu, model, bg.palette, bg.color, ppu->bgp);
}

PPU_INLINE void store_sprite(GBPPU* ppu, uint16_t* colors, PpuModel model, uint32_t index,
                             ObjPixel obj) {
    const uint8_t obp = obj.palette ? ppu->obp1 : ppu->obp0;
    ppu->framebuffer[index] = model == PpuModel::CgbNative ? obj.color : dmg_shade(obp, obj.color);
    colors[index] = obj_color(ppu, model, obj.palette, obj.color, obp);
}

// A tile row's eight colour numbers, one per byte, the leftmost column in the lowest byte: each
// plane byte spread to one bit per byte, in screen order or mirrored.
struct SpreadTables {
    uint64_t plain[256];
    uint64_t mirrored[256];
};

constexpr SpreadTables make_spread_tables() {
    SpreadTables t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i) {
            t.plain[b] |= uint64_t((b >> (7 - i)) & 1) << (8 * i);
            t.mirrored[b] |= uint64_t((b >> i) & 1) << (8 * i);
        }
    return t;
}

constexpr SpreadTables kSpread = make_spread_tables();

PPU_INLINE uint64_t row_colors(const TileRow& row) {
    const uint64_t* table = row.hflip ? kSpread.mirrored : kSpread.plain;
    return table[row.low] | (table[row.high] << 1);
}

// The two framebuffer values of each colour number under one palette.
struct Outputs {
    uint8_t shade[4];
    uint16_t rgb[4];
};

PPU_INLINE Outputs bg_outputs(const GBPPU* ppu, PpuModel model, uint8_t palette) {
    Outputs o;
    if (model == PpuModel::Dmg) {
        for (uint8_t n = 0; n < 4; ++n) {
            o.shade[n] = dmg_shade(ppu->bgp, n);
            o.rgb[n] = dmg_palette_rgb555[o.shade[n]];
        }
        return o;
    }
    for (uint8_t n = 0; n < 4; ++n) {
        o.shade[n] = model == PpuModel::CgbNative ? n : dmg_shade(ppu->bgp, n);
        o.rgb[n] = bg_color(ppu, model, palette, n, ppu->bgp);
    }
    return o;
}

// Two neighbouring pixels' framebuffer values at once, by their colour numbers (the left pixel's
// in the low two bits), each pair in memory order; worth building for long spans only.
struct PairOutputs {
    uint16_t shades[16];
    uint32_t rgbs[16];
};

PairOutputs pair_outputs(const Outputs& o) {
    PairOutputs p;
    for (uint32_t k = 0; k < 16; ++k) {
        p.shades[k] = uint16_t(o.shade[k & 3] | (o.shade[k >> 2] << 8));
        p.rgbs[k] = uint32_t(o.rgb[k & 3]) | (uint32_t(o.rgb[k >> 2]) << 16);
    }
    return p;
}

static_assert(std::endian::native == std::endian::little, "pairs are stored as wider words");

// A whole tile row: byte 2j of colors | colors >> 6 holds pair j's index.
PPU_INLINE void store_tile_pairs(const PairOutputs& p, uint64_t colors, uint8_t* shades,
                                 uint16_t* rgbs) {
    const uint64_t pairs = colors | (colors >> 6);
    const uint32_t k[4] = {uint32_t(pairs) & 15, uint32_t(pairs >> 16) & 15,
                           uint32_t(pairs >> 32) & 15, uint32_t(pairs >> 48) & 15};
    const uint64_t shade8 = uint64_t(p.shades[k[0]]) | (uint64_t(p.shades[k[1]]) << 16) |
                            (uint64_t(p.shades[k[2]]) << 32) | (uint64_t(p.shades[k[3]]) << 48);
    const uint64_t rgb_low = uint64_t(p.rgbs[k[0]]) | (uint64_t(p.rgbs[k[1]]) << 32);
    const uint64_t rgb_high = uint64_t(p.rgbs[k[2]]) | (uint64_t(p.rgbs[k[3]]) << 32);
    std::memcpy(shades, &shade8, 8);
    std::memcpy(rgbs, &rgb_low, 8);
    std::memcpy(rgbs + 4, &rgb_high, 8);
}

// On the original model: four neighbouring pixels' framebuffer values at once, by the four bits
// of each plane that make them, where the tile row's two plane bytes read as one little-endian
// word hold them (low plane in bits 0-3, high plane in bits 8-11, the leftmost pixel in bits 3
// and 11): a whole tile row is two masks of that word and two lookups. Only 256 of the entries
// are ever used. Kept for the last BGP seen.
constexpr uint32_t kQuadIndexes = 0x0F10;

PPU_INLINE uint32_t quad_index(uint32_t low_bits, uint32_t high_bits) {
    return low_bits | high_bits << 8;
}

struct QuadOutputs {
    uint32_t shades[kQuadIndexes];
    uint64_t rgbs[kQuadIndexes];
};

// A game may switch BGP between lines or frames: the last few palettes are kept.
struct QuadCache {
    QuadOutputs quads[4];
    int bgp[4] = {-1, -1, -1, -1};
    uint32_t next = 0;
    uint32_t last = 0; // the slot found last: tried first
};

void fill_quads(QuadOutputs* q, const Outputs& o) {
    for (uint32_t k = 0; k < 256; ++k) {
        uint32_t shades = 0;
        uint64_t rgbs = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t bit = 3 - i;
            const uint32_t color = ((k >> (4 + bit)) & 1) << 1 | ((k >> bit) & 1);
            shades |= uint32_t(o.shade[color]) << (8 * i);
            rgbs |= uint64_t(o.rgb[color]) << (16 * i);
        }
        q->shades[quad_index(k & 15, k >> 4)] = shades;
        q->rgbs[quad_index(k & 15, k >> 4)] = rgbs;
    }
}

const QuadOutputs& dmg_quad_outputs(const GBPPU* ppu) {
    thread_local std::unique_ptr<QuadCache> made;
    if (!made) made = std::make_unique<QuadCache>();
    QuadCache& cache = *made;
    const uint8_t bgp = ppu->bgp;
    if (cache.bgp[cache.last] == bgp) return cache.quads[cache.last];
    for (uint32_t i = 0; i < 4; ++i)
        if (cache.bgp[i] == bgp) {
            cache.last = i;
            return cache.quads[i];
        }
    const uint32_t slot = cache.next++ & 3;
    fill_quads(&cache.quads[slot], bg_outputs(ppu, PpuModel::Dmg, 0));
    cache.bgp[slot] = bgp;
    cache.last = slot;
    return cache.quads[slot];
}

// `row`: the tile row's plane bytes as one little-endian word.
PPU_INLINE void store_tile_quads(const QuadOutputs& q, uint32_t row, uint8_t* shades,
                                 uint16_t* rgbs) {
    const uint32_t left = (row >> 4) & 0x0F0F;
    const uint32_t right = row & 0x0F0F;
    std::memcpy(shades, &q.shades[left], 4);
    std::memcpy(shades + 4, &q.shades[right], 4);
    std::memcpy(rgbs, &q.rgbs[left], 8);
    std::memcpy(rgbs + 4, &q.rgbs[right], 8);
}

// The background or window pixel `offset` columns to the right of pixel_x.
PPU_INLINE BgPixel background_at(const GBPPU* ppu, const uint8_t* vram, PpuModel model,
                                 uint32_t offset) {
    if (!bg_enabled(ppu, model)) return {0, 0, false};
    const BgSource src = bg_source(ppu, offset);
    const TileRow row = fetch_tile_row(ppu->lcdc, vram, model, src);
    return {tile_color(row.low, row.high, row_bit(row.hflip, src.x)), row.palette, row.priority};
}

// The line's sprites in the order they win a column: by X, then OAM entry (a later slot first
// among equals, as the pixel path keeps the last one it meets); without X order, in slot order.
uint32_t sprite_order(const GBPPU* ppu, bool x_order, uint8_t* order) {
    const uint32_t count = ppu->line_sprite_count < 10 ? ppu->line_sprite_count : 10;
    auto before = [&](uint8_t a, uint8_t b) {
        const uint32_t xa = ppu->line_sprite_x[a], xb = ppu->line_sprite_x[b];
        if (xa != xb) return xa < xb;
        const uint32_t na = ppu->line_sprite_oam_index[a] % 40u;
        const uint32_t nb = ppu->line_sprite_oam_index[b] % 40u;
        return na != nb ? na < nb : a > b;
    };
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t at = n;
        for (; x_order && at > 0 && before(uint8_t(n), order[at - 1]); --at)
            order[at] = order[at - 1];
        order[at] = uint8_t(n);
    }
    return count;
}

// Whether any line sprite covers a column of the `count` from pixel_x: a sprite at X covers
// X - 8 to X - 1, so it meets the span when pixel_x < X < pixel_x + count + 8.
PPU_INLINE bool sprites_meet(const GBPPU* ppu, uint32_t count) {
    const uint32_t sprites = ppu->line_sprite_count < 10 ? ppu->line_sprite_count : 10;
    const uint32_t low = ppu->pixel_x + 1u;
    bool meet = false;
    for (uint32_t n = 0; n < sprites; ++n)
        meet |= uint32_t(ppu->line_sprite_x[n]) - low < count + 7;
    return meet;
}

// Over a drawn background: each of `count` columns from pixel_x takes the first opaque sprite
// pixel in winning order, where that pixel is in front of the background. Only the columns the
// sprites cover are looked at.
void draw_sprites_over(GBPPU* ppu, uint16_t* colors, const GBContext* ctx, PpuModel model,
                       uint32_t count) {
    if (!sprites_meet(ppu, count)) return;
    const bool native = model == PpuModel::CgbNative;
    const uint8_t* vram = vram_of(ctx);
    uint8_t order[10];
    const uint32_t sprites = sprite_order(ppu, !native || (ppu->opri & 1), order);
    const int first = ppu->pixel_x;
    const uint32_t index = ppu->ly * uint32_t(GB_SCREEN_WIDTH) + ppu->pixel_x;
    uint64_t claimed[3] = {0, 0, 0}; // columns of the run that a sprite pixel already won
    for (uint32_t k = 0; k < sprites; ++k) {
        const uint32_t n = order[k];
        const int sx = int(ppu->line_sprite_x[n]) - 8;
        const int from = sx > first ? sx : first;
        const int to = sx + 8 < first + int(count) ? sx + 8 : first + int(count);
        if (from >= to) continue;
        const uint8_t* entry = ctx->oam + 4 * (ppu->line_sprite_oam_index[n] % 40);
        const uint8_t attr = entry[3];
        TileRow row{0, 0, 0, (attr & 0x20) != 0, (attr & 0x80) != 0};
        if (!sprite_row_bytes(ppu, vram, entry, native, n, &row.low, &row.high)) continue;
        const uint64_t row_numbers = row_colors(row);
        const ObjPixel base{0, uint8_t(native ? (attr & 7) : ((attr >> 4) & 1)), row.priority};
        // Outside native colour an opaque sprite pixel without the priority flag wins whatever
        // the background holds.
        const bool in_front_anyway = !native && !row.priority;
        for (int x = from; x < to; ++x) {
            const uint32_t i = uint32_t(x - first);
            const uint8_t color = uint8_t((row_numbers >> (8 * (x - sx))) & 3);
            const uint64_t bit = uint64_t(1) << (i & 63);
            if (!color || (claimed[i >> 6] & bit)) continue;
            claimed[i >> 6] |= bit;
            const ObjPixel obj{color, base.palette, base.priority};
            if (in_front_anyway ||
                sprite_in_front(ppu, model, background_at(ppu, vram, model, i), obj))
                store_sprite(ppu, colors, model, index + i, obj);
        }
    }
}

// `count` background or window pixels from pixel_x; whole tiles two pixels at a time when `pairs`
// holds the fixed palette's pairs.
PPU_INLINE void draw_background(GBPPU* ppu, uint16_t* colors, const uint8_t* vram, PpuModel model,
                                uint32_t count, const Outputs& fixed, const PairOutputs* pairs) {
    const uint32_t first = ppu->ly * uint32_t(GB_SCREEN_WIDTH) + ppu->pixel_x;
    uint8_t* shades = ppu->framebuffer + first;
    uint16_t* rgbs = colors + first;
    if (!bg_enabled(ppu, model)) {
        for (uint32_t i = 0; i < count; ++i) {
            shades[i] = fixed.shade[0];
            rgbs[i] = fixed.rgb[0];
        }
        return;
    }
    // Locals: a store to the row may alias the record, which would be read again per tile.
    const BgSource base = bg_source(ppu, 0);
    const uint8_t lcdc = ppu->lcdc;
    for (uint32_t done = 0; done < count;) {
        const BgSource src{uint8_t(base.x + done), base.y, base.map};
        const uint32_t to_edge = 8 - (src.x & 7);
        const uint32_t run = count - done < to_edge ? count - done : to_edge;
        const TileRow row = fetch_tile_row(lcdc, vram, model, src);
        if (pairs && run == 8) {
            store_tile_pairs(*pairs, row_colors(row), shades + done, rgbs + done);
            done += 8;
            continue;
        }
        const Outputs o =
            model == PpuModel::CgbNative ? bg_outputs(ppu, model, row.palette) : fixed;
        uint64_t colors = row_colors(row) >> (8 * (src.x & 7));
        for (uint32_t i = done; i < done + run; ++i, colors >>= 8) {
            shades[i] = o.shade[colors & 3];
            rgbs[i] = o.rgb[colors & 3];
        }
        done += run;
    }
}

// n bytes, from sizeof(Word) to twice that, as a head and a tail that may overlap.
template <class Word> PPU_INLINE void copy_ends(uint8_t* d, const uint8_t* s, uint32_t n) {
    Word head, tail;
    std::memcpy(&head, s, sizeof(Word));
    std::memcpy(&tail, s + n - sizeof(Word), sizeof(Word));
    std::memcpy(d, &head, sizeof(Word));
    std::memcpy(d + n - sizeof(Word), &tail, sizeof(Word));
}

// Up to 16 bytes as two overlapping stores each of the widest size that fits: no call and no loop
// for the cut tiles at a span's ends.
PPU_INLINE void copy_short(void* dst, const void* src, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (n >= 8)
        copy_ends<uint64_t>(d, s, n);
    else if (n >= 4)
        copy_ends<uint32_t>(d, s, n);
    else if (n >= 2)
        copy_ends<uint16_t>(d, s, n);
    else if (n)
        d[0] = s[0];
}

// The original model's tile rows along one map row: bank 0 only, no attributes, and the signed
// tile numbers of the 0x8800 area turned unsigned (0x1000 + int8(t) * 16 = 0x800 + (t ^ 0x80) *
// 16).
struct DmgTileRows {
    const uint8_t* map_row;
    const uint8_t* tiles; // the data area plus the row's offset in a tile
    uint32_t flip;

    // The plane bytes of the tile row in map column `column` (0-31), low first, as one word.
    PPU_INLINE uint32_t at_column(uint32_t column) const {
        uint16_t row;
        std::memcpy(&row, tiles + ((map_row[column] ^ flip) << 4), 2);
        return row;
    }

    // The same at map column x / 8.
    PPU_INLINE uint32_t fetch(uint32_t x) const { return at_column((x >> 3) & 31); }
};

PPU_INLINE DmgTileRows dmg_tile_rows(uint8_t lcdc, const uint8_t* vram, BgSource src) {
    const bool unsigned_tiles = lcdc & 0x10;
    return {vram + src.map + (src.y >> 3) * 32u,
            vram + (unsigned_tiles ? 0u : 0x800u) + 2u * (src.y & 7), unsigned_tiles ? 0u : 0x80u};
}

// Columns [skip, skip + run) of the tile row at map column x.
PPU_INLINE void store_cut_tile(const QuadOutputs& q, const DmgTileRows& rows, uint32_t x,
                               uint32_t skip, uint32_t run, uint8_t* shades, uint16_t* rgbs) {
    uint8_t tile_shades[8];
    uint16_t tile_rgbs[8];
    store_tile_quads(q, rows.fetch(x), tile_shades, tile_rgbs);
    copy_short(shades, tile_shades + skip, run);
    copy_short(rgbs, tile_rgbs + skip, 2 * run);
}

// The original model's background: a cut tile at each end, whole tiles between, all through the
// palette's quads.
void draw_dmg_background(GBPPU* ppu, uint16_t* colors, const uint8_t* vram, uint32_t count,
                         const QuadOutputs& q) {
    const uint32_t first = ppu->ly * uint32_t(GB_SCREEN_WIDTH) + ppu->pixel_x;
    uint8_t* shades = ppu->framebuffer + first;
    uint16_t* rgbs = colors + first;
    const BgSource src = bg_source(ppu, 0);
    const DmgTileRows rows = dmg_tile_rows(ppu->lcdc, vram, src);
    uint32_t x = src.x;
    const uint32_t skip = x & 7;
    if (skip || count < 8) {
        const uint32_t run = count < 8 - skip ? count : 8 - skip;
        store_cut_tile(q, rows, x, skip, run, shades, rgbs);
        shades += run;
        rgbs += run;
        x += run;
        count -= run;
    }
    // Whole tiles two at a time by map column, which wraps within its row.
    uint32_t column = (x >> 3) & 31;
    for (; count >= 16; count -= 16, shades += 16, rgbs += 16) {
        store_tile_quads(q, rows.at_column(column), shades, rgbs);
        store_tile_quads(q, rows.at_column((column + 1) & 31), shades + 8, rgbs + 8);
        column = (column + 2) & 31;
    }
    if (count >= 8) {
        store_tile_quads(q, rows.at_column(column), shades, rgbs);
        column = (column + 1) & 31;
        count -= 8;
        shades += 8;
        rgbs += 8;
    }
    x = column << 3;
    if (count) store_cut_tile(q, rows, x, 0, count, shades, rgbs);
}

// `count` background or window pixels from pixel_x, all on the screen.
PPU_INLINE void render_background(GBPPU* ppu, uint16_t* colors, GBContext* ctx, PpuModel model,
                                  uint32_t count) {
    if (model == PpuModel::Dmg && bg_enabled(ppu, model))
        return draw_dmg_background(ppu, colors, vram_of(ctx), count, dmg_quad_outputs(ppu));
    // Outside native colour the palette is the same for every tile.
    const Outputs fixed = bg_outputs(ppu, model, 0);
    if (model != PpuModel::CgbNative && count >= 24) {
        const PairOutputs pairs = pair_outputs(fixed);
        draw_background(ppu, colors, vram_of(ctx), model, count, fixed, &pairs);
    } else {
        draw_background(ppu, colors, vram_of(ctx), model, count, fixed, nullptr);
    }
}

constexpr uint32_t expand_channel(uint32_t c) {
    return c * 255 / 31;
}

// Every colour's 32-bit form: one load per pixel, and a frame's few colours stay in the cache.
struct ConversionTable {
    uint32_t rgb[0x8000];
};

constexpr ConversionTable make_conversion_table() {
    ConversionTable t{};
    for (uint32_t v = 0; v < 0x8000; ++v)
        t.rgb[v] = 0xFF000000u | (expand_channel(v & 31) << 16) |
                   (expand_channel((v >> 5) & 31) << 8) | expand_channel(v >> 10);
    return t;
}

constexpr ConversionTable kConversion = make_conversion_table();

constexpr bool vector_channel_matches() {
    for (uint32_t c = 0; c < 32; ++c)
        if (((c * 1053) >> 7) != expand_channel(c)) return false;
    return true;
}
static_assert(vector_channel_matches(), "the vector conversion's channel formula");

PPU_INLINE uint32_t convert_rgb555(uint16_t v) {
    return kConversion.rgb[v & 0x7FFF];
}

} // namespace

uint16_t resolve_bg_color(GBPPU* ppu, GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp) {
    return bg_color(ppu, model_of(ctx), palette, color, bgp);
}

uint16_t resolve_obj_color(GBPPU* ppu, GBContext* ctx, uint8_t palette, uint8_t color,
                           uint8_t obp) {
    return obj_color(ppu, model_of(ctx), palette, color, obp);
}

void ppu_output_pixel(GBPPU* ppu, GBContext* ctx) {
    // A damaged savestate can hold positions outside the screen; nothing is drawn there.
    if (ppu->ly >= GB_SCREEN_HEIGHT || ppu->pixel_x >= GB_SCREEN_WIDTH) return;
    const uint32_t index = ppu->ly * uint32_t(GB_SCREEN_WIDTH) + ppu->pixel_x;
    uint16_t* colors = ppu_frame_colors(ppu, index, 1);
    const PpuModel model = model_of(ctx);
    const BgPixel bg = background_pixel(ppu, vram_of(ctx), model);
    ObjPixel obj{0, 0, false};
    if (ppu->line_sprite_count && (ppu->lcdc & 0x02) && ctx && ctx->oam) {
        if (const uint32_t covering = sprites_covering_column(ppu))
            obj = sprite_pixel(ppu, ctx, model, covering);
    }
    if (obj.color && sprite_in_front(ppu, model, bg, obj))
        store_sprite(ppu, colors, model, index, obj);
    else
        store_background(ppu, colors, model, index, bg);
}

// The run's first pixel and length, clipped to the row; false when it is off the screen.
PPU_INLINE bool clip_run(const GBPPU* ppu, uint32_t* first, uint32_t* count) {
    if (ppu->ly >= GB_SCREEN_HEIGHT || ppu->pixel_x >= GB_SCREEN_WIDTH) return false;
    const uint32_t room = GB_SCREEN_WIDTH - ppu->pixel_x;
    if (*count > room) *count = room;
    *first = ppu->ly * uint32_t(GB_SCREEN_WIDTH) + ppu->pixel_x;
    return true;
}

void ppu_render_background_span(GBPPU* ppu, GBContext* ctx, uint32_t count) {
    uint32_t first = 0;
    if (!clip_run(ppu, &first, &count)) return;
    render_background(ppu, ppu_frame_colors(ppu, first, count), ctx, model_of(ctx), count);
}

void ppu_render_run(GBPPU* ppu, GBContext* ctx, uint32_t count) {
    uint32_t first = 0;
    if (!clip_run(ppu, &first, &count)) return;
    uint16_t* colors = ppu_frame_colors(ppu, first, count);
    const PpuModel model = model_of(ctx);
    // The background everywhere first; sprite pixels in front of it replace it.
    render_background(ppu, colors, ctx, model, count);
    if (ppu->line_sprite_count && (ppu->lcdc & 0x02) && ctx && ctx->oam)
        draw_sprites_over(ppu, colors, ctx, model, count);
}

void ppu_convert_pixels(const uint16_t* src, uint32_t* dst, uint32_t count) {
#ifdef __SSE2__
    // Eight pixels at a time: c * 255 / 31 equals (c * 1053) >> 7 for every 5-bit c.
    const __m128i five = _mm_set1_epi16(31);
    const __m128i scale = _mm_set1_epi16(1053);
    const __m128i alpha = _mm_set1_epi16(int16_t(0xFF00));
    for (uint32_t i = 0; i < count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i r = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(v, five), scale), 7);
        const __m128i g =
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(v, 5), five), scale), 7);
        const __m128i b =
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(v, 10), five), scale), 7);
        const __m128i low = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i high = _mm_or_si128(r, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(low, high));
    }
#else
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = convert_rgb555(src[i]);
#endif
}

void ppu_convert_frame(GBPPU* ppu) {
    static_assert(GB_SCREEN_PIXELS % 8 == 0 && GB_SCREEN_WIDTH % 8 == 0);
    ppu_convert_pixels(ppu->color_framebuffer, ppu->rgb_framebuffer, GB_SCREEN_PIXELS);
}
