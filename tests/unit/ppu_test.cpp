// The picture unit's registers, LCD switch, mode machine and STAT interrupt line, driven through
// its own entry points on a real context.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "test_context.h"

#include "io_regs.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"
#include "switches.h"

namespace {

// The values run 0 to 2 without gaps because one test below casts i % 3 to a Model. Lcd turns DMG
// into the context arguments 0, 0, CGB into 1, 0 and COMPAT into 1, 1.
enum Model { DMG, CGB, COMPAT };

// A visible line splits into 80 dots of OAM scan and 376 shared by transfer and HBlank. With 154
// lines a frame is 70224 dots.
constexpr uint32_t kLine = 456;
constexpr uint32_t kFrame = 154 * kLine;
constexpr uint32_t kStartupLine = 452;
// From switching the LCD on to the first dot of line 0 of the next frame.
constexpr uint32_t kStartupFrame = kStartupLine + 153 * kLine;
// That is dot 65664. Counted from a restart, the same event falls at kStartupLine + 143 * kLine,
// which is 65660.
constexpr uint32_t kVBlankEntry = 144 * kLine; // counted from a line 0 start

const char* model_name(Model m) {
    return m == DMG ? "DMG" : m == CGB ? "CGB" : "COMPAT";
}

// The helper supplies a buffer of the right size with stamped banks. Zeroing it wipes the stamps
// and the header, so tests that need a title start from known bytes.
std::vector<uint8_t> plain_image() {
    std::vector<uint8_t> image = make_bank_stamped_image(2, 0x00);
    std::memset(image.data(), 0, image.size());
    return image;
}

// Owns one context and drives its picture unit. The ppu pointer is borrowed from ctx, so ctx must
// be declared first: members are initialised in declaration order and ppu reads ctx->ppu.
struct Lcd {
    ContextPtr ctx;
    GBPPU* ppu;

    explicit Lcd(Model model = DMG, const std::vector<uint8_t>& image = plain_image())
        : ctx(make_context(image, model == DMG ? 0 : 1, model == COMPAT ? 1 : 0)), ppu(ctx->ppu) {}

    GBContext* c() const { return ctx.get(); }
    uint8_t* io() const { return ctx->io; }
    // Register traffic goes through the unit's own functions and not through io(), so reading the
    // I/O page afterwards checks the mirror independently.
    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, c(), address, value); }
    uint8_t read(uint16_t address) { return ppu_read_register(ppu, address); }
    void tick(uint32_t dots) { ppu_tick(ppu, c(), dots); }

    // LCD off and on again: the start-up line begins with the next dot.
    void restart(uint8_t lcdc = 0x91) {
        // Clearing bit 7 first makes the second write a real off-to-on switch even when the LCD
        // was already running. The other LCDC bits are the same in both writes.
        write(0xFF40, lcdc & 0x7F);
        write(0xFF40, lcdc | 0x80);
        // Switching on can raise a STAT request by itself, for instance when LYC is 0 and its
        // source is enabled. Clearing IF here lets callers count only what happens afterwards.
        io()[IO_IF] = 0;
        ctx->frame_done = 0;
    }
    // Restarted and run to the first dot of line 0 of the second frame.
    void to_steady_frame(uint8_t lcdc = 0x91) {
        restart(lcdc);
        // This passes the first VBlank, which sets IF bit 0, frame_done and frame_ready. The first
        // two are cleared below, while frame_ready stays set, so the next VBlank publishes nothing
        // unless the caller clears it.
        tick(kStartupFrame);
        io()[IO_IF] = 0;
        ctx->frame_done = 0;
    }
};

// Steps single dots; returns the step numbers (1-based) after which IF bit 1 had risen.
std::vector<uint32_t> stat_requests(Lcd& lcd, uint32_t dots) {
    std::vector<uint32_t> at;
    for (uint32_t k = 1; k <= dots; ++k) {
        // Only bit 1 is cleared before each dot, so a request left standing from an earlier dot is
        // not counted again and the VBlank bit is left alone.
        lcd.io()[IO_IF] &= uint8_t(~0x02);
        lcd.tick(1);
        if (lcd.io()[IO_IF] & 0x02) at.push_back(k);
    }
    return at;
}

// STAT mode bits and LY after each of `dots` single steps (index 0 = before the first step).
struct Waveform {
    // All three vectors have dots + 1 entries, so index k is the state after exactly k dots. The
    // mode comes from the STAT register, which can lag behind the unit's internal mode.
    std::vector<uint8_t> mode;
    std::vector<uint8_t> ly;
    std::vector<uint8_t> coincidence;
};
Waveform record(Lcd& lcd, uint32_t dots) {
    Waveform w;
    for (uint32_t k = 0; k <= dots; ++k) {
        // The first pass samples without ticking. Afterwards the unit stands `dots` further on, so
        // fields read after the call belong to the end of the recording.
        if (k) lcd.tick(1);
        w.mode.push_back(lcd.read(0xFF41) & 3);
        w.ly.push_back(lcd.read(0xFF44));
        w.coincidence.push_back((lcd.read(0xFF41) >> 2) & 1);
    }
    return w;
}

// ---------------------------------------------------------------------------------------------
// Reset and registers

TEST(PpuReset, PostBootStatePerModel) {
    struct Row {
        Model model;
        uint8_t dma;
        uint8_t opri;
        uint16_t color_fill;
        uint32_t argb_fill;
    } rows[] = {
        {DMG, 0xFF, 1, 0x67DC, 0xFFE0F8D0},
        {CGB, 0x00, 0, 0x7FFF, 0xFFFFFFFF},
        {COMPAT, 0x00, 1, 0x67DC, 0xFFE0F8D0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(model_name(row.model));
        Lcd lcd(row.model);
        const uint16_t reads[][2] = {
            {0xFF40, 0x91}, {0xFF41, 0x81},    {0xFF42, 0x00}, {0xFF43, 0x00}, {0xFF44, 145},
            {0xFF45, 0x00}, {0xFF46, row.dma}, {0xFF47, 0xFC}, {0xFF48, 0xFF}, {0xFF49, 0xFF},
            {0xFF4A, 0x00}, {0xFF4B, 0x00},    {0xFF68, 0xC0}, {0xFF6A, 0xC0},
        };
        for (const auto& r : reads) {
            EXPECT_EQ(lcd.read(r[0]), r[1]) << std::hex << r[0];
            // The I/O page is indexed by the low part of the address, so 0xFF40 is io()[0x40].
            // Register and mirror are checked separately because code may read either one.
            EXPECT_EQ(lcd.io()[r[0] - 0xFF00], r[1]) << "mirror of " << std::hex << r[0];
        }
        EXPECT_EQ(lcd.ppu->opri, row.opri);
        // The unused upper bits of the mirror read as ones: opri 0 gives 0xFE and opri 1 gives
        // 0xFF.
        EXPECT_EQ(lcd.io()[0x6C], row.opri | 0xFE);
        EXPECT_EQ(lcd.ppu->mode, 1u);
        EXPECT_EQ(lcd.ppu->stat_mode, 1);
        EXPECT_EQ(lcd.ppu->mode_cycles, 4u);
        EXPECT_EQ(lcd.ppu->line, 145);
        EXPECT_EQ(lcd.ppu->frame_ready, 0);
        // ASSERT stops at the first wrong pixel, where EXPECT would report one failure for every
        // pixel of the screen.
        for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
            ASSERT_EQ(lcd.ppu->framebuffer[i], 0);
            ASSERT_EQ(lcd.ppu->color_framebuffer[i], row.color_fill);
            ASSERT_EQ(lcd.ppu->rgb_framebuffer[i], row.argb_fill);
        }
        // The getter hands out the array inside the record, not a copy, so a pointer kept by the
        // caller sees later frames as well.
        EXPECT_EQ(ppu_get_framebuffer(lcd.ppu), lcd.ppu->rgb_framebuffer);
    }
}

TEST(PpuReset, PaletteRamPerModel) {
    Lcd dmg(DMG), cgb(CGB);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(dmg.ppu->bg_palette_ram[i], 0);
        EXPECT_EQ(dmg.ppu->obj_palette_ram[i], 0);
        EXPECT_EQ(cgb.ppu->bg_palette_ram[i], 0x7FFF);
        EXPECT_EQ(cgb.ppu->obj_palette_ram[i], 0x7FFF);
    }
}

