// The emitted material of the probe image (make_probe_rom.cpp): entry functions, per-page
// dispatchers, the yield protocol and transfers, checked against the interpreter where the two
// must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game_material.h"
#include "sha256.h"

namespace probe {
void gb_main(GBContext* ctx);
void rst_08(GBContext* ctx);
void int_vblank(GBContext* ctx);
void func_ff80(GBContext* ctx);
void func_0300(GBContext* ctx);
void func_0310(GBContext* ctx);
void func_01_4000(GBContext* ctx);
void func_01_4200(GBContext* ctx);
void func_01_4300(GBContext* ctx);
void func_01_4310(GBContext* ctx);
} // namespace probe

namespace {

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

constexpr uint8_t DMA_ROUTINE[10] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

ContextPtr make_probe_context() {
    GBConfig config = *probe_default_config();
    config.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&config));
    probe_init(ctx.get());
    return ctx;
}

void map_bank(GBContext* ctx, uint8_t bank) {
    gb_write8(ctx, 0x2000, bank);
}

// Everything an instruction can change, as text, so that a mismatch shows what differs.
std::string describe(const GBContext* ctx) {
    std::ostringstream out;
    out << std::hex << "pc=" << ctx->pc << " sp=" << ctx->sp << " a=" << int(ctx->a)
        << " bc=" << gb_bc(ctx) << " de=" << gb_de(ctx) << " hl=" << gb_hl(ctx)
        << " znhc=" << int(ctx->f_z) << int(ctx->f_n) << int(ctx->f_h) << int(ctx->f_c)
        << " ime=" << int(ctx->ime) << int(ctx->ime_pending) << " halted=" << int(ctx->halted)
        << " stop=" << int(ctx->stop_mode_active) << " bank=" << ctx->rom_bank << std::dec
        << " cycles=" << ctx->cycles << " dma=" << int(ctx->dma.active);
    return out.str();
}

void expect_same_machine(const GBContext* translated, const GBContext* interpreted,
                         const std::string& where) {
    EXPECT_EQ(describe(translated), describe(interpreted)) << where;
    EXPECT_EQ(0, std::memcmp(translated->wram, interpreted->wram, GB_WRAM_SIZE)) << where;
    EXPECT_EQ(0, std::memcmp(translated->hram, interpreted->hram, GB_HRAM_SIZE)) << where;
    EXPECT_EQ(0, std::memcmp(translated->io, interpreted->io, GB_IO_SIZE)) << where;
    EXPECT_EQ(0, std::memcmp(translated->oam, interpreted->oam, GB_OAM_SIZE)) << where;
}

class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_tracking_ = quarn_dispatch_fallback_tracking_enabled;
        quarn_dispatch_fallback_tracking_enabled = 1;
        ctx_ = make_probe_context();
    }
    void TearDown() override { quarn_dispatch_fallback_tracking_enabled = saved_tracking_; }

    GBContext* ctx() { return ctx_.get(); }

    // Budget 1: the first tick of the next instruction raises `stopped`.
    void stop_at_next_tick() {
        ctx()->cycle_budget = 1;
        ctx()->cycle_budget_start = ctx()->cycles;
    }

    void push_word(uint16_t value) {
        ctx()->sp = uint16_t(ctx()->sp - 2);
        gb_write8(ctx(), ctx()->sp, uint8_t(value));
        gb_write8(ctx(), uint16_t(ctx()->sp + 1), uint8_t(value >> 8));
    }

    ContextPtr ctx_;
    uint8_t saved_tracking_ = 0;
};

