// The pixel pipeline on a hand-filled picture record: tiles, scrolling, window, sprites, palettes,
// the background span and the frame's colour conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "test_context.h"

#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

// Rig passes 0 as the context's model for DMG and 1 for the other two, and COMPAT also sets the
// last argument. The random tests cast round % 3 to this type, so the values must stay 0 to 2.
enum Model { DMG, CGB, COMPAT };

// These are offsets into the video RAM buffer, which starts at address 0x8000: map 0x9800 is at
// 0x1800 and map 0x9C00 at 0x1C00. Adding kBank1 gives the same place in the second 8 KiB bank,
// where the tile attributes lie.
constexpr uint32_t kBank1 = 0x2000;
constexpr uint32_t kMap0 = 0x1800;
constexpr uint32_t kMap1 = 0x1C00;

// A context whose picture record is zeroed and then set to: LCD, background and sprites on,
// tile data at 0x8000, map at 0x9800, identity palettes, line 0, no sprites, no window.
struct Rig {
    // Declared first because ppu and vram are initialised from it.
    ContextPtr ctx;
    GBPPU* ppu;
    uint8_t* vram;

    explicit Rig(Model model = DMG)
        : ctx(make_context(make_bank_stamped_image(2, 0x00), model == DMG ? 0 : 1,
                           model == COMPAT ? 1 : 0)),
          ppu(ctx->ppu), vram(ctx->vram) {
        std::memset(ppu, 0, sizeof(*ppu));
        std::memset(vram, 0, GB_VRAM_SIZE);
        std::memset(ctx->oam, 0, GB_OAM_SIZE);
        // 0x93 sets bits 7, 4, 1 and 0: LCD on, tile data at 0x8000, sprites on, background on.
        // 0xE4 is 11 10 01 00 in binary, so each colour number maps to the shade of the same
        // number.
        ppu->lcdc = 0x93;
        ppu->bgp = ppu->obp0 = ppu->obp1 = 0xE4;
        ppu->sprite_height = 8;
    }

    // Draws column x of the current line and returns what the framebuffer holds there.
    uint8_t pixel(uint32_t x) {
        // Only the screen column is set here. When the window is active the tile column comes from
        // window_x, which the caller has to set.
        ppu->pixel_x = uint16_t(x);
        ppu_output_pixel(ppu, ctx.get());
        return ppu->framebuffer[ppu->ly * GB_SCREEN_WIDTH + x];
    }
    uint16_t color(uint32_t x) const {
        return ppu->color_framebuffer[ppu->ly * GB_SCREEN_WIDTH + x];
    }

    // Returns a copy, so the row can be scrubbed and drawn again while the first result is kept.
    std::vector<uint8_t> line_shades() const {
        const uint8_t* row = ppu->framebuffer + ppu->ly * GB_SCREEN_WIDTH;
        return {row, row + GB_SCREEN_WIDTH};
    }
    std::vector<uint16_t> line_colors() const {
        const uint16_t* row = ppu->color_framebuffer + ppu->ly * GB_SCREEN_WIDTH;
        return {row, row + GB_SCREEN_WIDTH};
    }

    // Draws the current line pixel by pixel, the window (when active) from window_x, keeps what
    // it drew and scrubs the row for the pass under test.
    void draw_line_by_pixels(bool window, uint8_t window_x, std::vector<uint8_t>* shades,
                             std::vector<uint16_t>* colors) {
        ppu->window_active = window;
        ppu->window_x = window_x;
        for (uint32_t x = 0; x < GB_SCREEN_WIDTH; ++x) {
            pixel(x);
            // Drawing a pixel does not advance the window column, so the loop does. The field is
            // eight bits wide and wraps from 255 to 0 within a line if it starts high enough.
            if (window) ++ppu->window_x;
        }
        *shades = line_shades();
        *colors = line_colors();
        // Shades are 0 to 3 and the colours drawn have bit 15 clear, so neither can equal the 0xAA
        // filler. A column that the second pass leaves out will therefore differ.
        std::memset(ppu->framebuffer + ppu->ly * GB_SCREEN_WIDTH, 0xAA, GB_SCREEN_WIDTH);
        std::memset(ppu->color_framebuffer + ppu->ly * GB_SCREEN_WIDTH, 0xAA, 2 * GB_SCREEN_WIDTH);
        ppu->window_x = window_x;
    }

    // OAM entry `entry` and, as the line's OAM scan would, the next line-sprite slot.
    void add_sprite(uint8_t entry, uint8_t y, uint8_t x, uint8_t tile, uint8_t attr) {
        uint8_t* oam = ctx->oam + 4 * entry;
        oam[0] = y;
        oam[1] = x;
        oam[2] = tile;
        oam[3] = attr;
        const uint8_t n = ppu->line_sprite_count++;
        ppu->line_sprite_oam_index[n] = entry;
        ppu->line_sprite_x[n] = x;
        ppu->line_sprite_y[n] = y;
    }
};

