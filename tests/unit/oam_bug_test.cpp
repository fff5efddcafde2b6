/*
 * Checks how an access to the OAM page corrupts OAM on a DMG while the picture unit is scanning
 * it. The fixture puts the unit at a chosen dot and fills OAM with known bytes; the tests then ask
 * for the accessed row or fire the read and write hooks, and compare all 20 rows of 8 bytes with
 * expected ones. The expected bytes are tied to that one fill pattern, so the fill has to be
 * renewed before each hit whose result is compared. A last test leaves the hand-set state aside
 * and lets a timed 16-bit push meet a scan driven by the real clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "oam_bug.h"
#include "ppu/ppu.h"
#include "switches.h"
#include "test_context.h"
#include "timed.h"

namespace {

using Row = std::array<uint8_t, 8>;
// One row of OAM as it should look after a hit; `row` counts groups of 8 bytes, so row 3 covers
// offsets 0x18 to 0x1F.
struct RowBytes {
    size_t row;
    Row bytes;
};

// Bit-rich OAM contents (a fixed linear congruential sequence) under which every read-type row
// class gives a first word that the other classes' formulas would not.
std::array<uint8_t, 160> oam_fixture() {
    std::array<uint8_t, 160> oam{};
    // The expected bytes in kPatterns and in the push test are derived from this seed and the two
    // constants below, so changing any of them invalidates those tables. Unsigned arithmetic wraps
    // modulo 2^32, which makes the sequence the same on every platform.
    uint32_t s = 403773;
    for (uint8_t& byte : oam) {
        s = s * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
        // periods.
        byte = uint8_t(s >> 16);
    }
    return oam;
}

// A DMG whose picture unit sits in the OAM scan of line 10, dot 0, with the fixture in OAM.
class OamBug : public testing::Test {
  protected:
    void SetUp() override {
        ctx_ = make_context(make_bank_stamped_image(2, 0x00));
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the
        // context and its picture unit without checking them again.
        ASSERT_TRUE(ctx_);
        ASSERT_NE(ctx_->ppu, nullptr);
        scan(0);
        fixture_ = oam_fixture();
        std::memcpy(ctx_->oam, fixture_.data(), fixture_.size());
    }
    // The trace switch is global and would otherwise stay on for the tests that run afterwards.
    void TearDown() override { quarn_trace_enabled = 0; }

    // Sets the picture unit's state directly instead of running the clock. The internal mode and
    // the visible one are set alike and the startup flag is cleared, so a test that wants them
    // otherwise has to change them after this call. The model is not touched.
    void scan(uint32_t dot, uint32_t mode = 2, uint8_t ly = 10) {
        GBPPU* ppu = ctx_->ppu;
        ppu->lcdc = 0x91;
        ppu->mode = mode;
        ppu->stat_mode = uint8_t(mode);
        ppu->mode_cycles = dot;
        ppu->ly = ly;
        ppu->lcd_startup_phase = 0;
        ctx_->last_sync_cycles = ctx_->cycles; // the unit stands where the clock is
    }
    // Puts the scan where a hit affects `row`.
    void scan_for_row(size_t row) { scan(uint32_t(4 * (row - 1))); }

    // The rows that differ from the fixture must be exactly `changed`.
    void expect_rows(const std::vector<RowBytes>& changed) {
        // Walks all 20 rows, not just the changed ones, so a hit that spills into a further row
        // fails too.
        for (size_t r = 0; r < 20; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            Row want;
            std::memcpy(want.data(), &fixture_[r * 8], 8);
            for (const RowBytes& c : changed)
                if (c.row == r) want = c.bytes;
            Row got;
            std::memcpy(got.data(), ctx_->oam + r * 8, 8);
            EXPECT_EQ(got, want);
        }
    }
    bool oam_untouched() const {
        return std::memcmp(ctx_->oam, fixture_.data(), fixture_.size()) == 0;
    }

    ContextPtr ctx_;
    std::array<uint8_t, 160> fixture_{};
};

TEST_F(OamBug, AffectedRowFollowsTheScanPosition) {
    // During a scan the offset is (dot / 4 + 1) * 8: dot 39 gives row 10, offset 0x50, and dot 76
    // would give row 20, which is past the end. On the startup line the mode reads 0 and the same
    // steps begin 6 dots later, so dot 81 gives (75 / 4 + 1) * 8 = 0x98. The last entry guards
    // against overflow: 0x80000000 / 4 + 1 is 0x20000001, and times 8 that is 0x08 in 32 bits,
    // which would look like a hit on row 1.
    const struct {
        const char* name;
        uint32_t mode;
        uint32_t dot;
        uint8_t ly;
        uint8_t startup;
        bool hit;
        size_t offset;
    } rows[] = {
        {"scan dot 0", 2, 0, 10, 0, true, 0x08},
        {"scan dot 3", 2, 3, 10, 0, true, 0x08},
        {"scan dot 4", 2, 4, 10, 0, true, 0x10},
        {"scan dot 39", 2, 39, 10, 0, true, 0x50},
        {"scan dot 72", 2, 72, 10, 0, true, 0x98},
        {"scan dot 75", 2, 75, 10, 0, true, 0x98},
        {"scan dot 76", 2, 76, 10, 0, false, 0},
        {"scan on line 0", 2, 0, 0, 0, true, 0x08},
        {"scan on line 143", 2, 0, 143, 0, true, 0x08},
        {"line 144", 2, 0, 144, 0, false, 0},
        {"line 153", 2, 0, 153, 0, false, 0},
        {"drawing", 3, 0, 10, 0, false, 0},
        {"vblank", 1, 0, 10, 0, false, 0},
        {"hblank", 0, 10, 10, 0, false, 0},
        {"startup line dot 0", 0, 0, 0, 1, false, 0},
        {"startup line dot 5", 0, 5, 0, 1, false, 0},
        {"startup line dot 6", 0, 6, 0, 1, true, 0x08},
        {"startup line dot 9", 0, 9, 0, 1, true, 0x08},
        {"startup line dot 10", 0, 10, 0, 1, true, 0x10},
        {"startup line dot 81", 0, 81, 0, 1, true, 0x98},
        {"startup line dot 82", 0, 82, 0, 1, false, 0},
        {"startup flag in drawing", 3, 10, 0, 1, false, 0},
        {"dot count that would wrap", 2, 0x80000000u, 10, 0, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        scan(row.dot, row.mode, row.ly);
        // Has to follow scan(), which clears the flag.
        ctx_->ppu->lcd_startup_phase = row.startup;
        size_t offset = 0x1234;
        EXPECT_EQ(quarn_dmg_accessed_oam_row(ctx_.get(), &offset), row.hit);
        EXPECT_EQ(offset, row.hit ? row.offset : 0x1234u) << "a miss leaves the output alone";
    }
}

TEST_F(OamBug, NoRowWithoutADmgWithItsLcdOn) {
    size_t offset = 0x1234;
    // This is 0x91 with bit 7, the LCD enable bit, cleared.
    ctx_->ppu->lcdc = 0x11;
    EXPECT_FALSE(quarn_dmg_accessed_oam_row(ctx_.get(), &offset)) << "LCD off";
    scan(0);
    // scan() has just switched the LCD back on, so the model is now the only reason for a miss. It
    // stays 1 for the compatibility-mode check as well.
    ctx_->config.model = 1;
    EXPECT_FALSE(quarn_dmg_accessed_oam_row(ctx_.get(), &offset)) << "CGB";
    ctx_->config.cgb_compatibility_mode = 1;
    EXPECT_FALSE(quarn_dmg_accessed_oam_row(ctx_.get(), &offset)) << "CGB running a DMG game";
    // Back to a plain DMG, so that the missing picture unit alone explains the next result.
    ctx_->config.model = 0;
    ctx_->config.cgb_compatibility_mode = 0;
    GBPPU* ppu = ctx_->ppu;
    ctx_->ppu = nullptr;
    EXPECT_FALSE(quarn_dmg_accessed_oam_row(ctx_.get(), &offset)) << "no picture unit";
    ctx_->ppu = ppu;
    EXPECT_EQ(offset, 0x1234u);
}

// A single hit and all the rows it should alter. In kPatterns a write alters only its own row,
// while a read gives the same 8 bytes to several: rows 1, 7 and 19 also change the row before,
// rows 2 and 18 the two before, rows 4, 8 and 12 those 1, 2 and 4 before, and row 16 those 1, 2, 4
// and 16 before.
struct PatternCase {
    bool write;
    size_t row;
    std::vector<RowBytes> changed;
};

// Expected bytes worked out from the fixture independently of the code under test.
const PatternCase kPatterns[] = {
    {true, 1, {{1, {0x1E, 0xCE, 0x71, 0xB1, 0x18, 0x8C, 0xCB, 0x7E}}}},
    {true, 10, {{10, {0x2E, 0x61, 0x38, 0x62, 0x2E, 0xE0, 0x39, 0x88}}}},
    {true, 19, {{19, {0x2E, 0x33, 0xBA, 0x58, 0x24, 0x33, 0x49, 0x8A}}}},
    {false,
     1,
     {{0, {0x5E, 0xCF, 0x71, 0xB1, 0x18, 0x8C, 0xCB, 0x7E}},
      {1, {0x5E, 0xCF, 0x71, 0xB1, 0x18, 0x8C, 0xCB, 0x7E}}}},
    {false,
     7,
     {{6, {0x9F, 0xFF, 0xF9, 0x72, 0x57, 0xDF, 0xC0, 0x65}},
      {7, {0x9F, 0xFF, 0xF9, 0x72, 0x57, 0xDF, 0xC0, 0x65}}}},
    {false,
     19,
     {{18, {0x2F, 0x3B, 0xBA, 0x58, 0x24, 0x33, 0x49, 0x8A}},
      {19, {0x2F, 0x3B, 0xBA, 0x58, 0x24, 0x33, 0x49, 0x8A}}}},
    {false,
     2,
     {{0, {0xA6, 0xFE, 0x16, 0xBD, 0xAA, 0x3B, 0x93, 0x38}},
      {1, {0xA6, 0xFE, 0x16, 0xBD, 0xAA, 0x3B, 0x93, 0x38}},
      {2, {0xA6, 0xFE, 0x16, 0xBD, 0xAA, 0x3B, 0x93, 0x38}}}},
    {false,
     18,
     {{16, {0xB9, 0xB1, 0xCE, 0x62, 0x43, 0xA6, 0xBE, 0x2F}},
      {17, {0xB9, 0xB1, 0xCE, 0x62, 0x43, 0xA6, 0xBE, 0x2F}},
      {18, {0xB9, 0xB1, 0xCE, 0x62, 0x43, 0xA6, 0xBE, 0x2F}}}},
    {false,
     4,
     {{0, {0x4E, 0xCD, 0x06, 0x36, 0xE4, 0x86, 0xE2, 0x75}},
      {2, {0x4E, 0xCD, 0x06, 0x36, 0xE4, 0x86, 0xE2, 0x75}},
      {3, {0x4E, 0xCD, 0x06, 0x36, 0xE4, 0x86, 0xE2, 0x75}},
      {4, {0x4E, 0xCD, 0x06, 0x36, 0xE4, 0x86, 0xE2, 0x75}}}},
    {false,
     8,
     {{4, {0x8F, 0x4B, 0x55, 0x01, 0xAB, 0x79, 0x42, 0x25}},
      {6, {0x8F, 0x4B, 0x55, 0x01, 0xAB, 0x79, 0x42, 0x25}},
      {7, {0x8F, 0x4B, 0x55, 0x01, 0xAB, 0x79, 0x42, 0x25}},
      {8, {0x8F, 0x4B, 0x55, 0x01, 0xAB, 0x79, 0x42, 0x25}}}},
    {false,
     12,
     {{8, {0x94, 0xDD, 0x33, 0x08, 0xAA, 0xF9, 0x8E, 0xD0}},
      {10, {0x94, 0xDD, 0x33, 0x08, 0xAA, 0xF9, 0x8E, 0xD0}},
      {11, {0x94, 0xDD, 0x33, 0x08, 0xAA, 0xF9, 0x8E, 0xD0}},
      {12, {0x94, 0xDD, 0x33, 0x08, 0xAA, 0xF9, 0x8E, 0xD0}}}},
    {false,
     16,
     {{0, {0x0F, 0xD0, 0xBB, 0x81, 0xB9, 0xFD, 0x5D, 0x2D}},
      {12, {0x0F, 0xD0, 0xBB, 0x81, 0xB9, 0xFD, 0x5D, 0x2D}},
      {14, {0x0F, 0xD0, 0xBB, 0x81, 0xB9, 0xFD, 0x5D, 0x2D}},
      {15, {0x0F, 0xD0, 0xBB, 0x81, 0xB9, 0xFD, 0x5D, 0x2D}},
      {16, {0x0F, 0xD0, 0xBB, 0x81, 0xB9, 0xFD, 0x5D, 0x2D}}}},
};

TEST_F(OamBug, CorruptionPatternsPerRowClass) {
    for (const PatternCase& c : kPatterns) {
        SCOPED_TRACE(std::string(c.write ? "write" : "read") + " hit on row " +
                     std::to_string(c.row));
        // A hit computes its result from what OAM holds, so damage left by the previous case would
        // change this one.
        std::memcpy(ctx_->oam, fixture_.data(), fixture_.size());
        scan_for_row(c.row);
        if (c.write)
            quarn_trigger_oam_bug_write(ctx_.get(), 0xFE00);
        else
            quarn_trigger_oam_bug_read(ctx_.get(), 0xFE00);
        expect_rows(c.changed);
    }
}

TEST_F(OamBug, OnlyTheOamPageTriggersAndTheAddressDoesNotPickTheRow) {
    const struct {
        uint16_t address;
        bool corrupts;
    } rows[] = {
        {0xFDFF, false}, {0xFE00, true},  {0xFE9F, true},  {0xFEA0, true},
        {0xFEFF, true},  {0xFF00, false}, {0x0000, false}, {0xC000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.address);
        // Both kinds of access use a scan on row 10. The write can be compared exactly through
        // kPatterns[1], which ties this test to the order of that table; the read has no entry for
        // row 10, so only the fact of a change is checked.
        for (bool write : {true, false}) {
            std::memcpy(ctx_->oam, fixture_.data(), fixture_.size());
            scan_for_row(10);
            if (write)
                quarn_trigger_oam_bug_write(ctx_.get(), row.address);
            else
                quarn_trigger_oam_bug_read(ctx_.get(), row.address);
            if (!row.corrupts) {
                EXPECT_TRUE(oam_untouched());
            } else if (write) {
                expect_rows(kPatterns[1].changed); // row 10, whatever the address
            } else {
                EXPECT_FALSE(oam_untouched());
            }
        }
    }
}

TEST_F(OamBug, NothingChangesOutsideTheDmgScan) {
    const struct {
        const char* name;
        void (*setup)(GBContext*);
    } rows[] = {
        {"CGB", [](GBContext* c) { c->config.model = 1; }},
        {"LCD off", [](GBContext* c) { c->ppu->lcdc = 0x11; }},
        {"drawing", [](GBContext* c) { c->ppu->mode = c->ppu->stat_mode = 3; }},
        {"vblank", [](GBContext* c) { c->ppu->mode = c->ppu->stat_mode = 1; }},
        {"line 144", [](GBContext* c) { c->ppu->ly = 144; }},
        {"scan passed", [](GBContext* c) { c->ppu->mode_cycles = 76; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The setups leave their changes behind. Putting the scan and the model back first means
        // that each entry differs from a hitting state in its one respect, such as dot 76 being
        // just past the last dot that hits.
        scan_for_row(10);
        ctx_->config.model = 0;
        row.setup(ctx_.get());
        quarn_trigger_oam_bug_write(ctx_.get(), 0xFE10);
        quarn_trigger_oam_bug_read(ctx_.get(), 0xFE10);
        EXPECT_TRUE(oam_untouched());
    }
}

TEST_F(OamBug, TraceLineShowsTheRowOrNone) {
    quarn_trace_enabled = 1;
    ctx_->cycles = ctx_->last_sync_cycles = 123456;
    ctx_->pc = 0xC0DE;

    // Dot 9 lies in row 9 / 4 + 1 = 3. The trace prints the byte offset, 3 * 8 = 24, not the row
    // number.
    scan(9, 2, 42);
    ctx_->ppu->stat_mode = 3; // a visible mode that differs from the internal one
    testing::internal::CaptureStderr();
    quarn_trigger_oam_bug_write(ctx_.get(), 0xFE45);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OAM-BUG] access=write addr=FE45 model=0 ly=42 mode=2 visible=3 startup=0 dot=9 "
              "row=24 cycles=123456 pc=C0DE\n");
    // The visible mode is 3 here, yet OAM changed, so it is the internal mode that decides.
    EXPECT_FALSE(oam_untouched());

    std::memcpy(ctx_->oam, fixture_.data(), fixture_.size());
    scan(5, 0, 0);
    // Dot 5 of the startup line is one dot too early for a hit. The access is still traced, with
    // no row, and OAM stays as it was.
    ctx_->ppu->lcd_startup_phase = 1;
    testing::internal::CaptureStderr();
    quarn_trigger_oam_bug_read(ctx_.get(), 0xFEFF);
    quarn_trigger_oam_bug_read(ctx_.get(), 0xFF00); // outside the page: no line
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OAM-BUG] access=read addr=FEFF model=0 ly=0 mode=0 visible=0 startup=1 dot=5 "
              "row=none/0 cycles=123456 pc=C0DE\n");
    EXPECT_TRUE(oam_untouched());

    // With no picture unit the line is still written, its unit fields reading 0. The pointer is
    // put back before the check, so the context has its unit again when the fixture lets go of it.
    GBPPU* ppu = ctx_->ppu;
    ctx_->ppu = nullptr;
    ctx_->config.model = 1;
    testing::internal::CaptureStderr();
    quarn_trigger_oam_bug_write(ctx_.get(), 0xFE00);
    ctx_->ppu = ppu;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OAM-BUG] access=write addr=FE00 model=1 ly=0 mode=0 visible=0 startup=0 dot=0 "
              "row=none/0 cycles=123456 pc=C0DE\n");
}

// PUSH with SP in OAM calls the write hook after 4, 8 and 12 cycles; each hit lands on the row
// the running scan has reached by then.
TEST(OamBugPush, EachHookHitsTheRowOfItsCycle) {
    // From dot 0 the hooks land at dots 4, 8 and 12, which are rows 2, 3 and 4. Each hit takes its
    // last six bytes from the row before, already altered by the previous hit, so the tail of row
    // 1 (16 BD AA 3B 93 38) travels down through all three.
    const struct {
        uint32_t start_dot;
        std::vector<RowBytes> changed;
    } rows[] = {
        {0,
         {{2, {0xA2, 0xFE, 0x16, 0xBD, 0xAA, 0x3B, 0x93, 0x38}},
          {3, {0xAA, 0xFF, 0x16, 0xBD, 0xAA, 0x3B, 0x93, 0x38}},
          {4, {0xAA, 0x7F, 0x16, 0xBD, 0xAA, 0x3B, 0x93, 0x38}}}},
        // Dot 72 still hits row 19; at dots 76 and 80 the scan has passed the last byte.
        {68, {{19, {0x2E, 0x33, 0xBA, 0x58, 0x24, 0x33, 0x49, 0x8A}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start_dot);
        ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
        ASSERT_TRUE(ctx && ctx->ppu);
        // Run the real clock to the start of an OAM scan on a visible line (looking at the
        // picture unit as the bus would: brought up to the clock first).
        for (int i = 0; i < 2 * 70224; ++i) {
            gb_sync(ctx.get());
            const GBPPU* p = ctx->ppu;
            if (p->mode == 2 && p->mode_cycles == 0 && p->ly < 140 && !p->lcd_startup_phase) break;
            gb_tick(ctx.get(), 1);
        }
        // The loop above also ends when its two frames of 70224 cycles run out, so these checks
        // confirm that it really stopped at a scan's first dot.
        ASSERT_EQ(ctx->ppu->mode, 2u);
        ASSERT_EQ(ctx->ppu->mode_cycles, 0u);
        for (uint32_t i = 0; i < row.start_dot; ++i)
            gb_tick(ctx.get(), 1);
        gb_sync(ctx.get());
        ASSERT_EQ(ctx->ppu->mode_cycles, row.start_dot);

        const std::array<uint8_t, 160> fixture = oam_fixture();
        std::memcpy(ctx->oam, fixture.data(), fixture.size());
        // The pushed bytes are aimed at FE1F and FE1E, the end of row 3. The expected rows contain
        // neither of them there, so the test also shows that the writes do not reach OAM during
        // the scan.
        ctx->sp = 0xFE20;
        quarn_timed_push16(ctx.get(), 0xBEEF);
        EXPECT_EQ(ctx->sp, 0xFE1E);
        for (size_t r = 0; r < 20; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            Row want, got;
            std::memcpy(want.data(), &fixture[r * 8], 8);
            for (const RowBytes& c : row.changed)
                if (c.row == r) want = c.bytes;
            std::memcpy(got.data(), ctx->oam + r * 8, 8);
            EXPECT_EQ(got, want);
        }
    }
}

} // namespace