TEST(PpuReset, InitWithoutContextIsDmg) {
    // The 0xAB filling makes any byte that init leaves alone visible. With zeroed storage the last
    // two checks would pass even if init cleared nothing.
    std::vector<uint8_t> storage(sizeof(GBPPU), 0xAB);
    auto* ppu = reinterpret_cast<GBPPU*>(storage.data());
    ppu_init(ppu);
    EXPECT_EQ(ppu->dma, 0xFF);
    EXPECT_EQ(ppu->opri, 1);
    EXPECT_EQ(ppu->rgb_framebuffer[0], 0xFFE0F8D0u);
    EXPECT_EQ(ppu->bg_palette_ram[5], 0);
    EXPECT_EQ(ppu->reserved_25[0], 0) << "init zeroes what reset does not touch";
    EXPECT_EQ(ppu->line_sprite_x[3], 0);
}

TEST(PpuReset, UntilTheFirstVBlankTheFrameKeepsTheFill) {
    // Reset leaves line 145 at dot 4: line 144 comes after 452 + 8 lines + 144 lines.
    Lcd lcd;
    const uint32_t to_vblank = (kLine - 4) + 8 * kLine + 144 * kLine;
    // The sum is 452 + 3648 + 65664 = 69764 dots. Stopping one dot short and then stepping once
    // pins VBlank to that exact dot.
    lcd.tick(to_vblank - 1);
    EXPECT_EQ(lcd.ctx->frame_done, 0);
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[GB_SCREEN_PIXELS - 1], 0xFFE0F8D0u);
    lcd.tick(1);
    EXPECT_EQ(lcd.ctx->frame_done, 1);
    // Shade 0 is the colour 0x67DC: red 28, green 30, blue 25. Scaling each by 255/31 and dropping
    // the fraction gives 230, 246 and 205, or E6 F6 CD. The reset fill E0 F8 D0 differs, so this
    // tells a converted frame from an untouched one.
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[GB_SCREEN_PIXELS - 1], 0xFFE6F6CDu)
        << "shade 0 of BGP 0xFC, converted";
}

TEST(PpuRegisters, StatWriteKeepsModeAndCoincidenceBits) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "LCD on" : "LCD off");
        Lcd lcd;
        if (!on) lcd.write(0xFF40, 0x11);
        lcd.ppu->stat = 0x07;
        lcd.ppu->stat_mode = 3;
        // LY and LYC are made equal because a STAT write may recompute the coincidence flag. With
        // unequal values bit 2 would then fall for a reason this test is not about.
        lcd.ppu->ly = lcd.ppu->lyc = 7;
        lcd.write(0xFF41, 0xFF);
        EXPECT_EQ(lcd.read(0xFF41), 0xFF);
        EXPECT_EQ(lcd.io()[IO_STAT], 0xFF) << "mirrored with bit 7";
        lcd.write(0xFF41, 0x00);
        // What survives a zero write is bit 7, the coincidence bit 0x04 and mode 3, which add up
        // to 0x87.
        EXPECT_EQ(lcd.read(0xFF41), 0x87);
    }
}

TEST(PpuRegisters, LyIsReadOnlyAndUnownedAddressesReadFF) {
    Lcd lcd;
    lcd.write(0xFF44, 0x33);
    EXPECT_EQ(lcd.read(0xFF44), 145);
    EXPECT_EQ(lcd.io()[IO_LY], 145);
    for (uint16_t address : {0xFF3F, 0xFF4C, 0xFF67, 0xFF6C, 0xFF00})
        EXPECT_EQ(lcd.read(address), 0xFF) << std::hex << address;
    // The comparison covers the first 128 bytes of the record. It catches a write to an unowned
    // address that silently lands in some field there, which reading the address back could not
    // show.
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(lcd.ppu),
                                      reinterpret_cast<uint8_t*>(lcd.ppu) + 128);
    lcd.write(0xFF4C, 0x12);
    lcd.write(0xFF6C, 0x00);
    EXPECT_EQ(0, std::memcmp(before.data(), lcd.ppu, before.size()));
}

TEST(PpuRegisters, PlainRegistersStoreAndMirror) {
    Lcd lcd;
    const uint16_t addresses[] = {0xFF42, 0xFF43, 0xFF47, 0xFF48, 0xFF49, 0xFF4A, 0xFF4B};
    // Each register gets a different value, 0x11, 0x33, 0x55 and so on up to 0xDD, so a value left
    // over from the previous round cannot pass for the new one.
    uint8_t value = 0x11;
    for (uint16_t address : addresses) {
        lcd.write(address, value);
        EXPECT_EQ(lcd.read(address), value) << std::hex << address;
        EXPECT_EQ(lcd.io()[address - 0xFF00], value) << std::hex << address;
        value = uint8_t(value + 0x22);
    }
}

TEST(PpuRegisters, PaletteIndexAutoIncrement) {
    // BGPI = 0xBF, then three data writes: bytes 0x3F, 0x00, 0x01 and BGPI reads 0xC2.
    struct Row {
        uint16_t index;
        uint16_t data;
        bool obj;
    } rows[] = {{0xFF68, 0xFF69, false}, {0xFF6A, 0xFF6B, true}};
    for (const Row& row : rows) {
        Lcd lcd(CGB);
        // Palette data writes are dropped while the internal mode is 3, so the mode is forced to
        // one in which they land.
        lcd.ppu->mode = 0;
        // The index registers address single bytes while the palettes are stored as 16-bit
        // colours, so the expectations need a byte view of the same memory.
        auto* bytes = reinterpret_cast<uint8_t*>(row.obj ? lcd.ppu->obj_palette_ram
                                                         : lcd.ppu->bg_palette_ram);
        lcd.write(row.index, 0xBF);
        EXPECT_EQ(lcd.read(row.index), 0xFF) << "bit 6 is stored 0 but reads 1";
        lcd.write(row.data, 0xA1);
        lcd.write(row.data, 0xA2);
        lcd.write(row.data, 0xA3);
        EXPECT_EQ(bytes[0x3F], 0xA1);
        EXPECT_EQ(bytes[0x00], 0xA2);
        EXPECT_EQ(bytes[0x01], 0xA3);
        // The index runs 0x3F, 0x00, 0x01, 0x02: it wraps within six bits and does not carry into
        // the flags. Index 2 with the auto-increment bit 0x80 and the bit 0x40 that reads as one
        // gives 0xC2.
        EXPECT_EQ(lcd.read(row.index), 0xC2);
        EXPECT_EQ(lcd.io()[row.index - 0xFF00], 0xC2);
        lcd.write(row.index, 0x05); // no auto-increment
        lcd.write(row.data, 0x5A);
        EXPECT_EQ(bytes[0x05], 0x5A);
        EXPECT_EQ(lcd.read(row.data), 0x5A);
        // Without bit 7 neither the write nor the read of the data register moves the index, so it
        // is still 5, read as 0x45.
        EXPECT_EQ(lcd.read(row.index), 0x45);
    }
}