// Each tile row is two bytes, the low bit of every colour first and the high bit second, with bit
// 7 as the leftmost pixel. Low 0x80 and high 0x00 give colour 1 in the left column and 0
// elsewhere.
void tile_row(uint8_t* vram, uint32_t data, uint32_t row, uint8_t low, uint8_t high) {
    vram[data + 2 * row] = low;
    vram[data + 2 * row + 1] = high;
}

void solid_tile(uint8_t* vram, uint32_t data, uint8_t color) {
    for (uint32_t row = 0; row < 8; ++row)
        tile_row(vram, data, row, (color & 1) ? 0xFF : 0x00, (color & 2) ? 0xFF : 0x00);
}

// A palette takes eight bytes, two for each colour, low byte first. Palette 5, colour 2 goes to
// bytes 44 and 45.
void set_palette_color(uint16_t* ram, uint32_t palette, uint32_t color, uint16_t value) {
    auto* bytes = reinterpret_cast<uint8_t*>(ram);
    bytes[8 * palette + 2 * color] = uint8_t(value);
    bytes[8 * palette + 2 * color + 1] = uint8_t(value >> 8);
}

// ---- Background and window ---------------------------------------------------------------------

TEST(PpuRenderBackground, TileDataAddressingFollowsLcdcBit4) {
    struct Case {
        uint8_t lcdc_bit4;
        uint8_t tile;
        uint32_t data;
    };
    // With bit 4 set, the data is at tile * 16. With it clear, the tile number is signed and
    // counts from 0x1000: 0x80 is -128, so 0x1000 - 0x800 = 0x0800. Tiles 0x80 to 0xFF are thus
    // the same in both modes.
    const Case cases[] = {
        {1, 0x00, 0x0000}, {1, 0x7F, 0x07F0}, {1, 0x80, 0x0800}, {1, 0xFF, 0x0FF0},
        {0, 0x00, 0x1000}, {0, 0x7F, 0x17F0}, {0, 0x80, 0x0800}, {0, 0xFF, 0x0FF0},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Every tile starts as colour 1 and just the expected one becomes 3, so a wrong address
        // reads as 1.
        for (uint32_t data = 0; data < 0x1800; data += 16)
            solid_tile(rig.vram, data, 1);
        solid_tile(rig.vram, c.data, 3);
        rig.vram[kMap0] = c.tile;
        rig.ppu->lcdc = c.lcdc_bit4 ? 0x91 : 0x81;
        EXPECT_EQ(rig.pixel(0), 3) << "bit4=" << int(c.lcdc_bit4) << " tile=" << int(c.tile);
    }
}

TEST(PpuRenderBackground, MapSelectionForBackgroundAndWindow) {
    struct Case {
        uint8_t lcdc;
        uint8_t window_active;
        uint8_t expected;
    };
    // Each map's first entry names a tile whose colour tells which map was read. 0xB9 has bit 3
    // set and bit 6 clear, and 0xF1 the reverse, so a window that looked at the background's bit
    // would fail both of its cases.
    const Case cases[] = {
        {0x91, 0, 1}, // background, map bit 3 clear
        {0x99, 0, 2}, // background, map bit 3 set
        {0xB9, 1, 1}, // window, bit 6 clear even with bit 3 set
        {0xF1, 1, 2}, // window, bit 6 set
    };
    for (const Case& c : cases) {
        Rig rig;
        solid_tile(rig.vram, 0x10, 1);
        solid_tile(rig.vram, 0x20, 2);
        rig.vram[kMap0] = 1;
        rig.vram[kMap1] = 2;
        rig.ppu->lcdc = c.lcdc;
        rig.ppu->window_active = c.window_active;
        EXPECT_EQ(rig.pixel(0), c.expected) << "lcdc=" << int(c.lcdc);
    }
}

TEST(PpuRenderBackground, RowFromScyAndBitsFromTheLeft) {
    Rig rig;
    tile_row(rig.vram, 0x10, 3, 0b10110001, 0b01100011);
    rig.vram[kMap0 + 32] = 1; // map row 1
    rig.ppu->scy = 8;
    rig.ppu->ly = 3;
    // scy 8 + ly 3 = 11, which is map row 1 and tile row 3. Each pixel joins one bit from either
    // byte, the second byte's bit counting 2: the leftmost bits 1 and 0 give 1, the next bits 0
    // and 1 give 2.
    const uint8_t expected[8] = {1, 2, 3, 1, 0, 0, 2, 3};
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(rig.pixel(x), expected[x]) << "x=" << x;
}

