/*
 * Checks the timed helpers at the level of single clock calls: which ticks, bus accesses and hooks
 * they make, in which order, and where registers change in between. The first test runs each row
 * of kCases on a fresh context and compares the recorded event list with the expected one. The
 * second leaves the recorder off and compares the results and flags of the two SP + e helpers with
 * an independent calculation. The third forwards the ticks to the real clock to see how they count
 * towards the instruction limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "event_log.h"
#include "test_context.h"

namespace {

using Events = std::vector<std::string>;

// Every row starts from this machine: stack in work RAM holding 0x1234, HL at 0xC000 holding 0x5A,
// the operand byte of ADD SP,e and LD HL,SP+e at 0xC100, IME and the flags clear.
constexpr uint16_t kOperand = 0xC100;

// Uses the real bus for memory, so it must run before start_recording or its writes would appear
// in the log. BC and DE get values of their own, so a helper that touches the wrong pair shows up
// as an unexpected event. IF and IE are cleared so that no interrupt is pending unless a row's
// setup asks for one.
void base_state(GBContext* ctx) {
    gb_write8(ctx, 0xDFF0, 0x34);
    gb_write8(ctx, 0xDFF1, 0x12);
    gb_write8(ctx, 0xC000, 0x5A);
    gb_write8(ctx, kOperand, 0x08);
    gb_set_bc(ctx, 0x1111);
    gb_set_de(ctx, 0x2222);
    gb_set_hl(ctx, 0xC000);
    ctx->sp = 0xDFF0;
    ctx->pc = 0x0150;
    ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 0;
    ctx->ime = ctx->ime_pending = ctx->stopped = 0;
    ctx->io[0x0F] = 0;
    ctx->io[GB_IO_IE] = 0;
}

// One row of the table. The lambdas capture nothing and so convert to plain function pointers.
// Helpers that return void are run as "helper(...), -1": the comma operator yields -1, which marks
// the row as having no result to log.
struct TimedCase {
    const char* name;
    void (*setup)(GBContext*); // after base_state; may be null
    int (*run)(GBContext*);    // a result >= 0 is logged as "result XXXX"
    Events want;
};

Events concat(std::initializer_list<std::vector<std::string>> parts) {
    Events all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The events of a 16-bit stack write from SP = 0xDFF0. SP drops just before each byte's hook, and
// the write follows 3 cycles after it. The caller supplies the first tick as a whole event and the
// two bytes as hex text. For push16 of 0x1234 the ticks are 4, 4, 3, 1, 3 and the tail's 1, which
// makes the 16 cycles of PUSH; call starts with 12 instead and reaches 24.
Events push_events(const char* first_tick, const char* high, const char* low,
                   std::vector<std::string> tail) {
    return concat({{first_tick, "hook-write DFF0", "tick 4", "sp=DFEF", "hook-write DFEF", "tick 3",
                    std::string("write DFEF ") + high, "tick 1", "sp=DFEE", "hook-write DFEE",
                    "tick 3", std::string("write DFEE ") + low},
                   tail});
}

// The events of a 16-bit stack read from SP = 0xDFF0, where base_state put 34 and then 12. SP
// moves on after each read, and the tail holds what follows the second. For pop16 the ticks are 4,
// 3, 1, 3 and 1, the 12 cycles of POP; ret adds a tick of 4 after setting pc and reaches 16, and
// ret_cc starts with 8 and reaches 20.
Events pop_events(const char* lead, std::vector<std::string> tail) {
    return concat({{lead, "hook-read DFF0", "tick 3", "read DFF0 34", "sp=DFF1", "tick 1",
                    "hook-read DFF1", "tick 3", "read DFF1 12", "sp=DFF2"},
                   tail});
}

// A register event stands before the next call, so "sp=DFEF" ahead of "hook-write DFEF" proves
// that SP moved first. stack_write16 counts the 4 cycles before its first SP change as part of the
// lead: 20 gives tick 16, and 2 gives tick 0, not a negative number. stack_read16 spends its lead
// whole. For reti only the low five bits of IF & IE count: 0xE1 & 0xE0 leaves 0xE0, nothing
// pending, while 0x04 & 0x05 leaves 4, so it sets stopped.
const TimedCase kCases[] = {
    // Stack writes: write hooks at SP, SP-1 and SP-2, high byte first, PC set before the last tick.
    {"push16", nullptr, [](GBContext* c) { return quarn_timed_push16(c, 0x1234), -1; },
     push_events("tick 4", "12", "34", {"tick 1"})},
    {"push16 at SP 0000 writes IE first",
     [](GBContext* c) { c->sp = 0x0000; },
     [](GBContext* c) { return quarn_timed_push16(c, 0x1234), -1; },
     {"tick 4", "hook-write 0000", "tick 4", "sp=FFFF", "hook-write FFFF", "tick 3",
      "write FFFF 12", "tick 1", "sp=FFFE", "hook-write FFFE", "tick 3", "write FFFE 34",
      "tick 1"}},
    {"call", nullptr, [](GBContext* c) { return quarn_timed_call(c, 0x4000, 0x0153), -1; },
     push_events("tick 12", "01", "53", {"pc=4000", "tick 1"})},
    {"call_after_imm16 starts with a zero-cycle tick", nullptr,
     [](GBContext* c) { return quarn_timed_call_after_imm16(c, 0x4000, 0x0153), -1; },
     push_events("tick 0", "01", "53", {"pc=4000", "tick 1"})},
    {"rst 38", nullptr, [](GBContext* c) { return quarn_timed_rst(c, 0x38, 0x0151), -1; },
     push_events("tick 4", "01", "51", {"pc=0038", "tick 1"})},
    {"stack_write16 with its own lead", nullptr,
     [](GBContext* c) { return quarn_timed_stack_write16(c, 0xBEEF, 20, 1, 0x2000), -1; },
     push_events("tick 16", "BE", "EF", {"pc=2000", "tick 1"})},
    {"stack_write16 lead below 4 spends nothing first", nullptr,
     [](GBContext* c) { return quarn_timed_stack_write16(c, 0xBEEF, 2, 0, 0x2000), -1; },
     push_events("tick 0", "BE", "EF", {"tick 1"})},

    // Stack reads: two read hooks (SP, SP+1), low byte first.
    {"pop16", nullptr, [](GBContext* c) { return int(quarn_timed_pop16(c)); },
     pop_events("tick 4", {"tick 1", "result 1234"})},
    {"pop16 at SP FFFF reads IE then 0000",
     [](GBContext* c) { c->sp = 0xFFFF, c->io[GB_IO_IE] = 0x15; },
     [](GBContext* c) { return int(quarn_timed_pop16(c)); },
     {"tick 4", "hook-read FFFF", "tick 3", "read FFFF 15", "sp=0000", "tick 1", "hook-read 0000",
      "tick 3", "read 0000 00", "sp=0001", "tick 1", "result 0015"}},
    {"stack_read16 with its own lead", nullptr,
     [](GBContext* c) { return int(quarn_timed_stack_read16(c, 12, 1)); },
     pop_events("tick 12", {"pc=1234", "tick 1", "result 1234"})},
    {"ret", nullptr, [](GBContext* c) { return quarn_timed_ret(c), -1; },
     pop_events("tick 4", {"pc=1234", "tick 1", "tick 4"})},
    {"ret_cc", nullptr, [](GBContext* c) { return quarn_timed_ret_cc(c), -1; },
     pop_events("tick 8", {"pc=1234", "tick 1", "tick 4"})},
    {"reti with nothing pending sets IME after its last tick",
     [](GBContext* c) { c->ime_pending = 1, c->io[0x0F] = 0xE1, c->io[GB_IO_IE] = 0xE0; },
     [](GBContext* c) { return quarn_timed_reti(c), -1; },
     pop_events("tick 4", {"pc=1234", "tick 1", "tick 4", "ime=1", "ime_pending=0"})},
    {"reti with an enabled interrupt pending yields",
     [](GBContext* c) { c->io[0x0F] = 0x04, c->io[GB_IO_IE] = 0x05; },
     [](GBContext* c) { return quarn_timed_reti(c), -1; },
     pop_events("tick 4", {"pc=1234", "tick 1", "tick 4", "ime=1", "stopped=1"})},

    // Jumps.
    {"jump 0 cycles only sets pc",
     nullptr,
     [](GBContext* c) { return quarn_timed_jump(c, 0x4000, 0), -1; },
     {"pc=4000"}},
    {"jump 4 cycles",
     nullptr,
     [](GBContext* c) { return quarn_timed_jump(c, 0x4000, 4), -1; },
     {"tick 3", "pc=4000", "tick 1"}},
    {"jump 16 cycles",
     nullptr,
     [](GBContext* c) { return quarn_timed_jump(c, 0x4000, 16), -1; },
     {"tick 15", "pc=4000", "tick 1"}},

    // 16-bit increment and decrement: the hook sees the old value.
    {"inc16 BC",
     [](GBContext* c) { gb_set_bc(c, 0x12FF); },
     [](GBContext* c) { return quarn_timed_inc16(c, GB_PAIR_BC), -1; },
     {"tick 4", "hook-write 12FF", "bc=1300", "tick 4"}},
    {"dec16 DE wraps",
     [](GBContext* c) { gb_set_de(c, 0x0000); },
     [](GBContext* c) { return quarn_timed_dec16(c, GB_PAIR_DE), -1; },
     {"tick 4", "hook-write 0000", "de=FFFF", "tick 4"}},
    {"inc16 HL",
     [](GBContext* c) { gb_set_hl(c, 0xC0FF); },
     [](GBContext* c) { return quarn_timed_inc16(c, GB_PAIR_HL), -1; },
     {"tick 4", "hook-write C0FF", "hl=C100", "tick 4"}},
    {"inc16 SP in OAM hooks the old SP",
     [](GBContext* c) { c->sp = 0xFE10; },
     [](GBContext* c) { return quarn_timed_inc16(c, GB_PAIR_SP), -1; },
     {"tick 4", "hook-write FE10", "sp=FE11", "tick 4"}},
    {"dec16 SP",
     [](GBContext* c) { c->sp = 0x0000; },
     [](GBContext* c) { return quarn_timed_dec16(c, GB_PAIR_SP), -1; },
     {"tick 4", "hook-write 0000", "sp=FFFF", "tick 4"}},

    // HL auto-increment accesses: HL moves after the first tick, the access uses the old HL.
    {"hl_read_auto +1",
     nullptr,
     [](GBContext* c) { return int(quarn_timed_hl_read_auto(c, 1)); },
     {"tick 4", "hl=C001", "hook-read C000", "tick 3", "read C000 5A", "tick 1", "result 005A"}},
    {"hl_read_auto -1",
     nullptr,
     [](GBContext* c) { return int(quarn_timed_hl_read_auto(c, -1)); },
     {"tick 4", "hl=BFFF", "hook-read C000", "tick 3", "read C000 5A", "tick 1", "result 005A"}},
    {"hl_read_auto +1 at FFFF reads IE and wraps",
     [](GBContext* c) { gb_set_hl(c, 0xFFFF), c->io[GB_IO_IE] = 0x15; },
     [](GBContext* c) { return int(quarn_timed_hl_read_auto(c, 1)); },
     {"tick 4", "hl=0000", "hook-read FFFF", "tick 3", "read FFFF 15", "tick 1", "result 0015"}},
    {"hl_write_auto +1",
     nullptr,
     [](GBContext* c) { return quarn_timed_hl_write_auto(c, 0x77, 1), -1; },
     {"tick 4", "hl=C001", "hook-write C000", "tick 3", "write C000 77", "tick 1"}},
    {"hl_write_auto -1",
     nullptr,
     [](GBContext* c) { return quarn_timed_hl_write_auto(c, 0x77, -1), -1; },
     {"tick 4", "hl=BFFF", "hook-write C000", "tick 3", "write C000 77", "tick 1"}},

    // SP arithmetic: the operand read runs the bus's own hook; results land after the last tick.
    {"add_sp FFF8 + 08",
     [](GBContext* c) { c->sp = 0xFFF8, c->f_z = c->f_n = 1; },
     [](GBContext* c) { return quarn_timed_add_sp(c, kOperand), -1; },
     {"tick 7", "read C100 08 +oam", "tick 9", "sp=0000", "znhc=0011"}},
    {"add_sp 0000 + FF",
     [](GBContext* c) { c->sp = 0x0000, c->f_z = c->f_n = 1, gb_write8(c, kOperand, 0xFF); },
     [](GBContext* c) { return quarn_timed_add_sp(c, kOperand), -1; },
     {"tick 7", "read C100 FF +oam", "tick 9", "sp=FFFF", "znhc=0000"}},
    {"ld_hl_sp_n FFF8 + 08 keeps SP",
     [](GBContext* c) { c->sp = 0xFFF8, c->f_z = c->f_n = 1; },
     [](GBContext* c) { return quarn_timed_ld_hl_sp_n(c, kOperand), -1; },
     {"tick 7", "read C100 08 +oam", "tick 5", "hl=0000", "znhc=0011"}},
    {"ld_hl_sp_n C0FF - 7F",
     [](GBContext* c) { c->sp = 0xC0FF, gb_write8(c, kOperand, 0x81); },
     [](GBContext* c) { return quarn_timed_ld_hl_sp_n(c, kOperand), -1; },
     {"tick 7", "read C100 81 +oam", "tick 5", "hl=C080", "znhc=0011"}},
};

TEST(TimedHelpers, ClockCallsAccessesAndHooksInOrder) {
    for (const TimedCase& row : kCases) {
        SCOPED_TRACE(row.name);
        // A new context for each row keeps memory, registers and clock state from leaking into the
        // next one.
        ContextPtr ctx = make_program_context({0x00});
        ASSERT_NE(ctx, nullptr);
        base_state(ctx.get());
        if (row.setup) row.setup(ctx.get());
        // Starts after the row's setup, so only what the helper does is logged. Ticks are not
        // forwarded, which keeps the clock from changing any state between the events.
        start_recording(ctx.get());
        const int result = row.run(ctx.get());
        Events got = stop_recording();
        // Results are at most 16 bits wide, so as an int they are never negative, and a returned 0
        // is still logged as "result 0000".
        if (result >= 0) {
            char text[16];
            std::snprintf(text, sizeof text, "result %04X", unsigned(result));
            got.push_back(text);
        }
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(got, row.want);
    }
}

// SP + e with e sign-extended; the flags are the carries into bits 4 and 8 of that sum.
struct SpSum {
    uint16_t value;
    uint8_t h, c;
};
SpSum sp_plus(unsigned sp, unsigned e) {
    const unsigned extended = e & 0x80 ? e | 0xFF00 : e;
    const unsigned value = (sp + extended) & 0xFFFF;
    // A sum bit is the XOR of both operand bits and the carry coming in, so XORing the operands
    // with the sum leaves just the carries. For SP = 0xFFF8 and e = 0x08 the sum is 0x0000 and
    // carries is 0xFFF0: bits 4 and 8 are set, so H and C are both 1. For SP = 0x0000 and e = 0xFF
    // it is 0, and both are clear.
    const unsigned carries = sp ^ extended ^ value;
    return {uint16_t(value), uint8_t(carries >> 4 & 1), uint8_t(carries >> 8 & 1)};
}

TEST(TimedHelpers, StackPointerArithmeticForEveryLowByteAndOperand) {
    ContextPtr ctx = make_program_context({0x00});
    ASSERT_NE(ctx, nullptr);
    GBContext* c = ctx.get();
    base_state(c);
    // H and C depend only on the low byte of SP and the operand, so these 65536 pairs cover every
    // flag case. One context serves them all, and with no recording active the ticks reach the
    // real clock.
    for (unsigned low = 0; low < 256; ++low)
        for (unsigned e = 0; e < 256; ++e) {
            // Varies the high byte with both counters, so carries and borrows into it are tested
            // from many values: low = 2 and e = 3 give 77, which is 0x4D, and SP = 0x4D02. For a
            // fixed low, the 256 operands use each high byte once.
            const uint16_t sp = uint16_t(((low * 37 + e) << 8 & 0xFF00) | low);
            const SpSum want = sp_plus(sp, e);
            gb_write8(c, kOperand, uint8_t(e));
            c->sp = sp;
            // Z and N start set because both helpers must clear them; starting from 0 would not
            // show a missing clear.
            c->f_z = c->f_n = 1;
            quarn_timed_add_sp(c, kOperand);
            ASSERT_EQ(c->sp, want.value) << "SP=" << sp << " e=" << e;
            ASSERT_EQ((std::vector<int>{c->f_z, c->f_n, c->f_h, c->f_c}),
                      (std::vector<int>{0, 0, want.h, want.c}))
                << "ADD SP,e SP=" << sp << " e=" << e;
            // The addition has just changed SP, so the second helper needs the original value
            // again.
            c->sp = sp;
            c->f_z = c->f_n = 1;
            // The complement differs from the expected sum in every bit, so an HL left unwritten
            // cannot pass.
            gb_set_hl(c, uint16_t(~want.value));
            quarn_timed_ld_hl_sp_n(c, kOperand);
            ASSERT_EQ(gb_hl(c), want.value) << "SP=" << sp << " e=" << e;
            ASSERT_EQ(c->sp, sp);
            ASSERT_EQ((std::vector<int>{c->f_z, c->f_n, c->f_h, c->f_c}),
                      (std::vector<int>{0, 0, want.h, want.c}))
                << "LD HL,SP+e SP=" << sp << " e=" << e;
        }
}

// Forwarded to the clock, a zero-cycle tick is still a counted call and a zero-cycle jump none.
TEST(TimedHelpers, ZeroCycleTickCountsTowardsTheInstructionLimit) {
    ContextPtr ctx = make_program_context({0x00});
    ASSERT_NE(ctx, nullptr);
    base_state(ctx.get());
    // Both variables are global to the process, so they are put back before the checks, and no
    // ASSERT stands in between that could return early and skip it.
    const uint64_t saved_limit = quarn_instruction_limit, saved_count = quarn_instruction_count;
    quarn_instruction_limit = 1000000000;
    quarn_instruction_count = 0;
    // Forwarding is needed here because the count is kept behind the real gb_tick; without it the
    // wrapper would swallow the calls.
    start_recording(ctx.get(), true);
    quarn_timed_call_after_imm16(ctx.get(), 0x4000, 0x0153);
    const uint64_t after_call = quarn_instruction_count;
    quarn_timed_jump(ctx.get(), 0x0153, 0);
    const uint64_t after_jump = quarn_instruction_count;
    stop_recording();
    quarn_instruction_limit = saved_limit;
    quarn_instruction_count = saved_count;
    // The call ticks 0, 4, 3, 1, 3 and 1, six calls with the zero-cycle one included. The jump of
    // 0 cycles makes no clock call, so the count stays at 6 while pc still moves from 0x4000 to
    // 0x0153.
    EXPECT_EQ(after_call, 6u);
    EXPECT_EQ(after_jump, 6u);
    EXPECT_EQ(ctx->pc, 0x0153);
}

} // namespace
