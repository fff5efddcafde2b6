/*
 * Puts the timer, divider and serial port into known states, advances them by exact cycle counts
 * and checks the registers. div_counter drives the timer: when the bit chosen by TAC falls, TIMA
 * goes up, and an overflow starts the tima_reload countdown that ends with TMA loaded and the
 * interrupt raised. The ticking code has a per-cycle and a batched form, which are compared with
 * each other or run through the same tables by way of kForms. Setup writes registers directly,
 * while the writes under test go through gb_write8 for their side effects. The serial tests
 * collect sent bytes in a global list that is emptied before each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

#include "test_context.h"

#include "audio/audio.h"
#include "bus.h"
#include "clock.h"
#include "io_regs.h"
#include "timed_unit.h"
#include "timer.h"

namespace {

enum Model { DMG, CGB, COMPAT };

// The last two arguments are 0, 0 for DMG, 1, 0 for CGB and 1, 1 for COMPAT. COMPAT is thus the
// CGB setup with one more flag, and the tables below expect it to follow the CGB in some rows and
// the DMG in others.
ContextPtr make_model(Model model) {
    return make_context(make_bank_stamped_image(2, 0x00), model == DMG ? 0 : 1,
                        model == COMPAT ? 1 : 0);
}

// A timer at a known state: TIMA, TMA and TAC as given, the divider at `div`, nothing pending.
void set_timer(GBContext* ctx, uint8_t tac, uint8_t tima, uint8_t tma, uint16_t div) {
    // Stored straight into io, because a bus write to TAC can itself raise TIMA. IO_DIV is left
    // alone and matches div only after a tick, so tests that look at it sooner set it themselves.
    ctx->io[IO_TAC] = tac;
    ctx->io[IO_TIMA] = tima;
    ctx->io[IO_TMA] = tma;
    ctx->io[IO_IF] = 0;
    ctx->div_counter = div;
    ctx->tima_reload = 0;
}

struct TimerState {
    uint16_t div_counter;
    uint8_t div, tima, tma, tac, if_bits, tima_reload;
    // Compares member by member, so a new field joins the comparison by itself, but timer_state
    // has to fill it and the printer should show it.
    bool operator==(const TimerState&) const = default;
};

TimerState timer_state(const GBContext* ctx) {
    return {ctx->div_counter, ctx->io[IO_DIV], ctx->io[IO_TIMA], ctx->io[IO_TMA],
            ctx->io[IO_TAC],  ctx->io[IO_IF],  ctx->tima_reload};
}

std::ostream& operator<<(std::ostream& os, const TimerState& s) {
    // The casts to int matter: a uint8_t would be printed as a character, which makes a failure
    // message unreadable.
    return os << "div_counter=" << s.div_counter << " DIV=" << int(s.div) << " TIMA=" << int(s.tima)
              << " TMA=" << int(s.tma) << " TAC=" << int(s.tac) << " IF=" << int(s.if_bits)
              << " tima_reload=" << int(s.tima_reload);
}

using TickFn = void (*)(GBContext*, uint32_t);
constexpr TickFn kForms[] = {gb_timer_tick_scalar, gb_timer_tick};

// ---- Per-cycle and batched forms --------------------------------------------------------------

// Both forms over the same random register writes and spans; the spans are often short so that
// reloads and their windows straddle call boundaries.
TEST(TimerForms, RandomWritesAndSpansGiveIdenticalState) {
    for (Model model : {DMG, CGB}) {
        // A fixed seed makes a failure repeat at the same step, and adding the model gives each
        // model its own sequence.
        std::mt19937 rng(1234 + model);
        ContextPtr scalar = make_model(model);
        ContextPtr batched = make_model(model);
        const uint16_t div = uint16_t(rng());
        for (GBContext* ctx : {scalar.get(), batched.get()})
            set_timer(ctx, 0x05, 0xF0, 0xFE, div);
        for (int step = 0; step < 20000; ++step) {
            // Kinds 4 to 7 write nothing, so about half the steps only let time pass.
            const uint32_t kind = rng() % 8;
            const uint8_t value = uint8_t(rng());
            // Half the spans are 1 to 1000 cycles and half 0 to 8. A reload and its window
            // together last eight cycles, so the short ones often end inside them.
            uint32_t span = rng() % 2 ? rng() % 1000 + 1 : rng() % 9;
            for (GBContext* ctx : {scalar.get(), batched.get()}) {
                switch (kind) {
                case 0: gb_write8(ctx, 0xFF04, value); break;
                // Setting the high bits keeps TIMA at 224 or more, so an overflow is at most 32
                // edges away. TMA below starts at 192 for the same reason; purely random values
                // would overflow far less often.
                case 1: gb_write8(ctx, 0xFF05, uint8_t(value | 0xE0)); break;
                case 2: gb_write8(ctx, 0xFF06, uint8_t(value | 0xC0)); break;
                case 3: gb_write8(ctx, 0xFF07, value); break;
                default: break;
                }
            }
            gb_timer_tick_scalar(scalar.get(), span);
            gb_timer_tick(batched.get(), span);
            // Stops at the first difference, as each later step would only repeat it.
            ASSERT_EQ(timer_state(scalar.get()), timer_state(batched.get()))
                << "model " << model << " step " << step << " kind " << kind << " span " << span;
        }
    }
}

// The same cycles in one batched call and in single per-cycle calls, across several overflows and
// reloads with TMA 0xFF (an overflow every 256 edges, or every edge at the fastest rate).
TEST(TimerForms, OneLongSpanEqualsSingleCycles) {
    // 0x01 selects the same rate as 0x05 with the timer off, so the list covers the four rates and
    // one stopped timer.
    for (uint8_t tac : {0x04, 0x05, 0x06, 0x07, 0x01}) {
        for (uint8_t tima : {0x00, 0xFD, 0xFF}) {
            ContextPtr one = make_model(DMG);
            ContextPtr many = make_model(DMG);
            // Starting at 7 puts the first edge off a multiple of the period. The 70000 cycles
            // also carry the 16-bit divider past its wrap: TAC 0x05 sees 70007 / 16 = 4375 edges
            // and TAC 0x04 sees 68.
            set_timer(one.get(), tac, tima, 0xFF, 0x0007);
            set_timer(many.get(), tac, tima, 0xFF, 0x0007);
            gb_timer_tick(one.get(), 70000);
            for (int i = 0; i < 70000; ++i)
                gb_timer_tick_scalar(many.get(), 1);
            EXPECT_EQ(timer_state(one.get()), timer_state(many.get()))
                << "TAC " << int(tac) << " TIMA " << int(tima);
        }
    }
}

// ---- Rates, overflow and reload ---------------------------------------------------------------

TEST(TimerRate, FourSettingsCountTheirFallingEdges) {
    struct Row {
        uint8_t tac;
        uint32_t period;
    };
    // A rate is a divider bit, and the bit falls once in twice its value: bit 9 for 1024 cycles,
    // bit 3 for 16, bit 5 for 64 and bit 7 for 256.
    const Row rows[] = {{0x04, 1024}, {0x05, 16}, {0x06, 64}, {0x07, 256}};
    for (TickFn tick : kForms) {
        for (const Row& row : rows) {
            ContextPtr ctx = make_model(DMG);
            set_timer(ctx.get(), row.tac, 0x00, 0x00, 0x0000);
            // Stops one cycle before the tenth edge. At period 16 the divider is at 159 with bit 3
            // still set, and the next cycle takes it to 160, where the bit falls.
            tick(ctx.get(), 10 * row.period - 1);
            EXPECT_EQ(ctx->io[IO_TIMA], 9) << "TAC " << int(row.tac);
            tick(ctx.get(), 1);
            EXPECT_EQ(ctx->io[IO_TIMA], 10) << "TAC " << int(row.tac);
            EXPECT_EQ(ctx->div_counter, uint16_t(10 * row.period));
        }
    }
}

TEST(TimerRate, DisabledTimerOnlyAdvancesTheDivider) {
    for (TickFn tick : kForms) {
        ContextPtr ctx = make_model(DMG);
        // TAC 0x03 has rate bits but not the enable bit 0x04. With TIMA at 0xFF a single counted
        // edge would overflow, so a leak would show in several registers. The divider goes 0xFF00
        // + 0x0234 = 0x10134, kept as 0x0134.
        set_timer(ctx.get(), 0x03, 0xFF, 0x42, 0xFF00);
        tick(ctx.get(), 0x0234);
        EXPECT_EQ(ctx->div_counter, 0x0134); // wrapped
        EXPECT_EQ(ctx->io[IO_DIV], 0x01);
        EXPECT_EQ(ctx->io[IO_TIMA], 0xFF);
        EXPECT_EQ(ctx->io[IO_IF], 0x00);
        EXPECT_EQ(ctx->tima_reload, 0);
    }
}

TEST(TimerRate, ZeroCyclesStillRefreshesDiv) {
    for (TickFn tick : kForms) {
        ContextPtr ctx = make_model(DMG);
        set_timer(ctx.get(), 0x05, 0x00, 0x00, 0x5A00);
        // Makes the register stale on purpose. DIV is the high byte of div_counter, and even an
        // empty tick has to copy it over.
        ctx->io[IO_DIV] = 0;
        tick(ctx.get(), 0);
        EXPECT_EQ(ctx->io[IO_DIV], 0x5A);
    }
}

// TAC 0x05, TIMA 0xFF, TMA 0x42, the edge in the first cycle: TIMA reads 0 for four cycles, then
// TMA with the interrupt, then four window cycles.
TEST(TimerReload, OverflowTimeline) {
    struct Cycle {
        uint8_t tima, reload;
        bool irq;
    };
    // tima_reload counts 4 to 1 while TIMA reads 0. At the reload it becomes 0x84, where the high
    // bit marks the window and the low bits count its four cycles, and then it drops to 0.
    const Cycle timeline[] = {{0x00, 4, false},   {0x00, 3, false},   {0x00, 2, false},
                              {0x00, 1, false},   {0x42, 0x84, true}, {0x42, 0x83, true},
                              {0x42, 0x82, true}, {0x42, 0x81, true}, {0x42, 0x00, true}};
    for (TickFn tick : kForms) {
        ContextPtr ctx = make_model(DMG);
        // The first cycle takes the divider from 0x0F to 0x10, which drops bit 3. The next edge is
        // 16 cycles later, outside the nine checked here.
        set_timer(ctx.get(), 0x05, 0xFF, 0x42, 0x000F);
        for (size_t k = 0; k < std::size(timeline); ++k) {
            tick(ctx.get(), 1);
            EXPECT_EQ(ctx->io[IO_TIMA], timeline[k].tima) << "cycle k+" << k;
            EXPECT_EQ(ctx->tima_reload, timeline[k].reload) << "cycle k+" << k;
            EXPECT_EQ((ctx->io[IO_IF] & 0x04) != 0, timeline[k].irq) << "cycle k+" << k;
        }
    }
}

// Bus writes at cycle k+after (1..7) following the overflowing edge at k.
TEST(TimerReload, WritesAroundTheReloadGoThroughTheBus) {
    struct Row {
        uint16_t address;
        uint32_t after;
        uint8_t tima, tma;
        bool irq;
    };
    const Row rows[] = {
        {0xFF05, 1, 0x10, 0x42, false}, // a TIMA write before the reload cancels it
        {0xFF05, 3, 0x10, 0x42, false},
        {0xFF05, 4, 0x42, 0x42, true}, // in the window it is ignored
        {0xFF05, 7, 0x42, 0x42, true},
        {0xFF06, 2, 0x10, 0x10, true}, // a TMA write before the reload is what gets loaded
        {0xFF06, 4, 0x10, 0x10, true}, // in the window it reaches TIMA as well
        {0xFF06, 7, 0x10, 0x10, true},
        {0xFF06, 8, 0x42, 0x10, true}, // after the window only TMA changes
    };
    for (TickFn tick : kForms) {
        for (const Row& row : rows) {
            ContextPtr ctx = make_model(DMG);
            set_timer(ctx.get(), 0x05, 0xFF, 0x42, 0x000F);
            // One cycle for the overflow itself, then the wait. With after 3 tima_reload is 1 and
            // the write still comes before the reload; with 4 it is 0x84 and the window has
            // opened; with 8 it is 0 again.
            tick(ctx.get(), 1 + row.after);
            gb_write8(ctx.get(), row.address, 0x10);
            // The total is 10 cycles in every row, which takes the divider from 0x0F to 0x19. The
            // next edge would be at 0x20, so TIMA shows the effect of the write alone.
            tick(ctx.get(), 9 - row.after); // past the window, short of the next edge
            EXPECT_EQ(ctx->io[IO_TIMA], row.tima) << row.address << " at k+" << row.after;
            EXPECT_EQ(ctx->io[IO_TMA], row.tma) << row.address << " at k+" << row.after;
            EXPECT_EQ((ctx->io[IO_IF] & 0x04) != 0, row.irq)
                << row.address << " at k+" << row.after;
            EXPECT_EQ(ctx->tima_reload, 0);
        }
    }
}

// ---- DIV and TAC writes -----------------------------------------------------------------------

TEST(TimerWrites, DivWriteIncrementsWhenTheSelectedBitDrops) {
    struct Row {
        Model model;
        uint8_t tac;
        uint16_t div;
        uint8_t tima;
    };
    const Row rows[] = {
        {DMG, 0x05, 0x0008, 0x11}, {CGB, 0x05, 0x0008, 0x11}, // bit 3 set: an edge
        {DMG, 0x05, 0x0010, 0x10}, {CGB, 0x05, 0x0010, 0x10}, // bit 3 clear
        {DMG, 0x01, 0x0008, 0x10},                            // timer disabled
        {DMG, 0x04, 0xFE00, 0x11},                            // bit 9 of the 4096 Hz rate
    };
    for (const Row& row : rows) {
        ContextPtr ctx = make_model(row.model);
        set_timer(ctx.get(), row.tac, 0x10, 0x00, row.div);
        // set_timer does not touch this register, so it is primed with the matching high byte. In
        // the 0xFE00 row it must then visibly fall to 0.
        ctx->io[IO_DIV] = uint8_t(row.div >> 8);
        // The written 0x99 has no effect on the result: any write clears the whole 16-bit divider,
        // and the check on the selected bit has to use the value from before.
        gb_write8(ctx.get(), 0xFF04, 0x99);
        EXPECT_EQ(ctx->io[IO_TIMA], row.tima) << "TAC " << int(row.tac) << " div " << row.div;
        EXPECT_EQ(ctx->div_counter, 0);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0x00);
        EXPECT_EQ(ctx->io[IO_DIV], 0x00);
    }
}

TEST(TimerWrites, DivWriteCanOverflowTima) {
    ContextPtr ctx = make_model(DMG);
    set_timer(ctx.get(), 0x05, 0xFF, 0x42, 0x0008);
    gb_write8(ctx.get(), 0xFF04, 0);
    EXPECT_EQ(ctx->io[IO_TIMA], 0x00);
    // An overflow caused by a write enters the same four cycle delay as one caused by ticking, so
    // the interrupt is not raised yet.
    EXPECT_EQ(ctx->tima_reload, 4);
    gb_timer_tick(ctx.get(), 4);
    EXPECT_EQ(ctx->io[IO_TIMA], 0x42);
    EXPECT_EQ(ctx->io[IO_IF] & 0x04, 0x04);
}

TEST(TimerWrites, DivWriteBringsAudioUpToDateFirst) {
    ContextPtr ctx = make_model(DMG);
    ctx->apu = gb_audio_create(); // freed with the context
    // The audio sequencer is stepped by the same divider, so cycles already elapsed have to be
    // played against its old value. Zero pending after the write shows that they were.
    ctx->audio_pending_cycles = 100;
    gb_write8(ctx.get(), 0xFF04, 0);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

TEST(TimerWrites, TacWriteEdges) {
    struct Row {
        Model model;
        uint8_t old_tac, new_tac;
        uint16_t div;
        bool increments;
        const char* what;
    };
    // The timer input is the selected bit, gated on a DMG by the enable bit. With div 0x0008,
    // going from 0x05 to 0x04 swaps a set bit 3 for a clear bit 9, which is a fall. With 0x0088,
    // going to 0x07 finds bit 7 set as well, so nothing falls. Enabling counts an edge only in the
    // cycle in which the bit fell, when the low four bits are all 0, as at 0x0010 but not at
    // 0x0011.
    const Row rows[] = {
        {DMG, 0x05, 0x04, 0x0008, true, "rate change drops the bit"},
        {CGB, 0x05, 0x04, 0x0008, true, "rate change drops the bit"},
        {DMG, 0x05, 0x06, 0x0008, true, "rate change drops the bit"},
        {DMG, 0x05, 0x07, 0x0088, false, "newly selected bit is also set"},
        {DMG, 0x05, 0x01, 0x0008, true, "disabling a set bit"},
        {CGB, 0x05, 0x01, 0x0008, false, "disabling never increments on a CGB"},
        {COMPAT, 0x05, 0x01, 0x0008, false, "disabling never increments on a CGB"},
        {DMG, 0x05, 0x01, 0x0010, false, "disabling a clear bit"},
        {DMG, 0x00, 0x05, 0x0010, true, "enabling just after the bit fell"},
        {CGB, 0x00, 0x05, 0x0010, true, "enabling just after the bit fell"},
        {DMG, 0x00, 0x05, 0x0000, true, "enabling just after the divider wrapped"},
        {DMG, 0x00, 0x05, 0x0011, false, "enabling a cycle later"},
        {DMG, 0x00, 0x05, 0x0008, false, "enabling with the bit set"},
        {DMG, 0x04, 0x05, 0x0010, false, "already enabled"},
    };
    for (const Row& row : rows) {
        ContextPtr ctx = make_model(row.model);
        set_timer(ctx.get(), row.old_tac, 0x10, 0x00, row.div);
        gb_write8(ctx.get(), 0xFF07, row.new_tac);
        EXPECT_EQ(ctx->io[IO_TIMA], row.increments ? 0x11 : 0x10)
            << row.what << ": model " << row.model << " " << int(row.old_tac) << "->"
            << int(row.new_tac) << " div " << row.div;
        EXPECT_EQ(ctx->io[IO_TAC], row.new_tac);
    }
}

// Kept as a deliberate simplification: TAC holds and reads back the whole written byte.
TEST(TimerWrites, TacReadsBackRaw) {
    ContextPtr ctx = make_model(DMG);
    for (uint8_t value : {0x05, 0xF8, 0x00, 0xFF}) {
        gb_write8(ctx.get(), 0xFF07, value);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF07), value);
    }
}

// ---- Serial port ------------------------------------------------------------------------------

std::vector<uint8_t> g_serial_sent;
// The callback is a plain function and cannot carry a pointer to the test's own list, which is why
// the list is global.
void record_serial(GBContext*, uint8_t value) {
    g_serial_sent.push_back(value);
}

class Serial : public ::testing::Test {
  protected:
    void SetUp() override { g_serial_sent.clear(); }

    static ContextPtr make_listening(Model model) {
        ContextPtr ctx = make_model(model);
        // Zeroed so that the callbacks not set here are null and not leftover stack values.
        GBPlatformCallbacks callbacks{};
        callbacks.serial_byte = record_serial;
        gb_set_platform_callbacks(ctx.get(), &callbacks);
        // Cleared after setup so that tests can compare the whole register with 0x08 and notice
        // any stray interrupt too.
        ctx->io[IO_IF] = 0;
        return ctx;
    }
};

TEST_F(Serial, TransferLengthAndResult) {
    struct Row {
        Model model;
        uint8_t sc;
        uint32_t cycles;
        uint8_t sc_after;
    };
    // 4096 cycles are 512 for each of 8 bits, and 128 are 16 for each. When the transfer ends the
    // start bit 0x80 clears, and unused bits read as 1. On a CGB 0x81 therefore becomes 0x01 |
    // 0x7C = 0x7D, because bit 1 is real there, while a DMG gives 0x7F.
    const Row rows[] = {
        {DMG, 0x81, 4096, 0x7F}, {DMG, 0x83, 4096, 0x7F}, // no fast clock on a DMG
        {CGB, 0x81, 4096, 0x7D}, {CGB, 0x83, 128, 0x7F},  {COMPAT, 0x83, 4096, 0x7F},
    };
    for (const Row& row : rows) {
        g_serial_sent.clear();
        ContextPtr ctx = make_listening(row.model);
        gb_write8(ctx.get(), 0xFF01, 0x55);
        gb_write8(ctx.get(), 0xFF02, row.sc);
        gb_serial_tick(ctx.get(), row.cycles - 1);
        EXPECT_EQ(ctx->serial_active, 1) << "model " << row.model << " SC " << int(row.sc);
        EXPECT_TRUE(g_serial_sent.empty());
        gb_serial_tick(ctx.get(), 1);
        EXPECT_EQ(ctx->serial_active, 0) << "model " << row.model << " SC " << int(row.sc);
        EXPECT_EQ(ctx->serial_cycles_remaining, 0u);
        // Nothing is connected, so ones are shifted in as the byte goes out.
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF01), 0xFF);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), row.sc_after);
        EXPECT_EQ(ctx->io[IO_IF], 0x08);
        EXPECT_EQ(g_serial_sent, std::vector<uint8_t>{0x55});
    }
}

TEST_F(Serial, SurplusCyclesCompleteTheByteWithoutCarry) {
    ContextPtr ctx = make_listening(DMG);
    gb_write8(ctx.get(), 0xFF01, 0x01);
    gb_write8(ctx.get(), 0xFF02, 0x81);
    // 904 cycles more than the transfer needs. If they were credited to the second byte, it would
    // finish within the 4095 cycles below instead of one cycle later.
    gb_serial_tick(ctx.get(), 5000);
    gb_write8(ctx.get(), 0xFF01, 0x02);
    gb_write8(ctx.get(), 0xFF02, 0x81);
    gb_serial_tick(ctx.get(), 4095);
    EXPECT_EQ(g_serial_sent, std::vector<uint8_t>{0x01});
    gb_serial_tick(ctx.get(), 1);
    EXPECT_EQ(g_serial_sent, (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(Serial, CountsCpuCyclesInDoubleSpeed) {
    for (uint8_t sc : {0x81, 0x83}) {
        g_serial_sent.clear();
        ContextPtr ctx = make_listening(CGB);
        ctx->cgb_double_speed = 1;
        gb_write8(ctx.get(), 0xFF02, sc);
        const uint32_t length = sc == 0x83 ? 128 : 4096;
        // Ends with exactly four cycles to go: for 128 the loop makes 31 calls, or 124 cycles.
        // gb_tick is used because the speed setting plays its part there, and the length must not
        // change with it.
        for (uint32_t done = 0; done + 4 < length; done += 4)
            gb_tick(ctx.get(), 4);
        EXPECT_TRUE(g_serial_sent.empty()) << "SC " << int(sc);
        gb_tick(ctx.get(), 4);
        EXPECT_EQ(g_serial_sent.size(), 1u) << "SC " << int(sc);
    }
}

TEST_F(Serial, NoTransferWithoutInternalClockOrWhenDisabled) {
    struct Row {
        uint8_t sc, enabled, sc_read;
    };
    // 0x80 waits for an outside clock that never comes, so its start bit stays set and reads 0x80
    // | 0x7E = 0xFE. 0x81 asks for the internal clock, but serial is disabled in the settings.
    const Row rows[] = {{0x80, 1, 0xFE}, {0x81, 0, 0xFF}};
    for (const Row& row : rows) {
        ContextPtr ctx = make_listening(DMG);
        ctx->config.serial_enabled = row.enabled;
        gb_write8(ctx.get(), 0xFF01, 0x55);
        gb_write8(ctx.get(), 0xFF02, row.sc);
        // 12000 cycles, nearly three full transfers, so a transfer that had started would have
        // finished.
        for (int i = 0; i < 3000; ++i)
            gb_tick(ctx.get(), 4);
        EXPECT_EQ(ctx->serial_active, 0);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), row.sc_read);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF01), 0x55);
        EXPECT_EQ(ctx->io[IO_IF] & 0x08, 0);
    }
    EXPECT_TRUE(g_serial_sent.empty());
}

TEST_F(Serial, SecondScWriteCancelsOrRestarts) {
    ContextPtr ctx = make_listening(DMG);
    gb_write8(ctx.get(), 0xFF01, 0x55);
    gb_write8(ctx.get(), 0xFF02, 0x81);
    gb_serial_tick(ctx.get(), 2000);
    // Clearing the start bit drops the transfer after 2000 cycles. The 10000 that follow would
    // finish it more than twice over, so silence here means that it was cancelled and not just
    // delayed.
    gb_write8(ctx.get(), 0xFF02, 0x01); // stop
    gb_serial_tick(ctx.get(), 10000);
    EXPECT_TRUE(g_serial_sent.empty());
    EXPECT_EQ(ctx->io[IO_IF] & 0x08, 0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF01), 0x55);

    gb_write8(ctx.get(), 0xFF02, 0x81);
    gb_serial_tick(ctx.get(), 2000);
    gb_write8(ctx.get(), 0xFF02, 0x81); // start again from the full length
    // Had the first 2000 cycles counted, the byte would be out after another 2096. It has to wait
    // for the full 4096.
    gb_serial_tick(ctx.get(), 4095);
    EXPECT_TRUE(g_serial_sent.empty());
    gb_serial_tick(ctx.get(), 1);
    EXPECT_EQ(g_serial_sent, std::vector<uint8_t>{0x55});
}

TEST_F(Serial, CompletesWithoutACallback) {
    ContextPtr ctx = make_model(DMG);
    ctx->io[IO_IF] = 0;
    gb_write8(ctx.get(), 0xFF01, 0x55);
    gb_write8(ctx.get(), 0xFF02, 0x81);
    // With no callback set, the received byte and the interrupt must still appear, since a game
    // waits for those.
    gb_serial_tick(ctx.get(), 4096);
    EXPECT_EQ(ctx->serial_active, 0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF01), 0xFF);
    EXPECT_EQ(ctx->io[IO_IF], 0x08);
}

} // namespace

// The clock counts quietly up to the timer's next event: the overflow must come exactly there.
TEST(TimerNextEvent, OverflowFallsOnTheAnsweredCycle) {
    std::mt19937 rng(24);
    for (int i = 0; i < 200; ++i) {
        auto ctx = make_model(DMG);
        const uint8_t tac = uint8_t(0x04 | (rng() & 3));
        // With the timer enabled and TIMA at 0xF0 or above, the overflow is at most 16 edges away,
        // or 16384 cycles at the slowest rate.
        set_timer(ctx.get(), tac, uint8_t(0xF0 | (rng() & 0x0F)), 0, uint16_t(rng()));
        const uint32_t next = gb_timer_next_event(ctx.get());
        // Also protects the next - 1 below, which would wrap to a huge count if the answer were 0.
        ASSERT_GT(next, 0u);
        gb_timer_tick(ctx.get(), next - 1);
        // tima_reload leaves 0 in the very cycle of the overflow. Still 0 after next - 1 cycles
        // means that the answer was not too late, and nonzero one cycle later that it was not too
        // early.
        EXPECT_EQ(ctx->tima_reload, 0) << "tac " << int(tac);
        gb_timer_tick(ctx.get(), 1);
        EXPECT_NE(ctx->tima_reload, 0) << "tac " << int(tac);
    }
}

TEST(TimerNextEvent, StoppedTimerHasNone) {
    auto ctx = make_model(DMG);
    // One more cycle would wrap the divider and drop each of its bits with TIMA at 0xFF, so the
    // missing enable bit is the only thing that prevents an overflow.
    set_timer(ctx.get(), 0x03, 0xFF, 0, 0xFFFF);
    EXPECT_EQ(gb_timer_next_event(ctx.get()), GB_NO_EVENT);
}