TEST(PpuRenderBackground, ScrollingWrapsAroundTheMap) {
    Rig rig;
    solid_tile(rig.vram, 0x10, 1);
    solid_tile(rig.vram, 0x20, 2);
    solid_tile(rig.vram, 0x30, 3);
    rig.vram[kMap0 + 31] = 1;           // row 0, column 31
    rig.vram[kMap0] = 2;                // row 0, column 0
    rig.vram[kMap0 + 31 * 32 + 31] = 3; // row 31, column 31

    rig.ppu->scx = 250;
    rig.ppu->scy = 252;
    rig.ppu->ly = 4; // y = 0
    for (uint32_t x = 0; x < 6; ++x)
        EXPECT_EQ(rig.pixel(x), 1) << "x=" << x;
    for (uint32_t x = 6; x < 14; ++x)
        EXPECT_EQ(rig.pixel(x), 2) << "x=" << x;

    rig.ppu->ly = 3; // y = 255
    EXPECT_EQ(rig.pixel(0), 3);
    // Six pixels on, the column has wrapped while the row is still 31. That map entry is tile 0,
    // which is blank.
    EXPECT_EQ(rig.pixel(6), 0);
}

TEST(PpuRenderBackground, WindowUsesWindowColumnAndLineNotScroll) {
    Rig rig;
    tile_row(rig.vram, 0x50, 1, 0xF0, 0x00);
    tile_row(rig.vram, 0x50, 0, 0xFF, 0xFF);
    solid_tile(rig.vram, 0x60, 2);
    rig.vram[kMap0 + 32] = 5;     // window row 1, column 0
    rig.vram[kMap0 + 32 + 1] = 6; // window row 1, column 1
    rig.ppu->scx = 77;
    rig.ppu->scy = 33;
    rig.ppu->ly = 50;
    rig.ppu->window_active = 1;
    rig.ppu->window_line = 9;

    const uint8_t expected[] = {1, 1, 1, 1, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) {
        rig.ppu->window_x = uint8_t(i);
        EXPECT_EQ(rig.pixel(40 + i), expected[i]) << "window_x=" << i;
    }
    // Window column 12 is in the second tile although the pixel lands at screen column 100, so the
    // two positions are independent.
    rig.ppu->window_x = 12;
    EXPECT_EQ(rig.pixel(100), 2);
}

TEST(PpuRenderBackground, DmgBackgroundOffIsColourZeroButSpritesStillDraw) {
    Rig rig;
    solid_tile(rig.vram, 0x00, 2);
    solid_tile(rig.vram, 0x10, 1);
    rig.ppu->lcdc = 0x92; // background off, sprites on
    // 0xE7 maps colour 2 to shade 2 and colour 0 to shade 3. Tile 0 is solid colour 2, so a result
    // of 3 shows that the tile was not used at all.
    rig.ppu->bgp = 0xE7;  // colour 0 -> shade 3
    rig.add_sprite(0, 16, 8 + 20, 1, 0);
    EXPECT_EQ(rig.pixel(0), 3);
    EXPECT_EQ(rig.color(0), 0x0841);
    EXPECT_EQ(rig.pixel(20), 1);
    EXPECT_EQ(rig.color(20), 0x32EE);
}

TEST(PpuRenderBackground, CgbNativeBackgroundOffStillDrawsButSpritesAlwaysInFront) {
    Rig rig(CGB);
    solid_tile(rig.vram, 0x00, 2);
    solid_tile(rig.vram, 0x10, 1);
    rig.vram[kBank1 + kMap0] = 0x80; // background priority on every tile of row 0
    // Screen column 16 falls in map column 2. There the tile's priority bit and the sprite's flag
    // both ask for the background in front, and the sprite wins because LCDC bit 0 is clear.
    rig.vram[kBank1 + kMap0 + 2] = 0x80;
    rig.ppu->lcdc = 0x92;
    rig.add_sprite(0, 16, 8 + 16, 1, 0x80); // behind-background flag set
    EXPECT_EQ(rig.pixel(0), 2);
    EXPECT_EQ(rig.pixel(16), 1);
}

TEST(PpuRenderBackground, NoVideoRamReadsTileBytesAsFF) {
    Rig rig;
    uint8_t* vram = rig.ctx->vram;
    rig.ctx->vram = nullptr;
    // With both bytes of the row read as 0xFF, every pixel is colour 3, and the identity palette
    // keeps it 3.
    EXPECT_EQ(rig.pixel(0), 3);
    // Put back so that the context is torn down with the pointer it was created with.
    rig.ctx->vram = vram;
}

// ---- Sprites -----------------------------------------------------------------------------------

