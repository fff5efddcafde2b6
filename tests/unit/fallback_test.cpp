/*
 * Exercises the bookkeeping kept when the dispatcher has to fall back to the interpreter. One path
 * starts at a dispatch fallback, which runs the interpreter on a context and adds to the context's
 * site table. Another feeds single interpreter sessions into the running totals and a small ranked
 * hotspot table. The summary tests then flush both tables to stderr and compare the text, and the
 * last group writes recorded ROM locations to a file. Switches and the ROM instruction counters
 * are process-wide while tables and totals live in the context, so the tests share a fixture that
 * resets the former and build a new context for the latter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "test_context.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The process-wide switches and the summary's arming, restored after every test.
class FallbackTest : public testing::Test {
  protected:
    // The old values have to be read before the known starting state is written over them. That
    // state is tracking on, summary disarmed with a limit of 8, and no limit callback, so a test
    // sets only what it wants to differ.
    void SetUp() override {
        saved_tracking_ = quarn_dispatch_fallback_tracking_enabled;
        saved_ctx_ = quarn_interpreter_summary_ctx;
        saved_enabled_ = quarn_interpreter_summary_enabled;
        saved_limit_ = quarn_interpreter_summary_limit;
        saved_callback_ = quarn_instruction_limit_callback;
        quarn_dispatch_fallback_tracking_enabled = 1;
        quarn_interpreter_summary_ctx = nullptr;
        quarn_interpreter_summary_enabled = 0;
        quarn_interpreter_summary_limit = 8;
        quarn_instruction_limit_callback = nullptr;
        // These two counters are process-wide, so a new context does not reset them. The summary
        // texts with executed=0 and executed=100 hold only because each test starts them at zero.
        quarn_translated_rom_instructions = quarn_interpreted_rom_instructions = 0;
        quarn_clear_recorded_fallback_entries();
    }
    // Recording is switched off rather than put back, because the tests that need it turn it on
    // themselves. The recorded entries are process-wide too and are cleared so that they don't
    // reach the next test.
    void TearDown() override {
        quarn_fallback_entry_recording_enabled = 0;
        quarn_clear_recorded_fallback_entries();
        quarn_dispatch_fallback_tracking_enabled = saved_tracking_;
        quarn_interpreter_summary_ctx = saved_ctx_;
        quarn_interpreter_summary_enabled = saved_enabled_;
        quarn_interpreter_summary_limit = saved_limit_;
        quarn_instruction_limit_callback = saved_callback_;
    }

    // LD A,5 at 0100 followed by JP 0100: an interpreter session ends at the jump.
    ContextPtr make_ctx() {
        // The jump operand is stored low byte first, so 00 01 means 0100. The load leaves a
        // visible trace: a test that clears A and finds 5 afterwards knows that the interpreter
        // ran.
        ContextPtr ctx = make_program_context({0x3E, 0x05, 0xC3, 0x00, 0x01});
        // A stopped context would make the interpreter return without running anything, and A
        // would stay unchanged.
        ctx->stopped = 0;
        return ctx;
    }

    // Arms the summary for the context, flushes it once and returns what went to stderr. The flush
    // disarms again, so each call has to arm anew, and no global pointer to the context remains
    // once the test destroys it.
    std::string summary_of(GBContext* ctx) {
        quarn_interpreter_summary_ctx = ctx;
        quarn_interpreter_summary_enabled = 1;
        CaptureStderr();
        quarn_flush_interpreter_summary();
        return GetCapturedStderr();
    }

  private:
    uint8_t saved_tracking_ = 0;
    GBContext* saved_ctx_ = nullptr;
    uint8_t saved_enabled_ = 0;
    uint32_t saved_limit_ = 8;
    void (*saved_callback_)() = nullptr;
};

// Looks only at the first fallback_site_count slots, and all three parts of the key must match.
// The result points into the context's own table, so tests can compare it with a slot's address to
// check the position as well; it is valid only as long as the context.
const GBFallbackSite* find_site(const GBContext* ctx, uint16_t bank, uint16_t address,
                                uint32_t reason) {
    for (int i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& s = ctx->fallback_sites[i];
        if (s.bank == bank && s.address == address && s.reason == reason) return &s;
    }
    return nullptr;
}

const GBInterpreterHotspot* find_hotspot(const GBContext* ctx, uint16_t bank, uint16_t address) {
    // The hotspot table has no count of its own, so the whole array is walked and the used flag
    // decides. Without that check a zeroed free slot would match bank 0, address 0.
    for (const GBInterpreterHotspot& h : ctx->hotspots)
        if (h.used && h.bank == bank && h.address == address) return &h;
    return nullptr;
}

// The parameters stand in the order in which the comparison weighs them: used, cycles, entries,
// instructions, bank, address. Fields not listed here, such as last_frame, stay zero.
GBInterpreterHotspot hotspot(uint8_t used, uint64_t cycles, uint64_t entries, uint64_t instructions,
                             uint16_t bank, uint16_t address) {
    GBInterpreterHotspot h{};
    h.used = used;
    h.cycles = cycles;
    h.entries = entries;
    h.instructions = instructions;
    h.bank = bank;
    h.address = address;
    return h;
}

} // namespace

// Codes 1 to 4 have names. The neighbours 0 and 5 and the largest 32-bit value must give
// "unknown", which checks both ends of the range.
TEST(FallbackReasonName, NamesEachCodeAndUnknownOtherwise) {
    const struct {
        uint32_t reason;
        const char* name;
    } cases[] = {
        {0, "unknown"},           {1, "address_not_compiled"}, {2, "bank_not_compiled"},
        {3, "page_not_compiled"}, {4, "writable_hram"},        {5, "unknown"},
        {0xFFFFFFFFu, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(quarn_dispatch_fallback_reason_name(c.reason), c.name) << c.reason;
}

using FallbackDispatch = FallbackTest;

// There is nothing to compare here: the test passes if both calls return. Tracking is on at this
// point, so the null context must be caught on the tracked path too.
TEST_F(FallbackDispatch, NullContextDoesNothing) {
    quarn_execute_dispatch_fallback(nullptr, 1, 0x4000, 1, 2);
    quarn_note_interpreter_session(nullptr, 1, 0x4000, 3, 12);
}

TEST_F(FallbackDispatch, TrackingOffOnlyInterprets) {
    // Only the value 1 turns tracking on, so 2 has to behave like 0.
    for (uint8_t tracking : {uint8_t(0), uint8_t(2)}) {
        quarn_dispatch_fallback_tracking_enabled = tracking;
        ContextPtr ctx = make_ctx();
        for (int call = 1; call <= 2; ++call) {
            // Cleared before each call, otherwise the 5 left by the first call would pass for the
            // second.
            ctx->a = 0;
            quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0100, 1, 1);
            EXPECT_EQ(ctx->a, 5) << "the interpreter ran";
            // Session totals are kept apart from fallback tracking, so they go on counting while
            // the site table and the fallback fields below stay at zero.
            EXPECT_EQ(ctx->interpreter_entries, uint64_t(call)) << int(tracking);
        }
        EXPECT_EQ(ctx->fallback_taken, 0);
        EXPECT_EQ(ctx->fallback_bank, 0);
        EXPECT_EQ(ctx->fallback_address, 0);
        EXPECT_EQ(ctx->frame_fallbacks, 0u);
        EXPECT_EQ(ctx->total_fallbacks, 0u);
        EXPECT_EQ(ctx->first_fallback_address, 0);
        EXPECT_EQ(ctx->last_fallback_address, 0);
        EXPECT_EQ(ctx->fallback_site_count, 0);
        EXPECT_EQ(ctx->fallback_sites[0].used, 0);
        EXPECT_EQ(ctx->fallback_sites_dropped, 0u);
    }
}

// Two fallbacks share an address but differ in bank and reason, so they must fill two sites. The
// latest-fallback fields follow the second call, while the first-fallback fields keep bank 0 from
// the first.
TEST_F(FallbackDispatch, RecordsFallbackFieldsAndSites) {
    ContextPtr ctx = make_ctx();
    ctx->completed_frames = 4;
    // The context's counters are read before and after each call. The difference is the cost of
    // that one session, which the site must hold without this test fixing the interpreter's
    // timing.
    uint64_t instructions = ctx->interpreter_instructions;
    uint32_t cycles = ctx->cycles;
    quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0100, 1, 2);
    const uint64_t first_instructions = ctx->interpreter_instructions - instructions;
    const uint32_t first_cycles = ctx->cycles - cycles;
    // Makes sure the later cycle comparison is not merely zero against zero.
    EXPECT_GT(first_cycles, 0u);

    ctx->completed_frames = 6;
    ctx->a = 0;
    instructions = ctx->interpreter_instructions;
    cycles = ctx->cycles;
    quarn_execute_dispatch_fallback(ctx.get(), 3, 0x0100, 2, 0);
    EXPECT_EQ(ctx->a, 5);

    EXPECT_EQ(ctx->fallback_taken, 1);
    EXPECT_EQ(ctx->fallback_bank, 3);
    EXPECT_EQ(ctx->fallback_address, 0x0100);
    EXPECT_EQ(ctx->first_fallback_bank, 0);
    EXPECT_EQ(ctx->first_fallback_address, 0x0100);
    EXPECT_EQ(ctx->last_fallback_bank, 3);
    EXPECT_EQ(ctx->last_fallback_address, 0x0100);
    EXPECT_EQ(ctx->frame_fallbacks, 2u);
    EXPECT_EQ(ctx->total_fallbacks, 2u);

    ASSERT_EQ(ctx->fallback_site_count, 2);
    const GBFallbackSite& first = ctx->fallback_sites[0];
    EXPECT_EQ(first.used, 1);
    EXPECT_EQ(first.reason, 1u);
    EXPECT_EQ(first.bank, 0);
    EXPECT_EQ(first.address, 0x0100);
    EXPECT_EQ(first.compiled_bank_variants, 2);
    EXPECT_EQ(first.entries, 1u);
    EXPECT_EQ(first.instructions, first_instructions);
    EXPECT_EQ(first.cycles, first_cycles);
    // Frames are numbered from one and name the frame in progress: with 4 completed the fallback
    // belongs to frame 5, and with 6 completed the second one belongs to frame 7.
    EXPECT_EQ(first.first_frame, 5u);
    EXPECT_EQ(first.last_frame, 5u);
    const GBFallbackSite& second = ctx->fallback_sites[1];
    EXPECT_EQ(second.reason, 2u);
    EXPECT_EQ(second.bank, 3);
    EXPECT_EQ(second.instructions, ctx->interpreter_instructions - instructions);
    EXPECT_EQ(second.cycles, ctx->cycles - cycles);
    EXPECT_EQ(second.first_frame, 7u);
}

// The second call changes only the reason and the third only the bank, and each opens a new site.
// The last call repeats the first key with a different variant count, 7 instead of 3, and must
// land in slot 0 because that count is not part of the key.
TEST_F(FallbackDispatch, SiteIsKeyedByBankAddressAndReason) {
    ContextPtr ctx = make_ctx();
    ctx->completed_frames = 1;
    quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0100, 1, 3);
    quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0100, 2, 5);
    quarn_execute_dispatch_fallback(ctx.get(), 1, 0x0100, 1, 6);
    ctx->completed_frames = 9;
    quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0100, 1, 7);

    ASSERT_EQ(ctx->fallback_site_count, 3);
    const GBFallbackSite* site = find_site(ctx.get(), 0, 0x0100, 1);
    // Comparing addresses shows that sites are appended in order of first appearance and that a
    // repeated fallback does not move its site.
    ASSERT_EQ(site, &ctx->fallback_sites[0]);
    EXPECT_EQ(site->entries, 2u);
    EXPECT_EQ(site->compiled_bank_variants, 3) << "kept from the first fallback";
    EXPECT_EQ(site->first_frame, 2u);
    EXPECT_EQ(site->last_frame, 10u);
    EXPECT_EQ(find_site(ctx.get(), 0, 0x0100, 2), &ctx->fallback_sites[1]);
    EXPECT_EQ(find_site(ctx.get(), 1, 0x0100, 1), &ctx->fallback_sites[2]);
    EXPECT_EQ(ctx->fallback_sites[1].entries, 1u);
}

TEST_F(FallbackDispatch, FirstFallbackFieldsOnlyWhenTheFrameHasNone) {
    ContextPtr ctx = make_ctx();
    // Pretends that the frame has already seen three fallbacks. The next one raises the count to 4
    // and updates the last-fallback fields, but must not overwrite bank 7 and address 1234.
    ctx->frame_fallbacks = 3;
    ctx->first_fallback_bank = 7;
    ctx->first_fallback_address = 0x1234;
    quarn_execute_dispatch_fallback(ctx.get(), 2, 0x0100, 1, 1);
    EXPECT_EQ(ctx->first_fallback_bank, 7);
    EXPECT_EQ(ctx->first_fallback_address, 0x1234);
    EXPECT_EQ(ctx->frame_fallbacks, 4u);
    EXPECT_EQ(ctx->last_fallback_bank, 2);
}

TEST_F(FallbackDispatch, SiteCyclesWrapWithTheCounter) {
    ContextPtr ctx = make_ctx();
    // Four cycles below the 32-bit limit, so even a short session passes zero. Both counters start
    // at the same value, so no cycles appear to be waiting for a sync.
    ctx->cycles = ctx->last_sync_cycles = 0xFFFFFFFCu;
    quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0100, 1, 1);
    // Unsigned subtraction gives the right cost across the wrap: a counter that ended at 0x14
    // would give 0x14 - 0xFFFFFFFC = 0x18, or 24 cycles.
    const uint32_t spent = ctx->cycles - 0xFFFFFFFCu;
    EXPECT_LT(ctx->cycles, 0x1000u) << "the counter wrapped";
    EXPECT_EQ(ctx->fallback_sites[0].cycles, spent);
}

TEST_F(FallbackDispatch, FullSiteTableDropsNewSites) {
    ContextPtr ctx = make_ctx();
    // The bound is inclusive on purpose: banks 0 to 256 make 257 distinct sites for 256 slots, so
    // exactly the last one is dropped.
    for (uint16_t bank = 0; bank <= GB_FALLBACK_SITE_COUNT; ++bank) {
        ctx->stopped = 0;
        quarn_execute_dispatch_fallback(ctx.get(), bank, 0x0100, 1, 1);
    }
    EXPECT_EQ(ctx->fallback_site_count, GB_FALLBACK_SITE_COUNT);
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);
    EXPECT_EQ(ctx->total_fallbacks, 257u);
    EXPECT_EQ(ctx->frame_fallbacks, 257u);
    EXPECT_EQ(ctx->last_fallback_bank, 256) << "the dropped fallback still counts";
    EXPECT_EQ(find_site(ctx.get(), 256, 0x0100, 1), nullptr);

    // A known site keeps counting while the table is full.
    quarn_execute_dispatch_fallback(ctx.get(), 255, 0x0100, 1, 1);
    // Sites were appended in bank order, so bank 255 sits in slot 255.
    EXPECT_EQ(ctx->fallback_sites[255].entries, 2u);
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);

    const std::string out = summary_of(ctx.get());
    // Only the first line is compared, newline included, because 256 site lines follow it. A
    // single dropped site is enough to turn complete to "no".
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "[INTERP] Fallback inventory: sites=256 dropped=1 complete=no\n");
}

using FallbackSession = FallbackTest;

TEST_F(FallbackSession, AccountsTotalsAndHotspot) {
    ContextPtr ctx = make_ctx();
    ctx->completed_frames = 2;
    // Even a session with no instructions and no cycles must claim a hotspot slot, not just raise
    // the entry total.
    quarn_note_interpreter_session(ctx.get(), 1, 0x4100, 0, 0);
    EXPECT_EQ(ctx->interpreter_entries, 1u) << "a session of no instructions still counts";
    EXPECT_EQ(ctx->interpreter_instructions, 0u);
    const GBInterpreterHotspot* h = find_hotspot(ctx.get(), 1, 0x4100);
    ASSERT_EQ(h, &ctx->hotspots[0]);
    EXPECT_EQ(h->entries, 1u);
    EXPECT_EQ(h->instructions, 0u);
    EXPECT_EQ(h->last_frame, 3u);

    ctx->completed_frames = 5;
    quarn_note_interpreter_session(ctx.get(), 1, 0x4100, 3, 40);
    quarn_note_interpreter_session(ctx.get(), 0, 0x4100, 2, 8);
    EXPECT_EQ(ctx->interpreter_entries, 3u);
    // The three sessions add up to 0 + 3 + 2 = 5 instructions and 0 + 40 + 8 = 48 cycles. The
    // interp_ counters are a second set that must stay in step.
    EXPECT_EQ(ctx->interpreter_instructions, 5u);
    EXPECT_EQ(ctx->interpreter_cycles, 48u);
    EXPECT_EQ(ctx->interp_instr, 5u);
    EXPECT_EQ(ctx->interp_cycles, 48u);
    h = find_hotspot(ctx.get(), 1, 0x4100);
    // The merged entry holds 40 cycles against 8 for the other bank, so it stays in slot 0.
    ASSERT_EQ(h, &ctx->hotspots[0]);
    EXPECT_EQ(h->entries, 2u);
    EXPECT_EQ(h->instructions, 3u);
    EXPECT_EQ(h->cycles, 40u);
    EXPECT_EQ(h->last_frame, 6u);
    EXPECT_EQ(find_hotspot(ctx.get(), 0, 0x4100), &ctx->hotspots[1]) << "bank tells them apart";
    EXPECT_EQ(ctx->hotspots[2].used, 0);
}

// The table is full after sixteen sessions of 100 to 1600 cycles, sorted downwards. A new entry
// point always gets in by replacing the last slot and is then moved to its place in the order.
TEST_F(FallbackSession, FullTableEvictsTheLastSortingEntry) {
    ContextPtr ctx = make_ctx();
    for (uint16_t i = 0; i < GB_HOTSPOT_COUNT; ++i)
        quarn_note_interpreter_session(ctx.get(), 0, uint16_t(0x1000 + i), 1, 100u * (i + 1));
    ASSERT_EQ(ctx->hotspots[15].address, 0x1000);

    quarn_note_interpreter_session(ctx.get(), 2, 0x2000, 4, 550);
    EXPECT_EQ(find_hotspot(ctx.get(), 0, 0x1000), nullptr) << "the 100-cycle entry is evicted";
    const GBInterpreterHotspot* h = find_hotspot(ctx.get(), 2, 0x2000);
    // Eleven entries, from 1600 down to 600 cycles, rank above 550, which puts the new one at
    // index 11.
    ASSERT_EQ(h, &ctx->hotspots[11]) << "between the 600- and the 500-cycle entries";
    EXPECT_EQ(h->entries, 1u);
    EXPECT_EQ(h->instructions, 4u);
    EXPECT_EQ(h->cycles, 550u);
    EXPECT_EQ(ctx->hotspots[15].cycles, 200u);
    // Totals are not reduced by an eviction: sixteen sessions plus one are still 17.
    EXPECT_EQ(ctx->interpreter_entries, 17u);

    // The evicted entry point starts over with only its new session, however small.
    quarn_note_interpreter_session(ctx.get(), 0, 0x1000, 0, 0);
    h = find_hotspot(ctx.get(), 0, 0x1000);
    // Nothing of the former 100 cycles comes back. The new entry replaces the 200-cycle one at
    // 1001, although it has no cycles itself, and stays last.
    ASSERT_EQ(h, &ctx->hotspots[15]);
    EXPECT_EQ(h->cycles, 0u);
    EXPECT_EQ(find_hotspot(ctx.get(), 0, 0x1001), nullptr);
}

TEST_F(FallbackSession, EqualStatisticsOrderByBankThenAddress) {
    ContextPtr ctx = make_ctx();
    // Every point gets one session of equal size, so only bank and address can decide. The calls
    // come in an order that differs from the expected one, so plain insertion order would fail.
    const uint16_t points[][2] = {{2, 0x4000}, {1, 0x5000}, {1, 0x4001}, {0, 0x7000}};
    for (const auto& p : points)
        quarn_note_interpreter_session(ctx.get(), p[0], p[1], 2, 24);
    const uint16_t expected[][2] = {{0, 0x7000}, {1, 0x4001}, {1, 0x5000}, {2, 0x4000}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->hotspots[i].bank, expected[i][0]) << i;
        EXPECT_EQ(ctx->hotspots[i].address, expected[i][1]) << i;
    }
}

// A result of -1 puts the first argument ahead in the table and 1 puts it behind. Where a later
// field could decide, it favours the other side: 10 cycles beat 9 although the 9-cycle entry has
// more entries, more instructions and a lower bank. Two free slots compare equal whatever they
// still hold.
TEST(FallbackHotspotOrder, FirstDifferenceDecides) {
    const struct {
        const char* what;
        GBInterpreterHotspot a, b;
        int expected;
    } cases[] = {
        {"used before free", hotspot(1, 0, 0, 0, 9, 9), hotspot(0, 99, 9, 9, 0, 0), -1},
        {"free after used", hotspot(0, 99, 9, 9, 0, 0), hotspot(1, 0, 0, 0, 9, 9), 1},
        {"two free are equal", hotspot(0, 5, 1, 1, 0, 0), hotspot(0, 9, 2, 2, 1, 1), 0},
        {"more cycles first", hotspot(1, 10, 1, 1, 5, 5), hotspot(1, 9, 9, 9, 0, 0), -1},
        {"more entries first", hotspot(1, 10, 1, 9, 0, 0), hotspot(1, 10, 2, 1, 5, 5), 1},
        {"more instructions first", hotspot(1, 10, 2, 5, 5, 5), hotspot(1, 10, 2, 4, 0, 0), -1},
        {"lower bank first", hotspot(1, 10, 2, 5, 1, 9), hotspot(1, 10, 2, 5, 2, 0), -1},
        {"lower address first", hotspot(1, 10, 2, 5, 1, 9), hotspot(1, 10, 2, 5, 1, 8), 1},
        {"equal", hotspot(1, 10, 2, 5, 1, 9), hotspot(1, 10, 2, 5, 1, 9), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quarn_compare_hotspots_desc(&c.a, &c.b), c.expected) << c.what;
}

// Random sessions over a few or many entry points: the table stays in report order, free entries
// last, one entry per entry point, and the totals are the sums of the sessions.
TEST_F(FallbackSession, TableInvariantsHoldForRandomSessions) {
    // A fixed seed, with plain remainders instead of library distributions, gives the same
    // sequence on every platform, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // With sixteen slots, 6 points leave some free, 16 just fit, and 40 force evictions.
    for (int points : {6, 16, 40}) {
        ContextPtr ctx = make_ctx();
        uint64_t entries = 0, instructions = 0, cycles = 0;
        for (int n = 0; n < 2000; ++n) {
            const uint16_t point = uint16_t(rng() % points);
            const uint32_t instr = rng() % 20;
            const uint32_t cyc = instr * 4 + rng() % 8;
            ctx->completed_frames = uint64_t(n / 50);
            // The bank is derived from the point, so each point is always the same bank and
            // address pair and the number of points bounds the number of entries.
            quarn_note_interpreter_session(ctx.get(), uint16_t(point % 3), uint16_t(0x4000 + point),
                                           instr, cyc);
            ++entries, instructions += instr, cycles += cyc;

            const GBInterpreterHotspot* table = ctx->hotspots;
            // The comparison is an ordering, so checking neighbours is enough to show that the
            // whole table is sorted.
            for (int i = 0; i + 1 < GB_HOTSPOT_COUNT; ++i)
                ASSERT_LE(quarn_compare_hotspots_desc(&table[i], &table[i + 1]), 0)
                    << n << " " << i;
            int used = 0;
            uint64_t hot_entries = 0;
            for (int i = 0; i < GB_HOTSPOT_COUNT; ++i) {
                if (!table[i].used) continue;
                // The count of used entries seen so far equals the index only if no free slot came
                // before this one.
                ASSERT_EQ(used, i) << "used entries precede free ones";
                ++used;
                hot_entries += table[i].entries;
                for (int j = 0; j < i; ++j)
                    ASSERT_FALSE(table[j].bank == table[i].bank &&
                                 table[j].address == table[i].address);
            }
            ASSERT_LE(used, std::min(points, GB_HOTSPOT_COUNT));
            ASSERT_EQ(ctx->interpreter_entries, entries);
            ASSERT_EQ(ctx->interpreter_instructions, instructions);
            ASSERT_EQ(ctx->interpreter_cycles, cycles);
            ASSERT_EQ(ctx->interp_instr, instructions);
            // While every point fits, the entries in the table must add up to all sessions. After
            // an eviction the lost counts are missing from the table but not from the totals, so
            // only an upper bound holds.
            if (points <= GB_HOTSPOT_COUNT)
                ASSERT_EQ(hot_entries, entries) << "nothing evicted";
            else
                ASSERT_LE(hot_entries, entries);
        }
    }
}

using FallbackSummary = FallbackTest;

// Pins the whole report, including the order of its blocks. Sites are filled in by hand so that
// each field has a known value, while hotspots and totals come from two real sessions: 340 + 3 =
// 343 instructions and 1400 + 28 = 1428 cycles.
TEST_F(FallbackSummary, PrintsSitesTotalsHotspotsAndCoverageGap) {
    ContextPtr ctx = make_ctx();
    ctx->fallback_site_count = 2;
    GBFallbackSite& a = ctx->fallback_sites[0];
    a.used = 1, a.reason = 3, a.bank = 0, a.address = 0xC000, a.compiled_bank_variants = 0;
    a.entries = 12, a.instructions = 340, a.cycles = 1400, a.first_frame = 1, a.last_frame = 9;
    GBFallbackSite& b = ctx->fallback_sites[1];
    b.used = 1, b.reason = 2, b.bank = 0x1F, b.address = 0x4A0B, b.compiled_bank_variants = 2;
    b.entries = 1, b.instructions = 3, b.cycles = 28, b.first_frame = 4, b.last_frame = 4;
    ctx->total_fallbacks = 13;
    // Both hotspots therefore report last_frame=9, whatever frames the sites name.
    ctx->completed_frames = 8;
    quarn_note_interpreter_session(ctx.get(), 0, 0xC000, 340, 1400);
    quarn_note_interpreter_session(ctx.get(), 0x1F, 0x4A0B, 3, 28);
    quarn_interpreted_rom_instructions =
        3; // the interpreter counts them, instruction by instruction
    // Executed is the sum of both counters, 97 + 3 = 100, which makes the share 3.000%. The 340
    // instructions at C000 ran outside ROM and are not part of it.
    quarn_translated_rom_instructions = 97;
    ctx->coverage_gap = 1, ctx->coverage_gap_opcode = 0xD3;
    ctx->coverage_gap_bank = 2, ctx->coverage_gap_address = 0x4567;

    EXPECT_EQ(summary_of(ctx.get()),
              "[INTERP] Fallback inventory: sites=2 dropped=0 complete=yes\n"
              "[INTERP] Fallback site #1 000:C000 reason=page_not_compiled entries=12 "
              "instructions=340 cycles=1400 first_frame=1 last_frame=9 compiled_bank_variants=0\n"
              "[INTERP] Fallback site #2 01F:4A0B reason=bank_not_compiled entries=1 "
              "instructions=3 cycles=28 first_frame=4 last_frame=4 compiled_bank_variants=2\n"
              "[INTERP] Summary: fallbacks=13 interpreter_entries=2 interpreter_instructions=343 "
              "interpreter_cycles=1428\n"
              "[INTERP] Hotspot #1 000:C000 entries=1 instructions=340 cycles=1400 last_frame=9\n"
              "[INTERP] Hotspot #2 01F:4A0B entries=1 instructions=3 cycles=28 last_frame=9\n"
              "[INTERP] Coverage gap: opcode=D3 at 002:4567\n"
              "[INTERP] ROM instructions: executed=100 interpreted=3 interpreted_share=3.000%\n");
}

// With no ROM instructions at all the share would be zero divided by zero; it must print as
// 0.000%. A single line takes the place of the totals and hotspots.
TEST_F(FallbackSummary, NothingRecorded) {
    ContextPtr ctx = make_ctx();
    EXPECT_EQ(summary_of(ctx.get()), "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
                                     "[INTERP] No interpreter fallback recorded.\n"
                                     "[INTERP] ROM instructions: executed=0 interpreted=0 "
                                     "interpreted_share=0.000%\n");
}

// A coverage gap counts as something to report even when every total is zero, so the totals line
// appears instead of the "no fallback" line. It also checks the padding: banks print as three hex
// digits and addresses as four, giving 104:0038.
TEST_F(FallbackSummary, CoverageGapAloneShowsTheTotals) {
    ContextPtr ctx = make_ctx();
    ctx->coverage_gap = 1, ctx->coverage_gap_opcode = 0xFC, ctx->coverage_gap_bank = 0x104;
    ctx->coverage_gap_address = 0x0038;
    EXPECT_EQ(summary_of(ctx.get()),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] Summary: fallbacks=0 interpreter_entries=0 interpreter_instructions=0 "
              "interpreter_cycles=0\n"
              "[INTERP] Coverage gap: opcode=FC at 104:0038\n"
              "[INTERP] ROM instructions: executed=0 interpreted=0 interpreted_share=0.000%\n");
}

TEST_F(FallbackSummary, LimitCapsTheHotspotLines) {
    const struct {
        uint32_t limit;
        int lines;
    } cases[] = {{0, 0}, {3, 3}, {8, 5}};
    for (const auto& c : cases) {
        ContextPtr ctx = make_ctx();
        // Cycles fall from 50 to 10 as the address rises, so hotspot line n must show address 0100
        // + n - 1.
        for (uint16_t i = 0; i < 5; ++i)
            quarn_note_interpreter_session(ctx.get(), 0, uint16_t(0x100 + i), 1, 10u * (5 - i));
        quarn_interpreter_summary_limit = c.limit;
        const std::string out = summary_of(ctx.get());
        // The limit affects only the hotspot lines; all five sessions stay in the totals even at
        // limit 0.
        EXPECT_NE(out.find("[INTERP] Summary: fallbacks=0 interpreter_entries=5 "),
                  std::string::npos);
        int lines = 0;
        for (size_t at = out.find("[INTERP] Hotspot #"); at != std::string::npos;
             at = out.find("[INTERP] Hotspot #", at + 1)) {
            ++lines;
            // The trailing space ends the number, so "entries=10" would not pass for "entries=1".
            const std::string expected = "[INTERP] Hotspot #" + std::to_string(lines) + " 000:010" +
                                         std::to_string(lines - 1) + " entries=1 ";
            EXPECT_EQ(out.compare(at, expected.size(), expected), 0) << c.limit << "\n" << out;
        }
        EXPECT_EQ(lines, c.lines) << c.limit;
    }
}

// An entry marked used but with no entries is skipped and takes no number, so the hotspot in the
// second slot is printed as #1.
TEST_F(FallbackSummary, UnusedOrEmptyHotspotsAreNotNumbered) {
    ContextPtr ctx = make_ctx();
    quarn_note_interpreter_session(ctx.get(), 0, 0x0200, 1, 4);
    ctx->hotspots[0].entries = 0; // as a savestate may hold it
    ctx->hotspots[1] = hotspot(1, 2, 1, 1, 0, 0x0300);
    ctx->interpreter_entries = 2;
    const std::string out = summary_of(ctx.get());
    // The address is searched for in the whole output, which works because none of the other
    // values set here prints as 0200.
    EXPECT_EQ(out.find("0200"), std::string::npos);
    EXPECT_NE(out.find("[INTERP] Hotspot #1 000:0300 entries=1"), std::string::npos) << out;
}

TEST_F(FallbackSummary, PrintsOnceThenDisarms) {
    ContextPtr ctx = make_ctx();
    // The flush is installed as the limit callback so that the test can see it remove itself when
    // it disarms.
    quarn_instruction_limit_callback = quarn_flush_interpreter_summary;
    EXPECT_FALSE(summary_of(ctx.get()).empty());
    EXPECT_EQ(quarn_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(quarn_interpreter_summary_enabled, 0);
    EXPECT_EQ(quarn_instruction_limit_callback, nullptr);

    CaptureStderr();
    // The context is still alive and holds the same data, so silence here comes from the disarming
    // alone.
    quarn_flush_interpreter_summary();
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(FallbackSummary, LeavesAnotherLimitCallbackInPlace) {
    ContextPtr ctx = make_ctx();
    // A lambda without captures converts to a plain function pointer. The flush may clear the
    // callback only if it is its own; this one must survive.
    void (*other)() = [] {};
    quarn_instruction_limit_callback = other;
    summary_of(ctx.get());
    EXPECT_EQ(quarn_instruction_limit_callback, other);
}

// Both conditions are needed: a context and an enabled value of exactly 1. The globals are set
// directly because summary_of would always arm with 1.
TEST_F(FallbackSummary, PrintsNothingUnlessArmed) {
    ContextPtr ctx = make_ctx();
    const struct {
        GBContext* ctx;
        uint8_t enabled;
    } cases[] = {{nullptr, 1}, {ctx.get(), 0}, {ctx.get(), 2}};
    for (const auto& c : cases) {
        quarn_interpreter_summary_ctx = c.ctx;
        quarn_interpreter_summary_enabled = c.enabled;
        CaptureStderr();
        quarn_flush_interpreter_summary();
        EXPECT_EQ(GetCapturedStderr(), "") << int(c.enabled);
    }
}

using FallbackEntries = FallbackTest;

namespace {

// Reads through stream buffer iterators, which keep spaces and newlines. A file that cannot be
// opened gives an empty string, so the comparison fails instead of the read.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Recorded whether or not fallbacks are tracked; only what the translation tool can take as an
// entry (the fixed area under bank 0, the switchable area under its bank), each once, in order.
TEST_F(FallbackEntries, RecordsTheRomLocationsTheToolTakes) {
    ContextPtr ctx = make_ctx();
    ctx->stopped = 1; // the sessions run nothing
    quarn_fallback_entry_recording_enabled = 1;
    // Two of these seven are kept. 0:0150 comes twice, the second time with tracking off, and is
    // stored once. 1:0100 names the fixed area under a switchable bank and 0:4000 the switchable
    // area under bank 0, so both are refused; C000 and FF80 are not ROM.
    const struct {
        uint16_t bank, address;
        uint8_t tracking;
    } fallbacks[] = {{2, 0x4123, 1}, {0, 0x0150, 1}, {0, 0x0150, 0}, {1, 0x0100, 1},
                     {0, 0x4000, 1}, {0, 0xC000, 1}, {0, 0xFF80, 1}};
    for (const auto& f : fallbacks) {
        quarn_dispatch_fallback_tracking_enabled = f.tracking;
        quarn_execute_dispatch_fallback(ctx.get(), f.bank, f.address, 1, 0);
    }
    EXPECT_EQ(quarn_recorded_fallback_entry_count(), 2u);
    const std::string path = testing::TempDir() + "/fallback.entries";
    const char* cause = nullptr;
    ASSERT_TRUE(quarn_write_fallback_entries(path.c_str(), &cause));
    // The file is sorted by bank and address, not by time: 2:4123 was recorded first but is
    // written second.
    EXPECT_EQ(read_text(path), "# ROM locations that ran in the interpreter (bank:address)\n"
                               "000:0150\n002:4123\n");
    std::remove(path.c_str());
}

// Tracking is on here, so an empty list shows that recording depends on its own switch.
TEST_F(FallbackEntries, NothingRecordedWhileRecordingIsOff) {
    ContextPtr ctx = make_ctx();
    ctx->stopped = 1;
    quarn_execute_dispatch_fallback(ctx.get(), 0, 0x0150, 1, 0);
    EXPECT_EQ(quarn_recorded_fallback_entry_count(), 0u);
}

TEST_F(FallbackEntries, RefusesTargetsThatAreNoRegularFile) {
    const char* cause = nullptr;
    EXPECT_FALSE(quarn_write_fallback_entries(testing::TempDir().c_str(), &cause));
    EXPECT_STREQ(cause, "not a regular file");
    const std::string missing = testing::TempDir() + "/no-such-folder/fallback.entries";
    // Reset so that the text left by the first refusal can't satisfy the check below.
    cause = nullptr;
    EXPECT_FALSE(quarn_write_fallback_entries(missing.c_str(), &cause));
    EXPECT_NE(cause, nullptr);
}
