// Field, picture-unit, audio and memory comparison of two machines.
#include <cstring>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "diff_fixture.h"
#include "differential_internal.h"
#include "ppu/ppu.h"

namespace {

// Checks the gb_diff_compare functions by starting from two equal machines or buffers, changing
// one side, and reading both the returned bool and the message text. True means equal, and a
// message prints the generated side's value before the interpreted side's. The DiffCompareMachines
// fixture builds a new pair for each test, so changes do not leak from one test to the next.
// Several tests leave more than one difference in place to pin down which one is reported first.
TEST(DiffCompareRegion, FindsTheFirstDifferenceOrAMissingSide) {
    const uint8_t base[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        int changed_offset; // -1: none
        bool generated_missing, interpreted_missing;
        const char* message; // null: equal
    };
    const Case cases[] = {
        {"equal", -1, false, false, nullptr},
        {"first byte", 0, false, false, "WRAM mismatch at offset 0x0: 01 != 5A"},
        {"last byte", 5, false, false, "WRAM mismatch at offset 0x5: 06 != 5A"},
        {"generated missing", -1, true, false, "WRAM presence mismatch"},
        {"interpreted missing", -1, false, true, "WRAM presence mismatch"},
        {"both missing", -1, true, true, nullptr},
    };
    for (const Case& c : cases) {
        uint8_t other[6];
        std::memcpy(other, base, sizeof other);
        // None of the base bytes is 0x5A, so this write makes exactly one byte differ.
        if (c.changed_offset >= 0) other[c.changed_offset] = 0x5A;
        char message[GB_DIFF_MESSAGE_SIZE] = "untouched";
        const bool equal =
            gb_diff_compare_region("WRAM", c.generated_missing ? nullptr : base,
                                   c.interpreted_missing ? nullptr : other, sizeof base, message);
        // A null message in the table stands for equality, and two missing sides count as equal
        // too.
        EXPECT_EQ(equal, c.message == nullptr) << c.what;
        if (c.message) {
            EXPECT_STREQ(message, c.message) << c.what;
        }
    }
}

TEST(DiffCompareRegion, ReportsLargeOffsetsInHexadecimal) {
    std::vector<uint8_t> a(0x8000, 0), b(0x8000, 0);
    b[0x7ABC] = 0xFF;
    // A second difference further on shows that the report names the lowest offset, not the last
    // one found.
    b[0x7FFF] = 0x01;
    char message[GB_DIFF_MESSAGE_SIZE];
    EXPECT_FALSE(gb_diff_compare_region("VRAM", a.data(), b.data(), a.size(), message));
    EXPECT_STREQ(message, "VRAM mismatch at offset 0x7ABC: 00 != FF");
}

class DiffCompareMachines : public testing::Test {
  protected:
    void SetUp() override {
        // The two bytes are a JR with offset -2, a jump to itself, so the program is an endless
        // loop.
        pair_ = make_pair(program_image({0x18, 0xFE}));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the raw pointers below
        // are not used when either context is null.
        ASSERT_TRUE(pair_.generated && pair_.interpreted);
        g_ = pair_.generated.get();
        i_ = pair_.interpreted.get();
    }
    ContextPair pair_;
    GBContext* g_ = nullptr;
    GBContext* i_ = nullptr;
    char message_[GB_DIFF_MESSAGE_SIZE] = {};
};

TEST_F(DiffCompareMachines, FreshContextsAreEqualEverywhere) {
    EXPECT_TRUE(gb_diff_compare_context(g_, i_, message_)) << message_;
    EXPECT_TRUE(gb_diff_compare_ppu(g_, i_, true, message_)) << message_;
    EXPECT_TRUE(gb_diff_compare_audio(g_, i_, message_)) << message_;
    EXPECT_TRUE(gb_diff_compare_memories(g_, i_, message_)) << message_;
}

TEST_F(DiffCompareMachines, NamesEachFieldWithItsValues) {
    struct Case {
        void (*change)(GBContext*);
        const char* message;
    };
    // Values are printed in decimal, so 0x12 appears as 18 and 0x8010 would appear as 32784. The
    // rtc.last_time case needs more than 32 bits, which catches a value cut short on its way into
    // the message. A null message checks only that the change is noticed, not how it is worded.
    const Case cases[] = {
        {[](GBContext* c) { c->a = 0x12; }, "a mismatch: 1 != 18"},
        {[](GBContext* c) { c->sp = 0x1234; }, "sp mismatch: 65534 != 4660"},
        {[](GBContext* c) { c->f_c = 0; }, "f_c mismatch: 1 != 0"},
        {[](GBContext* c) { c->config.model = 7; }, "config.model mismatch: 0 != 7"},
        {[](GBContext* c) { c->cycles += 70000; }, nullptr},
        {[](GBContext* c) { c->dma.cycles_remaining = 640; },
         "dma.cycles_remaining mismatch: 0 != 640"},
        {[](GBContext* c) { c->hdma.dest = 0x8010; }, nullptr},
        {[](GBContext* c) { c->rtc.last_time = 5000000000ull; },
         "rtc.last_time mismatch: 0 != 5000000000"},
        {[](GBContext* c) { c->rtc.active = 9; }, nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets its own pair, because a change left over from an earlier case could be
        // reported in place of the one under test.
        ContextPair fresh = make_pair(program_image({0x18, 0xFE}));
        GBContext* g = fresh.generated.get();
        GBContext* i = fresh.interpreted.get();
        c.change(i);
        EXPECT_FALSE(gb_diff_compare_context(g, i, message_));
        if (c.message) {
            EXPECT_STREQ(message_, c.message);
        }
    }
}

TEST_F(DiffCompareMachines, ReportsTheFirstFieldInListOrder) {
    // The fields are changed in an order that does not match the report: pc is set last, yet it is
    // the one named, as 0x0100 against 0x4000 in decimal.
    i_->rtc.active = 1;
    i_->frame_cycles = 99;
    i_->pc = 0x4000;
    EXPECT_FALSE(gb_diff_compare_context(g_, i_, message_));
    EXPECT_STREQ(message_, "pc mismatch: 256 != 16384");
}

TEST_F(DiffCompareMachines, IgnoresFieldsOutsideTheList) {
    // All of these differ at once and the contexts must still compare equal. Adding one of these
    // fields to the compared list makes this test fail.
    i_->single_step = 1;
    i_->total_cycles += 12345;
    i_->cycle_budget = 7;
    i_->lcd_off_cycles = 3;
    i_->tima_reload = 1;
    i_->serial_cycles_remaining = 8;
    i_->stall_cycles = 2;
    i_->dma.start_delay = 1;
    i_->dma.start_pending = 1;
    i_->rom_bank_low = 3;
    i_->mbc1_multicart = 1;
    i_->completed_frames = 4;
    i_->interpreter_instructions = 100;
    EXPECT_TRUE(gb_diff_compare_context(g_, i_, message_)) << message_;
}

TEST_F(DiffCompareMachines, PictureUnitFieldsAndBuffers) {
    i_->ppu->ly = uint8_t(g_->ppu->ly + 1);
    EXPECT_FALSE(gb_diff_compare_ppu(g_, i_, false, message_));
    // The expected text is built from the live values, so the test does not depend on the line a
    // new picture unit starts on.
    EXPECT_EQ(std::string(message_), "PPU field ly mismatch: " + std::to_string(g_->ppu->ly) +
                                         " != " + std::to_string(i_->ppu->ly));
    i_->ppu->ly = g_->ppu->ly;
    i_->ppu->mode_cycles = g_->ppu->mode_cycles + 100000;
    EXPECT_FALSE(gb_diff_compare_ppu(g_, i_, false, message_));
    // rfind with position 0 can match only at the start of the string, so this is a prefix test
    // that leaves the printed values open.
    EXPECT_EQ(std::string(message_).rfind("PPU field mode_cycles mismatch: ", 0), 0u);
    i_->ppu->mode_cycles = g_->ppu->mode_cycles;

    // Fields outside the list and buffers without compare_memory go unnoticed.
    i_->ppu->line = uint8_t(g_->ppu->line + 1);
    i_->ppu->draw_length = uint16_t(g_->ppu->draw_length + 1);
    // Both sides are set, so the bytes in the expected message do not depend on how the buffer was
    // initialised.
    g_->ppu->framebuffer[0x10] = 0;
    i_->ppu->framebuffer[0x10] = 3;
    EXPECT_TRUE(gb_diff_compare_ppu(g_, i_, false, message_)) << message_;
    // The machines are the same as in the call above; only the flag that turns on buffer
    // comparison has changed.
    EXPECT_FALSE(gb_diff_compare_ppu(g_, i_, true, message_));
    EXPECT_STREQ(message_, "PPU framebuffer mismatch at offset 0x10: 00 != 03");
    // This makes the framebuffers equal again, since a difference left here could be reported
    // ahead of the buffers tested below.
    i_->ppu->framebuffer[0x10] = 0;

    // Offsets count bytes, not elements, and the expected ones assume little-endian storage.
    // Flipping 0x0100 in 16-bit element 1 changes its high byte, at 1 * 2 + 1 = 3; element 31
    // gives 31 * 2 + 1 = 0x3F. The last of the 160 * 144 RGB pixels has its top byte at 23039 * 4
    // + 3 = 0x167FF.
    const struct {
        void (*change)(GBPPU*);
        const char* message;
    } buffers[] = {
        {[](GBPPU* p) { p->color_framebuffer[1] ^= 0x0100; },
         "PPU color framebuffer mismatch at offset 0x3: "},
        {[](GBPPU* p) { p->bg_palette_ram[31] ^= 0x8000; },
         "PPU BG palette RAM mismatch at offset 0x3F: "},
        {[](GBPPU* p) { p->obj_palette_ram[0] ^= 1; },
         "PPU OBJ palette RAM mismatch at offset 0x0: "},
        {[](GBPPU* p) { p->rgb_framebuffer[GB_SCREEN_PIXELS - 1] ^= 0xFF000000u; },
         "PPU RGB framebuffer mismatch at offset 0x167FF: "},
    };
    for (const auto& b : buffers) {
        // The whole unit is copied and put back after each case, so only one buffer differs at a
        // time.
        GBPPU saved = *i_->ppu;
        b.change(i_->ppu);
        EXPECT_FALSE(gb_diff_compare_ppu(g_, i_, true, message_));
        EXPECT_EQ(std::string(message_).rfind(b.message, 0), 0u) << message_;
        *i_->ppu = saved;
    }
}

TEST_F(DiffCompareMachines, PictureUnitPresence) {
    GBPPU* saved = i_->ppu;
    i_->ppu = nullptr;
    EXPECT_FALSE(gb_diff_compare_ppu(g_, i_, false, message_));
    EXPECT_STREQ(message_, "PPU presence mismatch");
    GBPPU* saved_g = g_->ppu;
    g_->ppu = nullptr;
    // With both units gone there is nothing to differ, so the result is equal even when buffers
    // are asked for.
    EXPECT_TRUE(gb_diff_compare_ppu(g_, i_, true, message_));
    // Both pointers go back before the test ends, so the fixture releases contexts that have their
    // units again.
    g_->ppu = saved_g;
    i_->ppu = saved;
}

TEST_F(DiffCompareMachines, AudioPresenceAndCurrentSample) {
    i_->apu->last_right = 300;
    // The left samples are made equal, so only the right channel can cause the mismatch, though
    // the message prints both channels.
    g_->apu->last_left = -2;
    i_->apu->last_left = -2;
    EXPECT_FALSE(gb_diff_compare_audio(g_, i_, message_));
    EXPECT_EQ(std::string(message_), "audio sample mismatch: (-2," +
                                         std::to_string(g_->apu->last_right) + ") != (-2,300)");

    // Passing false builds a context without an audio unit. One such context differs from a
    // machine that has the unit, while two of them are equal.
    ContextPtr silent = make_context(program_image({0x18, 0xFE}), false);
    EXPECT_FALSE(gb_diff_compare_audio(g_, silent.get(), message_));
    EXPECT_STREQ(message_, "APU presence mismatch");
    ContextPtr silent2 = make_context(program_image({0x18, 0xFE}), false);
    EXPECT_TRUE(gb_diff_compare_audio(silent.get(), silent2.get(), message_));
}

TEST_F(DiffCompareMachines, MemoriesInOrder) {
    // I/O and HRAM both differ here, and HRAM is the one reported.
    i_->io[0x7F] ^= 0x01;
    i_->hram[0x7E] ^= 0x01;
    EXPECT_FALSE(gb_diff_compare_memories(g_, i_, message_));
    EXPECT_EQ(std::string(message_).rfind("HRAM mismatch at offset 0x7E: ", 0), 0u) << message_;
    // WRAM now differs as well and is named ahead of the other two, which are still changed. XOR
    // with 0xFF guarantees a different byte whatever the memory held.
    i_->wram[0x7FFF] = uint8_t(g_->wram[0x7FFF] ^ 0xFF);
    EXPECT_FALSE(gb_diff_compare_memories(g_, i_, message_));
    EXPECT_EQ(std::string(message_).rfind("WRAM mismatch at offset 0x7FFF: ", 0), 0u) << message_;
}

TEST(DiffCompareExternalRam, SizeFirstThenContents) {
    ContextPtr with_ram = make_context(program_image({0x18, 0xFE}, true));
    ContextPtr with_ram2 = make_context(program_image({0x18, 0xFE}, true));
    ContextPtr without = make_context(program_image({0x18, 0xFE}, false));
    ASSERT_EQ(with_ram->eram_size, 8192u);
    char message[GB_DIFF_MESSAGE_SIZE];
    // The sizes differ, so the message gives them and no ERAM offset.
    EXPECT_FALSE(gb_diff_compare_memories(with_ram.get(), without.get(), message));
    EXPECT_STREQ(message, "eram_size mismatch: 8192 != 0");

    EXPECT_TRUE(gb_diff_compare_memories(with_ram.get(), with_ram2.get(), message)) << message;
    // The last of the 8192 bytes is at 0x1FFF, so this shows that the comparison reaches the end.
    // The cast wraps 255 to 0, which still differs.
    with_ram2->eram[0x1FFF] = uint8_t(with_ram->eram[0x1FFF] + 1);
    EXPECT_FALSE(gb_diff_compare_memories(with_ram.get(), with_ram2.get(), message));
    EXPECT_EQ(std::string(message).rfind("ERAM mismatch at offset 0x1FFF: ", 0), 0u) << message;
}

} // namespace
