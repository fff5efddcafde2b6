// The helpers translated code calls against the timed helpers they stand for: from the same
// machine, each pair must leave the same machine, including where the stack or the bus leaves
// the direct path (a DMA, OAM during the scan, the mapper, IE).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fingerprint.h"
#include "ppu/ppu.h"
#include "test_context.h"
#include "timed_fast.h"

namespace {

// The operand of ADD SP,e and LD HL,SP+e: bank 1's stamp byte in the bank-stamped image.
constexpr uint16_t kOperand = 0x4100;
// The timed helpers are given the operand's address and the translated ones its value as well.
// This must equal the byte the image holds at kOperand, or both SP+e pairs would differ for no
// fault of the helpers.
constexpr uint8_t kOperandByte = 0x01;

// A state to begin from, applied to a newly made context.
struct Start {
    const char* name;
    std::function<void(GBContext*)> apply;
};

// One operation in both forms. Each is run on its own context and the two results are compared.
struct Op {
    const char* name;
    std::function<void(GBContext*)> reference;
    std::function<void(GBContext*)> translated;
};

// Gives the registers and both RAM areas known contents, so that pops, returns and reads through
// HL fetch bytes that depend on the address. With SP at C020, for example, a pop finds 50 and then
// 51.
void base(GBContext* ctx, uint16_t sp) {
    ctx->sp = sp;
    ctx->pc = 0x4200;
    gb_set_hl(ctx, 0xC010);
    // BC points into FE00-FEFF so that INC BC, which has no memory operand, still meets the OAM
    // corruption in the scan state.
    gb_set_bc(ctx, 0xFE40);
    for (uint16_t a = 0; a < 0x40; ++a) {
        gb_write8(ctx, uint16_t(0xC000 + a), uint8_t(0x30 + a));
        // The remainder keeps the writes within FF90-FFAF, clear of IE at FFFF. The second pass
        // overwrites the first, leaving B0 to CF there.
        gb_write8(ctx, uint16_t(0xFF90 + a % 0x20), uint8_t(0x90 + a));
    }
}

// The picture unit in the OAM scan of line 10, where an access to FE00-FEFF corrupts OAM.
void oam_scan(GBContext* ctx) {
    GBPPU* ppu = ctx->ppu;
    ppu->lcdc = 0x91;
    ppu->mode = 2;
    ppu->stat_mode = 2;
    ppu->mode_cycles = 12;
    ppu->ly = 10;
    ppu->lcd_startup_phase = 0;
    ctx->last_sync_cycles = ctx->cycles;
    // Seven is odd, so the 160 bytes are all different and a copied or altered row changes the
    // fingerprint.
    for (int i = 0; i < 160; ++i)
        ctx->oam[i] = uint8_t(i * 7 + 3);
}

// The stack pointers pick the path. From 0000 a push writes IE at FFFF first, from FFFE a pop
// reads IE as its high byte, and from 2101 a push lands on the mapper's registers at 2100 and
// 20FF.
const Start kStarts[] = {
    {"work RAM", [](GBContext* ctx) { base(ctx, 0xC020); }},
    {"high RAM", [](GBContext* ctx) { base(ctx, 0xFFA0); }},
    {"around IE", [](GBContext* ctx) { base(ctx, 0x0000); }},
    {"top of high RAM", [](GBContext* ctx) { base(ctx, 0xFFFE); }},
    {"echo RAM", [](GBContext* ctx) { base(ctx, 0xE030); }},
    {"mapper", [](GBContext* ctx) { base(ctx, 0x2101); }},
    {"OAM in the scan",
     [](GBContext* ctx) {
         // The RAM is filled before the scan is set up, since those writes go through the bus.
         base(ctx, 0xFE20);
         // Moves HL into the range as well, so the two HL auto-step operations touch OAM and not
         // just the stack ones.
         gb_set_hl(ctx, 0xFE30);
         oam_scan(ctx);
     }},
    {"DMA running",
     [](GBContext* ctx) {
         base(ctx, 0xC020);
         gb_write8(ctx, 0xFF46, 0xC0);
         // Lets the transfer get under way. The next state leaves this out, so its operation
         // begins right after the write to FF46.
         gb_tick(ctx, 12);
     }},
    {"DMA starting",
     [](GBContext* ctx) {
         base(ctx, 0xFFA0);
         gb_write8(ctx, 0xFF46, 0xC1);
     }},
    {"deadline now",
     [](GBContext* ctx) {
         base(ctx, 0xC020);
         gb_deadline_reset(ctx);
     }},
};

// Drops the returned yield flag, since these pairs compare the machine alone; the flag has its own
// test below.
template <typename T> void discard(T) {}

const Op kOps[] = {
    {"push", [](GBContext* c) { quarn_timed_push16(c, 0xBEEF); },
     [](GBContext* c) { quarn_translated_push16(c, 0xBEEF); }},
    {"call", [](GBContext* c) { quarn_timed_call(c, 0x4567, 0x4203); },
     [](GBContext* c) { quarn_translated_call(c, 0x4567, 0x4203); }},
    {"rst", [](GBContext* c) { quarn_timed_rst(c, 0x38, 0x4201); },
     [](GBContext* c) { quarn_translated_rst(c, 0x38, 0x4201); }},
    {"pop", [](GBContext* c) { gb_set_de(c, quarn_timed_pop16(c)); },
     [](GBContext* c) { gb_set_de(c, quarn_translated_pop16(c)); }},
    {"ret", [](GBContext* c) { quarn_timed_ret(c); },
     [](GBContext* c) { quarn_translated_ret(c); }},
    {"ret cc", [](GBContext* c) { quarn_timed_ret_cc(c); },
     [](GBContext* c) { quarn_translated_ret_cc(c); }},
    {"jr", [](GBContext* c) { quarn_timed_jump(c, 0x4250, 12); },
     [](GBContext* c) { quarn_translated_jump(c, 0x4250, 12); }},
    {"jp hl", [](GBContext* c) { quarn_timed_jump(c, gb_hl(c), 4); },
     [](GBContext* c) { quarn_translated_jump(c, gb_hl(c), 4); }},
    {"jump test", [](GBContext* c) { quarn_timed_jump(c, 0x4250, 16); },
     [](GBContext* c) { discard(quarn_translated_jump_test(c, 0x4250, 16)); }},
    {"inc bc", [](GBContext* c) { quarn_timed_inc16(c, GB_PAIR_BC); },
     [](GBContext* c) {
         // quarn_translated_step16 returns the new value and leaves the register and the 4 cycles
         // to the caller, where quarn_timed_inc16 does it all.
         gb_set_bc(c, quarn_translated_step16(c, gb_bc(c), 1));
         gb_tick(c, 4);
     }},
    {"dec sp", [](GBContext* c) { quarn_timed_dec16(c, GB_PAIR_SP); },
     [](GBContext* c) {
         c->sp = quarn_translated_step16(c, c->sp, -1);
         gb_tick(c, 4);
     }},
    {"ld a,(hl+)", [](GBContext* c) { c->a = quarn_timed_hl_read_auto(c, 1); },
     [](GBContext* c) { c->a = quarn_translated_hl_read_auto(c, 1); }},
    {"ld (hl-),a", [](GBContext* c) { quarn_timed_hl_write_auto(c, 0x5C, -1); },
     [](GBContext* c) { quarn_translated_hl_write_auto(c, 0x5C, -1); }},
    {"add sp,e", [](GBContext* c) { quarn_timed_add_sp(c, kOperand); },
     [](GBContext* c) { quarn_translated_add_sp(c, kOperand, kOperandByte); }},
    {"ld hl,sp+e", [](GBContext* c) { quarn_timed_ld_hl_sp_n(c, kOperand); },
     [](GBContext* c) { quarn_translated_ld_hl_sp_n(c, kOperand, kOperandByte); }},
    {"pc then tick",
     [](GBContext* c) {
         // This pair and the next differ in whether pc is set before or after the clock moves.
         c->pc = 0x4201;
         gb_tick(c, 8);
     },
     [](GBContext* c) { discard(quarn_translated_pc_tick(c, 0x4201, 8)); }},
    {"tick then pc",
     [](GBContext* c) {
         gb_tick(c, 4);
         c->pc = 0x4201;
     },
     [](GBContext* c) { discard(quarn_translated_tick_pc(c, 4, 0x4201)); }},
};

// The whole machine after `op` from `setup`, as the golden table fingerprints it.
uint64_t run(const Start& setup, const std::function<void(GBContext*)>& op) {
    // A new context for each run, so the second form does not start from what the first one left.
    ContextPtr ctx = make_context(make_bank_stamped_image(4, 0x01));
    EXPECT_TRUE(ctx);
    // ASSERT cannot be used in a function that returns a value. Two failed runs would both give 0
    // and compare equal, but the expectation above has already failed the test.
    if (!ctx) return 0;
    setup.apply(ctx.get());
    op(ctx.get());
    return quarn_state_hash(ctx.get());
}

TEST(TranslatedTimed, LeavesTheMachineAsTheTimedHelpers) {
    for (const Start& setup : kStarts)
        for (const Op& op : kOps) {
            SCOPED_TRACE(std::string(setup.name) + ": " + op.name);
            EXPECT_EQ(run(setup, op.translated), run(setup, op.reference));
        }
}

// The yield test the folded ends report: the flags as the routine would test them.
TEST(TranslatedTimed, FoldedEndsReportTheYieldFlags) {
    ContextPtr ctx = make_context(make_bank_stamped_image(2, 0x00));
    ASSERT_TRUE(ctx);
    // All three flags start clear, so that a true result below can be put down to the one flag set
    // for it.
    ctx->stopped = 0;
    ctx->single_step = 0;
    ctx->ime = 0;
    EXPECT_FALSE(quarn_translated_pc_tick(ctx.get(), 0x0150, 4));
    EXPECT_EQ(ctx->pc, 0x0150);
    // Single step alone must ask for a yield, and stopped alone does the same below. The pc is
    // stored whether or not a yield is asked for.
    ctx->single_step = 1;
    EXPECT_TRUE(quarn_translated_tick_pc(ctx.get(), 4, 0x0151));
    EXPECT_EQ(ctx->pc, 0x0151);
    ctx->single_step = 0;
    ctx->stopped = 1;
    EXPECT_TRUE(quarn_translated_jump_test(ctx.get(), 0x0160, 12));
    EXPECT_EQ(ctx->pc, 0x0160);
}

} // namespace