TEST(PpuRenderSprites, TallSpriteUsesTilePairAndFlipsOverBoth) {
    struct Case {
        uint8_t tile;
        uint8_t attr;
        uint8_t ly;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x03, 0x00, 0, 1}, {0x03, 0x00, 8, 2}, {0x03, 0x00, 15, 3}, {0x02, 0x00, 15, 3},
        {0x03, 0x40, 0, 3}, {0x03, 0x40, 7, 2}, {0x03, 0x40, 8, 1},  {0x03, 0x40, 15, 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        solid_tile(rig.vram, 0x20, 1);
        solid_tile(rig.vram, 0x30, 2);
        tile_row(rig.vram, 0x30, 7, 0xFF, 0xFF);
        rig.ppu->lcdc = 0x97;
        rig.ppu->sprite_height = 16;
        rig.ppu->ly = c.ly;
        rig.add_sprite(0, 16, 8, c.tile, c.attr);
        EXPECT_EQ(rig.pixel(3), c.expected)
            << "tile=" << int(c.tile) << " attr=" << int(c.attr) << " ly=" << int(c.ly);
    }
}

TEST(PpuRenderSprites, HorizontalFlipAndLeftEdgeClipping) {
    Rig rig;
    solid_tile(rig.vram, 0x00, 2);
    tile_row(rig.vram, 0x10, 0, 0x80, 0x00);             // tile 1: leftmost column only
    tile_row(rig.vram, 0x20, 0, 0b00001010, 0b00001100); // tile 2: columns 4-7 = 3, 2, 1, 0
    rig.add_sprite(0, 16, 8 + 40, 1, 0x00);
    rig.add_sprite(1, 16, 8 + 60, 1, 0x20);
    // x 4 puts the sprite's left edge at column -4, so its columns 4 to 7 land on screen columns 0
    // to 3. The last of them is transparent and shows the background's 2, as does column 4 beyond
    // the sprite.
    rig.add_sprite(2, 16, 4, 2, 0x00);
    EXPECT_EQ(rig.pixel(40), 1);
    EXPECT_EQ(rig.pixel(47), 2);
    EXPECT_EQ(rig.pixel(60), 2);
    EXPECT_EQ(rig.pixel(67), 1);
    const uint8_t left[] = {3, 2, 1, 2, 2};
    for (uint32_t x = 0; x < 5; ++x)
        EXPECT_EQ(rig.pixel(x), left[x]) << "x=" << x;
}

TEST(PpuRenderSprites, PriorityAmongSprites) {
    struct Case {
        const char* name;
        Model model;
        uint8_t opri;
        uint8_t x0; // OAM entry 0, colour 1
        uint8_t x1; // OAM entry 1, colour 2
        uint8_t expected;
    };
    // At x 10 and x 8 the sprites begin at columns 2 and 0, so both cover column 2. The smaller x
    // wins on DMG, in compatibility mode and on CGB with opri 1, while CGB with opri 0 goes by OAM
    // entry. An equal x falls back to the lower entry.
    const Case cases[] = {
        {"dmg same x", DMG, 0, 8, 8, 1},
        {"dmg smaller x wins", DMG, 0, 10, 8, 2},
        {"compat smaller x wins", COMPAT, 0, 10, 8, 2},
        {"cgb x order", CGB, 1, 10, 8, 2},
        {"cgb oam order", CGB, 0, 10, 8, 1},
        {"cgb oam order same x", CGB, 0, 8, 8, 1},
    };
    for (const Case& c : cases) {
        Rig rig(c.model);
        solid_tile(rig.vram, 0x10, 1);
        solid_tile(rig.vram, 0x20, 2);
        rig.ppu->opri = c.opri;
        rig.add_sprite(0, 16, c.x0, 1, 0);
        rig.add_sprite(1, 16, c.x1, 2, 0);
        EXPECT_EQ(rig.pixel(2), c.expected) << c.name;
    }
}

TEST(PpuRenderSprites, TransparentPixelsShowWhatLiesBelow) {
    for (Model model : {DMG, CGB}) {
        Rig rig(model);
        solid_tile(rig.vram, 0x00, 2);
        tile_row(rig.vram, 0x10, 0, 0x0F, 0x00); // left half transparent
        solid_tile(rig.vram, 0x20, 3);
        // Entries 0 and 1 share a position, so columns 0 to 3 fall through to the second sprite.
        // Entry 2 stands alone, and its transparent half falls through to the background.
        rig.add_sprite(0, 16, 8, 1, 0); // wins where opaque on either order
        rig.add_sprite(1, 16, 8, 2, 0);
        rig.add_sprite(2, 16, 8 + 20, 1, 0);
        EXPECT_EQ(rig.pixel(0), 3) << "model=" << model;
        EXPECT_EQ(rig.pixel(4), 1) << "model=" << model;
        EXPECT_EQ(rig.pixel(20), 2) << "model=" << model;
        EXPECT_EQ(rig.pixel(24), 1) << "model=" << model;
    }
}

