/*
 * Checks the exact text and the gating of the trace writers, the bookkeeping of LCD on and off
 * transitions, and the performance counter report. The fixture gives a context known clock and
 * register values and points its picture trace at a temporary file, so a case calls a writer and
 * compares the bytes read back with a literal line. The gate depends on process-wide variables as
 * well as on the context, so the fixture saves those in SetUp and puts them back in TearDown. LCD
 * transition lines and the counter report go to stderr and are captured there, while entry lines
 * go to a second temporary file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

#include "io_regs.h"
#include "mapper.h"
#include "ppu/ppu.h"
#include "switches.h"
#include "test_context.h"
#include "trace.h"

namespace {

// Everything written to `file` so far; the file is emptied for the next case.
std::string drain(FILE* file) {
    // The stream was last written to, and stdio demands a flush or a reposition before it may be
    // read.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    // A short read still returns its bytes, and the loop ends on the zero count at the end of the
    // file.
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    // Truncating works on the descriptor and leaves the stream's position at the old end. Without
    // the rewind after it, the next line would land there behind a run of zero bytes.
    EXPECT_EQ(ftruncate(fileno(file), 0), 0);
    std::rewind(file);
    return text;
}

// An MBC1 context in bank 5 at 4A0F during frame 7, with a picture trace going to a temporary
// file (the context closes it) and the process-wide trace settings restored afterwards.
class Trace : public testing::Test {
  protected:
    // The process-wide values are saved before the first assertion, because TearDown runs even
    // when SetUp stops early and would otherwise restore values that were never taken.
    void SetUp() override {
        saved_name_ = quarn_ppu_trace_filename;
        saved_start_ = quarn_ppu_trace_start_frame;
        saved_end_ = quarn_ppu_trace_end_frame;
        saved_loaded_ = quarn_ppu_trace_config_loaded;
        quarn_ppu_trace_config_loaded = 1;
        // The name stays null until the file is ready, which keeps the gate shut while the context
        // is built. If an assertion below fails, TearDown then frees a null pointer, which does
        // nothing.
        quarn_ppu_trace_filename = nullptr;
        // With both ends zero the frame window lets every frame through, as the first rows of
        // FrameWindowGate check.
        quarn_ppu_trace_start_frame = quarn_ppu_trace_end_frame = 0;

        ctx_ = make_context(make_bank_stamped_image(8, 0x01));
        ASSERT_TRUE(ctx_);
        // Selects the bank that the lines show as bank=5 for addresses from 4000 up.
        gb_mapper_write(ctx_.get(), 0x2000, 5);
        ctx_->pc = 0x4A0F;
        // The lines number the frame in progress, one more than the completed count: 6 completed
        // prints frame=7.
        ctx_->completed_frames = 6;
        ctx_->frame_cycles = 1234;
        ctx_->io[IO_LY] = 77;
        // Writers that are not handed a mode print the low two bits of STAT: 87 & 3 gives the
        // mode=3 in the VRAM, OAM and DMA lines.
        ctx_->io[IO_STAT] = 0x87;
        ctx_->io[IO_IF] = 0xE1;
        ctx_->io[GB_IO_IE] = 0x1F;
        ctx_->ppu_trace_file = std::tmpfile();
        ASSERT_NE(ctx_->ppu_trace_file, nullptr);
        // A heap copy, because TearDown releases it with free(). From here on the gate is open.
        quarn_ppu_trace_filename = strdup("trace-under-test");
    }
    void TearDown() override {
        // The context goes first, closing the trace file while the settings are still those of
        // this test.
        ctx_.reset();
        // Freed before the saved pointer returns; the other order would free the earlier name and
        // leak this one.
        std::free(quarn_ppu_trace_filename);
        quarn_ppu_trace_filename = saved_name_;
        quarn_ppu_trace_start_frame = saved_start_;
        quarn_ppu_trace_end_frame = saved_end_;
        quarn_ppu_trace_config_loaded = saved_loaded_;
        // This switch has no saved copy, so it goes back to off for the tests that follow.
        quarn_log_lcd_transitions = 0;
    }
    // Returns what was written since the last call, as draining also empties the file.
    std::string written() { return drain(ctx_->ppu_trace_file); }

    ContextPtr ctx_;

  private:
    char* saved_name_ = nullptr;
    uint64_t saved_start_ = 0, saved_end_ = 0;
    uint8_t saved_loaded_ = 0;
};

// Calls one writer per row and compares its whole line, so field order, number base, padding and
// the final newline are all pinned.
TEST_F(Trace, PictureTraceLines) {
    GBContext* ctx = ctx_.get();
    GBPPU* ppu = ctx->ppu;
    ASSERT_NE(ppu, nullptr);
    // These five values reach the scanline line from the picture unit and not from the arguments.
    // They differ from one another, so two swapped fields would show.
    ppu->stat_mode = 3;
    ppu->stat_irq_mode = 2;
    ppu->draw_length = 172;
    ppu->hblank_length = 204;
    ppu->line_sprite_count = 10;
    // The functions capture by reference and run in the loop below, one after the other, so a row
    // that changes the context has to put it back for the next.
    const struct {
        const char* name;
        std::function<void()> write;
        const char* line;
    } rows[] = {
        {"scanline",
         [&] {
             // The mode argument is 0 while the picture unit holds 3 and 2, which shows that mode,
             // visible_mode and irq_mode have separate sources.
             quarn_log_ppu_scanline(ctx, 77, 0, 0x91, 0x85, 3, 250, 7, 144, 0xE4, 0xD2, 0x1B, 12,
                                    1);
         },
         "[PPU-LINE] frame=7 cyc=1234 ly=77 mode=0 visible_mode=3 irq_mode=2 mode3_dots=172 "
         "hblank_dots=204 sprites=10 lcdc=91 stat=85 scx=3 scy=250 wx=7 wy=144 bgp=E4 obp0=D2 "
         "obp1=1B window_line=12 window_triggered=1\n"},
        {"scanline without a picture unit",
         [&] {
             // With no picture unit, visible_mode and irq_mode fall back to the mode argument,
             // here 2, and the dot and sprite counts print as zero.
             ctx->ppu = nullptr;
             quarn_log_ppu_scanline(ctx, 1, 2, 0x80, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0);
             // Put back for the rows that follow and so that the context still holds its picture
             // unit when it is destroyed.
             ctx->ppu = ppu;
         },
         "[PPU-LINE] frame=7 cyc=1234 ly=1 mode=2 visible_mode=2 irq_mode=2 mode3_dots=0 "
         "hblank_dots=0 sprites=0 lcdc=80 stat=02 scx=0 scy=0 wx=0 wy=0 bgp=00 obp0=00 obp1=00 "
         "window_line=0 window_triggered=0\n"},
        {"register write", [&] { quarn_log_ppu_register_write(ctx, 0xFF40, 0x91, 0x11, 144, 1); },
         "[PPU-WRITE] frame=7 cyc=1234 ly=144 mode=1 addr=FF40 old=91 new=11\n"},
        {"stat check",
         [&] { quarn_log_stat_irq_check(ctx, "mode2", 10, 2, 0xA2, 0xB, 0x2, 0x1, 0, 1); },
         "[STAT-CHECK] frame=7 cyc=1234 pc=4A0F bank=5 ly=10 mode=2 stat=A2 if=E1 ie=1F "
         "reason=mode2 state=B enable=2 active=1 prev=0 line=1\n"},
        {"stat check without reason",
         [&] { quarn_log_stat_irq_check(ctx, nullptr, 0, 0, 0, 0, 0, 0, 1, 0); },
         "[STAT-CHECK] frame=7 cyc=1234 pc=4A0F bank=5 ly=0 mode=0 stat=00 if=E1 ie=1F "
         "reason=- state=0 enable=0 active=0 prev=1 line=0\n"},
        {"stat request",
         [&] { quarn_log_stat_irq_request(ctx, "lyc", 45, 3, 0xC7, 0xC, 0xE0, 0xE2); },
         "[STAT-REQ] frame=7 cyc=1234 pc=4A0F bank=5 ly=45 mode=3 stat=C7 reason=lyc active=C "
         "if_before=E0 if_after=E2\n"},
        {"stat request without reason",
         [&] { quarn_log_stat_irq_request(ctx, nullptr, 0, 0, 0, 0, 0, 0); },
         "[STAT-REQ] frame=7 cyc=1234 pc=4A0F bank=5 ly=0 mode=0 stat=00 reason=- active=0 "
         "if_before=00 if_after=00\n"},
        {"interrupt service",
         [&] {
             ctx->pc = 0x0048; // the interrupted pc is the argument, not the context's
             // The bank is worked out from the pc argument too: 4150 lies in the switchable area
             // and prints bank=5, although the context's own pc is 0048.
             quarn_log_interrupt_service(ctx, "STAT", 0x0048, 0xE3, 0x03, 0x02, 0x4150, 0xDFF0);
             // The rows below expect pc=4A0F again.
             ctx->pc = 0x4A0F;
         },
         "[IRQ-SVC] frame=7 cyc=1234 pc=4150 bank=5 sp=DFF0 vec=0048 name=STAT bit=02 "
         "if_before=E3 ie=03\n"},
        {"interrupt service in the fixed bank",
         [&] {
             // 3FFF is the last address of the fixed area, so the line says bank=0 even though the
             // mapper still has bank 5 selected. A null name prints as a dash.
             quarn_log_interrupt_service(ctx, nullptr, 0x0040, 0x01, 0x01, 0x01, 0x3FFF, 0xFFFE);
         },
         "[IRQ-SVC] frame=7 cyc=1234 pc=3FFF bank=0 sp=FFFE vec=0040 name=- bit=01 if_before=01 "
         "ie=01\n"},
        {"vram write", [&] { quarn_log_vram_write(ctx, 0x9800, 0x2A, true, "cpu"); },
         "[VRAM-WRITE] frame=7 cyc=1234 pc=4A0F bank=5 ly=77 mode=3 addr=9800 val=2A "
         "accepted=1 reason=cpu\n"},
        {"vram write refused", [&] { quarn_log_vram_write(ctx, 0x8000, 0xFF, false, nullptr); },
         "[VRAM-WRITE] frame=7 cyc=1234 pc=4A0F bank=5 ly=77 mode=3 addr=8000 val=FF "
         "accepted=0 reason=-\n"},
        {"oam write", [&] { quarn_log_oam_write(ctx, 0xFE9F, 0x05, false, "mode-blocked"); },
         "[OAM-WRITE] frame=7 cyc=1234 pc=4A0F bank=5 ly=77 mode=3 addr=FE9F val=05 accepted=0 "
         "reason=mode-blocked\n"},
        {"dma start", [&] { quarn_log_dma_start(ctx, 0xC1); },
         "[DMA-START] frame=7 cyc=1234 pc=4A0F bank=5 ly=77 mode=3 src=C100\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.write();
        EXPECT_EQ(written(), row.line);
    }
}

TEST_F(Trace, OamSnapshotListsAllFortyEntries) {
    // An entry takes four bytes, so entry i begins at byte 4i and its y is 12i + 1, with x, tile
    // and flags 3, 6 and 9 higher, all cut to eight bits.
    for (size_t i = 0; i < GB_OAM_SIZE; ++i)
        ctx_->oam[i] = uint8_t(i * 3 + 1);
    quarn_log_oam_snapshot(ctx_.get(), "scanline-0");
    std::string text = written();
    std::string expected =
        "[OAM-SNAPSHOT] frame=7 cyc=1234 pc=4A0F bank=5 ly=77 mode=3 reason=scanline-0\n";
    for (int i = 0; i < 40; ++i) {
        char line[96];
        std::snprintf(
            line, sizeof(line), "[OAM] frame=7 idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", i,
            (i * 12 + 1) & 0xFF, (i * 12 + 4) & 0xFF, (i * 12 + 7) & 0xFF, (i * 12 + 10) & 0xFF);
        expected += line;
    }
    EXPECT_EQ(text, expected);
    // One line spelled out by hand, so that a mistake in the formula above cannot hide. For entry
    // 39, y is 39 * 12 + 1 = 469, which is D5 after the cut to a byte.
    EXPECT_NE(text.find("[OAM] frame=7 idx=39 y=D5 x=D8 tile=DB flags=DE\n"), std::string::npos);

    // A null reason prints as a dash. The header is enough here, since the entries were compared
    // in full above.
    quarn_log_oam_snapshot(ctx_.get(), nullptr);
    text = written();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "[OAM-SNAPSHOT] frame=7 cyc=1234 pc=4A0F bank=5 ly=77 mode=3 reason=-\n");
}

// Both ends of the window are inclusive and are compared with the frame in progress, one more than
// completed_frames. For 10-20, a count of 9 is frame 10 and is traced, 19 is frame 20 and is
// traced, and 20 is frame 21 and is not.
TEST_F(Trace, FrameWindowGate) {
    // A zero start with a set end runs from the first frame. A set start with a zero end is not
    // open-ended: the 5- rows expect nothing at frame 5 nor at frame 11.
    const struct {
        const char* window;
        uint64_t start, end;
        uint64_t completed_frames;
        bool traced;
    } rows[] = {
        {"every frame", 0, 0, 0, true}, {"every frame", 0, 0, 5000, true},
        {"100", 100, 100, 98, false},   {"100", 100, 100, 99, true},
        {"100", 100, 100, 100, false},  {"10-20", 10, 20, 8, false},
        {"10-20", 10, 20, 9, true},     {"10-20", 10, 20, 19, true},
        {"10-20", 10, 20, 20, false},   {"-5", 0, 5, 0, true},
        {"-5", 0, 5, 4, true},          {"-5", 0, 5, 5, false},
        {"5-", 5, 0, 4, false},         {"5-", 5, 0, 10, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.window << " after " << row.completed_frames);
        quarn_ppu_trace_start_frame = row.start;
        quarn_ppu_trace_end_frame = row.end;
        ctx_->completed_frames = row.completed_frames;
        // Two different writers are called, to show that they obey the same window.
        quarn_log_dma_start(ctx_.get(), 0xC0);
        quarn_log_ppu_register_write(ctx_.get(), 0xFF47, 0, 0xE4, 0, 0);
        std::string text = written();
        if (!row.traced) {
            EXPECT_EQ(text, "");
            continue;
        }
        // The closing space keeps a number from matching the start of a longer one, such as
        // frame=10 inside frame=100.
        const std::string frame = "frame=" + std::to_string(row.completed_frames + 1) + " ";
        EXPECT_EQ(text.find("[DMA-START] " + frame), 0u) << text;
        EXPECT_NE(text.find("[PPU-WRITE] " + frame), std::string::npos) << text;
    }
}

// The file and the name must both be set before a line is written. The two are taken away in turn,
// and the file must still be empty at the end.
TEST_F(Trace, GateNeedsTheFileAndTheName) {
    FILE* file = ctx_->ppu_trace_file;
    ctx_->ppu_trace_file = nullptr;
    quarn_log_dma_start(ctx_.get(), 0xC0);
    quarn_log_oam_snapshot(ctx_.get(), "x");
    // The pointer has to return before written() reads the file and before the context closes it.
    ctx_->ppu_trace_file = file;
    char* name = quarn_ppu_trace_filename;
    quarn_ppu_trace_filename = nullptr;
    quarn_log_dma_start(ctx_.get(), 0xC0);
    quarn_log_interrupt_service(ctx_.get(), "VBlank", 0x40, 1, 1, 1, 0x150, 0xFFFE);
    // Put back so that TearDown frees the copy made in SetUp.
    quarn_ppu_trace_filename = name;
    EXPECT_EQ(written(), "");
    // No context: every writer returns without touching anything.
    quarn_log_dma_start(nullptr, 0xC0);
    quarn_log_vram_write(nullptr, 0x8000, 0, true, "cpu");
    quarn_log_ppu_scanline(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    quarn_log_trace(nullptr, 1, 0x4000);
}

// An entry line is the bank in decimal, a colon and the address as four lower-case hex digits, so
// bank 300 stays 300 and address 100 becomes 0100.
TEST_F(Trace, EntryTraceLines) {
    ctx_->entry_trace_file = std::tmpfile();
    ASSERT_NE(ctx_->entry_trace_file, nullptr);
    ctx_->entry_trace_enabled = 1;
    quarn_log_trace(ctx_.get(), 1, 0x4A0F);
    quarn_log_trace(ctx_.get(), 0, 0x0100);
    quarn_log_trace(ctx_.get(), 300, 0xFF80);
    EXPECT_EQ(drain(ctx_->entry_trace_file), "1:4a0f\n0:0100\n300:ff80\n");
    // Clearing the flag is enough to stop the lines, though the file is still set.
    ctx_->entry_trace_enabled = 0;
    quarn_log_trace(ctx_.get(), 1, 0x4A0F);
    EXPECT_EQ(drain(ctx_->entry_trace_file), "");
    EXPECT_EQ(written(), "") << "entry lines never reach the picture trace";
}

// Follows an off, the on that closes its span, and a second on with no off before it, checking the
// line, the per-frame counters and the totals after them.
TEST_F(Trace, LcdTransitionAccounting) {
    GBContext* ctx = ctx_.get();
    quarn_log_lcd_transitions = 1;
    // The totals start above zero so that they cannot be mistaken for the per-frame counters,
    // which reach 2 transitions and 1 span while the totals reach 12 and 5.
    ctx->total_lcd_transitions = 10; // earlier frames: the lines show the totals
    ctx->total_lcd_spans = 4;
    ctx->cycles = 1000;
    ctx->frame_cycles = 500;
    // Reading the captured text also ends the capture, so it is started anew for each transition.
    testing::internal::CaptureStderr();
    quarn_note_lcd_transition(ctx, false, 0x91, 0x11, 144, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] OFF cyc=1000 frame_cycles=500 ly=144 mode=VBLANK old=91 new=11 "
              "transition=11\n");
    EXPECT_EQ(ctx->lcd_off, 1);
    // The off notes both clocks, and the on later subtracts them to get the two span lengths.
    EXPECT_EQ(ctx->lcd_off_start_cycles, 1000u);
    EXPECT_EQ(ctx->lcd_off_start_frame_cycles, 500u);

    // The two clocks advance by different amounts, 5000 - 1000 = 4000 and 4400 - 500 = 3900, so a
    // span taken from the wrong clock would show.
    ctx->cycles = 5000;
    ctx->frame_cycles = 4400;
    ctx->lcd_off_cycles = 4000; // what the clock adds while the LCD is off
    testing::internal::CaptureStderr();
    quarn_note_lcd_transition(ctx, true, 0x11, 0x91, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] ON cyc=5000 frame_cycles=4400 ly=0 mode=HBLANK old=11 new=91 "
              "span_cycles=4000 span_frame_cycles=3900 frame_lcd_off_cycles=4000 "
              "span_index=5\n");
    EXPECT_EQ(ctx->lcd_off, 0);
    EXPECT_EQ(ctx->last_lcd_off_span, 4000u);
    EXPECT_EQ(ctx->lcd_spans, 1u);
    EXPECT_EQ(ctx->total_lcd_spans, 5u);
    EXPECT_EQ(ctx->lcd_transitions, 2u);
    EXPECT_EQ(ctx->total_lcd_transitions, 12u);

    // A second on without an off: the zero-span line, and only the transition counters move.
    ctx->cycles = 9000;
    testing::internal::CaptureStderr();
    quarn_note_lcd_transition(ctx, true, 0x91, 0x93, 3, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] ON cyc=9000 frame_cycles=4400 ly=3 mode=OAM old=91 new=93 span_cycles=0 "
              "span_frame_cycles=0 frame_lcd_off_cycles=4000 span_index=5\n");
    // Still the length of the span that was closed at cycle 5000; the zero in the line is not
    // stored.
    EXPECT_EQ(ctx->last_lcd_off_span, 4000u);
    EXPECT_EQ(ctx->lcd_spans, 1u);
    EXPECT_EQ(ctx->total_lcd_spans, 5u);
    EXPECT_EQ(ctx->lcd_transitions, 3u);
    EXPECT_EQ(ctx->total_lcd_transitions, 13u);
    // The on leaves the noted start in place, so a start value by itself does not say that a span
    // is open.
    EXPECT_EQ(ctx->lcd_off_start_cycles, 1000u);
}

// The switch mutes the lines but not the accounting. The span is a 32-bit difference that survives
// the clock wrapping: 100 - FFFFFF00 is 200 in hex.
TEST_F(Trace, LcdSpanIsThirtyTwoBitAndCountedWithoutTheLines) {
    GBContext* ctx = ctx_.get();
    quarn_log_lcd_transitions = 0;
    ctx->cycles = 0xFFFFFF00u;
    ctx->frame_cycles = 70000;
    testing::internal::CaptureStderr();
    quarn_note_lcd_transition(ctx, false, 0x80, 0x00, 10, 3);
    ctx->cycles = 0x100;
    // The frame clock also runs backwards across the span, from 70000 to 100, as it does when a
    // new frame begins in between.
    ctx->frame_cycles = 100;
    quarn_note_lcd_transition(ctx, true, 0x00, 0x80, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx->last_lcd_off_span, 0x200u);
    EXPECT_EQ(ctx->lcd_transitions, 2u);
    EXPECT_EQ(ctx->total_lcd_spans, 1u);
    quarn_note_lcd_transition(nullptr, true, 0, 0x80, 0, 0); // nothing without a context
}

TEST_F(Trace, LcdModeNames) {
    // Values above 3 must not be masked to two bits: 4 would then come out as HBLANK and 255 as
    // DRAW.
    const struct {
        uint8_t mode;
        const char* name;
    } rows[] = {{0, "HBLANK"}, {1, "VBLANK"},  {2, "OAM"},
                {3, "DRAW"},   {4, "UNKNOWN"}, {255, "UNKNOWN"}};
    quarn_log_lcd_transitions = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        quarn_note_lcd_transition(ctx_.get(), false, 0x80, 0x00, 0, row.mode);
        std::string line = testing::internal::GetCapturedStderr();
        // The neighbouring field names are part of the search, so the mode has to match as a whole
        // word and not as a piece of a longer one.
        EXPECT_NE(line.find(std::string(" mode=") + row.name + " old="), std::string::npos) << line;
    }
}

// Compares the report line first with untouched counters and then with a different value in each,
// which ties every label to its index.
TEST(TraceReport, PerformanceCountersLine) {
    GBConfig config{};
    config.audio_enabled = 1;
    ContextPtr ctx(gb_context_create(&config));
    ASSERT_TRUE(ctx);
    testing::internal::CaptureStderr();
    quarn_report_performance_counters(ctx.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 "
              "direct_transitions=0 indirect_dispatches=0 generic_reads=0 specialized_reads=0 "
              "generic_writes=0 specialized_writes=0 interpreter_fallbacks=0 ppu_tick_calls=0 "
              "ppu_dots=0 ppu_draw_dots=0 ppu_rendered_pixels=0 ppu_stable_spans=0 "
              "ppu_stable_span_dots=0 audio_samples=0\n");

    // Labels follow the counters' order; values are full 64-bit.
    for (int i = 0; i < GB_PERF_COUNTER_COUNT; ++i)
        ctx->perf_counters.counters[i] = uint64_t(i + 1);
    // Index 16 is the last label, audio_samples. The largest 64-bit value there would be cut short
    // by a narrower format or print as -1 by a signed one.
    ctx->perf_counters.counters[16] = UINT64_MAX;
    ASSERT_NE(ctx->apu, nullptr);
    ctx->audio_pending_cycles = 96; // an open audio span is closed first
    testing::internal::CaptureStderr();
    quarn_report_performance_counters(ctx.get());
    // A null context prints nothing, so the captured text still holds a single line.
    quarn_report_performance_counters(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=1 tick_cycles=2 generated_safepoints=3 "
              "direct_transitions=4 indirect_dispatches=5 generic_reads=6 specialized_reads=7 "
              "generic_writes=8 specialized_writes=9 interpreter_fallbacks=10 ppu_tick_calls=11 "
              "ppu_dots=12 ppu_draw_dots=13 ppu_rendered_pixels=14 ppu_stable_spans=15 "
              "ppu_stable_span_dots=16 audio_samples=18446744073709551615\n");
    // The report is not a pure read: it settles the pending audio cycles and so changes the
    // context.
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

} // namespace