TEST(PpuRegisters, PaletteDataBlockedDuringTransfer) {
    // Writes test the internal mode, reads the mode STAT shows.
    struct Row {
        // The two modes are set apart on purpose. They really do differ for a few dots around the
        // start and end of a transfer, where a write can already be blocked while a read still
        // works.
        uint8_t mode;
        uint8_t stat_mode;
        bool write_lands;
        bool read_works;
    } rows[] = {
        {0, 0, true, true},
        {3, 2, false, true},
        {3, 3, false, false},
        {0, 3, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(row.mode) << " stat " << int(row.stat_mode));
        for (uint16_t index : {0xFF68, 0xFF6A}) {
            Lcd lcd(CGB);
            const uint16_t data = uint16_t(index + 1);
            lcd.ppu->mode = row.mode;
            lcd.ppu->stat_mode = row.stat_mode;
            lcd.write(index, 0x84);
            lcd.write(data, 0x12);
            EXPECT_EQ(lcd.read(index), 0xC5) << "the index moves even when the write is dropped";
            // The data write has moved the index from 4 to 5. It is set back, now without
            // auto-increment, so that the read looks at the byte that was just written.
            lcd.write(index, 0x04);
            // Byte 4 is the low half of a colour that reset filled with 0x7FFF, so it holds 0xFF
            // until a write lands. That is also what a blocked read returns.
            const uint8_t stored = row.write_lands ? 0x12 : 0xFF;
            EXPECT_EQ(lcd.read(data), row.read_works ? stored : 0xFF);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Compatibility palettes

struct Header {
    uint8_t old_licensee;
    // There is room for two characters and the terminator. An empty string therefore puts two zero
    // bytes into the header.
    char new_licensee[3];
    uint8_t checksum;
    char fourth_letter;
};

std::vector<uint8_t> image_with_title(const Header& h) {
    std::vector<uint8_t> image = plain_image();
    image[0x14B] = h.old_licensee;
    image[0x144] = uint8_t(h.new_licensee[0]);
    image[0x145] = uint8_t(h.new_licensee[1]);
    image[0x137] = uint8_t(h.fourth_letter);
    // The checksum is the sum of the title bytes. All but two of them are zero, so the first byte
    // takes whatever the fourth letter leaves over: for 0xDB and 'Q' (0x51) it is 0x8A, and 0x8A +
    // 0x51 = 0xDB.
    image[0x134] = uint8_t(h.checksum - uint8_t(h.fourth_letter));
    return image;
}

using Palette = std::array<uint16_t, 4>;

// A palette is four colours in a row, so palette p starts at entry 4 * p. With eight palettes in
// 32 entries p must stay below 8.
Palette palette_of(const uint16_t* ram, int p) {
    return {ram[4 * p], ram[4 * p + 1], ram[4 * p + 2], ram[4 * p + 3]};
}

TEST(PpuCompatPalettes, ChosenFromTheTitleChecksum) {
    // Colours are 15 bits with red in the lowest five, then green, then blue. In yellow_red,
    // 0x03FF is red 31 with green 31, which is yellow, and 0x001F is red alone.
    const Palette white_red = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    const Palette green_blue = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
    const Palette yellow_red = {0x7FFF, 0x03FF, 0x001F, 0x0000};
    const Palette blue = {0x7FFF, 0x7E8C, 0x7C00, 0x0000};
    const Palette green = {0x7FFF, 0x1BEF, 0x0200, 0x0000};
    const Palette grey = {0x7FFF, 0x5294, 0x294A, 0x0000};
    const Palette sky = {0x7ED6, 0x4BFF, 0x2175, 0x0000};
    // This is white_red read from one colour too early: the black end of the palette before it,
    // then its first three colours. It shows that table offsets count colours and need not start
    // on a palette boundary.
    const Palette straddling = {0x0000, 0x7FFF, 0x421F, 0x1CF2};
    // The rows change one condition at a time. The new licensee counts only when the old one is
    // 0x33, so old 0x00 with "01" still gets the default. Checksum 0x61 is shared by several
    // titles: there the fourth letter decides, and a letter that matches none falls back to the
    // default too.
    struct Row {
        const char* what;
        Header header;
        Palette obj0, obj1, bg;
    } rows[] = {
        {"unlisted title: combination 0", {0x01, "", 0x77, 'Q'}, white_red, white_red, green_blue},
        {"listed title", {0x01, "", 0xDB, 'Q'}, yellow_red, yellow_red, yellow_red},
        {"new licensee 01", {0x33, "01", 0xDB, 'Q'}, yellow_red, yellow_red, yellow_red},
        {"new licensee 02", {0x33, "02", 0xDB, 'Q'}, white_red, white_red, green_blue},
        {"other licensee", {0x00, "01", 0xDB, 'Q'}, white_red, white_red, green_blue},
        {"flag bit 7 cleared", {0x01, "", 0x58, 'Q'}, grey, grey, grey},
        {"shared checksum, first letter", {0x01, "", 0x61, 'E'}, white_red, blue, blue},
        {"shared checksum, later letter", {0x01, "", 0x61, 'A'}, white_red, blue, green},
        {"shared checksum, no letter", {0x01, "", 0x61, 'X'}, white_red, white_red, green_blue},
        {"offsets inside a palette", {0x01, "", 0x46, 'E'}, straddling, straddling, sky},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Lcd lcd(COMPAT, image_with_title(row.header));
        EXPECT_EQ(palette_of(lcd.ppu->obj_palette_ram, 0), row.obj0);
        EXPECT_EQ(palette_of(lcd.ppu->obj_palette_ram, 1), row.obj1);
        EXPECT_EQ(palette_of(lcd.ppu->bg_palette_ram, 0), row.bg);
        // Only background palette 0 and object palettes 0 and 1 are filled in this mode. A
        // value-initialised Palette is four zeros.
        for (int p = 1; p < 8; ++p)
            EXPECT_EQ(palette_of(lcd.ppu->bg_palette_ram, p), Palette{}) << p;
        for (int p = 2; p < 8; ++p)
            EXPECT_EQ(palette_of(lcd.ppu->obj_palette_ram, p), Palette{}) << p;
    }
}

TEST(PpuCompatPalettes, OnlyInCompatibilityModeAndWithAWholeHeader) {
    const std::vector<uint8_t> listed = image_with_title({0x01, "", 0xDB, 'Q'});
    Lcd dmg(DMG, listed), cgb(CGB, listed);
    EXPECT_EQ(palette_of(dmg.ppu->bg_palette_ram, 0), Palette{});
    EXPECT_EQ(palette_of(cgb.ppu->obj_palette_ram, 0), (Palette{0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}));

    // Cutting at 0x14B leaves 0x14A as the last byte, so the old licensee byte is just out of
    // reach. The title is listed, yet the expected background is the default one, the same as for
    // an unlisted title.
    std::vector<uint8_t> short_image(listed.begin(), listed.begin() + 0x14B);
    Lcd compat(COMPAT, short_image);
    EXPECT_EQ(palette_of(compat.ppu->bg_palette_ram, 0), (Palette{0x7FFF, 0x1BEF, 0x6180, 0x0000}));
}

// ---------------------------------------------------------------------------------------------
// LCD switch

TEST(PpuLcdSwitch, OffStopsAtLineZeroAndKeepsCoincidence) {
    Lcd lcd;
    lcd.to_steady_frame();
    lcd.write(0xFF45, 50);
    lcd.tick(50 * kLine + 100);
    ASSERT_EQ(lcd.read(0xFF44), 50);
    ASSERT_TRUE(lcd.read(0xFF41) & 0x04);
    // Both fields are set by hand so the switch-off has something to act on: frame_ready must be
    // cleared and stat_irq_state must be left as it is.
    lcd.ppu->frame_ready = 1;
    lcd.ppu->stat_irq_state = 1;
    lcd.write(0xFF40, 0x11);
    EXPECT_EQ(lcd.read(0xFF44), 0);
    EXPECT_EQ(lcd.io()[IO_LY], 0);
    EXPECT_EQ(lcd.read(0xFF41) & 0x07, 0x04) << "mode 0, coincidence kept";
    EXPECT_EQ(lcd.io()[IO_STAT] & 0x07, 0x04);
    EXPECT_EQ(lcd.io()[IO_LCDC], 0x11);
    EXPECT_EQ(lcd.ppu->frame_ready, 0);
    EXPECT_EQ(lcd.ppu->stat_irq_state, 1) << "the line is not evaluated at switch-off";

    // The whole record is compared, not just the registers, so a hidden counter that kept running
    // during three frames with the LCD off would be found.
    std::vector<uint8_t> before(sizeof(GBPPU));
    std::memcpy(before.data(), lcd.ppu, before.size());
    lcd.tick(3 * kFrame);
    EXPECT_EQ(0, std::memcmp(before.data(), lcd.ppu, before.size())) << "nothing advances";
    EXPECT_EQ(lcd.io()[IO_IF], 0);
}

TEST(PpuLcdSwitch, OnComparesLycWithLineZero) {
    struct Row {
        uint8_t lyc;
        uint8_t stat_enables;
        // This stands for the level the STAT line had before the switch. A request needs a rise,
        // so the same true condition asks for an interrupt when this is 0 and stays silent when it
        // is 1.
        uint8_t line_before;
        bool coincidence;
        bool request;
    } rows[] = {
        {0, 0x40, 0, true, true},
        {0, 0x40, 1, true, false}, // the line is still high from before: no edge
        {5, 0x40, 0, false, false},
        {0, 0x00, 0, true, false},
        {5, 0x08, 0, false, true}, // HBlank is the mode the switch starts in
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "lyc " << int(row.lyc) << " enables " << std::hex << int(row.stat_enables));
        Lcd lcd;
        // LYC and STAT are set up with the LCD off, and the line level and IF are overwritten
        // afterwards. Whatever those writes caused is gone, and only the switch-on is measured.
        lcd.write(0xFF40, 0x11);
        lcd.write(0xFF45, row.lyc);
        lcd.write(0xFF41, row.stat_enables);
        lcd.ppu->stat_irq_state = row.line_before;
        lcd.ppu->frame_ready = 1;
        lcd.io()[IO_IF] = 0;
        lcd.write(0xFF40, 0x91);
        EXPECT_EQ((lcd.read(0xFF41) & 0x04) != 0, row.coincidence);
        EXPECT_EQ((lcd.io()[IO_IF] & 0x02) != 0, row.request);
        EXPECT_EQ(lcd.read(0xFF41) & 3, 0);
        EXPECT_EQ(lcd.ppu->frame_ready, 0);
        EXPECT_EQ(lcd.ppu->lcd_startup_phase, 1);
    }
}

TEST(PpuLcdSwitch, StartupLineHasNoOamScan) {
    Lcd lcd;
    lcd.write(0xFF41, 0x20); // OAM interrupt only
    lcd.restart();
    // Recording and counting requests both step the unit, so one instance cannot do both over the
    // same dots. The twin gets an identical start and is used for the count.
    Lcd twin;
    twin.write(0xFF41, 0x20);
    twin.restart();
    const Waveform w = record(lcd, kStartupLine + 8);
    for (uint32_t k = 0; k < 79; ++k)
        ASSERT_EQ(w.mode[k], 0) << k;
    EXPECT_EQ(w.mode[79], 3) << "mode 3 straight after 79 dots of mode 0";
    EXPECT_EQ(w.mode[79 + 172], 3) << "STAT lags the transfer end by one dot";
    EXPECT_EQ(w.mode[80 + 172], 0);
    EXPECT_EQ(w.ly[kStartupLine - 1], 0) << "no early LY on the start-up line";
    EXPECT_EQ(w.ly[kStartupLine], 1) << "the start-up line lasts 452 dots";
    EXPECT_EQ(w.mode[kStartupLine + 3], 0);
    EXPECT_EQ(w.mode[kStartupLine + 4], 2);

    const std::vector<uint32_t> requests = stat_requests(twin, kStartupLine + 8);
    EXPECT_EQ(requests, std::vector<uint32_t>{kStartupLine + 3}) << "line 1 at OAM dot 3 only";
}

// ---------------------------------------------------------------------------------------------
// Line timing

struct SpriteSpec {
    uint8_t y, x;
};

struct LineSetup {
    const char* what;
    Model model;
    uint8_t lcdc;
    uint8_t scx;
    uint8_t wx;
    std::vector<SpriteSpec> sprites;
    // The expected transfer length in dots. HBlank takes what is left of 376, so a wrong length
    // shows in both fields without changing the length of the line.
    uint16_t draw_length;
};

// Runs the start-up line and line 1; returns line 1's transfer length and checks the line.
void check_line(const LineSetup& s) {
    SCOPED_TRACE(s.what);
    Lcd lcd(s.model);
    lcd.write(0xFF43, s.scx);
    // WY 0 makes the window eligible from the first line, so whether it costs dots depends on LCDC
    // and WX alone.
    lcd.write(0xFF4A, 0);
    lcd.write(0xFF4B, s.wx);
    for (size_t i = 0; i < s.sprites.size(); ++i) {
        lcd.ctx->oam[4 * i] = s.sprites[i].y;
        lcd.ctx->oam[4 * i + 1] = s.sprites[i].x;
    }
    lcd.restart(s.lcdc);
    lcd.tick(kStartupLine + kLine - 1); // last dot of line 1
    ASSERT_EQ(lcd.ppu->line, 1);
    EXPECT_EQ(lcd.ppu->draw_length, s.draw_length);
    EXPECT_EQ(lcd.ppu->hblank_length, 376 - s.draw_length);
    lcd.tick(1);
    EXPECT_EQ(lcd.ppu->line, 2) << "every line lasts 456 dots";
    EXPECT_EQ(lcd.ppu->mode, 2u);
    EXPECT_EQ(lcd.ppu->mode_cycles, 0u);
}

TEST(PpuTiming, TransferLengths) {
    const std::vector<SpriteSpec> ten_at_8(10, SpriteSpec{16, 8});
    std::vector<SpriteSpec> eleven = ten_at_8;
    eleven.push_back({16, 8});
    // The numbers add up from parts: 172 dots, plus the SCX of these rows, plus 6 for a window,
    // plus 6 per sprite. The first sprite in a tile adds up to 5 more, less its position in the
    // tile: ten at X 8 cost 60 + 5, one at X 11 costs 6 + 2. At X 2 the position wraps to 250,
    // which is 2 within its tile and adds 3.
    const LineSetup setups[] = {
        {"plain", DMG, 0x91, 0, 0, {}, 172},
        {"SCX 5", DMG, 0x91, 5, 0, {}, 177},
        {"SCX 7", DMG, 0x91, 7, 0, {}, 179},
        {"window at WX 7", DMG, 0xB1, 0, 7, {}, 178},
        {"window at WX 0 with SCX 3", DMG, 0xB1, 3, 0, {}, 172 + 3 + 5},
        {"window at WX 0 with SCX 0", DMG, 0xB1, 0, 0, {}, 178},
        {"window at WX 166", DMG, 0xB1, 0, 166, {}, 178},
        {"no window at WX 167", DMG, 0xB1, 0, 167, {}, 172},
        {"DMG window needs the background", DMG, 0xB0, 0, 7, {}, 172},
        {"CGB window without LCDC bit 0", CGB, 0xB0, 0, 7, {}, 178},
        {"ten sprites at X 8", DMG, 0x93, 0, 0, ten_at_8, 172 + 65},
        {"an eleventh is not scanned", DMG, 0x93, 0, 0, eleven, 172 + 65},
        {"sprite in the middle of a tile", DMG, 0x93, 0, 0, {{16, 8 + 3}}, 172 + 6 + 2},
        {"sprite late in a tile", DMG, 0x93, 0, 0, {{16, 8 + 6}}, 172 + 6},
        {"two sprites in one tile", DMG, 0x93, 0, 0, {{16, 9}, {16, 12}}, 172 + 6 + 4 + 6},
        {"sprite off screen right", DMG, 0x93, 0, 0, {{16, 168}}, 172},
        // Column 0, but its tile position (X - 8 + SCX) wraps to 250.
        {"sprite at the left edge", DMG, 0x93, 0, 0, {{16, 2}}, 172 + 6 + 3},
        {"sprite on another line", DMG, 0x93, 0, 0, {{40, 8}}, 172},
        {"DMG sprites off cost nothing", DMG, 0x91, 0, 0, ten_at_8, 172},
        {"CGB sprites off still cost", CGB, 0x91, 0, 0, {{16, 8}}, 172 + 11},
        {"tall sprites reach further", DMG, 0x97, 0, 0, {{16 - 8, 8}}, 172 + 11},
        {"sprite inside the window", DMG, 0xB3, 0, 7, {{16, 8 + 16}}, 178 + 6 + 5},
    };
    for (const LineSetup& s : setups)
        check_line(s);
}

TEST(PpuTiming, ElevenSpritesKeepTheFirstTenInOamOrder) {
    Lcd lcd;
    for (uint8_t i = 0; i < 12; ++i) {
        lcd.ctx->oam[4 * i] = i == 0 ? 0 : 16; // entry 0 is not on the line
        lcd.ctx->oam[4 * i + 1] = uint8_t(20 + i);
    }
    lcd.restart(0x93);
    lcd.tick(kStartupLine + 81);
    ASSERT_EQ(lcd.ppu->line_sprite_count, 10);
    for (uint8_t n = 0; n < 10; ++n) {
        EXPECT_EQ(lcd.ppu->line_sprite_oam_index[n], n + 1);
        EXPECT_EQ(lcd.ppu->line_sprite_x[n], 21 + n);
        EXPECT_EQ(lcd.ppu->line_sprite_y[n], 16);
    }
}

// Every line of a frame against a plain scan of all forty entries: Y values around the line,
// far below and above it (wrapping past zero), both sprite heights.
TEST(PpuTiming, OamScanPicksTheLinesSpritesOnEveryLine) {
    // A fixed seed gives the same sprites on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const uint8_t lcdc : {uint8_t(0x93), uint8_t(0x97)}) {
        SCOPED_TRACE(int(lcdc));
        Lcd lcd;
        for (uint32_t i = 0; i < 40; ++i) {
            const uint32_t pick = rng() % 4;
            // Three entries in four get a Y below 176, around the visible lines, so that many
            // lines have sprites and some overflow the limit of ten. The fourth may have any byte
            // value.
            lcd.ctx->oam[4 * i] = pick == 0 ? uint8_t(rng()) : uint8_t(rng() % 176);
            lcd.ctx->oam[4 * i + 1] = uint8_t(rng());
        }
        // The two extremes are pinned so they do not depend on the random numbers. Y 0 lies wholly
        // above the screen even at height 16, and Y 255 wholly below it.
        lcd.ctx->oam[0] = 0;
        lcd.ctx->oam[4] = 255;
        lcd.to_steady_frame(lcdc);
        const uint32_t height = (lcdc & 0x04) ? 16 : 8;
        for (uint32_t line = 0; line < 144; ++line) {
            lcd.tick(81); // past the scan
            ASSERT_EQ(lcd.ppu->ly, line);
            uint8_t expected = 0;
            for (uint32_t i = 0; i < 40 && expected < 10; ++i) {
                const uint8_t y = lcd.ctx->oam[4 * i];
                if (line + 16 < y || line + 16 - y >= height) continue;
                EXPECT_EQ(lcd.ppu->line_sprite_oam_index[expected], i) << "line " << line;
                EXPECT_EQ(lcd.ppu->line_sprite_y[expected], y) << "line " << line;
                EXPECT_EQ(lcd.ppu->line_sprite_x[expected], lcd.ctx->oam[4 * i + 1]);
                ++expected;
            }
            EXPECT_EQ(lcd.ppu->line_sprite_count, expected) << "line " << line;
            // Together with the 81 dots above this is one full line, so each round starts on dot
            // 0.
            lcd.tick(kLine - 81);
        }
    }
}

TEST(PpuTiming, StatModeAndLyOnANormalLine) {
    Lcd lcd;
    lcd.to_steady_frame();
    lcd.tick(5 * kLine); // line 5, dot 0
    lcd.write(0xFF45, 6);
    const Waveform w = record(lcd, 2 * kLine);
    for (uint32_t p = 0; p < 4; ++p)
        EXPECT_EQ(w.mode[p], 0) << p;
    EXPECT_EQ(w.mode[4], 2);
    EXPECT_EQ(w.mode[80], 2) << "transfer starts; STAT still shows 2";
    EXPECT_EQ(w.mode[82], 2);
    EXPECT_EQ(w.mode[83], 3) << "from the third transfer dot";
    EXPECT_EQ(w.mode[252], 3) << "one dot more without sprites";
    EXPECT_EQ(w.mode[253], 0);
    EXPECT_EQ(w.ly[454], 5);
    EXPECT_EQ(w.ly[455], 6) << "LY moves one dot before the line";
    // The LY=LYC flag of line 6 is held back until OAM dot 4.
    EXPECT_EQ(w.coincidence[455], 0);
    EXPECT_EQ(w.coincidence[kLine + 3], 0);
    EXPECT_EQ(w.coincidence[kLine + 4], 1);
    EXPECT_EQ(w.coincidence[2 * kLine - 2], 1);
    EXPECT_EQ(w.coincidence[2 * kLine - 1], 0) << "clears with LY";
}

TEST(PpuTiming, SpritesEndStatModeThreeWithTheTransfer) {
    Lcd lcd;
    lcd.ctx->oam[0] = 16 + 5; // rows 5-12
    lcd.ctx->oam[1] = 102;
    lcd.to_steady_frame(0x93);
    lcd.tick(5 * kLine);
    const Waveform w = record(lcd, kLine);
    // Column 94 is position 6 in its tile, so the sprite costs 6 dots and no more. The end is dot
    // 258, and STAT shows mode 0 there at once, without the extra dot of a line that has no
    // sprites.
    const uint32_t end = 80 + 172 + 6; // X 102 is column 94: no alignment penalty
    EXPECT_EQ(lcd.ppu->draw_length, 178);
    EXPECT_EQ(w.mode[end - 1], 3);
    EXPECT_EQ(w.mode[end], 0);
}

TEST(PpuTiming, LastLineShowsLyZeroFromDotFour) {
    Lcd lcd;
    lcd.to_steady_frame();
    lcd.tick(153 * kLine);
    const Waveform w = record(lcd, kLine);
    EXPECT_EQ(w.ly[0], 153);
    EXPECT_EQ(w.ly[3], 153);
    EXPECT_EQ(w.ly[4], 0);
    EXPECT_EQ(w.mode[kLine - 1], 1);
    EXPECT_EQ(w.ly[kLine], 0);
    EXPECT_EQ(w.mode[kLine], 2) << "line 0 shows mode 2 from its first dot";
    EXPECT_EQ(lcd.ppu->line, 0);
}

// ---------------------------------------------------------------------------------------------
// STAT interrupt line

std::vector<uint32_t> every_line(uint32_t dot, uint32_t first = 0, uint32_t last = 143) {
    std::vector<uint32_t> v;
    // Both ends are included, so the default range gives one position for each of the 144 visible
    // lines.
    for (uint32_t l = first; l <= last; ++l)
        v.push_back(l * kLine + dot);
    return v;
}

std::vector<uint32_t> plus(std::vector<uint32_t> v, std::initializer_list<uint32_t> more) {
    // The additions go at the end unsorted. Callers must pass positions later than those in v,
    // since the result is compared element by element with an ascending list.
    v.insert(v.end(), more);
    return v;
}

TEST(PpuStatInterrupt, RequestsOverOneFrame) {
    // Positions count dots from the first dot of line 0; the frame's last request is line 0 of
    // the next frame.
    const std::vector<uint32_t> hblank = every_line(80 + 172);
    const std::vector<uint32_t> oam_lines = every_line(kLine - 1, 0, 142);
    struct Row {
        const char* what;
        Model model;
        uint8_t enables;
        uint8_t lyc;
        std::vector<uint32_t> requests;
    } rows[] = {
        {"HBlank", DMG, 0x08, 0xFF, hblank},
        {"DMG OAM: also at VBlank entry", DMG, 0x20, 0xFF, plus(oam_lines, {kVBlankEntry, kFrame})},
        {"CGB OAM: four dots before VBlank", CGB, 0x20, 0xFF,
         plus(oam_lines, {kVBlankEntry - 4, kFrame})},
        {"COMPAT OAM is a CGB's", COMPAT, 0x20, 0xFF, plus(oam_lines, {kVBlankEntry - 4, kFrame})},
        {"VBlank", DMG, 0x10, 0xFF, {kVBlankEntry}},
        {"LYC 5 at dot 80", DMG, 0x40, 5, {5 * kLine + 80}},
        {"LYC 0 at line 153 dot 4", DMG, 0x40, 0, {153 * kLine + 4}},
        {"LYC 144 at VBlank entry", DMG, 0x40, 144, {kVBlankEntry}},
        {"LYC 153 at its line start", DMG, 0x40, 153, {153 * kLine}},
        {"HBlank and OAM block each other", DMG, 0x28, 0xFF, plus(hblank, {kFrame})},
        {"VBlank and LYC 150", DMG, 0x50, 150, {kVBlankEntry}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.what << " on " << model_name(row.model));
        Lcd lcd(row.model);
        lcd.to_steady_frame();
        lcd.write(0xFF45, row.lyc);
        lcd.write(0xFF41, row.enables);
        lcd.io()[IO_IF] = 0;
        EXPECT_EQ(stat_requests(lcd, kFrame), row.requests);
    }
}

TEST(PpuStatInterrupt, LycZeroCoincidenceSpansTheFrameBoundary) {
    Lcd lcd;
    lcd.to_steady_frame();
    lcd.write(0xFF45, 0);
    lcd.tick(153 * kLine);
    const Waveform w = record(lcd, 2 * kLine);
    EXPECT_EQ(w.coincidence[3], 0);
    EXPECT_EQ(w.coincidence[4], 1);
    EXPECT_EQ(w.coincidence[kLine], 1) << "still set on line 0";
    EXPECT_EQ(w.coincidence[2 * kLine - 2], 1);
    EXPECT_EQ(w.coincidence[2 * kLine - 1], 0) << "clears when LY becomes 1";
}

TEST(PpuStatInterrupt, RegisterWritesEvaluateOnTheirOwnEdge) {
    Lcd lcd;
    lcd.to_steady_frame();
    // Dot 300 is past the end of the transfer at 252, so the HBlank condition is already true when
    // its source gets enabled.
    lcd.tick(10 * kLine + 300); // HBlank of line 10
    lcd.write(0xFF41, 0x08);
    EXPECT_EQ(lcd.io()[IO_IF], 0x02) << "enabling a true condition is an edge";
    lcd.io()[IO_IF] = 0;
    // Three writes in a row leave the line high: the same source again, a matching LYC that is not
    // enabled yet, then both sources together. Adding a second true source to a high line is no
    // rise.
    lcd.write(0xFF41, 0x08);
    lcd.write(0xFF45, 10);
    lcd.write(0xFF41, 0x48);
    EXPECT_EQ(lcd.io()[IO_IF], 0) << "the line stays high: no new request";
    // Disabling all sources pulls the line down without a request. This re-arms it, so the next
    // enabled condition counts as a new edge.
    lcd.write(0xFF41, 0x00);
    EXPECT_EQ(lcd.ppu->stat_irq_state, 0);
    lcd.write(0xFF41, 0x40);
    EXPECT_EQ(lcd.io()[IO_IF], 0x02) << "LY = LYC after the line dropped";
    lcd.io()[IO_IF] = 0;
    lcd.write(0xFF45, 11);
    EXPECT_EQ(lcd.read(0xFF41) & 0x04, 0);
    EXPECT_EQ(lcd.ppu->stat_irq_state, 0);
    lcd.write(0xFF45, 10);
    EXPECT_EQ(lcd.io()[IO_IF], 0x02) << "an LYC write evaluates at once";
}

TEST(PpuStatInterrupt, DeferredRefreshHidesOnlyANewCoincidence) {
    Lcd lcd;
    // LY equals LYC while bit 2 of STAT is clear, which is the state at the moment a coincidence
    // is new. The function has to hold the flag back there, yet still mirror LY to the I/O page.
    lcd.ppu->ly = 9;
    lcd.ppu->lyc = 9;
    lcd.ppu->stat = 0x40;
    update_stat_deferring_lyc_rise(lcd.ppu, lcd.c());
    EXPECT_EQ(lcd.ppu->stat & 0x04, 0);
    EXPECT_EQ(lcd.io()[IO_STAT] & 0x04, 0);
    EXPECT_EQ(lcd.io()[IO_LY], 9);
    update_stat_deferring_lyc_rise(lcd.ppu, lcd.c());
    EXPECT_EQ(lcd.ppu->stat & 0x04, 0) << "twice in a row keeps it hidden";
    // Setting the bit by hand stands for the later step that does show the flag. From then on the
    // function must leave it standing for as long as LY equals LYC.
    lcd.ppu->stat |= 0x04;
    update_stat_deferring_lyc_rise(lcd.ppu, lcd.c());
    EXPECT_EQ(lcd.ppu->stat & 0x04, 0x04) << "a flag already shown stays";
    lcd.ppu->lyc = 3;
    update_stat_deferring_lyc_rise(lcd.ppu, lcd.c());
    EXPECT_EQ(lcd.ppu->stat & 0x04, 0) << "a fall shows at once";
}

TEST(PpuStatInterrupt, ConditionsAndRisingEdge) {
    struct Row {
        // Mode 3 has no source, so even 0x78 gives a low line. A pending DMG VBlank lets the OAM
        // source fire in mode 1. LYC needs the flag 0x04 and the enable 0x40 together.
        uint8_t irq_mode;
        uint8_t dmg_pending;
        uint8_t stat;
        uint8_t previous;
        uint8_t level;
        bool request;
    } rows[] = {
        {0, 0, 0x08, 0, 1, true},  {1, 0, 0x10, 0, 1, true},  {2, 0, 0x20, 0, 1, true},
        {3, 0, 0x78, 0, 0, false}, {0, 0, 0x70, 0, 0, false}, {1, 1, 0x20, 0, 1, true},
        {0, 0, 0x44, 0, 1, true},  {0, 0, 0x04, 0, 0, false}, {2, 0, 0x20, 1, 1, false},
        {0, 0, 0x00, 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "irq mode " << int(row.irq_mode) << " stat " << std::hex << int(row.stat));
        Lcd lcd;
        lcd.ppu->stat_irq_mode = row.irq_mode;
        lcd.ppu->dmg_vblank_oam_pending = row.dmg_pending;
        lcd.ppu->stat = row.stat;
        lcd.ppu->stat_irq_state = row.previous;
        // IF starts with the VBlank bit set so the test can tell whether a request is added to the
        // register or overwrites it.
        lcd.io()[IO_IF] = 0x01;
        check_stat_interrupt(lcd.ppu, lcd.c(), "test");
        EXPECT_EQ(lcd.ppu->stat_irq_state, row.level);
        EXPECT_EQ(lcd.io()[IO_IF], row.request ? 0x03 : 0x01);
    }
}

// ---------------------------------------------------------------------------------------------
// VBlank and frame publication

TEST(PpuFrame, VBlankAtLine144PublishesOnlyAConsumedFrame) {
    Lcd lcd;
    lcd.restart();
    lcd.tick(kStartupLine + 143 * kLine - 1);
    EXPECT_EQ(lcd.io()[IO_IF] & 0x01, 0);
    EXPECT_EQ(lcd.ctx->frame_done, 0);
    lcd.tick(1);
    EXPECT_EQ(lcd.ppu->line, 144);
    EXPECT_EQ(lcd.read(0xFF41) & 3, 1);
    EXPECT_EQ(lcd.io()[IO_IF] & 0x01, 0x01);
    EXPECT_EQ(lcd.ctx->frame_done, 1);
    EXPECT_EQ(lcd.ppu->frame_ready, 1);
    const uint32_t first = ppu_get_framebuffer(lcd.ppu)[0];
    EXPECT_EQ(first, 0xFFE6F6CDu);

    // Nobody consumed it: the next VBlank still interrupts but publishes nothing.
    lcd.write(0xFF47, 0xFF);
    lcd.io()[IO_IF] = 0;
    lcd.ctx->frame_done = 0;
    lcd.tick(kFrame);
    EXPECT_EQ(lcd.io()[IO_IF] & 0x01, 0x01);
    EXPECT_EQ(lcd.ctx->frame_done, 0);
    EXPECT_EQ(lcd.ppu->color_framebuffer[0], 0x0841);
    // The new colours are already in the colour buffer, yet the 32-bit frame still shows the
    // unconsumed one. A reader that has not finished does not get its picture replaced.
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[0], first);

    // This is the consumer's side of the handshake: only after it does the next VBlank set
    // frame_done and publish again.
    ppu_clear_frame_ready(lcd.ppu);
    lcd.tick(kFrame);
    EXPECT_EQ(lcd.ctx->frame_done, 1);
    // The dark colour 0x0841 is red 1, green 2, blue 2. Scaled by 255/31 without the fraction this
    // gives 8, 16 and 16.
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[0], 0xFF081010u);
}