TEST(PpuRenderSprites, LcdcBit1HidesSprites) {
    for (Model model : {DMG, CGB}) {
        Rig rig(model);
        solid_tile(rig.vram, 0x10, 1);
        rig.ppu->lcdc = 0x91;
        rig.add_sprite(0, 16, 8, 1, 0);
        EXPECT_EQ(rig.pixel(0), 0) << "model=" << model;
    }
}

// The line-sprite arrays keep old contents past the count (a reset does not clear them).
TEST(PpuRenderSprites, SlotsPastTheCountAreIgnored) {
    Rig rig;
    solid_tile(rig.vram, 0x10, 1);
    rig.add_sprite(0, 16, 8, 1, 0);
    rig.add_sprite(1, 16, 8 + 20, 1, 0);
    // Lowering the count by hand leaves slot 1 filled with a sprite that would otherwise appear at
    // column 20.
    rig.ppu->line_sprite_count = 1;
    EXPECT_EQ(rig.pixel(0), 1);
    EXPECT_EQ(rig.pixel(20), 0);
}

TEST(PpuRenderSprites, BackgroundPriority) {
    struct Case {
        const char* name;
        Model model;
        uint8_t lcdc;
        uint8_t bg_color;
        uint8_t bg_attr;
        uint8_t obj_attr;
        bool sprite_shown;
    };
    // The sprite shows over background colour 0 whatever the flags say. Over other colours, the
    // sprite's flag or, on native CGB, the tile's priority bit hides it, unless LCDC bit 0 is
    // clear there, which overrules both.
    const Case cases[] = {
        {"dmg over colour 0 despite flag", DMG, 0x93, 0, 0, 0x80, true},
        {"dmg in front", DMG, 0x93, 2, 0, 0x00, true},
        {"dmg behind", DMG, 0x93, 2, 0, 0x80, false},
        {"compat behind", COMPAT, 0x93, 2, 0, 0x80, false},
        {"cgb in front", CGB, 0x93, 2, 0x00, 0x00, true},
        {"cgb tile priority", CGB, 0x93, 2, 0x80, 0x00, false},
        {"cgb sprite flag", CGB, 0x93, 2, 0x00, 0x80, false},
        {"cgb colour 0 beats tile priority", CGB, 0x93, 0, 0x80, 0x80, true},
        {"cgb master priority off", CGB, 0x92, 2, 0x80, 0x80, true},
    };
    for (const Case& c : cases) {
        Rig rig(c.model);
        solid_tile(rig.vram, 0x00, c.bg_color);
        // The sprite is colour 3 and the background 0 or 2, so the pixel alone tells which one
        // won.
        solid_tile(rig.vram, 0x10, 3);
        rig.vram[kBank1 + kMap0] = c.bg_attr;
        rig.ppu->lcdc = c.lcdc;
        rig.add_sprite(0, 16, 8, 1, c.obj_attr);
        EXPECT_EQ(rig.pixel(0), c.sprite_shown ? 3 : c.bg_color) << c.name;
    }
}

// ---- Palettes ----------------------------------------------------------------------------------

TEST(PpuRenderPalettes, DmgRegistersGiveShadesAndFixedColours) {
    struct Case {
        const char* name;
        uint8_t sprite_attr; // 0xFF: no sprite, the background shows
        uint8_t bgp, obp0, obp1;
        uint8_t color;
        uint8_t shade;
        uint16_t rgb;
    };
    // A palette register holds two bits for each colour, colour 0 lowest. 0x1B is 00 01 10 11 in
    // binary, so colour 0 becomes shade 3 and colour 1 shade 2. Attribute bit 4 picks obp1, and
    // with 0x07 it is clear, so obp0 still applies.
    const Case cases[] = {
        {"bgp", 0xFF, 0x1B, 0xE4, 0xE4, 1, 2, 0x2A66},
        {"bgp colour 0", 0xFF, 0x1B, 0xE4, 0xE4, 0, 3, 0x0841},
        {"obp0", 0x00, 0xE4, 0xD2, 0xE4, 1, 0, 0x67DC},
        {"obp0 ignores cgb palette bits", 0x07, 0xE4, 0xD2, 0x00, 3, 3, 0x0841},
        {"obp1", 0x10, 0xE4, 0xE4, 0x38, 1, 2, 0x2A66},
        {"obp1 colour 2", 0x10, 0xE4, 0xE4, 0x38, 2, 3, 0x0841},
    };
    for (const Case& c : cases) {
        Rig rig;
        solid_tile(rig.vram, 0x00, c.color);
        solid_tile(rig.vram, 0x10, c.color);
        rig.ppu->bgp = c.bgp;
        rig.ppu->obp0 = c.obp0;
        rig.ppu->obp1 = c.obp1;
        if (c.sprite_attr != 0xFF) rig.add_sprite(0, 16, 8, 1, c.sprite_attr);
        EXPECT_EQ(rig.pixel(0), c.shade) << c.name;
        EXPECT_EQ(rig.color(0), c.rgb) << c.name;
    }
}

