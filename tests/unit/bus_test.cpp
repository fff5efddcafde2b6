/*
 * Checks what the CPU sees and changes through the bus in three machine models: the memory map,
 * cartridge RAM and clock, I/O registers, the joypad, and accesses held off by OAM DMA or by the
 * picture unit. A test builds a context, puts it in a known state either by bus writes or by
 * setting fields directly, makes an access and compares both the value read and the memory behind
 * it. Tables of rows hold the cases, many with a new context per row so that no state leaks
 * between them. The last test makes the two units lag on purpose and looks at which accesses bring
 * them up to date.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_context.h"

#include "bus.h"
#include "ppu/ppu.h"

namespace {

// The values index the per-model columns of IoRow and are printed as numbers in traces, so their
// order must match those columns.
enum Model { DMG, CGB, COMPAT };

// COMPAT is the CGB machine with the third argument of make_context set, so it shares the hardware
// model with CGB. The image carries bank numbers: a read from 0x4000 gives the number of the bank
// switched in. The defaults are an MBC1 cartridge with four banks and no RAM.
ContextPtr make_model(Model model, uint8_t type = 0x01, uint8_t ram_code = 0, size_t banks = 4) {
    return make_context(make_bank_stamped_image(banks, type, ram_code), model == DMG ? 0 : 1,
                        model == COMPAT ? 1 : 0);
}

// A context whose picture unit is away for the test; it is handed back before destruction.
class WithoutPpu {
  public:
    // Declare this after the ContextPtr it works on. Locals are destroyed in reverse order, so the
    // pointer is back in place when the context goes, even if an assertion ends the test early.
    explicit WithoutPpu(GBContext* ctx) : ctx_(ctx), saved_(ctx->ppu) { ctx->ppu = nullptr; }
    ~WithoutPpu() { ctx_->ppu = saved_; }
    // A copy would put the pointer back a second time, at a moment of its own.
    WithoutPpu(const WithoutPpu&) = delete;
    WithoutPpu& operator=(const WithoutPpu&) = delete;

  private:
    GBContext* ctx_;
    GBPPU* saved_;
};

// The picture unit in VBlank, where the CPU reaches video RAM and OAM freely.
void open_video(GBContext* ctx) {
    // The mode is held in three places, and the blocking rules consult different ones, so all
    // three are set to mode 1.
    ctx->ppu->mode = 1;
    ctx->ppu->stat_mode = 1;
    ctx->io[0x41] = 0x81;
}

// Takes the three copies of the mode separately, so a test can make them disagree and show which
// one a given access obeys. Without a picture unit the STAT byte alone is set.
void set_video_modes(GBContext* ctx, uint32_t mode, uint8_t stat_mode, uint8_t io_stat_mode) {
    if (ctx->ppu) {
        ctx->ppu->ly = 145; // outside the visible lines: no DMG OAM corruption on access
        ctx->ppu->mode = mode;
        ctx->ppu->stat_mode = stat_mode;
    }
    ctx->io[0x41] = uint8_t(0x80 | io_stat_mode);
}

std::string hex(unsigned value) {
    // Four digits and the terminator fit with room to spare for the 8-bit and 16-bit values passed
    // here.
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Memory map

TEST(BusMemoryMap, EchoMirrorsWorkRam) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    gb_write8(ctx.get(), 0xC123, 0x5A);
    EXPECT_EQ(gb_read8(ctx.get(), 0xE123), 0x5A);
    // The echo area lies 0x2000 above work RAM, so 0xFDFF lands on 0xDDFF, offset 0x1DFF. The
    // first pair goes the other way: written in work RAM, read in the echo.
    gb_write8(ctx.get(), 0xFDFF, 0x77);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDDFF), 0x77);
    EXPECT_EQ(ctx->wram[0x1DFF], 0x77);
}

TEST(BusMemoryMap, HighRamAndAllBitsOfIe) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    gb_write8(ctx.get(), 0xFF80, 0x11);
    gb_write8(ctx.get(), 0xFFFE, 0x22);
    // 0xE5 has its upper three bits set. IE keeps them, unlike the interrupt flag register, which
    // stores five bits.
    gb_write8(ctx.get(), 0xFFFF, 0xE5);
    EXPECT_EQ(ctx->hram[0], 0x11);
    EXPECT_EQ(ctx->hram[126], 0x22);
    EXPECT_EQ(ctx->io[GB_IO_IE], 0xE5);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFFFF), 0xE5);
}

TEST(BusMemoryMap, WorkRamBanksFollowSvbkOnCgbOnly) {
    ContextPtr cgb = make_model(CGB);
    ASSERT_TRUE(cgb);
    // All seven banks are written before any is checked, so two banks sharing memory would show as
    // an overwritten value. Bank 3 at 0xD010 is offset 3 x 0x1000 + 0x10 = 0x3010.
    for (uint8_t bank = 1; bank < 8; ++bank) {
        gb_write8(cgb.get(), 0xFF70, bank);
        gb_write8(cgb.get(), 0xD010, uint8_t(0xA0 + bank));
    }
    for (uint8_t bank = 1; bank < 8; ++bank)
        EXPECT_EQ(cgb->wram[bank * 0x1000 + 0x10], 0xA0 + bank) << "bank " << int(bank);
    gb_write8(cgb.get(), 0xFF70, 3);
    EXPECT_EQ(gb_read8(cgb.get(), 0xD010), 0xA3);
    EXPECT_EQ(gb_read8(cgb.get(), 0xF010), 0xA3); // echo follows the bank too

    ContextPtr dmg = make_model(DMG);
    ASSERT_TRUE(dmg);
    // On DMG the bank write has no effect and 0xD010 stays in the second 4 KiB, at offset 0x1010.
    gb_write8(dmg.get(), 0xFF70, 3);
    gb_write8(dmg.get(), 0xD010, 0x42);
    EXPECT_EQ(dmg->wram[0x1010], 0x42);
}

TEST(BusMemoryMap, SvbkZeroSelectsBankOne) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    // 0xF8 has its low three bits clear, so it counts as 0 too. The register reads back the bank
    // in use, 1, with the upper five bits set: 0xF9.
    for (uint8_t value : {0x00, 0x01, 0xF8}) {
        gb_write8(ctx.get(), 0xFF70, value);
        EXPECT_EQ(ctx->wram_bank, 1);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF70), 0xF9) << "written " << int(value);
    }
}

TEST(BusMemoryMap, OutOfRangeBankNumbersAreMaskedAtUse) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    open_video(ctx.get());
    // The fields are set directly because a register write would already cut the number down.
    // Masking at use keeps such a value inside the array.
    ctx->wram_bank = 0x08; // masks to 0, which means bank 1
    gb_write8(ctx.get(), 0xD000, 0x31);
    EXPECT_EQ(ctx->wram[0x1000], 0x31);
    // Only bit 0 counts, so 3 means bank 1 and offset 0x2000; the register reads 0xFE | 1.
    ctx->vram_bank = 0x03;
    gb_write8(ctx.get(), 0x8000, 0x32);
    EXPECT_EQ(ctx->vram[0x2000], 0x32);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4F), 0xFF);
}

TEST(BusMemoryMap, VideoRamBankFollowsVbkOnCgbNative) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    // Video RAM is closed to the CPU while the picture unit draws, so without this a blocked
    // access could pass for a bank fault.
    open_video(ctx.get());
    gb_write8(ctx.get(), 0xFF4F, 0x01);
    gb_write8(ctx.get(), 0x9FFF, 0x44);
    EXPECT_EQ(ctx->vram[0x3FFF], 0x44);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4F), 0xFF);
    // 0xFE has bit 0 clear and goes back to bank 0, where 0x9FFF was never written and still reads
    // 0.
    gb_write8(ctx.get(), 0xFF4F, 0xFE);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4F), 0xFE);
    EXPECT_EQ(gb_read8(ctx.get(), 0x9FFF), 0x00);

    // In compatibility mode the bank register does nothing, so the write lands in bank 0.
    ContextPtr compat = make_model(COMPAT);
    ASSERT_TRUE(compat);
    open_video(compat.get());
    gb_write8(compat.get(), 0xFF4F, 0x01);
    gb_write8(compat.get(), 0x8000, 0x45);
    EXPECT_EQ(compat->vram[0], 0x45);
    EXPECT_EQ(compat->vram_bank, 0);
}

TEST(BusMemoryMap, RomReadsFollowTheMapper) {
    ContextPtr ctx = make_model(DMG, 0x01, 0, 8);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0200), 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 0x01);
    // A write into the ROM area reaches the mapper and not the ROM. Here it selects bank 5 for
    // 0x4000-0x7FFF, and even the last byte of the window shows it.
    gb_write8(ctx.get(), 0x2000, 0x05);
    EXPECT_EQ(gb_read8(ctx.get(), 0x7FFF), 0x05);
}

TEST(BusMemoryMap, SixteenBitAccessesAreLowByteFirstAndWrap) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    gb_write16(ctx.get(), 0xC000, 0x1234);
    EXPECT_EQ(ctx->wram[0], 0x34);
    EXPECT_EQ(ctx->wram[1], 0x12);
    EXPECT_EQ(gb_read16(ctx.get(), 0xC000), 0x1234);
    gb_write8(ctx.get(), 0xFFFF, 0x1F);
    EXPECT_EQ(gb_read16(ctx.get(), 0xFFFF), 0x001F); // high byte from ROM 0000 of bank 0
}

// ---------------------------------------------------------------------------------------------
// External RAM, the cartridge clock and MBC2

TEST(BusCartridgeRam, BankedRamAndItsLimits) {
    ContextPtr ctx = make_model(DMG, 0x03, 0x03); // MBC1 + 32 KiB
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->eram_size, 0x8000u);
    // The fields are set directly, leaving the mapper out. With RAM disabled the write is dropped
    // and the read gives 0xFF.
    ctx->ram_enabled = 0;
    gb_write8(ctx.get(), 0xA000, 0x12);
    EXPECT_EQ(ctx->eram[0], 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);

    ctx->ram_enabled = 1;
    // Banks are 8 KiB, so the last byte of bank 2 is 2 x 0x2000 + 0x1FFF = 0x5FFF.
    ctx->ram_bank = 2;
    gb_write8(ctx.get(), 0xBFFF, 0x34);
    EXPECT_EQ(ctx->eram[0x5FFF], 0x34);
    EXPECT_EQ(gb_read8(ctx.get(), 0xBFFF), 0x34);

    ctx->ram_bank = 4; // past the end of 32 KiB: bank 0 again
    gb_write8(ctx.get(), 0xA000, 0x56);
    EXPECT_EQ(ctx->eram[0], 0x56);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0x56);
}

// A bank past the RAM that exists wraps to it, as the cartridge's unwired address lines do,
// through every mapper that banks RAM; the register keeps what the game wrote.
TEST(BusCartridgeRam, BanksWrapToTheRamThatExists) {
    // The offset is where the byte must land and ram_bank is the number the register must still
    // hold. They differ because the wrapping happens at the access, not when the register is
    // written.
    struct Row {
        const char* name;
        uint8_t type;
        uint8_t ram_code;
        std::vector<std::pair<uint16_t, uint8_t>> writes; // mapper registers, in order
        uint16_t address;
        uint32_t offset;
        uint8_t ram_bank;
    };
    // The offset is (bank x 0x2000 + address - 0xA000) modulo the RAM size. Bank 11 with 64 KiB
    // gives 0x16123, which wraps to 0x6123. With 2 KiB the wrap happens inside one window: 0x1923
    // becomes 0x0123.
    const Row rows[] = {
        // Large MBC1 games keep upper ROM bits set in mode 1 with their 8 KiB.
        {"MBC1 8 KiB mode 1 upper 1", 0x03, 2, {{0x4000, 1}, {0x6000, 1}}, 0xA123, 0x0123, 1},
        {"MBC1 8 KiB mode 1 upper 3", 0x03, 2, {{0x6000, 1}, {0x4000, 3}}, 0xBFFF, 0x1FFF, 3},
        {"MBC1 32 KiB mode 1 upper 2", 0x03, 3, {{0x4000, 2}, {0x6000, 1}}, 0xA123, 0x4123, 2},
        {"MBC1 2 KiB mirrors in the window", 0x03, 1, {}, 0xB923, 0x0123, 0},
        {"MBC3 8 KiB bank 3", 0x13, 2, {{0x4000, 3}}, 0xA123, 0x0123, 3},
        {"MBC3 32 KiB bank 3", 0x13, 3, {{0x4000, 3}}, 0xA123, 0x6123, 3},
        {"MBC5 8 KiB bank 15", 0x1B, 2, {{0x4000, 0x0F}}, 0xA123, 0x0123, 0x0F},
        {"MBC5 32 KiB bank 5", 0x1B, 3, {{0x4000, 5}}, 0xA123, 0x2123, 5},
        {"MBC5 64 KiB bank 11", 0x1B, 5, {{0x4000, 0x0B}}, 0xA123, 0x6123, 0x0B},
        {"MBC5 128 KiB bank 15", 0x1B, 4, {{0x4000, 0x0F}}, 0xBFFF, 0x1FFFF, 0x0F},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContextPtr ctx = make_model(DMG, row.type, row.ram_code);
        ASSERT_TRUE(ctx);
        ASSERT_NE(ctx->eram, nullptr);
        // 0x0A in the first ROM area enables cartridge RAM; without it the write below would be
        // dropped.
        gb_write8(ctx.get(), 0x0000, 0x0A);
        for (const auto& [address, value] : row.writes)
            gb_write8(ctx.get(), address, value);
        EXPECT_EQ(ctx->ram_bank, row.ram_bank);
        gb_write8(ctx.get(), row.address, 0x5A);
        // The whole RAM is compared with an image that is zero but for one byte, so a write that
        // also lands elsewhere is caught.
        std::vector<uint8_t> expected(size_t(ctx->eram_size), 0);
        expected[row.offset] = 0x5A;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ctx->eram));
        EXPECT_EQ(gb_read8(ctx.get(), row.address), 0x5A);
    }
}

TEST(BusCartridgeRam, NoExternalRamReadsOpenBus) {
    ContextPtr ctx = make_model(DMG, 0x01, 0x00);
    ASSERT_TRUE(ctx);
    // RAM is enabled, so the 0xFF comes from there being no RAM and not from the enable switch.
    ctx->ram_enabled = 1;
    gb_write8(ctx.get(), 0xA000, 0x12);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
}

TEST(BusCartridgeRam, ClockRegistersReadLatchedAndWriteLive) {
    ContextPtr ctx = make_model(DMG, 0x10, 0x03); // MBC3 + clock + RAM + battery
    ASSERT_TRUE(ctx);
    // The last value is what the running clock must hold afterwards. Too large a time wraps
    // instead of being cut off: 0x45 is 69 seconds or minutes and becomes 9, 0xFF gives 15, and
    // hour 0x19 = 25 becomes 1. The day registers take these values unchanged.
    struct Row {
        uint8_t reg, value, live;
    };
    const Row rows[] = {
        {0x08, 0x3C, 0},  {0x08, 0x3B, 59},  {0x09, 0x45, 9},    {0x09, 0xFF, 15}, {0x0A, 0x19, 1},
        {0x0A, 0x17, 23}, {0x0B, 0xFF, 255}, {0x0C, 0xC1, 0xC1}, {0x0C, 0x01, 1},
    };
    ctx->ram_enabled = 1;
    ctx->rtc_mode = 1;
    GBRtc& rtc = ctx->rtc;
    // The latched values differ from one another and from the live values the writes leave in the
    // same register, so a read from the wrong set or the wrong register shows.
    rtc.latched_s = 10, rtc.latched_m = 11, rtc.latched_h = 12;
    rtc.latched_dl = 13, rtc.latched_dh = 14;
    for (const Row& row : rows) {
        SCOPED_TRACE("register " + hex(row.reg) + " value " + hex(row.value));
        ctx->rtc_reg = row.reg;
        gb_write8(ctx.get(), 0xA000, row.value);
        // Rebuilt after each write, in register order from 0x08, so the register number minus 8
        // picks the field.
        const uint8_t live[] = {rtc.s, rtc.m, rtc.h, rtc.dl, rtc.dh};
        EXPECT_EQ(live[row.reg - 0x08], row.live);
        // Reads come from the latched copy, which the write has not touched: register 0x09 still
        // reads 11. Any address in the window reaches the selected register.
        EXPECT_EQ(gb_read8(ctx.get(), 0xBFFF), 10 + row.reg - 0x08);
        if (row.reg == 0x0C) {
            // Bit 6 of the upper day register halts the clock, so active is its opposite.
            EXPECT_EQ(rtc.active, (row.value & 0x40) ? 0 : 1);
        }
    }
    // The enable switch guards the clock registers as well: minutes stay at the 15 left by the
    // 0xFF row, and the read gives 0xFF.
    ctx->rtc_reg = 0x09;
    ctx->ram_enabled = 0;
    gb_write8(ctx.get(), 0xA000, 0x20);
    EXPECT_EQ(rtc.m, 15);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
}

TEST(BusCartridgeRam, Mbc2KeepsHalfBytesMirroredOverTheWindow) {
    ContextPtr ctx = make_model(DMG, 0x06);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->eram_size, 512u);
    ctx->ram_enabled = 1;
    // MBC2 stores the low nibble, so 0xAB becomes 0x0B and reads back as 0xFB with the upper bits
    // set. Only nine address bits count: 0x0323 and 0x1F23 both reduce to 0x123.
    gb_write8(ctx.get(), 0xA123, 0xAB);
    EXPECT_EQ(ctx->eram[0x123], 0x0B);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA323), 0xFB);
    EXPECT_EQ(gb_read8(ctx.get(), 0xBF23), 0xFB);
}

TEST(BusCartridgeRam, Mbc2WithoutEnoughRamIsOpenBus) {
    ContextPtr ctx = make_model(DMG, 0x05);
    ASSERT_TRUE(ctx);
    ASSERT_NE(ctx->eram, nullptr);
    ctx->ram_enabled = 1;
    // The buffer itself still has 512 bytes, so entry 0x1FF can be inspected below although the
    // bus must treat it as absent.
    ctx->eram_size = 0x100; // smaller than the 512 half-bytes MBC2 addresses
    gb_write8(ctx.get(), 0xA1FF, 0x05);
    EXPECT_EQ(ctx->eram[0x1FF], 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA1FF), 0xFF);
    // Offset 0xFF is inside the reduced size and still works: a stored nibble of 0 reads as 0xF0.
    EXPECT_EQ(gb_read8(ctx.get(), 0xA0FF), 0xF0);

    // Kept aside so that the context has its own buffer and size back before it is destroyed.
    uint8_t* saved = ctx->eram;
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    gb_write8(ctx.get(), 0xA000, 0x05);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
    ctx->eram = saved;
    ctx->eram_size = 512;
}

// ---------------------------------------------------------------------------------------------
// I/O registers

struct IoRow {
    uint16_t address;
    uint8_t written;
    uint8_t read[3]; // DMG, CGB, CGB compatibility
};

TEST(BusIoRegisters, ReadMasksAfterAWritePerModel) {
    // The expected reads combine the stored bits with bits that read 1. CGB registers give 0xFF on
    // DMG, and compatibility mode hides most of them but keeps 0xFF72, 0xFF73 and 0xFF75-0xFF77.
    // Addresses without a register, such as 0xFF03 and 0xFF4C, hold any byte in every model.
    // 0xFF76 and 0xFF77 ignore the write and read 0 because no channel is playing.
    const IoRow rows[] = {
        {0xFF01, 0x42, {0x42, 0x42, 0x42}}, {0xFF03, 0x42, {0x42, 0x42, 0x42}},
        {0xFF0F, 0xFF, {0xFF, 0xFF, 0xFF}}, {0xFF0F, 0x00, {0xE0, 0xE0, 0xE0}},
        {0xFF0F, 0x24, {0xE4, 0xE4, 0xE4}}, {0xFF4C, 0x42, {0x42, 0x42, 0x42}},
        {0xFF4D, 0xFF, {0xFF, 0x7F, 0xFF}}, {0xFF4D, 0x00, {0xFF, 0x7E, 0xFF}},
        {0xFF4F, 0x00, {0xFF, 0xFE, 0xFF}}, {0xFF4F, 0xFF, {0xFF, 0xFF, 0xFF}},
        {0xFF50, 0x42, {0x42, 0x42, 0x42}}, {0xFF51, 0xAB, {0xFF, 0xAB, 0xFF}},
        {0xFF52, 0xAB, {0xFF, 0xA0, 0xFF}}, {0xFF53, 0xFF, {0xFF, 0x1F, 0xFF}},
        {0xFF54, 0xFF, {0xFF, 0xF0, 0xFF}}, {0xFF56, 0xC1, {0xFF, 0x3E, 0xFF}},
        {0xFF57, 0x42, {0x42, 0x42, 0x42}}, {0xFF6C, 0x00, {0xFF, 0xFE, 0xFF}},
        {0xFF6C, 0x03, {0xFF, 0xFF, 0xFF}}, {0xFF6D, 0x42, {0x42, 0x42, 0x42}},
        {0xFF70, 0x05, {0xFF, 0xFD, 0xFF}}, {0xFF71, 0x42, {0x42, 0x42, 0x42}},
        {0xFF72, 0x5A, {0xFF, 0x5A, 0x5A}}, {0xFF73, 0xA5, {0xFF, 0xA5, 0xA5}},
        {0xFF74, 0x5A, {0xFF, 0x5A, 0xFF}}, {0xFF75, 0xFF, {0xFF, 0xFF, 0xFF}},
        {0xFF75, 0x00, {0xFF, 0x8F, 0x8F}}, {0xFF75, 0x30, {0xFF, 0xBF, 0xBF}},
        {0xFF76, 0x42, {0xFF, 0x00, 0x00}}, {0xFF77, 0x42, {0xFF, 0x00, 0x00}},
        {0xFF78, 0x42, {0x42, 0x42, 0x42}}, {0xFF7F, 0x42, {0x42, 0x42, 0x42}},
    };
    for (Model model : {DMG, CGB, COMPAT}) {
        // One context serves all rows of a model. That is sound because each row writes its
        // register just before reading it.
        ContextPtr ctx = make_model(model);
        ASSERT_TRUE(ctx);
        for (const IoRow& row : rows) {
            SCOPED_TRACE("model " + std::to_string(model) + " address " + hex(row.address) +
                         " written " + hex(row.written));
            gb_write8(ctx.get(), row.address, row.written);
            EXPECT_EQ(gb_read8(ctx.get(), row.address), row.read[model]);
        }
    }
}

TEST(BusIoRegisters, Key1ShowsTheSpeed) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    gb_write8(ctx.get(), 0xFF4D, 0x01);
    // Bit 7 of the value read comes from the speed field when it is read; the stored byte keeps
    // only the prepare bit, 0x01.
    ctx->cgb_double_speed = 1;
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFF);
    EXPECT_EQ(ctx->io[0x4D], 0x01);
}

TEST(BusIoRegisters, HdmaRegistersBuildSourceAndDestination) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    // A known starting point, so that each of the four writes can be seen in the result.
    ctx->hdma.source = 0;
    ctx->hdma.dest = 0x8000;
    gb_write8(ctx.get(), 0xFF51, 0xD1);
    gb_write8(ctx.get(), 0xFF52, 0x2F);
    // The low four bits of both low bytes are dropped, as transfers move blocks of 16 bytes: 0x2F
    // becomes 0x20 and 0x4F becomes 0x40. The upper three bits of the destination are fixed to
    // video RAM, so 0xF3 gives 0x93.
    gb_write8(ctx.get(), 0xFF53, 0xF3);
    gb_write8(ctx.get(), 0xFF54, 0x4F);
    EXPECT_EQ(ctx->hdma.source, 0xD120);
    EXPECT_EQ(ctx->hdma.dest, 0x9340);
    gb_write8(ctx.get(), 0xFF51, 0x40); // the low byte survives a high-byte write
    gb_write8(ctx.get(), 0xFF53, 0x01);
    EXPECT_EQ(ctx->hdma.source, 0x4020);
    EXPECT_EQ(ctx->hdma.dest, 0x8140);

    for (Model model : {DMG, COMPAT}) {
        ContextPtr other = make_model(model);
        ASSERT_TRUE(other);
        const GBHdma before = other->hdma;
        // All four registers must be ignored by models without this transfer, so both addresses
        // stay as they were.
        for (uint16_t address = 0xFF51; address <= 0xFF54; ++address)
            gb_write8(other.get(), address, 0x5A);
        EXPECT_EQ(other->hdma.source, before.source);
        EXPECT_EQ(other->hdma.dest, before.dest);
    }
}

TEST(BusIoRegisters, OpriSetsThePictureUnitOnCgbNativeOnly) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    // Only bit 0 is used; the stored byte gets the other bits set, so 0x03 is kept as 0xFF.
    gb_write8(ctx.get(), 0xFF6C, 0x03);
    EXPECT_EQ(ctx->ppu->opri, 1);
    EXPECT_EQ(ctx->io[0x6C], 0xFF);
    gb_write8(ctx.get(), 0xFF6C, 0x00);
    EXPECT_EQ(ctx->ppu->opri, 0);

    ContextPtr compat = make_model(COMPAT);
    ASSERT_TRUE(compat);
    const uint8_t before = compat->ppu->opri;
    // Writing the opposite of the current value makes sure that an accepted write would show.
    gb_write8(compat.get(), 0xFF6C, uint8_t(before ^ 1));
    EXPECT_EQ(compat->ppu->opri, before);
}

TEST(BusIoRegisters, InterruptFlagStoresFiveBits) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    gb_write8(ctx.get(), 0xFF0F, 0xFF);
    // The stored byte has just the five interrupt sources; the upper three bits are added when the
    // register is read.
    EXPECT_EQ(ctx->io[0x0F], 0x1F);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF0F), 0xFF);
}

TEST(BusIoRegisters, DivWriteResetsTheDivider) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    // DIV is the upper byte of the 16-bit counter, so 0xABCC reads 0xAB. Any write clears all of
    // it, whatever the data.
    ctx->div_counter = 0xABCC;
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0xAB);
    gb_write8(ctx.get(), 0xFF04, 0x77);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0x00);
}

TEST(BusIoRegisters, TimaAndTmaDuringTheReloadCycles) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    ctx->io[0x05] = 0x80;
    // 0x80 stands for the cycles in which TIMA is being loaded from TMA. A TIMA write is lost
    // then, while a TMA write goes through to TIMA as well, which is why 0x34 appears in both.
    ctx->tima_reload = 0x80;
    gb_write8(ctx.get(), 0xFF05, 0x12);
    EXPECT_EQ(ctx->io[0x05], 0x80);
    EXPECT_EQ(ctx->tima_reload, 0x80);
    gb_write8(ctx.get(), 0xFF06, 0x34);
    EXPECT_EQ(ctx->io[0x06], 0x34);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF05), 0x34);

    ctx->tima_reload = 0x01; // overflowed, reload still to come: a TIMA write cancels it
    // Before the reload itself, a TMA write changes TMA alone, so TIMA keeps 0x34.
    gb_write8(ctx.get(), 0xFF06, 0x56);
    EXPECT_EQ(ctx->io[0x05], 0x34);
    gb_write8(ctx.get(), 0xFF05, 0x12);
    EXPECT_EQ(ctx->io[0x05], 0x12);
    EXPECT_EQ(ctx->tima_reload, 0x00);
}

TEST(BusIoRegisters, SerialControlStartsATransfer) {
    struct Row {
        Model model;
        uint8_t enabled, value, stored, active, fast;
        uint32_t remaining;
    };
    // A transfer starts when bits 7 and 0 are both set and serial is enabled; the register is
    // stored either way. A byte takes 8 x 512 = 4,096 cycles, or 8 x 16 = 128 with the fast clock,
    // which bit 1 selects on native CGB only. Unused bits read 1: 0x81 gives 0xFF on DMG, where
    // bit 1 is unused, and 0xFD on CGB.
    const Row rows[] = {
        {DMG, 1, 0x81, 0xFF, 1, 0, 4096},    {DMG, 1, 0x83, 0xFF, 1, 0, 4096},
        {DMG, 1, 0x01, 0x7F, 0, 0, 0},       {DMG, 1, 0x80, 0xFE, 0, 0, 0},
        {DMG, 0, 0x81, 0xFF, 0, 0, 0},       {CGB, 1, 0x81, 0xFD, 1, 0, 4096},
        {CGB, 1, 0x83, 0xFF, 1, 1, 128},     {CGB, 1, 0x80, 0xFC, 0, 0, 0},
        {COMPAT, 1, 0x83, 0xFF, 1, 0, 4096}, {COMPAT, 1, 0x00, 0x7C, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("model " + std::to_string(row.model) + " value " + hex(row.value) +
                     " enabled " + std::to_string(row.enabled));
        ContextPtr ctx = make_model(row.model);
        ASSERT_TRUE(ctx);
        ctx->config.serial_enabled = row.enabled;
        gb_write8(ctx.get(), 0xFF02, row.value);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), row.stored);
        EXPECT_EQ(ctx->serial_active, row.active);
        EXPECT_EQ(ctx->serial_fast_clock, row.fast);
        EXPECT_EQ(ctx->serial_cycles_remaining, row.remaining);
    }
}

TEST(BusIoRegisters, SecondSerialControlWriteCancelsFirst) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    gb_write8(ctx.get(), 0xFF02, 0x83);
    // Pretends the first transfer is nearly done. The second write must begin a full slow byte and
    // neither keep the 50 cycles nor the fast clock.
    ctx->serial_cycles_remaining = 50;
    gb_write8(ctx.get(), 0xFF02, 0x81);
    EXPECT_EQ(ctx->serial_active, 1);
    EXPECT_EQ(ctx->serial_fast_clock, 0);
    EXPECT_EQ(ctx->serial_cycles_remaining, 4096u);
    // Without bit 7 the running transfer is dropped and no new one takes its place.
    gb_write8(ctx.get(), 0xFF02, 0x01);
    EXPECT_EQ(ctx->serial_active, 0);
    EXPECT_EQ(ctx->serial_cycles_remaining, 0u);
}

TEST(BusIoRegisters, DmaWriteArmsTheTransfer) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    // Nothing is running, so the page is taken over as the active one at once and the count is set
    // to 160 bytes x 4 cycles = 640. The copy itself waits for the start delay.
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    EXPECT_EQ(ctx->ppu->dma, 0xC0);
    EXPECT_EQ(ctx->io[0x46], 0xC0);
    EXPECT_EQ(ctx->dma.source_high, 0xC0);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC0);
    EXPECT_EQ(ctx->dma.progress, 0);
    EXPECT_EQ(ctx->dma.cycles_remaining, 640);
    EXPECT_EQ(ctx->dma.start_delay, 8);
    EXPECT_EQ(ctx->dma.start_pending, 1);
    EXPECT_EQ(ctx->dma.active, 0);

    // A running transfer keeps its page and progress until the new one starts.
    ctx->dma.active = 1;
    ctx->dma.start_pending = 0;
    ctx->dma.progress = 50;
    ctx->dma.cycles_remaining = 400;
    gb_write8(ctx.get(), 0xFF46, 0xD0);
    EXPECT_EQ(ctx->dma.source_high, 0xD0);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC0);
    EXPECT_EQ(ctx->dma.progress, 50);
    EXPECT_EQ(ctx->dma.cycles_remaining, 400);
    EXPECT_EQ(ctx->dma.start_delay, 8);
    EXPECT_EQ(ctx->dma.start_pending, 1);
}

TEST(BusIoRegisters, WithoutPictureUnitLcdRegistersLiveInTheIoPage) {
    ContextPtr ctx = make_model(CGB);
    ASSERT_TRUE(ctx);
    // From here to the end of the test the context has no picture unit to hold the registers.
    WithoutPpu no_ppu(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    EXPECT_EQ(ctx->io[0x46], 0xC1);
    EXPECT_EQ(ctx->dma.start_pending, 1);
    // The writes are kept in the I/O page, but reads give 0xFF instead of the stored 0x33.
    for (uint16_t address : {0xFF40, 0xFF42, 0xFF45, 0xFF4B, 0xFF68, 0xFF6B}) {
        SCOPED_TRACE(hex(address));
        gb_write8(ctx.get(), address, 0x33);
        EXPECT_EQ(ctx->io[address & 0x7F], 0x33);
        EXPECT_EQ(gb_read8(ctx.get(), address), 0xFF);
    }
    gb_write8(ctx.get(), 0xFF6C, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF6C), 0xFF);
}

// ---------------------------------------------------------------------------------------------
// P1

class BusJoypad : public ::testing::Test {
  protected:
    void TearDown() override {
        // The key bytes are process-wide, and a 0 bit means pressed. 0xFF releases everything so
        // that the next test starts without keys.
        g_joypad_dpad = 0xFF;
        g_joypad_buttons = 0xFF;
    }
};

TEST_F(BusJoypad, SelectLinesPickTheKeyBytes) {
    struct Row {
        uint8_t p1, dpad, buttons, read;
    };
    // The result is 0xC0, the two select bits and the low nibble of the chosen keys. A select line
    // is active when 0: P1 = 0x20 picks the d-pad, and 0xFE gives 0xC0 | 0x20 | 0x0E = 0xEE. With
    // both lines active the nibbles are ANDed: 0x0E & 0x0D = 0x0C, so 0xCC.
    const Row rows[] = {
        {0x30, 0xF0, 0xF0, 0xFF}, // nothing selected
        {0x20, 0xFE, 0xF0, 0xEE}, // d-pad: right
        {0x10, 0xF0, 0xF7, 0xD7}, // buttons: start
        {0x00, 0xFE, 0xFD, 0xCC}, // both lines
        {0x20, 0x0E, 0x00, 0xEE}, // upper bits of the key bytes never reach the result
        {0x10, 0x00, 0x07, 0xD7},
        {0xF0, 0x00, 0x00, 0xFF}, // P1 keeps the whole byte; only bits 4-5 select
        {0xC0, 0xFF, 0xFF, 0xCF},
    };
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    for (const Row& row : rows) {
        SCOPED_TRACE("P1 " + hex(row.p1) + " dpad " + hex(row.dpad) + " buttons " +
                     hex(row.buttons));
        g_joypad_dpad = row.dpad;
        g_joypad_buttons = row.buttons;
        gb_write8(ctx.get(), 0xFF00, row.p1);
        EXPECT_EQ(ctx->io[0], row.p1);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), row.read);
        // With no DMA running the direct read must agree with the bus.
        EXPECT_EQ(gb_joypad_read(ctx.get()), row.read);
    }
}

TEST_F(BusJoypad, OverrideReplacesTheProcessBytes) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    // The first byte is the d-pad and the second the buttons, in the same form as the global
    // bytes. The context refers to this array until the override is cleared.
    const uint8_t keys[2] = {0xFD, 0xFB}; // left, select
    // The globals hold other keys than the override, so a read shows which source was used.
    g_joypad_dpad = 0xFE;
    g_joypad_buttons = 0xFE;
    ctx->joypad_override = keys;
    gb_write8(ctx.get(), 0xFF00, 0x20);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xED);
    gb_write8(ctx.get(), 0xFF00, 0x10);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xDB);
    ctx->joypad_override = nullptr;
    // P1 still selects the buttons, so the global 0xFE is visible again as soon as the override is
    // gone.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xDE);
}

TEST_F(BusJoypad, StopWakeReadIgnoresTheDmaConflict) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    g_joypad_buttons = 0xFE;
    gb_write8(ctx.get(), 0xFF00, 0x10);
    ctx->dma.active = 1;
    ctx->dma.active_source_high = 0xC0;
    // The DMA holds the bus, so a normal read of P1 on DMG gives 0xFF. The direct read goes round
    // that check and sees the key.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xFF);
    EXPECT_EQ(gb_joypad_read(ctx.get()), 0xDE);
}

// ---------------------------------------------------------------------------------------------
// OAM DMA conflicts

// Distinct bytes at every place a conflict test reads, so a read shows where it came from.
void stamp_memories(GBContext* ctx) {
    // Memory is filled directly and not through the bus, so the stamps get in whatever state the
    // context is in. At progress 0x24 the last byte copied has offset 0x23, hence the stamps at
    // addresses ending in 23.
    open_video(ctx);
    ctx->wram[0x0123] = 0x5A; // C123: last byte copied from page C1 or E1 at progress 0x24
    ctx->wram[0x0050] = 0x11; // C050
    ctx->wram[0x1050] = 0x22; // D050, bank 1
    ctx->vram[0x0050] = 0x33; // 8050
    ctx->vram[0x0123] = 0x66; // 8123: last byte copied from page 81
    ctx->wram[0x1E23] = 0x7E; // DE23: last byte copied from page FE on DMG
    ctx->hram[0x10] = 0x44;   // FF90
    ctx->oam[0x10] = 0x55;    // FE10
    ctx->io[GB_IO_IE] = 0x1F;
    ctx->io[0x0F] = 0x01;
}

// The active fields describe a transfer that is copying, the pending ones a transfer that has been
// requested and waits out its delay. Both can be present at once.
struct DmaState {
    const char* name;
    uint8_t active, active_page, progress;
    uint8_t pending, pending_page, delay;
};

// Sets every field the table describes, so applying an idle state fully ends a transfer set up
// earlier.
void apply(GBContext* ctx, const DmaState& s) {
    ctx->dma.active = s.active;
    ctx->dma.active_source_high = s.active_page;
    ctx->dma.progress = s.progress;
    ctx->dma.start_pending = s.pending;
    // The register holds the page written last: that of the waiting transfer if there is one,
    // otherwise that of the running one.
    ctx->dma.source_high = s.pending ? s.pending_page : s.active_page;
    ctx->dma.start_delay = s.delay;
}

const DmaState kActiveC1 = {"active C1", 1, 0xC1, 0x24, 0, 0, 0};
const DmaState kActiveE1 = {"active E1", 1, 0xE1, 0x24, 0, 0, 0};
const DmaState kActive81 = {"active 81", 1, 0x81, 0x24, 0, 0, 0};
const DmaState kActive01 = {"active 01", 1, 0x01, 0x24, 0, 0, 0};
const DmaState kActiveA0 = {"active A0", 1, 0xA0, 0x24, 0, 0, 0};
const DmaState kActiveFE = {"active FE", 1, 0xFE, 0x24, 0, 0, 0};
// Progress 0 means there is no last byte to show, so a blocked read falls back to 0xFF.
const DmaState kActiveC1Start = {"active C1, nothing copied", 1, 0xC1, 0, 0, 0, 0};
// The three delays mark the limit: a waiting transfer leaves the bus free at 5 and holds it from 4
// down.
const DmaState kPendingC1Delay5 = {"pending C1 delay 5", 0, 0, 0, 1, 0xC1, 5};
const DmaState kPendingC1Delay4 = {"pending C1 delay 4", 0, 0, 0, 1, 0xC1, 4};
const DmaState kPendingC1Delay1 = {"pending C1 delay 1", 0, 0, 0, 1, 0xC1, 1};
// While a transfer runs, its own page decides which bus is taken, and the waiting page does not
// count yet.
const DmaState kActive81PendingC1 = {"active 81, pending C1", 1, 0x81, 0x24, 1, 0xC1, 3};

struct ConflictRead {
    const DmaState* state;
    uint16_t address;
    uint8_t expected;
};

void check_reads(Model model, const std::vector<ConflictRead>& rows) {
    // A new context for each row, since stamps and DMA fields from one row would otherwise reach
    // the next. The stamps go in before the DMA state is applied.
    for (const ConflictRead& row : rows) {
        SCOPED_TRACE(std::string(row.state->name) + " read " + hex(row.address));
        ContextPtr ctx = make_model(model);
        ASSERT_TRUE(ctx);
        stamp_memories(ctx.get());
        apply(ctx.get(), *row.state);
        EXPECT_EQ(gb_read8(ctx.get(), row.address), row.expected);
    }
}

TEST(BusDmaConflict, DmgReadsSeeTheLastCopiedByte) {
    // On DMG a DMA from work RAM or cartridge takes everything outside video RAM and high RAM:
    // reads of memory there return the byte being copied, OAM and I/O give 0xFF. A DMA from video
    // RAM takes that bus and leaves ROM and work RAM readable. Pages from 0xE0 up copy from work
    // RAM 0x2000 lower, so FE23 comes from DE23. The 0x99 is the ROM's own byte at 0x0123.
    check_reads(DMG, {
                         {&kActiveC1, 0x0200, 0x5A},          {&kActiveC1, 0x4000, 0x5A},
                         {&kActiveC1, 0xA000, 0x5A},          {&kActiveC1, 0xC050, 0x5A},
                         {&kActiveC1, 0xC123, 0x5A},          {&kActiveC1, 0xD050, 0x5A},
                         {&kActiveC1, 0xE123, 0x5A},          {&kActiveC1, 0xE050, 0x5A},
                         {&kActiveC1, 0x8050, 0x33},          {&kActiveC1, 0xFE10, 0xFF},
                         {&kActiveC1, 0xFF0F, 0xFF},          {&kActiveC1, 0xFF44, 0xFF},
                         {&kActiveC1, 0xFFFF, 0xFF},          {&kActiveC1, 0xFF90, 0x44},
                         {&kActiveE1, 0xC050, 0x5A},          {&kActiveFE, 0xC050, 0x7E},
                         {&kActive01, 0xC050, 0x99},          {&kActive81, 0x8050, 0x66},
                         {&kActive81, 0x0200, 0x00},          {&kActive81, 0x4000, 0x01},
                         {&kActive81, 0xC050, 0x11},          {&kActive81, 0xE050, 0x11},
                         {&kActive81, 0xFE10, 0xFF},          {&kActive81, 0xFFFF, 0xFF},
                         {&kActive81, 0xFF80, 0x00},          {&kActiveC1Start, 0xC050, 0xFF},
                         {&kPendingC1Delay5, 0xC050, 0x11},   {&kPendingC1Delay5, 0xFFFF, 0x1F},
                         {&kPendingC1Delay4, 0xC050, 0xFF},   {&kPendingC1Delay1, 0xFFFF, 0xFF},
                         {&kPendingC1Delay4, 0x8050, 0x33},   {&kActive81PendingC1, 0x8050, 0x66},
                         {&kActive81PendingC1, 0xC050, 0x11},
                     });
}

TEST(BusDmaConflict, CgbBlocksOnlyTheSourceBus) {
    // Cartridge and work RAM are separate buses here, so page C1 leaves 0x4000 readable and page
    // 01 leaves 0xC050. A blocked read gives 0xFF and never the byte being copied. OAM, I/O and IE
    // stay reachable during a transfer.
    for (Model model : {CGB, COMPAT})
        check_reads(model, {
                               {&kActiveC1, 0xC050, 0xFF},        {&kActiveC1, 0xD050, 0xFF},
                               {&kActiveC1, 0xE050, 0xFF},        {&kActiveC1, 0x4000, 0x01},
                               {&kActiveC1, 0x8050, 0x33},        {&kActiveC1, 0xFE10, 0x55},
                               {&kActiveC1, 0xFF0F, 0xE1},        {&kActiveC1, 0xFFFF, 0x1F},
                               {&kActiveFE, 0xC050, 0xFF},        {&kActiveFE, 0x4000, 0x01},
                               {&kActive81, 0x8050, 0xFF},        {&kActive81, 0xC050, 0x11},
                               {&kActive01, 0x0200, 0xFF},        {&kActive01, 0x4000, 0xFF},
                               {&kActive01, 0xC050, 0x11},        {&kActive01, 0x8050, 0x33},
                               {&kActiveA0, 0x4000, 0xFF},        {&kActiveA0, 0xC050, 0x11},
                               {&kPendingC1Delay5, 0xC050, 0x11}, {&kPendingC1Delay4, 0xC050, 0xFF},
                           });
}

TEST(BusDmaConflict, BlockedWritesAreDropped) {
    struct Row {
        Model model;
        const DmaState* state;
        uint16_t address;
        bool stored;
    };
    // The same buses as for reads: video RAM is free while work RAM is copied, and the reverse.
    // High RAM takes writes on DMG, which is where a game waits out a transfer; OAM and IE take
    // them on CGB alone.
    const Row rows[] = {
        {DMG, &kActiveC1, 0xC050, false}, {DMG, &kActiveC1, 0xE050, false},
        {DMG, &kActiveC1, 0x8050, true},  {DMG, &kActiveC1, 0xFE10, false},
        {DMG, &kActiveC1, 0xFFFF, false}, {DMG, &kActiveC1, 0xFF90, true},
        {DMG, &kActive81, 0x8050, false}, {DMG, &kActive81, 0xC050, true},
        {CGB, &kActiveC1, 0xC050, false}, {CGB, &kActiveC1, 0xE050, false},
        {CGB, &kActiveC1, 0xFE10, true},  {CGB, &kActiveC1, 0xFFFF, true},
        {CGB, &kActiveC1, 0x8050, true},  {CGB, &kPendingC1Delay4, 0xD050, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.model) + " " + row.state->name + " write " +
                     hex(row.address));
        ContextPtr ctx = make_model(row.model);
        ASSERT_TRUE(ctx);
        stamp_memories(ctx.get());
        // Read before the DMA state is applied, when the address is still free, so that this is
        // the true old value.
        const uint8_t before = gb_read8(ctx.get(), row.address);
        apply(ctx.get(), *row.state);
        gb_write8(ctx.get(), row.address, 0xA5);
        // The transfer is ended before reading back; otherwise the read would be blocked and say
        // nothing about the write.
        apply(ctx.get(), {"idle", 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(gb_read8(ctx.get(), row.address), row.stored ? 0xA5 : before);
    }
}

TEST(BusDmaConflict, DmgDropsMapperWritesAndKeepsFf46Reachable) {
    ContextPtr ctx = make_model(DMG, 0x01, 0, 8);
    ASSERT_TRUE(ctx);
    ctx->io[0x40] = 0x91;
    apply(ctx.get(), kActiveC1);
    gb_write8(ctx.get(), 0x2000, 0x05); // the cartridge is on the DMA's bus
    gb_write8(ctx.get(), 0xFF40, 0x00); // so is the I/O page on DMG
    // The DMA register is the one I/O address let through, so a game can restart a transfer while
    // one is running.
    gb_write8(ctx.get(), 0xFF46, 0xD0);
    EXPECT_EQ(ctx->dma.source_high, 0xD0);
    apply(ctx.get(), {"idle", 0, 0, 0, 0, 0, 0});
    // Bank 1 is still switched in, so the write of 5 never reached the mapper.
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 0x01);
    EXPECT_EQ(ctx->io[0x40], 0x91);
}

TEST(BusDmaConflict, BlockingTestEdges) {
    // A null context blocks nothing; callers may ask before there is one.
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    // With page C1 on DMG the blocked range starts at 0xA000, just above video RAM, and runs to
    // 0xFF7F with a hole at 0xFF46. High RAM is free up to 0xFFFE, and 0xFFFF is blocked again.
    apply(ctx.get(), kActiveC1);
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xFF7F));
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xFFFF));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xFF46));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xFF80));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xFFFE));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0x9FFF));
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xA000));
}

// ---------------------------------------------------------------------------------------------
// Picture-unit mode blocking of video RAM and OAM

struct VideoRow {
    // The first three fields are the three places that hold the mode; the four flags say what the
    // CPU manages to do in that state.
    uint32_t mode;
    uint8_t stat_mode, io_stat;
    bool vram_read, vram_write, oam_read, oam_write; // true: the CPU gets through
};

void check_video_access(GBContext* ctx, const VideoRow& row) {
    // Old and new values differ, and the memory is filled again for every row, so each access
    // leaves a clear trace.
    ctx->vram[0x10] = 0x21;
    ctx->oam[0x10] = 0x22;
    set_video_modes(ctx, row.mode, row.stat_mode, row.io_stat);
    // Both reads come before the writes, which would change the values they expect.
    EXPECT_EQ(gb_read8(ctx, 0x8010), row.vram_read ? 0x21 : 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0xFE10), row.oam_read ? 0x22 : 0xFF);
    // The question asked directly must give the same answer as the real write further down.
    EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(ctx), !row.oam_write);
    gb_write8(ctx, 0x8010, 0x31);
    gb_write8(ctx, 0xFE10, 0x32);
    EXPECT_EQ(ctx->vram[0x10], row.vram_write ? 0x31 : 0x21);
    EXPECT_EQ(ctx->oam[0x10], row.oam_write ? 0x32 : 0x22);
}

TEST(BusVideoBlocking, WithPictureUnit) {
    // Rows whose modes disagree show which copy counts. Video RAM reads fail when mode or
    // stat_mode is 3, but writes fail when the STAT byte says 3: {0, 0, 3} can read and not write,
    // {3, 0, 0} the reverse. OAM reads fail as soon as mode or stat_mode says 2, while writes in
    // that phase fail only if both do; stat_mode 3 stops both.
    const VideoRow rows[] = {
        {0, 0, 0, true, true, true, true},   {1, 1, 1, true, true, true, true},
        {2, 2, 2, true, true, false, false}, {2, 0, 0, true, true, false, true},
        {0, 2, 2, true, true, false, true},  {3, 3, 3, false, false, false, false},
        {3, 2, 2, false, true, false, true}, {0, 3, 3, false, false, false, false},
        {0, 0, 3, true, false, true, true},  {3, 0, 0, false, true, true, true},
    };
    for (Model model : {DMG, CGB}) {
        ContextPtr ctx = make_model(model);
        ASSERT_TRUE(ctx);
        for (const VideoRow& row : rows) {
            SCOPED_TRACE("model " + std::to_string(model) + " mode " + std::to_string(row.mode) +
                         " stat_mode " + std::to_string(row.stat_mode) + " STAT " +
                         std::to_string(row.io_stat));
            check_video_access(ctx.get(), row);
        }
    }
}

TEST(BusVideoBlocking, WithoutPictureUnitTheStatByteDecides) {
    // The first two fields have no effect here, since there is no picture unit to put them in.
    const VideoRow rows[] = {
        {0, 0, 0, true, true, true, true},
        {0, 0, 1, true, true, true, true},
        {0, 0, 2, true, true, false, false},
        {0, 0, 3, false, false, false, false},
    };
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    // One guard covers all rows, so the picture unit returns only when the test ends.
    WithoutPpu no_ppu(ctx.get());
    for (const VideoRow& row : rows) {
        SCOPED_TRACE("STAT mode " + std::to_string(row.io_stat));
        check_video_access(ctx.get(), row);
    }
    EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(nullptr));
}

TEST(BusVideoBlocking, UnusableOamAreaReadsOpenBus) {
    ContextPtr ctx = make_model(DMG);
    ASSERT_TRUE(ctx);
    open_video(ctx.get());
    // The first address, one in the middle and the last of the gap between OAM and the I/O page.
    for (uint16_t address : {0xFEA0, 0xFEC5, 0xFEFF}) {
        gb_write8(ctx.get(), address, 0x12);
        EXPECT_EQ(gb_read8(ctx.get(), address), 0xFF) << hex(address);
    }
    // 0xFE9F is the last real OAM byte, number 159, and must still work right next to the gap.
    gb_write8(ctx.get(), 0xFE9F, 0x34);
    EXPECT_EQ(ctx->oam[0x9F], 0x34);
}

// ---------------------------------------------------------------------------------------------
// Catch-up of the picture and audio units: before exactly the accesses that observe them

ContextPtr make_audio_context() {
    // Unlike make_model, this sets up the context with audio enabled, which the test below needs
    // because it looks at the audio unit's pending cycles. A failed creation returns null and is
    // left to the caller to check.
    GBConfig config{};
    config.model = 1;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    ContextPtr ctx(gb_context_create(&config));
    if (ctx) {
        std::vector<uint8_t> image = make_bank_stamped_image(4, 0x03, 0x02);
        gb_context_load_rom(ctx.get(), image.data(), image.size());
        // The reset comes after the image is loaded, so the context starts with its cartridge in
        // place.
        gb_context_reset(ctx.get(), true);
    }
    return ctx;
}

// LCD register writes catch the picture unit up too: it lags behind the clock between its events,
// and the dots before a write are drawn with the old value.
TEST(BusCatchUp, OnlyBeforeAccessesThatObserveTheUnits) {
    // The two flags say which unit must be caught up. False is checked as strictly as true: the
    // unit must then still be lagging afterwards.
    struct Row {
        bool write;
        uint16_t address;
        uint8_t value;
        bool picture, audio;
    };
    // Reading and writing can differ for one address: a write to 0xFF55 catches the picture unit
    // up but a read does not, and 0xFF76 needs the audio unit for a read but not for a write.
    // Addresses such as 0x9FFF, 0xFF4B and 0xFF3F stand at the ends of their ranges.
    const Row rows[] = {
        {false, 0x8000, 0, true, false},   {false, 0x9FFF, 0, true, false},
        {false, 0xFE00, 0, true, false},   {false, 0xFEA0, 0, true, false},
        {false, 0xFF40, 0, true, false},   {false, 0xFF44, 0, true, false},
        {false, 0xFF46, 0, true, false},   {false, 0xFF4B, 0, true, false},
        {false, 0xFF68, 0, true, false},   {false, 0xFF6B, 0, true, false},
        {false, 0xFF10, 0, false, true},   {false, 0xFF26, 0, false, true},
        {false, 0xFF3F, 0, false, true},   {false, 0xFF76, 0, false, true},
        {false, 0xFF77, 0, false, true},   {false, 0x0000, 0, false, false},
        {false, 0x4000, 0, false, false},  {false, 0xA000, 0, false, false},
        {false, 0xC000, 0, false, false},  {false, 0xD000, 0, false, false},
        {false, 0xE000, 0, false, false},  {false, 0xFF00, 0, false, false},
        {false, 0xFF0F, 0, false, false},  {false, 0xFF4F, 0, false, false},
        {false, 0xFF55, 0, false, false},  {false, 0xFF6C, 0, false, false},
        {false, 0xFF80, 0, false, false},  {false, 0xFFFF, 0, false, false},
        {true, 0x8000, 1, true, false},    {true, 0xFE00, 1, true, false},
        {true, 0xFEA0, 1, true, false},    {true, 0xFF46, 0xC0, true, false},
        {true, 0xFF55, 0x80, true, false}, {true, 0xFF10, 0, false, true},
        {true, 0xFF3F, 0, false, true},    {true, 0xFF40, 0x91, true, false},
        {true, 0xFF47, 0xE4, true, false}, {true, 0xFF68, 0x80, true, false},
        {true, 0xFF76, 0, false, false},   {true, 0x2000, 2, false, false},
        {true, 0xA000, 1, false, false},   {true, 0xC000, 1, false, false},
        {true, 0xD000, 1, false, false},   {true, 0xE000, 1, false, false},
        {true, 0xFF01, 1, false, false},   {true, 0xFF80, 1, false, false},
        {true, 0xFFFF, 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.write ? "write " : "read ") + hex(row.address));
        ContextPtr ctx = make_audio_context();
        ASSERT_TRUE(ctx);
        ASSERT_NE(ctx->apu, nullptr);
        // Makes both units lag by known amounts: the picture unit 12 cycles behind the clock, the
        // audio unit with 100 cycles pending. This is done after the context is built, so nothing
        // in the set-up can use them up.
        ctx->last_sync_cycles = ctx->cycles;
        ctx->cycles += 12;
        // The old mark is kept because it is what must still be there after an access that leaves
        // the picture unit alone.
        const uint32_t lagging = ctx->last_sync_cycles;
        ctx->audio_pending_cycles = 100;
        if (row.write)
            gb_write8(ctx.get(), row.address, row.value);
        else
            gb_read8(ctx.get(), row.address);
        // A catch-up moves the mark to the current cycle and empties the audio count. The clock
        // does not advance in between, so the access alone can have caused either.
        EXPECT_EQ(ctx->last_sync_cycles, row.picture ? ctx->cycles : lagging);
        EXPECT_EQ(ctx->audio_pending_cycles, row.audio ? 0u : 100u);
    }
}

} // namespace