// The 32-bit frame is made when it is looked at: a frame looked at only after the next one has
// been drawn over its colours (or beside them) shows what converting at VBlank would have shown;
// a record copied in (a savestate load) or reset brings its own frame. Drawn over, the record's
// colours are whole without a look.
void look_late(bool beside) {
    SCOPED_TRACE(beside ? "beside" : "over");
    ppu_draw_beside_unseen_frame = beside;
    const uint32_t light = 0xFFE6F6CDu, dark = 0xFF081010u;
    Lcd lcd;
    lcd.restart();
    lcd.tick(kStartupLine + 143 * kLine); // frame A published: BGP 0xFC, shade 0, light
    const uint16_t a_colour = lcd.ppu->color_framebuffer[GB_SCREEN_PIXELS - 1];
    lcd.write(0xFF47, 0xFF);      // frame B draws dark
    lcd.tick(kFrame - 4 * kLine); // into B's line 140: rows 0-139 drawn over
    // Only when drawing over does the record take B's colours straight away. Drawn beside it, they
    // reach the record no later than the conversion below, so the check has to wait until then.
    if (!beside) {
        EXPECT_EQ(lcd.ppu->color_framebuffer[0], 0x0841);
    }
    ppu_convert_published_frame(lcd.ppu);
    EXPECT_EQ(lcd.ppu->color_framebuffer[0], 0x0841);
    // Row 143 has not been reached, so its last pixel still has frame A's colour. The conversion
    // must not bring in rows that B has not drawn.
    EXPECT_EQ(lcd.ppu->color_framebuffer[GB_SCREEN_PIXELS - 1], a_colour); // not drawn yet
    for (size_t i = 0; i < GB_SCREEN_PIXELS; ++i)
        ASSERT_EQ(lcd.ppu->rgb_framebuffer[i], light) << "pixel " << i;
    // This copy plays the part of a savestate, taken after the conversion so that it contains
    // frame A in its 32-bit form.
    const std::vector<uint8_t> saved(reinterpret_cast<const uint8_t*>(lcd.ppu),
                                     reinterpret_cast<const uint8_t*>(lcd.ppu) + sizeof(GBPPU));

    ppu_clear_frame_ready(lcd.ppu);
    lcd.tick(4 * kLine); // B published, not looked at
    EXPECT_EQ(lcd.ctx->frame_done, 1);
    // A published frame may still be waiting for its conversion when the record is replaced. It
    // has to be dropped first, or the next look could put B's picture over the one that was just
    // loaded.
    ppu_forget_published_frame(lcd.ppu);
    std::memcpy(lcd.ppu, saved.data(), saved.size());
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[0], light);

    ppu_clear_frame_ready(lcd.ppu);
    lcd.tick(kFrame); // C published dark, not looked at, then the record is reset
    ppu_reset(lcd.ppu, lcd.c());
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[0], 0xFFE0F8D0u);

    lcd.write(0xFF47, 0xFF);
    lcd.restart();
    lcd.tick(kStartupLine + 143 * kLine); // D published dark
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[0], dark);
    // The switch is global and outlives this function, so it goes back to the value the other
    // tests run with.
    ppu_draw_beside_unseen_frame = false;
}