TEST(PpuRenderPalettes, CgbNativeUsesPaletteRamAndTileAttributes) {
    Rig rig(CGB);
    set_palette_color(rig.ppu->bg_palette_ram, 5, 2, 0x1234);
    set_palette_color(rig.ppu->obj_palette_ram, 3, 3, 0x4321);
    // Bank 0's copy of tile 1 is solid colour 1, so a renderer that missed the bank bit would
    // return 1 at columns 0 and 9 instead of 2 and 0.
    solid_tile(rig.vram, 0x10, 1);                    // bank 0 tile 1
    tile_row(rig.vram, kBank1 + 0x10, 7, 0x01, 0x00); // bank 1 tile 1, row 7: rightmost column 1
    tile_row(rig.vram, kBank1 + 0x10, 0, 0x00, 0x80); // row 0: leftmost column 2
    rig.vram[kMap0] = 1;
    rig.vram[kBank1 + kMap0] = 0x0D; // palette 5, bank 1
    rig.vram[kMap0 + 1] = 1;
    // 0x6D is 0x0D plus 0x20 for the horizontal and 0x40 for the vertical flip. Screen row 0 thus
    // reads tile row 7 from right to left.
    rig.vram[kBank1 + kMap0 + 1] = 0x6D; // palette 5, bank 1, both flips
    EXPECT_EQ(rig.pixel(0), 2);
    EXPECT_EQ(rig.color(0), 0x1234);
    EXPECT_EQ(rig.pixel(8), 1); // flipped: row 7's rightmost column comes first
    EXPECT_EQ(rig.pixel(9), 0);

    rig.add_sprite(0, 16, 8 + 20, 1, 0x1B); // palette 3, bank 1; bit 4 means nothing here
    // Changes the row that the check at column 0 relied on, so it has to come after that check.
    tile_row(rig.vram, kBank1 + 0x10, 0, 0x80, 0x80);
    EXPECT_EQ(rig.pixel(20), 3);
    EXPECT_EQ(rig.color(20), 0x4321);
}

TEST(PpuRenderPalettes, CompatibilityMapsShadesIntoPaletteRam) {
    Rig rig(COMPAT);
    for (uint16_t n = 0; n < 4; ++n) {
        set_palette_color(rig.ppu->bg_palette_ram, 0, n, uint16_t(0x100 + n));
        // White in palettes 5 and 3 is a decoy: it would appear if the palette bits of a tile or
        // sprite attribute were used in this mode.
        set_palette_color(rig.ppu->bg_palette_ram, 5, n, 0x7FFF);
        set_palette_color(rig.ppu->obj_palette_ram, 0, n, uint16_t(0x200 + n));
        set_palette_color(rig.ppu->obj_palette_ram, 1, n, uint16_t(0x300 + n));
        set_palette_color(rig.ppu->obj_palette_ram, 3, n, 0x7FFF);
    }
    solid_tile(rig.vram, 0x00, 2);
    solid_tile(rig.vram, 0x10, 1);
    rig.vram[kBank1 + kMap0] = 0x05; // attributes are not read in compatibility mode
    EXPECT_EQ(rig.pixel(0), 2);
    EXPECT_EQ(rig.color(0), 0x102);
    // 0x1B turns colour 2 into shade 1, and the shade, not the colour, is the index into palette
    // 0: 0x100 + 1.
    rig.ppu->bgp = 0x1B;
    EXPECT_EQ(rig.pixel(0), 1);
    EXPECT_EQ(rig.color(0), 0x101);

    rig.ppu->obp1 = 0x0C; // colour 1 -> shade 3
    // Bit 4 of 0x13 selects obp1 and with it object palette 1, so shade 3 gives 0x303. 0x03 has
    // the bit clear, so obp0 keeps colour 1 as shade 1 and palette 0 gives 0x201. The low three
    // bits are ignored in both.
    rig.add_sprite(0, 16, 8 + 20, 1, 0x13);
    rig.add_sprite(1, 16, 8 + 40, 1, 0x03);
    EXPECT_EQ(rig.pixel(20), 3);
    EXPECT_EQ(rig.color(20), 0x303);
    EXPECT_EQ(rig.pixel(40), 1);
    EXPECT_EQ(rig.color(40), 0x201);
}

TEST(PpuRenderPalettes, ResolveWithoutContextIsDmg) {
    // The picture record comes from a CGB context whose palette RAM is zeroed, so a native lookup
    // would return 0. The nonzero results can only be the fixed DMG colours.
    Rig rig(CGB);
    EXPECT_EQ(resolve_bg_color(rig.ppu, nullptr, 3, 1, 0xE4), 0x32EE);
    EXPECT_EQ(resolve_obj_color(rig.ppu, nullptr, 1, 3, 0x1B), 0x67DC);
}

