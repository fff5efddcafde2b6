/*
 * Checks the two hardware copy engines of the emulated machine, OAM DMA through FF46 and HDMA
 * through FF51-FF55, against exact cycle counts, memory contents and register read-back. Apart
 * from one test that needs a cut-down ROM, contexts come from make_machine, which keeps the LCD
 * off so that time passes only as a test asks for it. Source memory is filled with bytes that
 * count upwards, so a destination byte shows both where it came from and whether it was copied.
 * The OAM tests advance time with gb_tick, while the H-blank tests call quarn_hdma_hblank
 * themselves, once for each block they want moved. A test's setup has to come before the write to
 * FF46 or FF55, because that write starts the transfer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data_mod.h"
#include "dma.h"
#include "ppu/ppu.h"
#include "test_context.h"

namespace {

// COMPAT is a colour machine with the compatibility flag set: make_machine passes 1, 1 for it,
// against 0, 0 for DMG and 1, 0 for CGB.
enum Model { DMG, CGB, COMPAT };

const char* model_name(Model model) {
    return model == DMG ? "DMG" : model == CGB ? "CGB" : "CGB compatibility";
}

// MBC5 with 32 KiB of cartridge RAM and eight ROM banks stamped with their numbers. The LCD is
// switched off, in mode 0, so that no picture-unit mode blocks the reads the tests make.
ContextPtr make_machine(Model model) {
    ContextPtr ctx = make_context(make_bank_stamped_image(8, 0x1B, 0x03), model == DMG ? 0 : 1,
                                  model == COMPAT ? 1 : 0);
    // A null context is handed back as it is, so that the ASSERT_TRUE in the calling test reports
    // the failure instead of the register writes below dereferencing it.
    if (!ctx) return ctx;
    gb_write8(ctx.get(), 0xFF40, 0x00);
    // The mode fields are set after the LCDC write, so mode 0 holds whatever that write left
    // behind. The low two bits of STAT are cleared as well, to make the register agree with them.
    ctx->ppu->mode = ctx->ppu->stat_mode = 0;
    ctx->io[0x41] &= 0xFC;
    return ctx;
}

// 160 bytes that say where they came from: tag, tag + 1, ...
void fill(uint8_t* at, uint8_t tag, size_t count = 160) {
    // The value wraps at 256. A 160-byte fill from 0x40 ends at 0xDF, and a fill of 0x1000 bytes
    // from 0 repeats the low byte of the offset sixteen times.
    for (size_t i = 0; i < count; ++i)
        at[i] = uint8_t(tag + i);
}

// Advances by exactly the given number of cycles: the last tick is cut to what is left, so 8
// cycles in steps of 3 run as 3, 3, 2. Zero cycles make no tick at all, which check_timeline needs
// for reads at the same time.
void tick(GBContext* ctx, uint32_t cycles, uint32_t step) {
    for (uint32_t done = 0; done < cycles; done += step)
        gb_tick(ctx, std::min(step, cycles - done));
}

// Bytes of OAM that hold the tagged sequence, counted from index 0.
int copied_prefix(const GBContext* ctx, uint8_t tag) {
    // Counting stops at the first mismatch, so a gap hides anything copied after it. The bound is
    // tested before the OAM read, which keeps a complete copy from reading index 160.
    int n = 0;
    while (n < 160 && ctx->oam[n] == uint8_t(tag + n))
        ++n;
    return n;
}

// Four digits and the terminator fit in the buffer for any 16-bit address, the only values passed
// here.
std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

// ---------------------------------------------------------------------------------------------
// OAM DMA timing

TEST(DmaTransfer, ByteIArrivesTwelvePlusFourICyclesAfterTheWrite) {
    // Steps of 3 and 7 do not divide the 4 cycles a byte takes, so their ticks end in the middle
    // of a byte and sometimes cross the start or the end of the transfer.
    for (uint32_t step : {1u, 3u, 4u, 7u}) {
        SCOPED_TRACE("ticks of " + std::to_string(step));
        ContextPtr ctx = make_machine(DMG);
        ASSERT_TRUE(ctx);
        fill(&ctx->wram[0x0100], 0x40);
        gb_write8(ctx.get(), 0xFF46, 0xC1);
        for (uint32_t t = 0; t <= 700; t += step) {
            SCOPED_TRACE("at +" + std::to_string(t));
            // Worked through: at +12 one byte is there, at +15 still one, at +16 two, and at +648
            // all 160. The test for t < 12 also keeps the unsigned t - 8 from wrapping below 8.
            const int expected = t < 12 ? 0 : std::min<int>((t - 8) / 4, 160);
            ASSERT_EQ(copied_prefix(ctx.get(), 0x40), expected);
            // The transfer is active for 640 cycles, 160 bytes of 4 cycles each, and the 8 cycles
            // before that belong to start_pending. The two flags never overlap here because no
            // second write is made.
            ASSERT_EQ(ctx->dma.active != 0, t >= 8 && t < 648);
            ASSERT_EQ(ctx->dma.start_pending != 0, t < 8);
            // The tick comes after the checks, so the first round looks at the state straight
            // after the write, before any time has passed.
            gb_tick(ctx.get(), step);
        }
    }
}

TEST(DmaTransfer, OneLongTickCopiesEverything) {
    ContextPtr ctx = make_machine(DMG);
    ASSERT_TRUE(ctx);
    fill(&ctx->wram[0x0100], 0x40);
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    // 700 cycles cover the delay of 8 and the 640 of the copy with 52 to spare, so a single tick
    // must start the transfer, run it and end it.
    gb_tick(ctx.get(), 700);
    EXPECT_EQ(copied_prefix(ctx.get(), 0x40), 160);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->dma.start_pending, 0);
    // progress stays at the full count after the end; it is active that tells a finished transfer
    // from a running one.
    EXPECT_EQ(ctx->dma.progress, 160);
}

TEST(DmaTransfer, RestartKeepsTheOldTransferUntilTheNewOneStarts) {
    ContextPtr ctx = make_machine(DMG);
    ASSERT_TRUE(ctx);
    fill(&ctx->wram[0x0100], 0x40);
    fill(&ctx->wram[0x0200], 0x80);
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    tick(ctx.get(), 100, 4);
    // (100 - 8) / 4 = 23 bytes.
    ASSERT_EQ(copied_prefix(ctx.get(), 0x40), 23);

    gb_write8(ctx.get(), 0xFF46, 0xC2);
    tick(ctx.get(), 8, 1);
    EXPECT_EQ(copied_prefix(ctx.get(), 0x40), 25); // two more bytes from the old page
    // At the eighth cycle the new page takes over and the progress starts again from 0, although
    // none of its bytes has been copied yet.
    EXPECT_EQ(ctx->dma.active_source_high, 0xC2);
    EXPECT_EQ(ctx->dma.progress, 0);

    tick(ctx.get(), 4, 4);
    // Byte 0 now comes from the new page while byte 1 still holds the old page's 0x41: a restart
    // overwrites OAM byte by byte and does not clear it.
    EXPECT_EQ(ctx->oam[0], 0x80);
    EXPECT_EQ(ctx->oam[1], 0x41);
    tick(ctx.get(), 640, 4);
    EXPECT_EQ(copied_prefix(ctx.get(), 0x80), 160);
    EXPECT_EQ(ctx->dma.active, 0);
}

TEST(DmaTransfer, WritesDuringTheDelayTakeTheLastPageAndRestartTheDelay) {
    ContextPtr ctx = make_machine(DMG);
    ASSERT_TRUE(ctx);
    fill(&ctx->wram[0x0100], 0x40);
    fill(&ctx->wram[0x0200], 0x80);
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    tick(ctx.get(), 4, 4);
    gb_write8(ctx.get(), 0xFF46, 0xC2);
    tick(ctx.get(), 4, 4);
    // Eight cycles have passed since the first write but only four since the second. Had the first
    // delay kept running, the transfer would be active here.
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->dma.start_pending, 1);
    tick(ctx.get(), 4, 4);
    EXPECT_EQ(ctx->dma.active, 1);
    EXPECT_EQ(ctx->dma.active_source_high, 0xC2);
    tick(ctx.get(), 640, 4);
    EXPECT_EQ(copied_prefix(ctx.get(), 0x80), 160);
}

// Restored states may hold values no write produces; none of them may hang the bus.
TEST(DmaTransfer, RestoredStatesStartOrStop) {
    ContextPtr ctx = make_machine(DMG);
    ASSERT_TRUE(ctx);
    fill(&ctx->wram[0x0100], 0x40);
    // The fields are set directly, because a pending start with no delay left cannot be reached
    // through FF46. The same tick must start the transfer and copy its first byte.
    ctx->dma.source_high = 0xC1;
    ctx->dma.start_pending = 1;
    ctx->dma.start_delay = 0;
    gb_tick(ctx.get(), 4);
    EXPECT_EQ(ctx->dma.start_pending, 0);
    EXPECT_EQ(ctx->dma.active, 1);
    EXPECT_EQ(copied_prefix(ctx.get(), 0x40), 1);

    // An active transfer with no cycles left must end without copying another byte, so the prefix
    // stays at 1.
    ctx->dma.cycles_remaining = 0;
    gb_tick(ctx.get(), 4);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(copied_prefix(ctx.get(), 0x40), 1);
}

// ---------------------------------------------------------------------------------------------
// Where the transfer reads

struct SourceCase {
    const char* name;
    Model model;
    uint8_t page;
    // Runs on a new machine before the FF46 write, to place the source bytes and select the bank.
    std::function<void(GBContext*)> setup;
    uint8_t tag; // OAM ends as tag, tag + 1, ...; 0 means all 0xFF
};

TEST(DmaSource, EveryRegionOfTheMap) {
    const SourceCase cases[] = {
        {"ROM bank 0", DMG, 0x02, [](GBContext* c) { fill(&c->rom_image[0x0200], 0x10); }, 0x10},
        {"switched ROM bank", CGB, 0x41,
         [](GBContext* c) {
             // The bytes go to bank 5, offset 0x0100, which the CPU sees at 4100 once that bank is
             // selected.
             fill(&c->rom_image[5 * 0x4000 + 0x0100], 0x20);
             gb_write8(c, 0x2000, 5);
         },
         0x20},
        {"VRAM bank 1", CGB, 0x81,
         [](GBContext* c) {
             // Bank 1 starts at offset 0x2000 of the VRAM array, so its address 8100 is at 0x2100.
             fill(&c->vram[0x2100], 0x30);
             gb_write8(c, 0xFF4F, 1);
         },
         0x30},
        {"VRAM on DMG", DMG, 0x81, [](GBContext* c) { fill(&c->vram[0x0100], 0x38); }, 0x38},
        {"cartridge RAM bank 2", DMG, 0xA1,
         [](GBContext* c) {
             fill(&c->eram[2 * 0x2000 + 0x0100], 0x40);
             // Cartridge RAM has to be enabled before the transfer can read it. The next case
             // leaves out this write and expects 0xFF although the RAM is filled.
             gb_write8(c, 0x0000, 0x0A);
             gb_write8(c, 0x4000, 2);
         },
         0x40},
        {"cartridge RAM disabled", DMG, 0xA1, [](GBContext* c) { fill(&c->eram[0x0100], 0x48); },
         0},
        {"work RAM bank 0", DMG, 0xC1, [](GBContext* c) { fill(&c->wram[0x0100], 0x50); }, 0x50},
        {"work RAM bank 3", CGB, 0xD1,
         [](GBContext* c) {
             // Banks of work RAM are 0x1000 bytes apart, so D100 in bank 3 is at 0x3100.
             fill(&c->wram[0x3100], 0x58);
             gb_write8(c, 0xFF70, 3);
         },
         0x58},
        {"echo page on DMG", DMG, 0xE1, [](GBContext* c) { fill(&c->wram[0x0100], 0x60); }, 0x60},
        {"page F1 on DMG", DMG, 0xF1, [](GBContext* c) { fill(&c->wram[0x1100], 0x68); }, 0x68},
        {"page FE on DMG", DMG, 0xFE, [](GBContext* c) { fill(&c->wram[0x1E00], 0x70); }, 0x70},
        {"page FF on DMG", DMG, 0xFF, [](GBContext* c) { fill(&c->wram[0x1F00], 0x78); }, 0x78},
        {"echo page on CGB", CGB, 0xE1, [](GBContext* c) { fill(&c->wram[0x0100], 0x60); }, 0},
        {"page FE on CGB", CGB, 0xFE, [](GBContext* c) { fill(&c->wram[0x1E00], 0x70); }, 0},
        {"page FE in compatibility mode", COMPAT, 0xFE,
         [](GBContext* c) { fill(&c->wram[0x1E00], 0x70); }, 0},
    };
    // Ticks of 4 copy a byte each; one long tick copies the page at once.
    for (uint32_t step : {4u, 648u})
        for (const SourceCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + model_name(c.model) + ", ticks of " +
                         std::to_string(step));
            ContextPtr ctx = make_machine(c.model);
            ASSERT_TRUE(ctx);
            c.setup(ctx.get());
            gb_write8(ctx.get(), 0xFF46, c.page);
            // 648 cycles are the delay of 8 plus 160 times 4, so the transfer ends exactly on the
            // last of them.
            tick(ctx.get(), 648, step);
            ASSERT_EQ(ctx->dma.active, 0);
            for (int i = 0; i < 160; ++i)
                ASSERT_EQ(ctx->oam[i], c.tag ? uint8_t(c.tag + i) : 0xFF) << "OAM index " << i;
        }
}

// A data mod replaces ROM bytes for the transfer too, also when the page moves at once.
TEST(DmaSource, DataModBytesReachOam) {
    for (uint32_t step : {4u, 648u}) {
        SCOPED_TRACE("ticks of " + std::to_string(step));
        ContextPtr ctx = make_machine(DMG);
        ASSERT_TRUE(ctx);
        fill(&ctx->rom_image[0x0200], 0x10);
        // The mod refers to the entry, and the entry to these bytes, so all three have to stay in
        // place until the transfer has run.
        uint8_t replacement[3] = {0xA1, 0xA2, 0xA3};
        GBDataModEntry entry{0x0250, 3, replacement};
        GBDataMod mod{};
        mod.entry_count = 1;
        mod.entries = &entry;
        ctx->data_mod = &mod;
        gb_write8(ctx.get(), 0xFF46, 0x02);
        tick(ctx.get(), 648, step);
        // The context was declared before the mod and outlives it, so the pointer is taken back
        // before the mod goes out of scope.
        ctx->data_mod = nullptr;
        for (int i = 0; i < 160; ++i) {
            // OAM index i comes from ROM address 0x0200 + i, so the entry at 0x0250 with three
            // bytes covers indices 0x50 to 0x52.
            const bool replaced = i >= 0x50 && i < 0x53;
            ASSERT_EQ(ctx->oam[i], replaced ? replacement[i - 0x50] : uint8_t(0x10 + i))
                << "OAM index " << i;
        }
    }
}

// However the clock splits its ticks, every tick ends with the bytes and the state that ticks of
// one cycle give: a long tick moves its bytes at once, never more or fewer.
TEST(DmaTransfer, AnySplitOfTicksMatchesSingleCycles) {
    struct Start {
        const char* name;
        uint8_t progress;
        uint16_t cycles_remaining; // 0 with progress 0: a write to FF46 starts it
    };
    // The restored rows break the usual link between bytes and cycles. After 37 bytes 640 - 4 * 37
    // = 492 cycles would be left, so 491 is one cycle into the next byte. The other rows run out
    // of cycles before bytes, or of bytes before cycles.
    const Start starts[] = {
        {"written", 0, 0},
        {"restored mid-way", 37, 491},
        {"restored with fewer cycles than bytes", 0, 101},
        {"restored with more cycles than bytes", 150, 640},
        {"restored past the last byte", 0xA0, 7},
        {"restored with no cycles", 12, 0},
    };
    // The first four splits last longer than the 648 cycles a written transfer needs. The last two
    // stop while it is still running, {2, 2, 1, 9} at 14 cycles with one byte copied.
    const std::vector<uint32_t> splits[] = {
        {700}, {3, 700}, {8, 5, 640, 50}, {13, 200, 1, 2, 3, 444}, {12, 4, 4, 600}, {2, 2, 1, 9},
    };
    for (const Start& start : starts)
        for (const std::vector<uint32_t>& split : splits) {
            SCOPED_TRACE(std::string(start.name) + ", first tick " + std::to_string(split[0]));
            // Machine a takes the ticks of the split whole, while machine b takes the same time
            // one cycle at a time and serves as the reference.
            ContextPtr a = make_machine(DMG), b = make_machine(DMG);
            ASSERT_TRUE(a && b);
            for (GBContext* ctx : {a.get(), b.get()}) {
                fill(&ctx->wram[0x0100], 0x40);
                // 0xEE is outside the copied range 0x40 to 0xDF, so a byte that only one of the
                // machines has copied shows up in the comparison.
                std::memset(ctx->oam, 0xEE, 160);
                // Both fields must be 0 to choose the register write; the row with progress 12 and
                // no cycles is still set up as a restored state.
                if (start.cycles_remaining == 0 && start.progress == 0) {
                    gb_write8(ctx, 0xFF46, 0xC1);
                    continue;
                }
                ctx->dma.active = 1;
                ctx->dma.active_source_high = 0xC1;
                ctx->dma.progress = start.progress;
                ctx->dma.cycles_remaining = start.cycles_remaining;
            }
            for (uint32_t cycles : split) {
                gb_tick(a.get(), cycles);
                tick(b.get(), cycles, 1);
                ASSERT_EQ(a->dma.active, b->dma.active);
                ASSERT_EQ(a->dma.start_pending, b->dma.start_pending);
                ASSERT_EQ(a->dma.progress, b->dma.progress);
                // A finished transfer's count means nothing (a restored one past its last byte
                // ends at its first step, whatever that step's length).
                if (a->dma.active) {
                    ASSERT_EQ(a->dma.cycles_remaining, b->dma.cycles_remaining);
                }
                ASSERT_EQ(std::memcmp(a->oam, b->oam, 160), 0);
            }
        }
}

TEST(DmaSource, DirectReadFollowsTheMapWithoutSideEffects) {
    struct Row {
        const char* name;
        std::function<void(GBContext*)> setup;
        uint16_t address;
        uint8_t expected;
    };
    const auto none = [](GBContext*) {};
    // The setups store bank numbers directly, including ones that are out of range. A vram_bank of
    // 0xFF is masked to 1, a wram_bank of 0x0B to 3, and RAM bank 4 of a four-bank cartridge wraps
    // to 0. The ROM rows expect the bank number that the image is stamped with.
    const Row rows[] = {
        {"ROM bank 0", none, 0x0200, 0x00},
        {"ROM bank 1 at reset", none, 0x4123, 0x01},
        {"ROM bank 6", [](GBContext* c) { gb_write8(c, 0x2000, 6); }, 0x7FFF, 0x06},
        {"VRAM bank 0", [](GBContext* c) { c->vram[0x0123] = 0x31; }, 0x8123, 0x31},
        {"VRAM bank 1", [](GBContext* c) { c->vram[0x3FFF] = 0x32, c->vram_bank = 1; }, 0x9FFF,
         0x32},
        {"VRAM bank masked", [](GBContext* c) { c->vram[0x2123] = 0x33, c->vram_bank = 0xFF; },
         0x8123, 0x33},
        {"RAM enabled",
         [](GBContext* c) { c->eram[0x6123] = 0x41, c->ram_enabled = 1, c->ram_bank = 3; }, 0xA123,
         0x41},
        {"RAM disabled", [](GBContext* c) { c->eram[0x0123] = 0x42, c->ram_enabled = 0; }, 0xA123,
         0xFF},
        {"RAM bank past the end wraps",
         [](GBContext* c) { c->eram[0x0123] = 0x43, c->ram_enabled = 1, c->ram_bank = 4; }, 0xA123,
         0x43},
        {"WRAM C000", [](GBContext* c) { c->wram[0x0123] = 0x51; }, 0xC123, 0x51},
        {"WRAM bank 5", [](GBContext* c) { c->wram[0x5FFF] = 0x52, c->wram_bank = 5; }, 0xDFFF,
         0x52},
        {"WRAM bank 0 means 1", [](GBContext* c) { c->wram[0x1123] = 0x53, c->wram_bank = 0; },
         0xD123, 0x53},
        {"WRAM bank masked", [](GBContext* c) { c->wram[0x3123] = 0x54, c->wram_bank = 0x0B; },
         0xD123, 0x54},
        {"echo of C000", [](GBContext* c) { c->wram[0x0123] = 0x61; }, 0xE123, 0x61},
        {"echo of a D000 bank", [](GBContext* c) { c->wram[0x2DFF] = 0x62, c->wram_bank = 2; },
         0xFDFF, 0x62},
        {"OAM", [](GBContext* c) { c->oam[0] = 0x71; }, 0xFE00, 0xFF},
        {"I/O", none, 0xFF46, 0xFF},
        {"high RAM", [](GBContext* c) { c->hram[0] = 0x72; }, 0xFF80, 0xFF},
        {"IE", none, 0xFFFF, 0xFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " at " + hex(row.address));
        ContextPtr ctx = make_machine(CGB);
        ASSERT_TRUE(ctx);
        row.setup(ctx.get());
        gb_tick(ctx.get(), 4);
        ctx->cycles += 100; // a catch-up would move last_sync_cycles
        const uint32_t synced = ctx->last_sync_cycles;
        EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), row.address), row.expected);
        EXPECT_EQ(ctx->last_sync_cycles, synced);
    }
}

TEST(DmaSource, RomPastTheImageReadsFf) {
    std::vector<uint8_t> image = make_bank_stamped_image(1, 0x00);
    // Cuts the image to 12 KiB, so that it ends inside the fixed bank. 0x2FFF is then the last
    // byte present, 0x3000 the first one past it, and 0x7000 lies in the switchable area.
    image.resize(0x3000);
    image[0x2FFF] = 0x5A;
    ContextPtr ctx = make_context(image);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x2FFF), 0x5A);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x3000), 0xFF);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x7000), 0xFF);
}

// ---------------------------------------------------------------------------------------------
// The CPU's view of a running transfer

struct BusRead {
    uint32_t at; // cycles after the FF46 write
    uint16_t address;
    uint8_t expected;
};

// The reads must be listed in ascending order of time, since r.at - now is unsigned and would wrap
// for an earlier one. Equal times are fine and add no tick.
void check_timeline(Model model, uint8_t page, const std::vector<BusRead>& reads) {
    ContextPtr ctx = make_machine(model);
    ASSERT_TRUE(ctx);
    fill(&ctx->wram[0x0100], 0x40); // page C1 and E1
    // These markers lie outside the source page and differ from one another, so a read that
    // returns its marker reached the memory itself, and any other value shows that the bus was
    // taken.
    ctx->wram[0x0050] = 0x11;       // C050
    ctx->vram[0x0050] = 0x22;       // 8050
    ctx->oam[0x9F] = 0x33;          // FE9F, the last byte the transfer writes
    ctx->hram[0x10] = 0x44;         // FF90
    ctx->io[GB_IO_IE] = 0x05;
    gb_write8(ctx.get(), 0xFF46, page);
    uint32_t now = 0;
    for (const BusRead& r : reads) {
        SCOPED_TRACE(std::string(model_name(model)) + " read " + hex(r.address) + " at +" +
                     std::to_string(r.at));
        tick(ctx.get(), r.at - now, 1);
        now = r.at;
        EXPECT_EQ(gb_read8(ctx.get(), r.address), r.expected);
    }
}

TEST(DmaBusConflict, DmgSeesTheLastCopiedByte) {
    // The bus is blocked from +4, before active is set at +8, and until the first copy at +12 it
    // reads 0xFF. At +100, 23 bytes are copied and the last is index 22, 0x40 + 22 = 0x56; at +647
    // it is index 158, 0xDE.
    check_timeline(DMG, 0xC1,
                   {
                       {0, 0xC050, 0x11},   // delay 8: not yet
                       {3, 0xC050, 0x11},   // delay 5
                       {4, 0xC050, 0xFF},   // delay 4: blocked, nothing copied yet
                       {4, 0xFFFF, 0xFF},   //
                       {4, 0xFF90, 0x44},   // high RAM stays reachable
                       {12, 0xC050, 0x40},  // byte 0 just copied
                       {15, 0x4000, 0x40},  // ROM is on the same bus
                       {16, 0xE050, 0x41},  // so is echo
                       {16, 0xA000, 0x41},  // and cartridge RAM
                       {100, 0xC050, 0x56}, // byte 22
                       {100, 0x8050, 0x22}, // video RAM is on its own bus
                       {100, 0xFE9F, 0xFF}, // OAM is the destination
                       {100, 0xFF44, 0xFF}, // I/O is blocked on DMG
                       {647, 0xC050, 0xDE}, // byte 158
                       {648, 0xC050, 0x11}, // finished
                       {648, 0xFE9F, 0xDF},
                       {648, 0xFFFF, 0x05},
                   });
}

TEST(DmaBusConflict, DmgEchoPageReadsFromWorkRam) {
    // At +20 three bytes have been copied, so the ROM read gets byte 2, 0x42. It comes from C102,
    // the work RAM behind the echo page.
    check_timeline(DMG, 0xE1, {{20, 0x0100, 0x42}, {20, 0x8050, 0x22}});
}

TEST(DmaBusConflict, DmgVideoPageBlocksOnlyVideoRam) {
    // With the source in video RAM the external bus is free, so C050 gives its own marker. OAM
    // stays blocked whatever the source, because it is the destination.
    check_timeline(
        DMG, 0x80,
        {{12, 0x9000, 0x00}, {12, 0xC050, 0x11}, {12, 0xFF90, 0x44}, {12, 0xFE00, 0xFF}});
}

TEST(DmaBusConflict, CgbBlocksOnlyTheSourceBus) {
    // A conflicting read gives 0xFF here and not the byte being copied as on DMG. ROM is on
    // another bus than work RAM, so 0x4000 gives the stamp of bank 1. FE9F keeps its marker until
    // the last byte lands at +648.
    check_timeline(CGB, 0xC1,
                   {
                       {3, 0xC050, 0x11},
                       {4, 0xC050, 0xFF},
                       {100, 0xC050, 0xFF},
                       {100, 0xE050, 0xFF},
                       {100, 0x4000, 0x01},
                       {100, 0x8050, 0x22},
                       {100, 0xFE9F, 0x33}, // OAM is not blocked on CGB
                       {100, 0xFFFF, 0x05},
                       {648, 0xC050, 0x11},
                       {648, 0xFE9F, 0xDF},
                   });
}

// ---------------------------------------------------------------------------------------------
// HDMA

ContextPtr make_cgb_with_source() {
    ContextPtr ctx = make_machine(CGB);
    if (!ctx) return ctx;
    fill(&ctx->wram[0x0000], 0x00, 0x1000);     // C000-CFFF: low byte of the address
    // Offset 0x2000 is the start of bank 2, which the CPU sees at D000 only after FF70 selects it;
    // D040 then holds 0x80 + 0x40 = 0xC0.
    fill(&ctx->wram[0x2000], 0x80, 0x1000);     // D000 in bank 2
    std::memset(ctx->vram, 0xEE, GB_VRAM_SIZE); // untouched VRAM
    return ctx;
}

// The full addresses are written, low bits and region bits included, so that dropping the ignored
// bits is left to the code under test.
void set_hdma_registers(GBContext* ctx, uint16_t source, uint16_t dest) {
    gb_write8(ctx, 0xFF51, uint8_t(source >> 8));
    gb_write8(ctx, 0xFF52, uint8_t(source));
    gb_write8(ctx, 0xFF53, uint8_t(dest >> 8));
    gb_write8(ctx, 0xFF54, uint8_t(dest));
}

// VRAM [offset, offset + count) holds tag, tag + 1, ...
void expect_vram(const GBContext* ctx, size_t offset, uint8_t tag, size_t count) {
    // The offset counts through the whole VRAM array, so bank 1 starts at 0x2000 whichever bank is
    // selected.
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(ctx->vram[offset + i], uint8_t(tag + i)) << "VRAM offset " << offset + i;
}

// Relies on the 0xEE fill, so the test must have made it before starting the transfer.
void expect_vram_untouched(const GBContext* ctx, size_t offset, size_t count) {
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(ctx->vram[offset + i], 0xEE) << "VRAM offset " << offset + i;
}

TEST(HdmaGeneralPurpose, CopiesEveryBlockInsideTheWrite) {
    for (bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "single speed");
        ContextPtr ctx = make_cgb_with_source();
        ASSERT_TRUE(ctx);
        ctx->cgb_double_speed = double_speed;
        gb_write8(ctx.get(), 0xFF4F, 1);
        set_hdma_registers(ctx.get(), 0xC000, 0x8000);
        const uint32_t before = ctx->cycles;
        // With bit 7 clear the write copies at once. The low seven bits hold the number of blocks
        // less one: 0x7F is 128 blocks of 16 bytes, 2048 in all.
        gb_write8(ctx.get(), 0xFF55, 0x7F);
        // 128 blocks of 32 CPU cycles, or 64 in double speed: 4096 system cycles either way.
        EXPECT_EQ(ctx->cycles - before, 128u * 32u);
        expect_vram(ctx.get(), 0x2000, 0x00, 2048);
        expect_vram_untouched(ctx.get(), 0x2800, 16);
        expect_vram_untouched(ctx.get(), 0x0000, 0x2000);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
        // The registers are left pointing past the copy: C000 + 0x0800 gives C8 and 00. The
        // destination is kept as an offset into VRAM, so it reads 08 and 00 without the 0x80 that
        // was written.
        EXPECT_EQ(ctx->io[0x51], 0xC8);
        EXPECT_EQ(ctx->io[0x52], 0x00);
        EXPECT_EQ(ctx->io[0x53], 0x08);
        EXPECT_EQ(ctx->io[0x54], 0x00);
        EXPECT_EQ(ctx->hdma.active, 0);
        EXPECT_EQ(ctx->hdma.blocks_remaining, 0);
    }
}

TEST(HdmaGeneralPurpose, SourcesAndAddressBits) {
    struct Case {
        const char* name;
        std::function<void(GBContext*)> setup;
        uint16_t source, dest; // as written to HDMA1-4
        uint8_t length;        // FF55 value
        size_t vram_offset;
        uint8_t tag;
    };
    // Addresses are cut to multiples of 16, and the destination also loses its top three bits:
    // C12F reads from C120, where the byte is 0x20, and E34F writes to offset 0x0340.
    const Case cases[] = {
        {"work RAM bank 2", [](GBContext* c) { gb_write8(c, 0xFF70, 2); }, 0xD040, 0x8100, 1,
         0x0100, 0xC0},
        {"low source and destination bits ignored", [](GBContext*) {}, 0xC12F, 0xE34F, 0, 0x0340,
         0x20},
        {"switched ROM bank",
         [](GBContext* c) {
             fill(&c->rom_image[3 * 0x4000 + 0x0200], 0x90, 32);
             gb_write8(c, 0x2000, 3);
         },
         0x4200, 0x9000, 1, 0x1000, 0x90},
        {"VRAM bank 0 as source", [](GBContext* c) { fill(&c->vram[0x1F00], 0x70, 16); }, 0x9F00,
         0x8000, 0, 0x0000, 0x70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = make_cgb_with_source();
        ASSERT_TRUE(ctx);
        c.setup(ctx.get());
        set_hdma_registers(ctx.get(), c.source, c.dest);
        gb_write8(ctx.get(), 0xFF55, c.length);
        // A length of 0 is still one block of 16 bytes, and 1 is 32. The 16 bytes after that must
        // stay untouched.
        const size_t bytes = (c.length + 1u) * 16u;
        expect_vram(ctx.get(), c.vram_offset, c.tag, bytes);
        expect_vram_untouched(ctx.get(), c.vram_offset + bytes, 16);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
    }
}

TEST(HdmaGeneralPurpose, EndsAtTheEndOfVideoRam) {
    ContextPtr ctx = make_cgb_with_source();
    ASSERT_TRUE(ctx);
    set_hdma_registers(ctx.get(), 0xC000, 0x9FE0);
    const uint32_t before = ctx->cycles;
    // Asks for six blocks, but from 9FE0 only 32 bytes are left, so two are copied and two are
    // paid for. The copy does not wrap to the start of VRAM, and the remaining count is dropped.
    gb_write8(ctx.get(), 0xFF55, 0x05);
    EXPECT_EQ(ctx->cycles - before, 2u * 32u);
    expect_vram(ctx.get(), 0x1FE0, 0x00, 32);
    expect_vram_untouched(ctx.get(), 0x0000, 0x1FE0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
    EXPECT_EQ(ctx->hdma.blocks_remaining, 0);
}

TEST(HdmaHBlank, OneBlockPerHBlankWithTheStatusCountingDown) {
    ContextPtr ctx = make_cgb_with_source();
    ASSERT_TRUE(ctx);
    set_hdma_registers(ctx.get(), 0xC000, 0x8000);
    const uint32_t before = ctx->cycles;
    // Bit 7 selects one block per H-blank, and 0x81 asks for two. The write itself copies nothing
    // and costs no cycles.
    gb_write8(ctx.get(), 0xFF55, 0x81);
    EXPECT_EQ(ctx->cycles, before);
    // While the transfer is active bit 7 reads 0 and the rest is the blocks left less one: 0x01
    // for two, 0x00 for the last. 0xFF means that none is left.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x01);
    expect_vram_untouched(ctx.get(), 0x0000, 16);

    quarn_hdma_hblank(ctx.get());
    expect_vram(ctx.get(), 0x0000, 0x00, 16);
    expect_vram_untouched(ctx.get(), 0x0010, 16);
    EXPECT_EQ(ctx->io[0x51], 0xC0);
    EXPECT_EQ(ctx->io[0x52], 0x10);
    EXPECT_EQ(ctx->io[0x54], 0x10);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x00);

    gb_write8(ctx.get(), 0xFF4F, 1); // the next block goes to the bank selected then
    quarn_hdma_hblank(ctx.get());
    // Source and destination carry on from the first block, so the bytes start at 0x10 and land at
    // offset 0x10 of bank 1.
    expect_vram(ctx.get(), 0x2010, 0x10, 16);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);

    const uint16_t stall = ctx->stall_cycles;
    quarn_hdma_hblank(ctx.get()); // finished: nothing more
    expect_vram_untouched(ctx.get(), 0x2020, 16);
    EXPECT_EQ(ctx->stall_cycles, stall);
}

TEST(HdmaHBlank, StallIsPaidOnceAtTheNextCatchUp) {
    for (bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "single speed");
        ContextPtr ctx = make_cgb_with_source();
        ASSERT_TRUE(ctx);
        ctx->cgb_double_speed = double_speed;
        set_hdma_registers(ctx.get(), 0xC000, 0x8000);
        gb_write8(ctx.get(), 0xFF55, 0x83);
        quarn_hdma_hblank(ctx.get());
        // The stall is kept in CPU cycles, which pass twice as fast in double speed. Both 32 and
        // 64 therefore become 32 cycles on the context's clock.
        EXPECT_EQ(ctx->stall_cycles, double_speed ? 64 : 32);
        const uint32_t before = ctx->cycles;
        gb_sync(ctx.get());
        EXPECT_EQ(ctx->cycles - before, 32u);
        EXPECT_EQ(ctx->stall_cycles, 0);
        // A second catch-up must find nothing left to pay.
        gb_sync(ctx.get());
        EXPECT_EQ(ctx->cycles - before, 32u);
    }
}

TEST(HdmaHBlank, CancelKeepsTheCountAndARestartContinues) {
    ContextPtr ctx = make_cgb_with_source();
    ASSERT_TRUE(ctx);
    set_hdma_registers(ctx.get(), 0xC000, 0x8000);
    gb_write8(ctx.get(), 0xFF55, 0x89); // 10 blocks
    for (int i = 0; i < 5; ++i)
        quarn_hdma_hblank(ctx.get());
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x04);

    gb_sync(ctx.get()); // pays the five blocks' stall
    const uint32_t before = ctx->cycles;
    gb_write8(ctx.get(), 0xFF55, 0x00); // bit 7 clear cancels; no general-purpose copy
    EXPECT_EQ(ctx->cycles, before);
    // 0x84 is bit 7, for a stopped transfer, with the five remaining blocks less one.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x84);
    EXPECT_EQ(ctx->hdma.blocks_remaining, 5);
    quarn_hdma_hblank(ctx.get());
    // Five blocks of 16 bytes end at 0x50, so this is where a sixth would have gone.
    expect_vram_untouched(ctx.get(), 0x0050, 16);

    // The registers were kept up to date, so a new transfer picks up where the old one stopped.
    gb_write8(ctx.get(), 0xFF55, 0x80);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x00);
    quarn_hdma_hblank(ctx.get());
    // Six blocks in an unbroken sequence: five from before the cancel and one from the restart,
    // for which the address registers were not written again.
    expect_vram(ctx.get(), 0x0000, 0x00, 0x60);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
}

TEST(HdmaHBlank, NoBlockWhileHaltedOrStopped) {
    for (const char* state : {"halted", "stopped"}) {
        SCOPED_TRACE(state);
        ContextPtr ctx = make_cgb_with_source();
        ASSERT_TRUE(ctx);
        set_hdma_registers(ctx.get(), 0xC000, 0x8000);
        gb_write8(ctx.get(), 0xFF55, 0x80);
        (std::string(state) == "halted" ? ctx->halted : ctx->stop_mode_active) = 1;
        quarn_hdma_hblank(ctx.get());
        expect_vram_untouched(ctx.get(), 0x0000, 16);
        EXPECT_EQ(ctx->stall_cycles, 0);
        // The block is held back and not lost: the status still shows an active transfer with one
        // block to go.
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x00);
    }
}

TEST(HdmaOtherModels, IgnoreTheTransfer) {
    // The H-blank hook has to accept a null context and return.
    quarn_hdma_hblank(nullptr);
    for (Model model : {DMG, COMPAT}) {
        SCOPED_TRACE(model_name(model));
        ContextPtr ctx = make_machine(model);
        ASSERT_TRUE(ctx);
        std::memset(ctx->vram, 0xEE, GB_VRAM_SIZE);
        fill(&ctx->wram[0], 0x00, 0x100);
        set_hdma_registers(ctx.get(), 0xC000, 0x8000);
        const uint32_t before = ctx->cycles;
        // Both kinds of transfer are requested, one with bit 7 clear and one with it set, followed
        // by an H-blank. Neither may copy a byte, add a stall or move the clock.
        gb_write8(ctx.get(), 0xFF55, 0x01);
        gb_write8(ctx.get(), 0xFF55, 0x81);
        quarn_hdma_hblank(ctx.get());
        EXPECT_EQ(ctx->cycles, before);
        EXPECT_EQ(ctx->stall_cycles, 0);
        expect_vram_untouched(ctx.get(), 0x0000, 64);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
        EXPECT_EQ(gb_hdma_status_read(ctx.get()), 0xFF);
    }
}

} // namespace