TEST(PpuFrame, APublishedFrameLookedAtLateIsTheOneThatWasPublished) {
    look_late(false);
    look_late(true);
}

TEST(PpuFrame, WithoutTheRgbSwitchFramesStillEnd) {
    // The switch is shared by the whole test program, so its value is kept and put back at the
    // end.
    const uint8_t saved = quarn_rgb_framebuffer_enabled;
    quarn_rgb_framebuffer_enabled = 0;
    Lcd lcd;
    for (int frame = 0; frame < 2; ++frame) {
        lcd.ctx->frame_done = 0;
        // From the reset position one frame's worth of dots crosses VBlank exactly once and ends
        // at the same place in the next frame. Clearing frame_ready below lets the second round
        // publish as well.
        lcd.tick(kFrame);
        EXPECT_EQ(lcd.ctx->frame_done, 1);
        ppu_clear_frame_ready(lcd.ppu);
    }
    EXPECT_EQ(ppu_get_framebuffer(lcd.ppu)[0], 0xFFE0F8D0u);
    EXPECT_EQ(lcd.ppu->color_framebuffer[0], 0x67DC);
    quarn_rgb_framebuffer_enabled = saved;
}

TEST(PpuFrame, WindowLineCountsDrawnLinesAndRestartsEachFrame) {
    Lcd lcd;
    lcd.write(0xFF4A, 10);
    lcd.write(0xFF4B, 7);
    lcd.to_steady_frame(0xB1);
    lcd.tick(20 * kLine);
    EXPECT_EQ(lcd.ppu->wy_hit, 1);
    EXPECT_EQ(lcd.ppu->window_line, 10) << "lines 10-19 drew the window";
    // WX 200 is past 166, the last position at which the window is drawn. The counter follows
    // drawn lines and not LY, so it must stand still at 10.
    lcd.write(0xFF4B, 200); // window off for the rest of the frame
    lcd.tick(10 * kLine);
    EXPECT_EQ(lcd.ppu->window_line, 10);
    lcd.tick(kFrame - 30 * kLine);
    EXPECT_EQ(lcd.ppu->line, 0);
    EXPECT_EQ(lcd.ppu->window_line, 0);
    EXPECT_EQ(lcd.ppu->wy_hit, 0);
}