// ---- Span and frame conversion -----------------------------------------------------------------

// One line drawn pixel by pixel as the mode machine would, then again through spans of random
// lengths (up to whole lines); both must leave identical rows.
TEST(PpuRenderSpan, SpansEqualPixelByPixelOnRandomTileMaps) {
    // A fixed seed makes every run draw the same lines, so a failing round number can be
    // reproduced.
    std::mt19937 rng(1234);
    auto byte = [&] { return uint8_t(rng()); };
    for (int round = 0; round < 300; ++round) {
        const Model model = Model(round % 3);
        Rig rig(model);
        for (uint32_t i = 0; i < GB_VRAM_SIZE; ++i)
            rig.vram[i] = byte();
        for (uint32_t i = 0; i < 32; ++i) {
            rig.ppu->bg_palette_ram[i] = uint16_t(rng() & 0x7FFF);
            rig.ppu->obj_palette_ram[i] = uint16_t(rng() & 0x7FFF);
        }
        GBPPU& p = *rig.ppu;
        // The mask 0x59 keeps bits 6, 4, 3 and 0 random and leaves the sprite bits clear, since a
        // background span draws no sprites. Whether the window shows is set through window_active.
        p.lcdc = uint8_t(0x80 | (byte() & 0x59));
        p.scx = byte();
        p.scy = byte();
        p.bgp = byte();
        p.ly = uint8_t(rng() % GB_SCREEN_HEIGHT);
        p.window_line = byte();
        const bool window = rng() & 1;
        const uint8_t window_start = uint8_t(rng() % 8);
        const bool tile_bounded = round % 2 == 0;
        std::vector<uint8_t> shades;
        std::vector<uint16_t> colors;
        rig.draw_line_by_pixels(window, window_start, &shades, &colors);

        for (p.pixel_x = 0; p.pixel_x < GB_SCREEN_WIDTH;) {
            // Position within the map, needed to find the next tile edge. At position 13 the pixel
            // offset is 5, so a tile-bounded span is at most 3 long.
            const uint32_t at = window ? p.window_x : uint32_t(p.scx + p.pixel_x);
            uint32_t span = 1 + rng() % (tile_bounded ? 8 - (at & 7) : round % 4 == 1 ? 160 : 24);
            span = std::min<uint32_t>(span, GB_SCREEN_WIDTH - p.pixel_x);
            ppu_render_background_span(rig.ppu, rig.ctx.get(), span);
            // The span call leaves the position alone, so the screen column, and the window column
            // when it is in use, must be moved on by the same amount.
            p.pixel_x = uint16_t(p.pixel_x + span);
            if (window) p.window_x = uint8_t(p.window_x + span);
        }
        ASSERT_EQ(rig.line_shades(), shades) << "round " << round;
        ASSERT_EQ(rig.line_colors(), colors) << "round " << round;
    }
}

