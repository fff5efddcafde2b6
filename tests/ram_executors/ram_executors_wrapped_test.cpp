/*
 * Runs short machine-code sequences through three executors and compares the return value and the
 * full ordered list of recorded events with a table. Each row gets a fresh context, which is
 * filled with known registers and memory, then given its code, then adjusted by the row's own
 * setup. Recording starts only after that, so the list holds what the executor did and none of the
 * preparation. The breakpoint switch is the one piece of state shared between rows, so it is
 * cleared for each row and restored at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../timed/event_log.h"
#include "test_context.h"

// The executors' exact clock calls and bus accesses, seen through the link-time wraps of the
// timed tests: the cycle each access falls on, when pc changes, and what a decline costs.

namespace {

using Events = std::vector<std::string>;
using Executor = bool (*)(GBContext*, uint16_t);

// Stack at DFF0 holding 0x1234, HL at C800 holding 0x5A, A = 0x12, flags and IME clear.
void base_state(GBContext* ctx) {
    // The low byte sits at the lower address, so a RET pops 34 and then 12 and lands on 1234.
    gb_write8(ctx, 0xDFF0, 0x34);
    gb_write8(ctx, 0xDFF1, 0x12);
    gb_write8(ctx, 0xC800, 0x5A);
    // Read back by the LD A,(nn) row, whose operand bytes 01 C9 name C901.
    gb_write8(ctx, 0xC901, 0x99);
    ctx->a = 0x12;
    gb_set_bc(ctx, 0x3456);
    gb_set_de(ctx, 0x789A);
    gb_set_hl(ctx, 0xC800);
    ctx->sp = 0xDFF0;
    ctx->pc = 0x0150;
    ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 0;
    ctx->ime = ctx->ime_pending = ctx->stopped = 0;
    // With no interrupt requested or enabled, a wait runs to its end unless a row's setup arranges
    // otherwise.
    ctx->io[0x0F] = 0;
    ctx->io[GB_IO_IE] = 0;
}

// The want list must match in full and in order, so an extra, missing or differently split tick
// fails a row even when the total is right.
struct EventCase {
    const char* name;
    Executor run;
    uint16_t address;
    std::vector<uint8_t> code;
    void (*setup)(GBContext*); // after base_state; may be null
    bool taken;
    Events want;
    // Set by one row only, the wait that must end with stopped=1.
    bool forward_ticks = false;
};

// The three share one signature, so the table can name the executor for each row. The ram rows are
// not limited to work RAM: some run at FF90, FFFD and FFFE.
const Executor ram = quarn_try_execute_ram_stub;
const Executor high = quarn_try_execute_highmem_stub;
const Executor hram = quarn_try_execute_hram_stub;

void set_z(GBContext* ctx) {
    ctx->f_z = 1;
}

// The ticks add up to 16 cycles, the length of a RET. Each stack read comes after three cycles of
// its four-cycle step. The opcode read is absent because the row that uses the list names it
// beforehand.
const Events kRetEvents = {"tick 4",  "hook-read DFF0", "tick 3", "read DFF0 34", "sp=DFF1",
                           "tick 1",  "hook-read DFF1", "tick 3", "read DFF1 12", "sp=DFF2",
                           "pc=1234", "tick 1",         "tick 4"};

// The head is taken by value, so it can be extended here without touching the shared lists.
Events with(Events head, const Events& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Writes A to FF46, loads 0x28 into A, counts it down with DEC A and JR NZ, then returns. The
// write takes 12 cycles and the load 8. Of the 40 passes, 39 cost 16 cycles and the last costs 12
// because its jump is not taken, which gives 20 + 636 = 656.
const std::vector<uint8_t> kWaitFull = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// All eight bytes are read before anything changes. Then pc moves to the RET at FF89, seven bytes
// on, and the flags become those of the last DEC A: Z and N set.
const Events kWaitFullStart = {
    "read FF82 E0 +oam", "read FF83 46 +oam",  "read FF84 3E +oam", "read FF85 28 +oam",
    "read FF86 3D +oam", "read FF87 20 +oam",  "read FF88 FD +oam", "read FF89 C9 +oam",
    "pc=FF82",           "write FF46 C0 +oam", "pc=FF89",           "znhc=1100",
    "tick 656"};

// Some figures need working out. JR e goes to C000 + 2 + 5 = C007. CALL nn pushes C003, high byte
// first, and its ticks total 24. A held RET NZ spends 8 cycles before the pops, so it skips the
// leading tick 4 of the plain RET list. With A=0 the first DEC A wraps to FF, so the loop makes
// 256 passes and costs 256 * 16 - 4 = 4092 cycles.
const EventCase kCases[] = {
    // Simple instructions: registers and pc first, then every cycle in one tick.
    {"INC B",
     ram,
     0xC000,
     {0x04},
     [](GBContext* c) { c->b = 0x0F; },
     true,
     {"read C000 04 +oam", "bc=1056", "pc=C001", "znhc=0010", "tick 4"}},
    {"LD A,n",
     ram,
     0xC000,
     {0x3E, 0xC0},
     nullptr,
     true,
     {"read C000 3E +oam", "read C001 C0 +oam", "pc=C002", "tick 8"}},
    {"JR e",
     ram,
     0xC000,
     {0x18, 0x05},
     nullptr,
     true,
     {"read C000 18 +oam", "read C001 05 +oam", "pc=C007", "tick 12"}},
    {"JR NZ failed",
     ram,
     0xC000,
     {0x20, 0x05},
     set_z,
     true,
     {"read C000 20 +oam", "read C001 05 +oam", "pc=C002", "tick 8"}},
    {"LD B,B with the breakpoint",
     ram,
     0xC000,
     {0x40},
     [](GBContext*) { quarn_test_breakpoint_enabled = 1; },
     true,
     {"read C000 40 +oam", "pc=C001", "tick 4", "stopped=1"}},
    {"EI",
     high,
     0xFF60,
     {0xFB},
     nullptr,
     true,
     {"read FF60 FB +oam", "pc=FF61", "ime_pending=1", "tick 4"}},
    // Jumps: pc changes before the last cycle.
    {"JP nn",
     ram,
     0xC000,
     {0xC3, 0x21, 0x43},
     nullptr,
     true,
     {"read C000 C3 +oam", "read C001 21 +oam", "read C002 43 +oam", "tick 15", "pc=4321",
      "tick 1"}},
    {"JP Z failed",
     ram,
     0xC000,
     {0xCA, 0x21, 0x43},
     nullptr,
     true,
     {"read C000 CA +oam", "read C001 21 +oam", "read C002 43 +oam", "tick 11", "pc=C003",
      "tick 1"}},
    {"CALL NZ failed",
     high,
     0xFF60,
     {0xC4, 0x21, 0x43},
     set_z,
     true,
     {"read FF60 C4 +oam", "read FF61 21 +oam", "read FF62 43 +oam", "tick 11", "pc=FF63",
      "tick 1"}},
    {"RET NZ failed",
     ram,
     0xFF90,
     {0xC0},
     set_z,
     true,
     {"read FF90 C0 +oam", "tick 7", "pc=FF91", "tick 1"}},
    {"RET NZ held",
     ram,
     0xC000,
     {0xC0},
     nullptr,
     true,
     with({"read C000 C0 +oam", "tick 8"}, Events(kRetEvents.begin() + 1, kRetEvents.end()))},
    {"JP HL",
     high,
     0xFF60,
     {0xE9},
     nullptr,
     true,
     {"read FF60 E9 +oam", "tick 3", "pc=C800", "tick 1"}},
    {"CALL nn",
     ram,
     0xC000,
     {0xCD, 0x00, 0x40},
     nullptr,
     true,
     {"read C000 CD +oam", "read C001 00 +oam", "read C002 40 +oam", "tick 12", "hook-write DFF0",
      "tick 4", "sp=DFEF", "hook-write DFEF", "tick 3", "write DFEF C0", "tick 1", "sp=DFEE",
      "hook-write DFEE", "tick 3", "write DFEE 03", "pc=4000", "tick 1"}},
    {"RST 38",
     high,
     0xFF60,
     {0xFF},
     nullptr,
     true,
     {"read FF60 FF +oam", "tick 4", "hook-write DFF0", "tick 4", "sp=DFEF", "hook-write DFEF",
      "tick 3", "write DFEF FF", "tick 1", "sp=DFEE", "hook-write DFEE", "tick 3", "write DFEE 61",
      "pc=0038", "tick 1"}},
    // Memory accesses on the last cycle, as CPU accesses; pc afterwards.
    {"LD (HL),A",
     ram,
     0xC000,
     {0x77},
     nullptr,
     true,
     {"read C000 77 +oam", "tick 7", "write C800 12 +oam", "tick 1", "pc=C001"}},
    {"LD A,(HL)",
     ram,
     0xC000,
     {0x7E},
     nullptr,
     true,
     {"read C000 7E +oam", "tick 7", "read C800 5A +oam", "tick 1", "pc=C001"}},
    {"LDH (n),A",
     ram,
     0xC000,
     {0xE0, 0x85},
     nullptr,
     true,
     {"read C000 E0 +oam", "read C001 85 +oam", "tick 11", "write FF85 12 +oam", "tick 1",
      "pc=C002"}},
    {"LD A,(nn)",
     ram,
     0xC000,
     {0xFA, 0x01, 0xC9},
     nullptr,
     true,
     {"read C000 FA +oam", "read C001 01 +oam", "read C002 C9 +oam", "tick 15", "read C901 99 +oam",
      "tick 1", "pc=C003"}},
    {"LD (HL+),A",
     ram,
     0xC000,
     {0x22},
     nullptr,
     true,
     {"read C000 22 +oam", "tick 4", "hl=C801", "hook-write C800", "tick 3", "write C800 12",
      "tick 1", "pc=C001"}},
    {"ADD SP,-1 sets pc first",
     ram,
     0xC000,
     {0xE8, 0xFF},
     nullptr,
     true,
     {"read C000 E8 +oam", "pc=C002", "tick 7", "read C001 FF +oam", "tick 9", "sp=DFEF",
      "znhc=0001"}},
    // The wait: FF46 written before any cycle, one tick for the loop, then the RET.
    {"dma_wait_full", hram, 0xFF82, kWaitFull, [](GBContext* c) { c->a = 0xC0; }, true,
     with(kWaitFullStart, kRetEvents)},
    {"dma_wait_full stopped in the wait", hram, 0xFF82, kWaitFull,
     [](GBContext* c) {
         // This A is what the sequence writes to FF46, hence the C0 in the expected write.
         c->a = 0xC0;
         // With IME set and the same bit in the request and enable registers, an interrupt is due.
         // The whole 656-cycle tick is still spent, but the RET is not run, so pc stays at FF89.
         c->ime = 1;
         c->io[0x0F] = c->io[GB_IO_IE] = 0x01;
     },
     true, with(kWaitFullStart, {"stopped=1"}), true},
    {"dma_wait_loop with A=0",
     hram,
     0xFF90,
     {0x3D, 0x20, 0xFD, 0xC9},
     [](GBContext* c) { c->a = 0; },
     true,
     with({"read FF90 3D +oam", "read FF91 20 +oam", "read FF92 FD +oam", "read FF93 C9 +oam",
           "pc=FF93", "znhc=1100", "tick 4092"},
          kRetEvents)},
    // Declines: no tick, no write, no register change, at most two reads.
    {"unknown opcode", ram, 0xC000, {0x76}, nullptr, false, {"read C000 76 +oam"}},
    {"work RAM during OAM DMA",
     ram,
     0xC000,
     {0x00},
     [](GBContext* c) { c->dma.active = 1, c->dma.active_source_high = 0x80; },
     false,
     {}},
    {"JP cc at FFFE", ram, 0xFFFE, {0xC2}, nullptr, false, {"read FFFE C2 +oam"}},
    {"CALL at FFFD", ram, 0xFFFD, {0xCD}, nullptr, false, {"read FFFD CD +oam"}},
    {"not a wait sequence", hram, 0xFF80, {0x3C}, nullptr, false, {"read FF80 3C +oam"}},
    {"LDH (47),A is not a wait",
     hram,
     0xFF80,
     {0xE0, 0x47},
     nullptr,
     false,
     {"read FF80 E0 +oam", "read FF81 47 +oam"}},
    {"wait loop ending at FFFF",
     hram,
     0xFFFC,
     {0x3D, 0x20, 0xFD, 0xC9},
     nullptr,
     false,
     {"read FFFC 3D +oam"}},
    {"hram outside high RAM", hram, 0xC000, {0x3D, 0x20, 0xFD, 0xC9}, nullptr, false, {}},
    {"high page unknown opcode", high, 0xFF60, {0x3C}, nullptr, false, {"read FF60 3C +oam"}},
    {"high page during OAM DMA",
     high,
     0xFF60,
     {0x00},
     [](GBContext* c) { c->dma.active = 1, c->dma.active_source_high = 0x80; },
     false,
     {}},
};

TEST(RamExecutorEvents, ClockCallsAndAccesses) {
    const uint8_t saved_breakpoint = quarn_test_breakpoint_enabled;
    for (const EventCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The LD B,B row switches this on, and without the reset every later row would run with it
        // set.
        quarn_test_breakpoint_enabled = 0;
        ContextPtr owner = make_program_context({});
        GBContext* ctx = owner.get();
        base_state(ctx);
        // The code goes in after the base state because a row may overlap it: the wait loop at
        // FFFC puts its fourth byte at FFFF, the interrupt enable register that base_state clears.
        for (size_t i = 0; i < c.code.size(); ++i)
            gb_write8(ctx, uint16_t(c.address + i), c.code[i]);
        // Setup comes after the code is stored, so the OAM DMA rows mark the transfer active only
        // once their bytes are in memory.
        if (c.setup) c.setup(ctx);
        start_recording(ctx, c.forward_ticks);
        const bool taken = c.run(ctx, c.address);
        // Recording ends before the comparisons, so nothing done by the checks or by destroying
        // the context can enter the list.
        const Events got = stop_recording();
        // EXPECT lets the remaining rows run after a mismatch and makes sure the restore below is
        // reached.
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(got, c.want);
    }
    quarn_test_breakpoint_enabled = saved_breakpoint;
}

} // namespace