// ---------------------------------------------------------------------------------------------
// Catch-up of any size equals single dots

struct Pair {
    Lcd single;
    Lcd chunked;
    explicit Pair(Model m) : single(m), chunked(m) {}
    // The function runs twice, so it must do the same thing each time. Random values have to be
    // drawn before the call and captured, or the two sides would get different ones and drift
    // apart.
    template <typename F> void both(F f) {
        f(single);
        f(chunked);
    }
};

void randomize(Lcd& lcd, uint32_t seed, Model model) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < GB_VRAM_SIZE; ++i)
        lcd.ctx->vram[i] = uint8_t(rng());
    // Between 0 and 12 entries are in use, and the rest are parked at Y 0, off the screen. More
    // than ten leaves room for lines that hit the scan limit.
    const int sprites = int(rng() % 13);
    for (int i = 0; i < 40; ++i) {
        uint8_t* e = lcd.ctx->oam + 4 * i;
        const bool used = i < sprites;
        e[0] = used ? uint8_t(rng() % 170) : 0;
        const uint32_t x = rng() % 10;
        // One X in ten is 0 and one in ten lies at 168 to 187, just off the right edge. Such
        // sprites take a place in the scan without being visible.
        e[1] = uint8_t(x == 0 ? 0 : x == 1 ? 168 + rng() % 20 : rng() % 168);
        e[2] = uint8_t(rng());
        e[3] = uint8_t(rng());
    }
    lcd.write(0xFF42, uint8_t(rng()));
    lcd.write(0xFF43, uint8_t(rng()));
    lcd.write(0xFF4A, uint8_t(rng() % 150));
    lcd.write(0xFF4B, uint8_t(rng() % 170));
    lcd.write(0xFF45, uint8_t(rng() % 155));
    lcd.write(0xFF41, uint8_t(rng()));
    // The field is set directly because the unit's write function ignores 0xFF6C. Only CGB gets
    // both priorities; the other models keep the value that reset gives them.
    lcd.ppu->opri = model == CGB ? uint8_t(rng() & 1) : 1;
    lcd.write(0xFF40, uint8_t(rng() | 0x80));
}