// Runs with sprites: random lines drawn pixel by pixel and then through runs of random lengths.
// Sprites share X positions and OAM entries often, so every order rule is met.
TEST(PpuRenderSpan, RunsWithSpritesEqualPixelByPixel) {
    std::mt19937 rng(99);
    auto byte = [&] { return uint8_t(rng()); };
    for (int round = 0; round < 600; ++round) {
        const Model model = Model(round % 3);
        Rig rig(model);
        GBPPU& p = *rig.ppu;
        for (uint32_t i = 0; i < GB_VRAM_SIZE; ++i)
            rig.vram[i] = byte();
        for (uint32_t i = 0; i < GB_OAM_SIZE; ++i)
            rig.ctx->oam[i] = byte();
        for (uint32_t i = 0; i < 32; ++i) {
            p.bg_palette_ram[i] = uint16_t(rng() & 0x7FFF);
            p.obj_palette_ram[i] = uint16_t(rng() & 0x7FFF);
        }
        // The mask 0x5F also lets the sprite bits vary, and bit 1 is forced on in four rounds of
        // five so that most lines do have sprites enabled.
        p.lcdc = uint8_t(0x80 | (byte() & 0x5F) | (round % 5 ? 0x02 : 0));
        p.scx = byte();
        p.scy = byte();
        p.bgp = byte();
        p.obp0 = byte();
        p.obp1 = byte();
        p.opri = byte() & 1;
        p.ly = uint8_t(rng() % GB_SCREEN_HEIGHT);
        p.window_line = byte();
        p.sprite_height = (p.lcdc & 0x04) ? 16 : 8;
        p.line_sprite_count = uint8_t(rng() % 12);
        // Edge positions: x 0 and 168 are just off the left and right of the screen, 3 is cut off
        // on the left, and 167 shows a single column.
        const uint8_t few_x[] = {0, 3, 8, 40, 41, 100, 160, 167, 168};
        for (uint32_t n = 0; n < 10; ++n) {
            p.line_sprite_oam_index[n] = uint8_t(rng() % 4 ? rng() % 40 : rng() % 3);
            p.line_sprite_x[n] = rng() % 2 ? few_x[rng() % std::size(few_x)] : byte();
            // The sprite row, ly + 16 - y, comes out between 0 and height - 1, so the sprite
            // covers the line. The extra 1 in one case of eight lowers that row by one, which
            // turns row 0 into -1, just off the sprite.
            p.line_sprite_y[n] = uint8_t(p.ly + 16 - rng() % p.sprite_height + (rng() % 8 == 0));
        }
        const bool window = rng() & 1;
        const uint8_t window_start = byte();
        std::vector<uint8_t> shades;
        std::vector<uint16_t> colors;
        rig.draw_line_by_pixels(window, window_start, &shades, &colors);

        for (p.pixel_x = 0; p.pixel_x < GB_SCREEN_WIDTH;) {
            const uint32_t run = 1 + rng() % (round % 2 ? 160 : 12);
            // The run may reach past the end of the line, unlike the spans above, so the renderer
            // has to stop at the last column itself. The distance really drawn is worked out
            // afterwards to advance the position.
            ppu_render_run(rig.ppu, rig.ctx.get(), run);
            const uint32_t drawn = std::min<uint32_t>(run, GB_SCREEN_WIDTH - p.pixel_x);
            p.pixel_x = uint16_t(p.pixel_x + drawn);
            if (window) p.window_x = uint8_t(p.window_x + drawn);
        }
        ASSERT_EQ(rig.line_shades(), shades) << "round " << round;
        ASSERT_EQ(rig.line_colors(), colors) << "round " << round;
    }
}

TEST(PpuRenderSpan, PositionsOutsideTheScreenDrawNothing) {
    Rig rig;
    solid_tile(rig.vram, 0x00, 3);
    std::vector<uint8_t> before(rig.ppu->framebuffer, rig.ppu->framebuffer + GB_SCREEN_PIXELS);
    rig.ppu->ly = 144;
    ppu_output_pixel(rig.ppu, rig.ctx.get());
    ppu_render_background_span(rig.ppu, rig.ctx.get(), 8);
    rig.ppu->ly = 143;
    rig.ppu->pixel_x = 160;
    ppu_output_pixel(rig.ppu, rig.ctx.get());
    ppu_render_background_span(rig.ppu, rig.ctx.get(), 8);
    EXPECT_EQ(std::vector<uint8_t>(rig.ppu->framebuffer, rig.ppu->framebuffer + GB_SCREEN_PIXELS),
              before);

    // 156 + 8 = 164, so four of the eight pixels fit and the last of them is column 159.
    rig.ppu->pixel_x = 156; // a span never runs past the end of the line
    ppu_render_background_span(rig.ppu, rig.ctx.get(), 8);
    EXPECT_EQ(rig.ppu->framebuffer[143 * 160 + 159], 3);
    EXPECT_EQ(rig.ppu->color_framebuffer[0], 0);
}

TEST(PpuRenderConvert, Rgb555ToArgb) {
    struct Case {
        uint16_t rgb555;
        uint32_t argb;
    };
    // Red is in the low five bits, and each part scales as value * 255 / 31 rounded down: 20 gives
    // 164 (0xA4), where rounding to nearest would give 165. Bit 15 is ignored, and alpha is 0xFF
    // throughout.
    const Case cases[] = {
        {0x7FFF, 0xFFFFFFFF}, {0x0000, 0xFF000000}, {0x001F, 0xFFFF0000}, {0x03E0, 0xFF00FF00},
        {0x7C00, 0xFF0000FF}, {0x0421, 0xFF080808}, {0x0841, 0xFF081010}, {0x5294, 0xFFA4A4A4},
        {0x67DC, 0xFFE6F6CD}, {0x8000, 0xFF000000}, {0xFFFF, 0xFFFFFFFF},
    };
    Rig rig;
    GBPPU& p = *rig.ppu;
    const size_t n = std::size(cases);
    // Repeating the eleven cases over the whole frame checks every pixel position, the last ones
    // included.
    for (uint32_t i = 0; i < GB_SCREEN_PIXELS; ++i)
        p.color_framebuffer[i] = cases[i % n].rgb555;
    ppu_convert_frame(rig.ppu);
    for (uint32_t i = 0; i < GB_SCREEN_PIXELS; ++i)
        ASSERT_EQ(p.rgb_framebuffer[i], cases[i % n].argb)
            << "pixel " << i << " from " << std::hex << cases[i % n].rgb555;
}

} // namespace