TEST_F(ProbeTest, DefaultConfigurationAndInit) {
    const GBConfig* config = probe_default_config();
    EXPECT_EQ(config->model, 0u);
    EXPECT_EQ(config->cgb_supported, 0);
    EXPECT_EQ(config->cgb_only, 0);
    EXPECT_EQ(config->audio_enabled, 1);
    EXPECT_EQ(config->serial_enabled, 1);
    EXPECT_EQ(config->reserved_word, 100u);
    EXPECT_EQ(config->native_presentation, 0);
    EXPECT_EQ(ctx()->mbc_type, 0x01);
    EXPECT_EQ(ctx()->rom_image_size, probe_rom_size);
    EXPECT_EQ(probe_rom_size, 0x10000u);
    EXPECT_EQ(ctx()->pc, 0x0100);
    char digest[65];
    quarn_sha256_hex(probe_rom_data, probe_rom_size, digest);
    EXPECT_STREQ(probe_rom_sha256, digest);
    EXPECT_STREQ(probe_save_id, "probe_save");
    EXPECT_STREQ(probe_display_name, "Probe \"image\" \\ test");
}

TEST_F(ProbeTest, HighRamConstantsFollowTheTranslatedStarts) {
    const GBGameDispatch& game = probe_game_dispatch;
    ASSERT_EQ(game.hram_image_length, 10);
    EXPECT_EQ(0, std::memcmp(game.hram_image, DMA_ROUTINE, sizeof DMA_ROUTINE));
    // FF80, FF81 (RET NZ for the bank-2 jump), FF82, FF84, FF86, FF87, FF89.
    EXPECT_EQ(game.hram_entry_mask, 0x2D7u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(game.hram_offset_address[i], (0x2D7 >> i & 1) ? 0xFF80 + i : 0) << i;
    EXPECT_NE(game.pages[0x00], nullptr);
    EXPECT_NE(game.pages[0x41], nullptr);
    EXPECT_NE(game.pages[0xFF], nullptr);
    EXPECT_EQ(game.pages[0x3F], nullptr); // filler only
    EXPECT_EQ(game.pages[0x80], nullptr);
}

struct FallbackCase {
    uint16_t address;
    uint16_t bank;
    uint32_t reason;
    uint16_t variants;
    const char* what;
};

// Per-page dispatchers fall back with reason 1 (no entry) or 2 (entries in other banks only).
TEST_F(ProbeTest, PageDispatchersFallBackWithReasonAndVariants) {
    const FallbackCase cases[] = {
        {0x0314, 0, 1, 0, "undefined opcode after a translated instruction"},
        {0x0151, 0, 1, 0, "operand byte"},
        {0x0150, 1, 2, 1, "fixed-bank code entered with bank 1"},
        {0x4000, 3, 2, 2, "bank without code there (undefined opcode)"},
        {0x4000, 0, 2, 2, "bank 0 in the switchable area"},
        {0x4000, 0x21, 2, 2, "bank number beyond 0x1F, not masked"},
        {0x4100, 2, 2, 1, "switchable address with one bank"},
        {0xFF80, 3, 2, 2, "high RAM held by two routines"},
        {0xFF82, 5, 2, 3, "high RAM held by three routines"},
        {0xFF83, 0, 1, 0, "operand byte in high RAM"},
        {0xFF00, 0, 1, 0, "I/O page"},
        {0x0200, 0, 0, 0, "(entered)"},
    };
    for (const FallbackCase& c : cases) {
        ContextPtr fresh = make_probe_context();
        GBContext* ctx = fresh.get();
        ctx->single_step = 1;
        ctx->pc = c.address;
        probe_game_dispatch.pages[c.address >> 8](ctx, c.address, c.bank);
        if (c.reason == 0) {
            EXPECT_EQ(ctx->fallback_site_count, 0) << c.what;
            continue;
        }
        ASSERT_EQ(ctx->fallback_site_count, 1) << c.what;
        EXPECT_EQ(ctx->fallback_sites[0].reason, c.reason) << c.what;
        EXPECT_EQ(ctx->fallback_sites[0].compiled_bank_variants, c.variants) << c.what;
        EXPECT_EQ(ctx->fallback_sites[0].bank, c.bank) << c.what;
        EXPECT_EQ(ctx->fallback_sites[0].address, c.address) << c.what;
    }
}

// Reasons 3 and 4 come from the top dispatcher: a page without a dispatcher, and high RAM that
// does not hold the translated routine.
TEST_F(ProbeTest, TopDispatcherFallsBackForPagesWithoutCodeAndChangedHighRam) {
    const FallbackCase cases[] = {
        {0x3F00, 0, 3, 0, "ROM page of filler"},
        {0xC000, 0, 3, 0, "work RAM"},
        {0xFF90, 0, 4, 0, "high RAM past the routine"},
    };
    for (const FallbackCase& c : cases) {
        ContextPtr fresh = make_probe_context();
        GBContext* ctx = fresh.get();
        ctx->wram[0] = 0xDD; // undefined: no executor takes it
        ctx->hram[0x10] = 0xDD;
        ctx->single_step = 1;
        gb_dispatch(ctx, c.address);
        ASSERT_EQ(ctx->fallback_site_count, 1) << c.what;
        EXPECT_EQ(ctx->fallback_sites[0].reason, c.reason) << c.what;
        EXPECT_EQ(ctx->fallback_sites[0].compiled_bank_variants, c.variants) << c.what;
    }
}

TEST_F(ProbeTest, HighRamEntriesSelectTheRoutineThatHoldsThem) {
    // FF81 is held by the bank-2 routine only, so bank 0 enters it: C0 there is RET NZ.
    push_word(0x1234);
    ctx()->f_z = 0;
    ctx()->pc = 0xFF81;
    std::memcpy(ctx()->hram, DMA_ROUTINE, sizeof DMA_ROUTINE);
    probe_dispatch_ff(ctx(), 0xFF81, 0);
    EXPECT_EQ(ctx()->fallback_site_count, 0);
    EXPECT_EQ(ctx()->pc, 0x1234);
    // FF80 with bank 0 enters the stand-alone routine, which runs up to the OAM-DMA wait at FF82
    // and leaves that to the dispatcher's high-RAM executor.
    push_word(0x0150);
    ctx()->pc = 0xFF80;
    probe_dispatch_ff(ctx(), 0xFF80, 0);
    EXPECT_EQ(ctx()->fallback_site_count, 0);
    EXPECT_EQ(ctx()->pc, 0xFF82);
    EXPECT_EQ(ctx()->a, 0xC0);
}

// The routine names: vectors, the cartridge entry, func_AAAA, func_BB_AAAA, func_ff80.
TEST_F(ProbeTest, VectorAndEntryFunctionsRunTheirCode) {
    push_word(0x0234);
    ctx()->pc = 0x0008;
    const uint32_t start = ctx()->cycles;
    probe::rst_08(ctx());
    EXPECT_EQ(ctx()->pc, 0x0234);
    EXPECT_EQ(ctx()->cycles - start, 16u);

    push_word(0x0345);
    ctx()->pc = 0x0040;
    probe::int_vblank(ctx());
    EXPECT_EQ(ctx()->pc, 0x0345);
    EXPECT_EQ(ctx()->ime, 1);

    ctx()->pc = 0x0100;
    ctx()->single_step = 1;
    probe::gb_main(ctx());
    EXPECT_EQ(ctx()->pc, 0x0101); // the NOP, then the step ends
}

TEST_F(ProbeTest, UndefinedOpcodeEndsTheRoutineWithPcAtIt) {
    ctx()->f_c = 1; // JR NC not taken: falls towards the DD
    ctx()->pc = 0x0310;
    const uint32_t start = ctx()->cycles;
    probe::func_0310(ctx());
    EXPECT_EQ(ctx()->pc, 0x0314);
    EXPECT_EQ(ctx()->a, 1);
    EXPECT_EQ(ctx()->cycles - start, 16u);
    EXPECT_EQ(ctx()->interpreter_entries, 0u);
}

struct StopCase {
    uint16_t pc;
    void (*entry)(GBContext*);
    uint16_t pc_after;
    uint32_t cycles;
    uint8_t b_increment;
    const char* what;
};

// A stop raised during a jump takes effect at once, where the interpreter takes it: whether the
// JP chains or stays inside the routine.
TEST_F(ProbeTest, AJumpHonoursAStopAtOnce) {
    const StopCase cases[] = {
        {0x4100, probe::func_01_4000, 0x0300, 16, 0, "JP 0300 from bank 1 chains"},
        {0x4001, probe::func_01_4000, 0x4100, 16, 0, "JP 4100 inside the routine"},
    };
    for (const StopCase& c : cases) {
        ContextPtr fresh = make_probe_context();
        GBContext* ctx = fresh.get();
        map_bank(ctx, 1);
        ctx->pc = c.pc;
        ctx->cycle_budget = 1;
        ctx->cycle_budget_start = ctx->cycles;
        const uint8_t b = ctx->b;
        const uint32_t start = ctx->cycles;
        c.entry(ctx);
        EXPECT_EQ(ctx->pc, c.pc_after) << c.what;
        EXPECT_EQ(ctx->cycles - start, c.cycles) << c.what;
        EXPECT_EQ(uint8_t(ctx->b - b), c.b_increment) << c.what;
        EXPECT_EQ(ctx->stopped, 1) << c.what;
    }
}

// CALL into the fixed bank whose last cycle raises the stop: pc at the target, SP two lower.
TEST_F(ProbeTest, ChainedCallHonoursAStopRaisedByItsCycles) {
    uint16_t call_at = 0;
    for (uint16_t a = 0x0150; a < 0x0200 && !call_at; ++a)
        if (probe_rom_data[a] == 0xCD && probe_rom_data[a + 1] == 0x00 &&
            probe_rom_data[a + 2] == 2)
            call_at = a;
    ASSERT_NE(call_at, 0);
    ctx()->pc = call_at;
    ctx()->sp = 0xDFF0;
    stop_at_next_tick();
    probe::gb_main(ctx());
    EXPECT_EQ(ctx()->pc, 0x0200);
    EXPECT_EQ(ctx()->sp, 0xDFEE);
    EXPECT_EQ(gb_read8(ctx(), 0xDFEE), uint8_t(call_at + 3));
}

// Writing the mapper from switchable-bank code ends the routine when its bank goes away.
TEST_F(ProbeTest, RoutineLeavesWhenItsOwnBankIsMappedAway) {
    struct {
        void (*entry)(GBContext*);
        uint16_t pc;
        uint16_t pc_after;
        uint8_t b_increment;
    } cases[] = {
        {probe::func_01_4300, 0x4300, 0x4305, 0}, // maps bank 2: INC B is not run from bank 1
        {probe::func_01_4310, 0x4310, 0x1234, 1}, // maps bank 1 again: runs on to its RET
    };
    for (const auto& c : cases) {
        ContextPtr fresh = make_probe_context();
        GBContext* ctx = fresh.get();
        map_bank(ctx, 1);
        ctx->sp = 0xDFF0;
        gb_write8(ctx, 0xDFF0, 0x34);
        gb_write8(ctx, 0xDFF1, 0x12);
        const uint8_t b = ctx->b;
        ctx->pc = c.pc;
        c.entry(ctx);
        EXPECT_EQ(ctx->pc, c.pc_after);
        EXPECT_EQ(uint8_t(ctx->b - b), c.b_increment);
    }
}

TEST_F(ProbeTest, JumpIntoHighRamChecksTheRoutineIsThere) {
    map_bank(ctx(), 1);
    push_word(0x0777);
    ctx()->pc = 0x4200;
    probe::func_01_4200(ctx()); // high RAM still zero: the jump returns to dispatch
    EXPECT_EQ(ctx()->pc, 0xFF80);
    EXPECT_EQ(ctx()->a, 0x01); // reset value, LD A,C0 not run

    std::memcpy(ctx()->hram, DMA_ROUTINE, sizeof DMA_ROUTINE);
    ctx()->pc = 0x4200;
    probe::func_01_4200(ctx());
    EXPECT_EQ(ctx()->pc, 0xFF82); // ran the routine up to the wait the executor takes
    EXPECT_EQ(ctx()->a, 0xC0);
}

// Runs the probe program from 0100 to its final HALT, either translated (gb_dispatch) or
// interpreted (the null dispatch), re-entering after every yield. `budget` cycles per call.
// Returns the number of calls it took.
int run_program(GBContext* ctx, uint32_t budget, bool translated) {
    ctx->pc = 0x0100;
    int calls = 0;
    for (; !ctx->halted && calls < 100000; ++calls) {
        ctx->stopped = 0;
        ctx->cycle_budget = budget;
        ctx->cycle_budget_start = ctx->cycles;
        if (ctx->frame_done) gb_reset_frame(ctx);
        if (translated)
            gb_dispatch(ctx, ctx->pc);
        else
            quarn_run_dispatch(ctx, ctx->pc, &quarn_null_game_dispatch);
    }
    ctx->cycle_budget = 0;
    return calls;
}

// Yield after any instruction and resume: the same machine and cycle total as one run, and as
// the interpreter's run.
TEST_F(ProbeTest, YieldAndResumeAtAnyInstructionKeepTheCycleTotal) {
    ContextPtr reference = make_probe_context();
    run_program(reference.get(), 0, false);
    ASSERT_EQ(reference->halted, 1);
    ASSERT_EQ(reference->pc, 0x02F7);
    std::vector<uint32_t> budgets{0};
    for (uint32_t b = 1; b <= 48; ++b)
        budgets.push_back(b);
    for (uint32_t b : {61u, 97u, 128u, 641u, 1000u})
        budgets.push_back(b);
    for (uint32_t budget : budgets) {
        ContextPtr translated = make_probe_context();
        const int calls = run_program(translated.get(), budget, true);
        expect_same_machine(translated.get(), reference.get(), "budget " + std::to_string(budget));
        if (budget == 0) {
            EXPECT_EQ(translated->interpreter_entries, 0u); // all of it translated
        } else if (budget == 1) {
            EXPECT_GT(calls, 100); // a yield after every instruction
        }
    }
}

// gb_debug_step runs exactly one instruction, translated as interpreted.
TEST_F(ProbeTest, SingleStepRunsOneInstructionLikeTheInterpreter) {
    ContextPtr translated = make_probe_context();
    ContextPtr interpreted = make_probe_context();
    int steps = 0;
    while (!interpreted->halted && steps < 5000) {
        const std::string before = describe(interpreted.get());
        gb_debug_step(translated.get(), false);
        gb_debug_step(interpreted.get(), true);
        ++steps;
        expect_same_machine(translated.get(), interpreted.get(), "step from " + before);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(interpreted->halted, 1);
    EXPECT_GT(steps, 100);
}

// Entered at any address of the code areas in any bank, a single step gives what the
// interpreter gives; translated entries exist at every instruction of the program.
TEST_F(ProbeTest, EntryAtEveryAddressMatchesTheInterpreter) {
    struct Area {
        uint16_t bank, first, last;
    };
    const Area areas[] = {
        {0, 0x0000, 0x0320}, {1, 0x4000, 0x4320}, {2, 0x4000, 0x4210},
        {3, 0x4000, 0x4010}, {0, 0xFF80, 0xFF8A},
    };
    int translated_entries = 0;
    for (const Area& area : areas) {
        for (uint32_t address = area.first; address <= area.last; ++address) {
            ContextPtr pair[2] = {make_probe_context(), make_probe_context()};
            for (ContextPtr& c : pair) {
                map_bank(c.get(), uint8_t(area.bank));
                std::memcpy(c->hram, DMA_ROUTINE, sizeof DMA_ROUTINE);
                c->sp = 0xDFF0;
                gb_set_hl(c.get(), 0xC100);
                c->pc = uint16_t(address);
            }
            gb_debug_step(pair[0].get(), false);
            gb_debug_step(pair[1].get(), true);
            if (pair[0]->interpreter_entries == 0) ++translated_entries;
            char where[32];
            std::snprintf(where, sizeof where, "entry %02x:%04x", area.bank, address);
            expect_same_machine(pair[0].get(), pair[1].get(), where);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(translated_entries, 100);
}

} // namespace