uint32_t chunk_size(std::mt19937& rng) {
    // Five sizes in eight are below 301 dots, less than a line, to stop inside all the modes. The
    // others are a single dot, a few lines or a whole frame, to cover catch-ups that span many
    // events.
    switch (rng() % 8) {
    case 0: return 1;
    case 1: return kFrame;
    case 2: return 1 + rng() % 4000;
    default: return 1 + rng() % 300;
    }
}

// The same register write, OAM write or palette write on both.
void random_write(Pair& pair, std::mt19937& rng) {
    static const uint16_t addresses[] = {0xFF40, 0xFF41, 0xFF42, 0xFF43, 0xFF45, 0xFF47, 0xFF48,
                                         0xFF49, 0xFF4A, 0xFF4B, 0xFF68, 0xFF69, 0xFF6A, 0xFF6B};
    // The range is one larger than the table, and the extra value means an OAM write. Index and
    // value are drawn here once and then applied to both sides.
    const uint32_t pick = rng() % (std::size(addresses) + 1);
    uint8_t value = uint8_t(rng());
    if (pick == std::size(addresses)) {
        const uint32_t at = rng() % GB_OAM_SIZE;
        pair.both([&](Lcd& l) { l.ctx->oam[at] = value; });
        return;
    }
    const uint16_t address = addresses[pick];
    if (address == 0xFF40 && rng() % 4) value |= 0x80; // mostly on, sometimes switched
    pair.both([&](Lcd& l) { l.write(address, value); });
}

std::string first_difference(const GBPPU* a, const GBPPU* b) {
    const auto* x = reinterpret_cast<const uint8_t*>(a);
    const auto* y = reinterpret_cast<const uint8_t*>(b);
    // The records are compared as raw bytes, so even fields that no test names have to match. The
    // number in the message is an offset into the record, from which the field can be worked out.
    for (size_t i = 0; i < sizeof(GBPPU); ++i)
        if (x[i] != y[i])
            return "record byte " + std::to_string(i) + ": " + std::to_string(x[i]) + " vs " +
                   std::to_string(y[i]);
    return "";
}

void expect_same(Pair& pair, uint64_t at) {
    GBContext* a = pair.single.c();
    GBContext* b = pair.chunked.c();
    // The records as observed: their published frames converted.
    ppu_convert_published_frame(a->ppu);
    ppu_convert_published_frame(b->ppu);
    // ASSERT returns only from this function, so callers have to check HasFatalFailure themselves
    // before they go on. Returning here also skips the clearing below.
    ASSERT_EQ(first_difference(a->ppu, b->ppu), "") << "after " << at << " dots";
    ASSERT_EQ(0, std::memcmp(a->io, b->io, GB_IO_SIZE)) << "I/O page after " << at << " dots";
    ASSERT_EQ(a->frame_done, b->frame_done) << "after " << at << " dots";
    // Cleared on both so that every request is seen in the chunk that made it.
    a->io[IO_IF] = b->io[IO_IF] = 0;
    a->frame_done = b->frame_done = 0;
    // Consuming the frame on both sides lets the next VBlank publish again. Otherwise only the
    // first frame of a run would be compared in its 32-bit form.
    ppu_clear_frame_ready(a->ppu);
    ppu_clear_frame_ready(b->ppu);
}

void run_chunking(Model model, uint32_t seed, bool trace_chunked) {
    SCOPED_TRACE(testing::Message()
                 << model_name(model) << " seed " << seed << (trace_chunked ? " traced" : ""));
    Pair pair(model);
    pair.both([&](Lcd& l) { randomize(l, seed, model); });
    // Half of the runs trace the chunked side only, which checks that tracing does not change the
    // result. If no temporary file can be made, the pointer is null and the run goes on without a
    // trace.
    FILE* trace = trace_chunked ? std::tmpfile() : nullptr;
    pair.chunked.ctx->ppu_trace_file = trace;
    std::mt19937 rng(seed * 7919u + 1);
    uint64_t total = 0;
    while (total < 3ull * kFrame) {
        const uint32_t dots = chunk_size(rng);
        // One side takes the dots one at a time, the other in a single call. The single steps are
        // the yardstick, since they leave no room for skipping over an event.
        for (uint32_t i = 0; i < dots; ++i)
            pair.single.tick(1);
        pair.chunked.tick(dots);
        total += dots;
        expect_same(pair, total);
        if (testing::Test::HasFatalFailure()) break;
        if (rng() % 3 == 0) random_write(pair, rng);
    }
    // The context outlives the file, so the pointer is taken out before the file is closed and
    // nothing can write to it afterwards.
    pair.chunked.ctx->ppu_trace_file = nullptr;
    if (trace) std::fclose(trace);
}

