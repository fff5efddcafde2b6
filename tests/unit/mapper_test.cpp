/*
 * Checks how writes to 0000-7FFF steer the cartridge mapper: which ROM bank each half of the
 * window shows, the RAM bank and enable, and the clock registers. A table row builds an image with
 * the bank number stamped into its bytes, sends its writes through gb_mapper_write in order, then
 * asks gb_resolve_rom_bank and gb_resolve_rom_offset for the result. Each case gets a fresh
 * context, because bank registers and latch state carry over from one write to the next. The final
 * tests cover images shorter than a bank, null contexts and addresses outside ROM.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_context.h"

namespace {

struct Write {
    uint16_t address;
    uint8_t value;
};

// Expected banks are those seen after the last write. An empty write list checks the state after
// reset.
struct BankCase {
    const char* name;
    uint8_t type;
    size_t banks;
    bool multicart_logo;
    std::vector<Write> writes;
    uint16_t bank_0000; // bank shown at 0000-3FFF
    uint16_t bank_4000; // bank shown at 4000-7FFF
    // Can differ from the bank shown. In rom_only_ignores_bank_writes the cache takes 5 while the
    // window stays on 1. In generic_five_bits_wrapped, 0x2D keeps five bits, so the cache holds
    // 13, and 13 modulo 8 banks shows bank 5.
    uint16_t rom_bank;  // the cached bank
    uint8_t ram_bank;
};

// MBC1 joins the two upper bits above five lower ones: 1 and 2 give 0x22. The result wraps at the
// image size, so 0x28 in 32 banks shows 8. A multicart joins them above four bits, yet tests all
// five for zero: 0x10 counts as nonzero and selects 0x10, while 0x00 becomes 1 and selects 0x11.
// MBC5 adds a ninth bit, 256 + 5 = 261, and accepts bank 0.
const BankCase kBankCases[] = {
    {"mbc1_after_reset", 0x01, 32, false, {}, 0, 1, 1, 0},
    {"mbc1_zero_selects_1", 0x01, 32, false, {{0x2000, 0x00}}, 0, 1, 1, 0},
    {"mbc1_only_five_bits", 0x01, 32, false, {{0x2000, 0x20}}, 0, 1, 1, 0},
    {"mbc1_bank_31", 0x01, 32, false, {{0x3FFF, 0x1F}}, 0, 31, 31, 0},
    {"mbc1_upper_bits", 0x02, 64, false, {{0x4000, 0x01}, {0x2000, 0x02}}, 0, 0x22, 0x22, 0},
    {"mbc1_mode1_maps_upper_low",
     0x03,
     64,
     false,
     {{0x4000, 0x01}, {0x2000, 0x02}, {0x6000, 0x01}},
     0x20,
     0x22,
     0x22,
     1},
    {"mbc1_mode1_ram_bank_follows_upper",
     0x03,
     128,
     false,
     {{0x6000, 0x01}, {0x5FFF, 0x03}},
     0x60,
     0x61,
     0x61,
     3},
    {"mbc1_mode0_keeps_ram_bank_0", 0x03, 128, false, {{0x4000, 0x03}}, 0, 0x61, 0x61, 0},
    {"mbc1_mode_back_to_0",
     0x03,
     64,
     false,
     {{0x4000, 0x01}, {0x6000, 0x01}, {0x7FFF, 0x00}},
     0,
     0x21,
     0x21,
     0},
    {"mbc1_upper_wraps", 0x01, 64, false, {{0x6000, 0x01}, {0x4000, 0x02}}, 0, 1, 1, 2},
    {"mbc1_wraps_modulo_banks", 0x01, 32, false, {{0x4000, 0x01}, {0x2000, 0x08}}, 0, 8, 8, 0},
    {"multicart_0x10_selects_low_0",
     0x01,
     64,
     true,
     {{0x4000, 0x01}, {0x2000, 0x10}},
     0,
     0x10,
     0x10,
     0},
    {"multicart_zero_selects_1",
     0x01,
     64,
     true,
     {{0x4000, 0x01}, {0x2000, 0x00}},
     0,
     0x11,
     0x11,
     0},
    {"multicart_mode1", 0x01, 64, true, {{0x4000, 0x02}, {0x6000, 0x01}}, 0x20, 0x21, 0x21, 2},
    {"mbc2_bit8_selects_rom", 0x05, 16, false, {{0x2100, 0x05}}, 0, 5, 5, 0},
    {"mbc2_low_range_bit8", 0x06, 16, false, {{0x0100, 0x03}}, 0, 3, 3, 0},
    {"mbc2_four_bits", 0x05, 16, false, {{0x3FFF, 0x13}}, 0, 3, 3, 0},
    {"mbc2_zero_selects_1", 0x05, 16, false, {{0x2100, 0x05}, {0x2100, 0x00}}, 0, 1, 1, 0},
    {"mbc2_bit8_clear_is_ram_enable", 0x05, 16, false, {{0x2000, 0x05}}, 0, 1, 1, 0},
    {"mbc2_upper_half_ignored", 0x05, 16, false, {{0x4100, 0x05}, {0x6100, 0x01}}, 0, 1, 1, 0},
    {"mbc3_seven_bits", 0x13, 128, false, {{0x2000, 0x7F}}, 0, 127, 127, 0},
    {"mbc3_zero_selects_1", 0x11, 128, false, {{0x2000, 0x05}, {0x2000, 0x00}}, 0, 1, 1, 0},
    {"mbc3_bit7_masked", 0x12, 128, false, {{0x2000, 0x80}}, 0, 1, 1, 0},
    {"mbc3_ram_bank", 0x10, 8, false, {{0x4000, 0x03}}, 0, 1, 1, 3},
    {"mbc3_bad_select_ignored", 0x10, 8, false, {{0x4000, 0x02}, {0x4000, 0x05}}, 0, 1, 1, 2},
    {"mbc5_bank_0_allowed", 0x19, 512, false, {{0x2000, 0x00}}, 0, 0, 0, 0},
    {"mbc5_eight_low_bits", 0x1A, 512, false, {{0x2FFF, 0xFF}}, 0, 255, 255, 0},
    {"mbc5_ninth_bit", 0x1B, 512, false, {{0x2000, 0x00}, {0x3000, 0x01}}, 0, 256, 256, 0},
    {"mbc5_ninth_bit_only", 0x1B, 512, false, {{0x2000, 0x05}, {0x3FFF, 0xFF}}, 0, 261, 261, 0},
    {"mbc5_ram_bank_four_bits", 0x1E, 4, false, {{0x4000, 0xFF}}, 0, 1, 1, 0x0F},
    {"mbc5_wraps_modulo_banks", 0x19, 32, false, {{0x2000, 40}}, 0, 8, 8, 0},
    {"rom_only_32k", 0x00, 2, false, {}, 0, 1, 1, 0},
    {"rom_only_ignores_bank_writes", 0x00, 2, false, {{0x2000, 0x05}}, 0, 1, 5, 0},
    {"rom_only_16k", 0x00, 1, false, {}, 0, 0, 1, 0},
    {"rom_ram_cache_zero_is_1", 0x09, 4, false, {{0x2000, 0x00}}, 0, 1, 1, 0},
    {"rom_only_no_ram_bank", 0x08, 4, false, {{0x4000, 0x03}, {0x6000, 0x01}}, 0, 1, 1, 0},
    {"generic_uses_cache", 0xFC, 8, false, {{0x2000, 0x05}}, 0, 5, 5, 0},
    {"generic_five_bits_wrapped", 0xFC, 8, false, {{0x2000, 0x2D}}, 0, 5, 13, 0},
    {"generic_zero_selects_1", 0x20, 8, false, {{0x2000, 0x06}, {0x2000, 0x00}}, 0, 1, 1, 0},
};

std::vector<uint8_t> make_image(const BankCase& row) {
    std::vector<uint8_t> image = make_bank_stamped_image(row.banks, row.type, 0);
    // 0x40104 is offset 0x104, the logo's place in a header, inside bank 16. A second logo there
    // marks the image as a multicart, so such rows need more than 16 banks.
    if (row.multicart_logo) std::memcpy(&image[0x40104], kCartridgeLogo, sizeof(kCartridgeLogo));
    return image;
}

// The image byte an address shows; the stamped image holds the bank number in every byte.
int stamped_byte(GBContext* ctx, uint16_t address) {
    uint64_t offset = 0;
    // -1 cannot equal a stamped byte, so an address that fails to resolve fails the comparison
    // too.
    if (!gb_resolve_rom_offset(ctx, address, &offset)) return -1;
    return ctx->rom_image[offset];
}

TEST(MapperBanks, WriteSequencesSelectBanks) {
    for (const BankCase& row : kBankCases) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> image = make_image(row);
        ContextPtr ctx = make_context(image);
        ASSERT_TRUE(ctx);
        // Checked before the writes, since a wrong detection would shift the upper bits
        // differently and make the bank failures hard to read.
        ASSERT_EQ(ctx->mbc1_multicart, row.multicart_logo);
        for (const Write& write : row.writes)
            gb_mapper_write(ctx.get(), write.address, write.value);
        // Tests both ends of each 16 KiB half, so a boundary that is off by one shows up.
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x0000), row.bank_0000);
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x3FFF), row.bank_0000);
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x4000), row.bank_4000);
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x7FFF), row.bank_4000);
        EXPECT_EQ(ctx->rom_bank, row.rom_bank);
        EXPECT_EQ(ctx->ram_bank, row.ram_bank);
        // A stamp is a single byte, so only the low eight bits can be compared: bank 256 shows 0
        // and bank 261 shows 5. Both addresses lie clear of the logo that some images carry.
        EXPECT_EQ(stamped_byte(ctx.get(), 0x0200), row.bank_0000 & 0xFF);
        EXPECT_EQ(stamped_byte(ctx.get(), 0x7FFF), row.bank_4000 & 0xFF);
    }
}

// The upper nibble is ignored, so 0x1A enables and 0xA0 does not. For type 0x06, address bit 8
// must also be clear: at 0x0100 the same 0x0A is a ROM bank select. Types 0x00 and 0xFC have no
// enable at all.
TEST(MapperBanks, RamEnableNeedsLowNibbleA) {
    const struct {
        uint8_t type;
        uint16_t address;
        uint8_t value;
        uint8_t enabled;
    } rows[] = {
        {0x03, 0x0000, 0x0A, 1}, {0x03, 0x1FFF, 0x1A, 1}, {0x03, 0x0000, 0x0B, 0},
        {0x03, 0x0000, 0xA0, 0}, {0x06, 0x0000, 0x0A, 1}, {0x06, 0x00FF, 0xFA, 1},
        {0x06, 0x0100, 0x0A, 0}, {0x13, 0x1000, 0x0A, 1}, {0x1B, 0x0000, 0x3A, 1},
        {0x00, 0x0000, 0x0A, 0}, {0xFC, 0x0000, 0x0A, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << int(row.type) << " value " << int(row.value)
                                        << " at " << row.address);
        ContextPtr ctx = make_context(make_bank_stamped_image(16, row.type, 3));
        ASSERT_TRUE(ctx);
        gb_mapper_write(ctx.get(), row.address, row.value);
        EXPECT_EQ(ctx->ram_enabled, row.enabled);
        if (!row.enabled) continue;
        // The same address with a zero low nibble must switch the RAM off again.
        gb_mapper_write(ctx.get(), row.address, 0x00);
        EXPECT_EQ(ctx->ram_enabled, 0);
    }
}

TEST(MapperBanks, Mbc3SelectsClockRegisters) {
    ContextPtr ctx = make_context(make_bank_stamped_image(8, 0x10, 3));
    ASSERT_TRUE(ctx);
    gb_mapper_write(ctx.get(), 0x4000, 0x02);
    gb_mapper_write(ctx.get(), 0x4000, 0x08);
    EXPECT_EQ(ctx->rtc_mode, 1);
    EXPECT_EQ(ctx->rtc_reg, 0x08);
    EXPECT_EQ(ctx->ram_bank, 2) << "a clock select leaves the RAM bank";
    gb_mapper_write(ctx.get(), 0x5FFF, 0x0C);
    EXPECT_EQ(ctx->rtc_reg, 0x0C);
    // These values fall outside both the RAM banks 0-3 and the clock registers 0x08-0x0C, so the
    // earlier selection stays whole.
    for (uint8_t ignored : {0x04, 0x05, 0x07, 0x0D, 0xFF}) {
        gb_mapper_write(ctx.get(), 0x4000, ignored);
        EXPECT_EQ(ctx->rtc_mode, 1);
        EXPECT_EQ(ctx->rtc_reg, 0x0C);
        EXPECT_EQ(ctx->ram_bank, 2);
    }
    gb_mapper_write(ctx.get(), 0x4000, 0x01);
    EXPECT_EQ(ctx->rtc_mode, 0);
    EXPECT_EQ(ctx->ram_bank, 1);
    // Going back to RAM clears rtc_mode but keeps the last register number, so rtc_mode alone says
    // which of the two is selected.
    EXPECT_EQ(ctx->rtc_reg, 0x0C);
}

TEST(MapperBanks, Mbc3LatchNeedsZeroThenOne) {
    const struct {
        const char* name;
        std::vector<uint8_t> values;
        bool latched;
        // A zero flips this state instead of just setting it: one zero leaves 1, two leave 0 and
        // three leave 1 again. That is why 0, 0, 1 does not latch and 0, 0, 0, 1 does. Another
        // value such as 2 drops a pending zero.
        uint8_t state_after;
    } rows[] = {
        {"zero_one", {0, 1}, true, 0},
        {"one_alone", {1}, false, 0},
        {"zero_zero_one", {0, 0, 1}, false, 0},
        {"zero_two_one", {0, 2, 1}, false, 0},
        {"zero_zero_zero_one", {0, 0, 0, 1}, true, 0},
        {"zero_pending", {0}, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContextPtr ctx = make_context(make_bank_stamped_image(4, 0x10, 3));
        ASSERT_TRUE(ctx);
        // Clears the latched copies as well, so a row that must not latch can expect zeros in
        // them.
        ctx->rtc = GBRtc{};
        ctx->rtc.s = 59, ctx->rtc.m = 58, ctx->rtc.h = 23, ctx->rtc.dl = 0xFE, ctx->rtc.dh = 0xC1;
        for (uint8_t value : row.values)
            gb_mapper_write(ctx.get(), 0x6000, value);
        const GBRtc& rtc = ctx->rtc;
        uint8_t expect[5] = {59, 58, 23, 0xFE, 0xC1};
        uint8_t latched[5] = {rtc.latched_s, rtc.latched_m, rtc.latched_h, rtc.latched_dl,
                              rtc.latched_dh};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(latched[i], row.latched ? expect[i] : 0) << "register " << i;
        EXPECT_EQ(rtc.latch_state, row.state_after);
        EXPECT_EQ(rtc.s, 59) << "latching leaves the live clock";
    }
}

// The latched minute holds 10 while the live one moves to 11, and follows only after a second full
// sequence. The first sequence uses both ends of the 6000-7FFF range.
TEST(MapperBanks, Mbc3LatchRefreshesOnEverySequence) {
    ContextPtr ctx = make_context(make_bank_stamped_image(4, 0x0F, 3));
    ASSERT_TRUE(ctx);
    ctx->rtc.m = 10;
    gb_mapper_write(ctx.get(), 0x6000, 0);
    gb_mapper_write(ctx.get(), 0x7FFF, 1);
    ctx->rtc.m = 11;
    EXPECT_EQ(ctx->rtc.latched_m, 10);
    gb_mapper_write(ctx.get(), 0x6000, 0);
    gb_mapper_write(ctx.get(), 0x6000, 1);
    EXPECT_EQ(ctx->rtc.latched_m, 11);
}

TEST(MapperBanks, ImageWithoutWholeBank) {
    // 8 KiB: the offset stays within the image only where it lands in the first 8 KiB.
    std::vector<uint8_t> image(0x2000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7);
    // The fill pattern would otherwise put arbitrary values into the header's cartridge type and
    // RAM size bytes.
    image[0x147] = image[0x149] = 0;
    for (uint8_t type : {0x00, 0x01, 0x19}) {
        SCOPED_TRACE(int(type));
        ContextPtr ctx = make_context(image);
        ASSERT_TRUE(ctx);
        // Set directly in the context, so one image can run under three mapper types.
        ctx->mbc_type = type;
        gb_mapper_write(ctx.get(), 0x2000, 0x03);
        const struct {
            uint16_t address;
            bool ok;
            uint64_t offset;
        } rows[] = {
            {0x0000, true, 0x0000}, {0x1FFF, true, 0x1FFF}, {0x2000, false, 0},
            {0x3FFF, false, 0},     {0x4000, true, 0x0000}, {0x5FFF, true, 0x1FFF},
            {0x6000, false, 0},     {0x7FFF, false, 0},     {0x8000, false, 0},
        };
        for (const auto& row : rows) {
            // The marker shows that a failed lookup leaves the caller's variable untouched.
            // Because the image has less than one bank, the write of 3 has no effect on the view:
            // 0x4000 shows offset 0 again, and the second 8 KiB of each half fails.
            uint64_t offset = 0xDEAD;
            EXPECT_EQ(gb_resolve_rom_offset(ctx.get(), row.address, &offset), row.ok)
                << std::hex << row.address;
            EXPECT_EQ(offset, row.ok ? row.offset : 0xDEAD) << std::hex << row.address;
            EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), row.address), 0);
        }
    }
}

TEST(MapperBanks, NullContextAndHighAddresses) {
    uint64_t offset = 5;
    EXPECT_EQ(gb_resolve_rom_bank(nullptr, 0x4000), 0);
    EXPECT_FALSE(gb_resolve_rom_offset(nullptr, 0x4000, &offset));
    gb_mapper_write(nullptr, 0x2000, 1);
    ContextPtr ctx = make_context(make_bank_stamped_image(4, 0x19));
    ASSERT_TRUE(ctx);
    // Bank 3 is selected first, so a 0 for 0x8000 and above cannot be mistaken for the current
    // bank.
    gb_mapper_write(ctx.get(), 0x2000, 3);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x8000), 0);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0xFFFF), 0);
    EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), 0x8000, &offset));
    EXPECT_EQ(offset, 5u);
    // 0x0A is the value that would enable the RAM if the address were in range.
    gb_mapper_write(ctx.get(), 0xA000, 0x0A);
    EXPECT_EQ(ctx->ram_enabled, 0) << "only 0000-7FFF reaches the mapper";
}

} // namespace