TEST(PpuChunking, AnyCatchUpEqualsSingleDots) {
    for (Model model : {DMG, CGB, COMPAT})
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            // The traced runs use seeds 101 to 103, so they add new states and do not repeat the
            // untraced ones.
            run_chunking(model, seed, false);
            run_chunking(model, seed + 100, true);
        }
}

// A catch-up over whole lines, run at once, against the same dots event by event: random states,
// STAT sources mostly limited to VBlank and LY=LYC (the unit's quiet lines), chunks of a few
// lines from anywhere in a line, register and OAM writes between them.
void tick_lines(Lcd& lcd, uint32_t dots, bool at_once) {
    // The switch is global and both sides share it, so it is set for each tick and then put back
    // to true, the value the other tests here run with.
    ppu_lines_at_once = at_once;
    lcd.tick(dots);
    ppu_lines_at_once = true;
}

void run_lines_at_once(Model model, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << model_name(model) << " seed " << seed);
    Pair pair(model); // single: event by event; chunked: lines at once
    pair.both([&](Lcd& l) { randomize(l, seed, model); });
    std::mt19937 rng(seed * 31u + 7);
    // Three seeds in four keep STAT to the mask 0x50, VBlank and LYC. Every fourth allows 0x78,
    // which adds HBlank and OAM, so the lines that need event-by-event handling are compared as
    // well.
    const bool quiet = seed % 4 != 0;
    auto quiet_stat = [&] {
        const uint8_t stat = uint8_t(rng() & (quiet ? 0x50 : 0x78));
        pair.both([&](Lcd& l) { l.write(0xFF41, stat); });
    };
    // This replaces the STAT value that randomize wrote, which could have enabled any source.
    quiet_stat();
    uint64_t total = 0;
    while (total < 6ull * kFrame) {
        // Three chunks in four are one to six lines plus up to 455 dots, so they start and end
        // anywhere in a line. The rest are at most 200 dots and shift the position within a line.
        const uint32_t dots = rng() % 4 ? kLine * (1 + rng() % 6) + rng() % kLine : 1 + rng() % 200;
        tick_lines(pair.single, dots, false);
        tick_lines(pair.chunked, dots, true);
        total += dots;
        expect_same(pair, total);
        if (testing::Test::HasFatalFailure()) return;
        switch (rng() % 6) {
        case 0: random_write(pair, rng); break;
        case 1: {
            const uint8_t lyc = uint8_t(rng() % 150);
            pair.both([&](Lcd& l) { l.write(0xFF45, lyc); });
            break;
        }
        case 2: quiet_stat(); break;
        default: break;
        }
        // A random LCDC write can switch the LCD off, and with it off nothing advances and the
        // comparison would be empty. Looking at one side is enough, since both have had the same
        // writes.
        if (!(pair.single.ppu->lcdc & 0x80))
            pair.both([&](Lcd& l) { l.write(0xFF40, uint8_t(l.ppu->lcdc | 0x80)); });
    }
}

TEST(PpuLinesAtOnce, LeaveTheRecordAsEventByEvent) {
    for (Model model : {DMG, CGB, COMPAT})
        for (uint32_t seed = 1; seed <= 12; ++seed)
            run_lines_at_once(model, seed);
}

TEST(PpuChunking, WholeFrameFromAnyPointReturnsToTheSamePlace) {
    Lcd lcd;
    randomize(lcd, 42, DMG);
    // The LCD is on from reset and stays on through these writes, so no shorter start-up line
    // occurs and one frame is exactly 70224 dots from any point.
    lcd.write(0xFF40, 0x93);
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i) {
        lcd.tick(1 + rng() % 5000);
        const uint8_t line = lcd.ppu->line;
        const uint32_t mode = lcd.ppu->mode;
        const uint32_t cycles = lcd.ppu->mode_cycles;
        lcd.io()[IO_IF] = 0;
        lcd.tick(kFrame);
        EXPECT_EQ(lcd.ppu->line, line);
        EXPECT_EQ(lcd.ppu->mode, mode);
        EXPECT_EQ(lcd.ppu->mode_cycles, cycles);
        EXPECT_EQ(lcd.io()[IO_IF] & 0x01, 0x01) << "one VBlank per frame";
    }
}

TEST(PpuChunking, DamagedRecordsNeitherHangNorCrash) {
    std::mt19937 rng(77);
    for (int i = 0; i < 300; ++i) {
        Lcd lcd(Model(i % 3));
        auto* bytes = reinterpret_cast<uint8_t*>(lcd.ppu);
        // The first 102 bytes of the record are filled with random values, as a damaged savestate
        // might bring them. The context around the record stays intact.
        for (size_t b = 0; b < 102; ++b)
            bytes[b] = uint8_t(rng());
        // With the LCD off the tick would do nothing, so bit 7 is forced on to make the unit work
        // through the damaged state.
        lcd.ppu->lcdc |= 0x80;
        // A mode from 0 to 7 is valid half of the time, so valid modes meet damaged counters, and
        // invalid modes close to the limit get their turn too.
        if (i % 4 == 0) lcd.ppu->mode = rng() % 8;
        lcd.tick(2 * kFrame);
        // Two frames must be enough for the unit to find its way back to one of its four modes,
        // whatever it started from.
        EXPECT_LE(lcd.ppu->mode, 3u);
    }
}

// Frames drawn beside the record while the published one is unseen, against the same dots drawn
// over the record: at every look (the published frame converted) the records are the same. Looks
// come anywhere in a frame or not for several frames; frames go unconsumed, the LCD switches, the
// record is reset, catch-ups draw single pixels or whole lines.
void tick_beside(Lcd& lcd, uint32_t dots, bool beside) {
    ppu_draw_beside_unseen_frame = beside;
    lcd.tick(dots);
    ppu_draw_beside_unseen_frame = false;
}

void run_beside(Model model, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << model_name(model) << " seed " << seed);
    Pair pair(model); // single: over the record; chunked: beside it
    pair.both([&](Lcd& l) { randomize(l, seed, model); });
    std::mt19937 rng(seed * 131u + 3);
    uint32_t looks = 0;
    for (uint64_t total = 0; total < 12ull * kFrame;) {
        const uint32_t dots = rng() % 3 ? chunk_size(rng) : kLine * (1 + rng() % 40);
        tick_beside(pair.single, dots, false);
        tick_beside(pair.chunked, dots, true);
        total += dots;
        switch (rng() % 10) {
        case 0:
        case 1: {
            // Between looks the two records may differ, because one keeps the new frame's colours
            // outside. Both are converted first, so that only what an observer could see is
            // compared.
            ppu_convert_published_frame(pair.single.ppu);
            ppu_convert_published_frame(pair.chunked.ppu);
            ASSERT_EQ(first_difference(pair.single.ppu, pair.chunked.ppu), "")
                << "after " << total << " dots";
            ASSERT_EQ(0, std::memcmp(pair.single.io(), pair.chunked.io(), GB_IO_SIZE));
            ++looks;
            break;
        }
        // Frames are consumed at random and not after each VBlank, so some runs of frames stay
        // unconsumed while the drawing goes on.
        case 2:
        case 3:
        case 4: pair.both([](Lcd& l) { ppu_clear_frame_ready(l.ppu); }); break;
        case 5: random_write(pair, rng); break;
        case 6:
            // A reset comes up in about one round out of eighty, so most of the time passes in
            // normal running and it can still hit at any point of a frame.
            if (rng() % 8 == 0) pair.both([](Lcd& l) { ppu_reset(l.ppu, l.c()); });
            break;
        default: break;
        }
        // The LCD comes back on in only half of the rounds, so some ticks also pass with it
        // switched off.
        if (!(pair.single.ppu->lcdc & 0x80) && rng() % 2)
            pair.both([&](Lcd& l) { l.write(0xFF40, uint8_t(l.ppu->lcdc | 0x80)); });
    }
    // Looks are random, so this makes sure that a run really compared the records several times
    // and did not pass for lack of comparisons.
    EXPECT_GT(looks, 5u);
    ppu_convert_published_frame(pair.single.ppu);
    ppu_convert_published_frame(pair.chunked.ppu);
    EXPECT_EQ(first_difference(pair.single.ppu, pair.chunked.ppu), "");
}

TEST(PpuFrame, DrawnBesideTheUnseenFrameLooksTheSameAsDrawnOver) {
    for (Model model : {DMG, CGB, COMPAT})
        for (uint32_t seed = 1; seed <= 8; ++seed)
            run_beside(model, seed);
}

} // namespace
