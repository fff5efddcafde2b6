/*
 * Runs the interpreter on small programs and checks the exact order of its bus accesses, clock
 * ticks, entry traces and executor offers. The tests go through record(), which sets PC, arms the
 * recorder, interprets until the session ends and returns the events as text; the counts are then
 * read from recorded_sessions(). The rows of a table share a single context, so reset_cpu() has to
 * run before each row's code and setup. Whatever is done before record() stays out of the events.
 * A session ends by single step, by a transfer or by a stop flag, as the test arranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recorder.h"
#include "test_context.h"

namespace {

using Events = std::vector<std::string>;

constexpr uint8_t NOP = 0x00, JR = 0x18;

// A machine with BC, DE and HL at C000 (holding 5A), the stack at DFF0 holding 0234, A = 3C,
// no interrupt enabled, and the program in ROM at 0100.
class InterpreterRecorded : public testing::Test {
  protected:
    void SetUp() override {
        ctx = make_program_context({});
        ASSERT_TRUE(ctx);
        reset_cpu();
    }
    void TearDown() override {
        // Detaches the recorder from ctx before the fixture frees it. The trace switch is a
        // global, so a test that turns it on must not leave it on for the next.
        stop_recording();
        quarn_trace_enabled = 0;
    }

    // Puts back the registers, flags, run state and the few memory bytes the tables count on,
    // while nothing is being recorded. ROM, the cycle counter and other RAM are left as they are,
    // so the tail of a longer earlier program can still lie behind a row's own bytes.
    void reset_cpu() {
        GBContext* c = ctx.get();
        gb_write8(c, 0xC000, 0x5A);
        // Little endian at the stack top: RET pops 34 from DFF0, then 02 from DFF1, and lands on
        // 0234.
        gb_write8(c, 0xDFF0, 0x34);
        gb_write8(c, 0xDFF1, 0x02);
        c->a = 0x3C;
        gb_set_bc(c, 0xC000);
        gb_set_de(c, 0xC000);
        gb_set_hl(c, 0xC000);
        c->sp = 0xDFF0;
        c->pc = 0x0100;
        c->f_z = c->f_n = c->f_h = c->f_c = 0;
        c->ime = c->ime_pending = 0;
        // A HALT or STOP row may leave run flags behind and some tests set single_step; a leftover
        // would cut short or alter the next row's session.
        c->stopped = c->halted = c->halt_bug = c->stop_mode_active = c->single_step = 0;
        c->io[0x0F] = 0;
        c->io[GB_IO_IE] = 0;
    }
    // Copies straight into the ROM image, since a bus write below 8000 does not store into ROM.
    // The offset counts from the start of the image and is not a CPU address: 4100 of bank 2 is 2
    // * 4000 + 0100 = 8100 hex. Offset and size together must stay inside the image.
    void code(const std::vector<uint8_t>& bytes, uint32_t offset = 0x0100) {
        std::memcpy(ctx->rom_image + offset, bytes.data(), bytes.size());
    }
    // PC is set before recording starts because the recorder takes the current PC as its baseline;
    // set afterwards, it could put a pc= event ahead of the entry trace. With the default script
    // the executors decline. The session records stay readable after the return.
    Events record(uint16_t pc, ExecutorScript script = {}) {
        ctx->pc = pc;
        start_recording(ctx.get(), script);
        gb_interpret(ctx.get(), pc);
        return stop_recording();
    }

    ContextPtr ctx;
};

// --- Access order --------------------------------------------------------------------------

struct AccessCase {
    const char* what;
    std::vector<uint8_t> program;
    void (*setup)(GBContext*); // may be null
    Events events;             // after the session's entry trace, up to the session's end
};

// How to read a row: an access stands between the ticks before and after it, so LD (nn),A with
// tick 15, write, tick 1 writes on the last of its 16 cycles. A pc= entry shows up just ahead of
// the first event after PC moved, not at the moment it moved. Accesses marked raw come from the
// timed helpers, which also split their time into more ticks: PUSH BC is 4+4+3+1+3+1+0 = 16. A
// closing tick 0 means the instruction's cycles were already spent by then, and it has to match
// too.
const AccessCase kAccessCases[] = {
    {"NOP spends its cycles in the closing tick",
     {NOP},
     nullptr,
     {"read 0100 00", "pc=0101", "tick 4"}},
    {"LD A,n reads its operand at once",
     {0x3E, 0x42},
     nullptr,
     {"read 0100 3E", "pc=0101", "read 0101 42", "pc=0102", "tick 8"}},
    {"LD BC,nn",
     {0x01, 0x80, 0xC0},
     nullptr,
     {"read 0100 01", "pc=0101", "read16 0101 C080", "pc=0103", "tick 12"}},
    {"LD (nn),A writes after 15 cycles",
     {0xEA, 0x80, 0xC0},
     nullptr,
     {"read 0100 EA", "pc=0101", "read16 0101 C080", "pc=0103", "tick 15", "write C080 3C",
      "tick 1", "tick 0"}},
    {"LD A,(nn) reads after 15 cycles",
     {0xFA, 0x00, 0xC0},
     nullptr,
     {"read 0100 FA", "pc=0101", "read16 0101 C000", "pc=0103", "tick 15", "read C000 5A", "tick 1",
      "tick 0"}},
    {"LD (HL),n writes after 11 cycles",
     {0x36, 0x77},
     nullptr,
     {"read 0100 36", "pc=0101", "read 0101 77", "pc=0102", "tick 11", "write C000 77", "tick 1",
      "tick 0"}},
    {"LDH (n),A",
     {0xE0, 0x80},
     nullptr,
     {"read 0100 E0", "pc=0101", "read 0101 80", "pc=0102", "tick 11", "write FF80 3C", "tick 1",
      "tick 0"}},
    {"LD A,(C)",
     {0xF2},
     [](GBContext* c) { c->c = 0x80, gb_write8(c, 0xFF80, 0x11); },
     {"read 0100 F2", "pc=0101", "tick 7", "read FF80 11", "tick 1", "tick 0"}},
    {"LD (DE),A",
     {0x12},
     nullptr,
     {"read 0100 12", "pc=0101", "tick 7", "write C000 3C", "tick 1", "tick 0"}},
    {"ADD A,(HL) reads on the last cycle",
     {0x86},
     nullptr,
     {"read 0100 86", "pc=0101", "tick 7", "read C000 5A", "tick 1", "tick 0"}},
    {"LD (HL),B",
     {0x70},
     nullptr,
     {"read 0100 70", "pc=0101", "tick 7", "write C000 C0", "tick 1", "tick 0"}},
    {"INC (HL) reads and writes at cycle 8",
     {0x34},
     nullptr,
     {"read 0100 34", "pc=0101", "tick 7", "read C000 5A", "tick 1", "write C000 5B", "tick 4",
      "tick 0"}},
    {"DEC (HL)",
     {0x35},
     nullptr,
     {"read 0100 35", "pc=0101", "tick 7", "read C000 5A", "tick 1", "write C000 59", "tick 4",
      "tick 0"}},
    {"LD (nn),SP writes at once, then 20 cycles",
     {0x08, 0x80, 0xC0},
     nullptr,
     {"read 0100 08", "pc=0101", "read16 0101 C080", "pc=0103", "write16 C080 DFF0", "tick 20"}},
    {"RLC B",
     {0xCB, 0x00},
     nullptr,
     {"read 0100 CB", "pc=0101", "read 0101 00", "pc=0102", "tick 8"}},
    {"RES 0,(HL) reads at cycle 12 and writes right after",
     {0xCB, 0x86},
     [](GBContext* c) { gb_write8(c, 0xC000, 0x5B); },
     {"read 0100 CB", "pc=0101", "read 0101 86", "pc=0102", "tick 11", "read C000 5B", "tick 1",
      "write C000 5A", "tick 4", "tick 0"}},
    {"BIT 0,(HL) only reads",
     {0xCB, 0x46},
     nullptr,
     {"read 0100 CB", "pc=0101", "read 0101 46", "pc=0102", "tick 11", "read C000 5A", "tick 1",
      "tick 0"}},
    {"INC BC through the timed helper",
     {0x03},
     nullptr,
     {"read 0100 03", "pc=0101", "tick 4", "tick 4", "tick 0"}},
    {"LD (HL+),A through the timed helper",
     {0x22},
     nullptr,
     {"read 0100 22", "pc=0101", "tick 4", "tick 3", "write C000 3C raw", "tick 1", "tick 0"}},
    {"PUSH BC",
     {0xC5},
     nullptr,
     {"read 0100 C5", "pc=0101", "tick 4", "tick 4", "tick 3", "write DFEF C0 raw", "tick 1",
      "tick 3", "write DFEE 00 raw", "tick 1", "tick 0"}},
    {"POP DE",
     {0xD1},
     nullptr,
     {"read 0100 D1", "pc=0101", "tick 4", "tick 3", "read DFF0 34 raw", "tick 1", "tick 3",
      "read DFF1 02 raw", "tick 1", "tick 0"}},
    {"ADD SP,e: PC past the operand before the helper reads it",
     {0xE8, 0x02},
     nullptr,
     {"read 0100 E8", "pc=0102", "tick 7", "read 0101 02 raw", "tick 9", "tick 0"}},
    {"LD HL,SP+e",
     {0xF8, 0x02},
     nullptr,
     {"read 0100 F8", "pc=0102", "tick 7", "read 0101 02 raw", "tick 5", "tick 0"}},
    {"JR NZ not taken",
     {0x20, 0x05},
     [](GBContext* c) { c->f_z = 1; },
     {"read 0100 20", "pc=0101", "read 0101 05", "pc=0102", "tick 8"}},
    {"CALL Z,nn not taken reads each operand byte on its last cycle",
     {0xCC, 0x80, 0xC0},
     nullptr,
     {"read 0100 CC", "pc=0101", "tick 7", "read 0101 80", "pc=0102", "tick 1", "tick 3",
      "read 0102 C0", "pc=0103", "tick 1", "tick 0"}},
    {"JP NZ,nn not taken",
     {0xC2, 0x80, 0xC0},
     [](GBContext* c) { c->f_z = 1; },
     {"read 0100 C2", "pc=0101", "tick 7", "read 0101 80", "pc=0102", "tick 1", "tick 3",
      "read 0102 C0", "pc=0103", "tick 1", "tick 0"}},
    {"RET NC not taken",
     {0xD0},
     [](GBContext* c) { c->f_c = 1; },
     {"read 0100 D0", "pc=0101", "tick 8"}},
};

TEST_F(InterpreterRecorded, AccessesFallOnTheirCycles) {
    for (const AccessCase& row : kAccessCases) {
        SCOPED_TRACE(row.what);
        reset_cpu();
        // Single step ends the session after one instruction, so the bytes behind the program add
        // no events. It has to be set after reset_cpu(), which clears it.
        ctx->single_step = 1;
        code(row.program);
        // Runs with the code in place but before recording starts, so a setup's own bus writes
        // leave no events.
        if (row.setup) row.setup(ctx.get());
        // The entry trace is the same for each row, bank 000 at 0100, so the tables leave it out.
        Events want = {"trace 000:0100"};
        want.insert(want.end(), row.events.begin(), row.events.end());
        EXPECT_EQ(record(0x0100), want);
        // start_recording() empties the list, so the one session found here belongs to this row.
        // It is an ASSERT because the next line indexes the list.
        ASSERT_EQ(recorded_sessions().size(), 1u);
        EXPECT_EQ(recorded_sessions()[0].instructions, 1u);
    }
}

// --- Control transfers and their entry traces ----------------------------------------------

const AccessCase kTransferCases[] = {
    {"JR e: trace, PC, then all 12 cycles",
     {JR, 0x05},
     nullptr,
     {"read 0100 18", "pc=0101", "read 0101 05", "pc=0102", "trace 000:0107", "pc=0107",
      "tick 12"}},
    {"JR backwards",
     {JR, 0xFE},
     nullptr,
     {"read 0100 18", "pc=0101", "read 0101 FE", "pc=0102", "trace 000:0100", "pc=0100",
      "tick 12"}},
    {"JP nn into the switchable bank traces the current bank",
     {0xC3, 0x00, 0x40},
     nullptr,
     {"read 0100 C3", "pc=0101", "tick 7", "read 0101 00", "pc=0102", "tick 1", "tick 3",
      "read 0102 40", "pc=0103", "tick 1", "trace 001:4000", "tick 3", "pc=4000", "tick 1"}},
    {"JP Z,nn taken into RAM traces the current bank too",
     {0xCA, 0x00, 0xC0},
     [](GBContext* c) { c->f_z = 1; },
     {"read 0100 CA", "pc=0101", "tick 7", "read 0101 00", "pc=0102", "tick 1", "tick 3",
      "read 0102 C0", "pc=0103", "tick 1", "trace 001:C000", "tick 3", "pc=C000", "tick 1"}},
    {"JP (HL)",
     {0xE9},
     [](GBContext* c) { gb_set_hl(c, 0x0234); },
     {"read 0100 E9", "pc=0101", "trace 000:0234", "tick 3", "pc=0234", "tick 1"}},
    {"CALL nn",
     {0xCD, 0x34, 0x02},
     nullptr,
     {"read 0100 CD",      "pc=0101", "tick 7", "read 0101 34",      "pc=0102", "tick 1", "tick 3",
      "read 0102 02",      "pc=0103", "tick 1", "trace 000:0234",    "tick 0",  "tick 4", "tick 3",
      "write DFEF 01 raw", "tick 1",  "tick 3", "write DFEE 03 raw", "pc=0234", "tick 1"}},
    {"RST 38 is not traced",
     {0xFF},
     nullptr,
     {"read 0100 FF", "pc=0101", "tick 4", "tick 4", "tick 3", "write DFEF 01 raw", "tick 1",
      "tick 3", "write DFEE 01 raw", "pc=0038", "tick 1"}},
    {"RET is not traced",
     {0xC9},
     nullptr,
     {"read 0100 C9", "pc=0101", "tick 4", "tick 3", "read DFF0 34 raw", "tick 1", "tick 3",
      "read DFF1 02 raw", "pc=0234", "tick 1", "tick 4"}},
    {"RET C taken",
     {0xD8},
     [](GBContext* c) { c->f_c = 1; },
     {"read 0100 D8", "pc=0101", "tick 8", "tick 3", "read DFF0 34 raw", "tick 1", "tick 3",
      "read DFF1 02 raw", "pc=0234", "tick 1", "tick 4"}},
    {"HALT", {0x76}, nullptr, {"read 0100 76", "pc=0101", "tick 4"}},
    {"STOP skips the byte after it", {0x10, 0x00}, nullptr, {"read 0100 10", "pc=0102", "tick 4"}},
};

// Single step stays off here: the instruction itself has to end the session. JR FE shows it best,
// as its target 0102 - 2 = 0100 is the JR again and the session still stops after one instruction.
// Where PC changes among the ticks differs by opcode: JR moves it before all 12 cycles, JP nn only
// before its last one. CALL pushes its return address 0103 high byte first, 01 to DFEF and 03 to
// DFEE.
TEST_F(InterpreterRecorded, TransfersEndTheSessionWithTheirOwnTiming) {
    for (const AccessCase& row : kTransferCases) {
        SCOPED_TRACE(row.what);
        reset_cpu();
        code(row.program);
        if (row.setup) row.setup(ctx.get());
        Events want = {"trace 000:0100"};
        want.insert(want.end(), row.events.begin(), row.events.end());
        EXPECT_EQ(record(0x0100), want);
        ASSERT_EQ(recorded_sessions().size(), 1u);
        EXPECT_EQ(recorded_sessions()[0].instructions, 1u);
    }
}

// --- Executors for code in RAM -------------------------------------------------------------

struct OfferCase {
    const char* what;
    uint16_t pc;
    // Left empty it names no taker, so the executors decline and the interpreter has to fetch by
    // itself.
    ExecutorScript script;
    Events offers;
    bool fetched; // the interpreter read the opcode itself
};

// Rows sit on both sides of the range limits: BFFF and C000, FF7F and FF80, FFFE and FFFF. A
// declined offer passes on to the next executor in line; a taken one ends the list and leaves out
// the opcode fetch.
const OfferCase kOfferCases[] = {
    {"ROM is offered to none", 0x0100, {}, {}, true},
    {"external RAM is offered to none", 0xBFFF, {}, {}, true},
    {"work RAM: the RAM executor only", 0xC000, {}, {"ram C000"}, true},
    {"work RAM taken", 0xC000, {Executor::ram, 0xC000}, {"ram C000 took"}, false},
    {"OAM area: the RAM executor only", 0xFE00, {}, {"ram FE00"}, true},
    {"high page: high-page executor, then RAM executor",
     0xFF10,
     {},
     {"high-page FF10", "ram FF10"},
     true},
    {"high page taken by its executor",
     0xFF7F,
     {Executor::high_page, 0xFF7F},
     {"high-page FF7F took"},
     false},
    {"high page taken by the RAM executor",
     0xFF10,
     {Executor::ram, 0xFF10},
     {"high-page FF10", "ram FF10 took"},
     false},
    {"high RAM: HRAM executor, then RAM executor", 0xFF80, {}, {"hram FF80", "ram FF80"}, true},
    {"high RAM taken by its executor", 0xFFFE, {Executor::hram, 0xFFFE}, {"hram FFFE took"}, false},
    {"FFFF is offered to none", 0xFFFF, {}, {}, true},
};

TEST_F(InterpreterRecorded, ExecutorsAreOfferedTheirOwnRanges) {
    for (const OfferCase& row : kOfferCases) {
        SCOPED_TRACE(row.what);
        reset_cpu();
        // The rows place no opcode at their address, so what runs there is left open. Single step
        // holds it to one instruction, and only the offers and the fetch are compared.
        ctx->single_step = 1;
        const Events events = record(row.pc, row.script);
        Events offers;
        bool fetched = false;
        char fetch[16];
        // The byte read is left off the prefix because the rows do not fix it.
        std::snprintf(fetch, sizeof fetch, "read %04X ", row.pc);
        for (const std::string& e : events) {
            // rfind(text, 0) == 0 asks whether the event starts with the text.
            if (e.rfind("high-page", 0) == 0 || e.rfind("hram", 0) == 0 || e.rfind("ram", 0) == 0)
                offers.push_back(e);
            if (e.rfind(fetch, 0) == 0) fetched = true;
        }
        EXPECT_EQ(offers, row.offers);
        EXPECT_EQ(fetched, row.fetched);
        ASSERT_EQ(recorded_sessions().size(), 1u);
        // A step taken by an executor counts as one instruction, just as an interpreted one does.
        EXPECT_EQ(recorded_sessions()[0].instructions, 1u);
    }
}

TEST_F(InterpreterRecorded, HaltBugFetchSkipsTheExecutors) {
    gb_write8(ctx.get(), 0xC000, NOP);
    // The halt bug makes the CPU fetch an opcode without moving PC. The script would take C000,
    // yet no ram event may appear, as the interpreter has to do this fetch itself. PC stays put,
    // so there is no pc= event either, and the flag is used up by the one instruction.
    ctx->halt_bug = 1;
    ctx->single_step = 1;
    const Events events = record(0xC000, {Executor::ram, 0xC000});
    EXPECT_EQ(events, (Events{"trace 000:C000", "read C000 00", "tick 4"}));
    EXPECT_EQ(ctx->pc, 0xC000);
    EXPECT_EQ(ctx->halt_bug, 0);
}

// A step of an executor is one instruction of the session, which then goes on.
TEST_F(InterpreterRecorded, ExecutorStepCountsAndTheSessionGoesOn) {
    // C001 holds a JR to itself (C003 - 2 = C001), which ends the session after the executor's
    // step at C000. The byte at C000 plays no part, since the executor takes that step without a
    // fetch.
    gb_write8(ctx.get(), 0xC001, JR);
    gb_write8(ctx.get(), 0xC002, 0xFE);
    // With the trace on, a register line is expected for both steps, including the one the
    // executor takes. It goes to stderr, so the capture has to begin before the run.
    quarn_trace_enabled = 1;
    testing::internal::CaptureStderr();
    const Events events = record(0xC000, {Executor::ram, 0xC000});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[GB] Interpreter (0xC000): Regs"), std::string::npos) << err;
    EXPECT_NE(err.find("[GB] Interpreter (0xC001): Regs"), std::string::npos) << err;
    // Entry 0 is the entry trace. No pc=C001 stands between the two offers because the recorder
    // absorbs the PC change its own executor makes.
    EXPECT_EQ(events[1], "ram C000 took");
    EXPECT_EQ(events[2], "ram C001");
    ASSERT_EQ(recorded_sessions().size(), 1u);
    EXPECT_EQ(recorded_sessions()[0].instructions, 2u);
    // The scripted executor spends 4 cycles and JR 12.
    EXPECT_EQ(recorded_sessions()[0].cycles, 4u + 12u);
    EXPECT_EQ(ctx->pc, 0xC001);
}

// --- Session records -----------------------------------------------------------------------

TEST_F(InterpreterRecorded, SessionRecordsCountInstructionsAndCycles) {
    // NOP, LD A,n, SWAP A and a JR to itself. The CB prefix and the byte after it count as one
    // instruction, so seven bytes make four instructions.
    code({NOP, 0x3E, 0x01, 0xCB, 0x37, JR, 0xFE});
    record(0x0100);
    ASSERT_EQ(recorded_sessions().size(), 1u);
    const SessionRecord& s = recorded_sessions()[0];
    EXPECT_EQ(s.bank, 0);
    EXPECT_EQ(s.address, 0x0100);
    EXPECT_EQ(s.instructions, 4u);
    EXPECT_EQ(s.cycles, 4u + 8u + 8u + 12u);
}

TEST_F(InterpreterRecorded, AlreadyStoppedRecordsAnEmptySession) {
    code({NOP});
    // The entry trace and the session record are both expected even though nothing runs; no fetch,
    // tick or offer may come between them.
    ctx->stopped = 1;
    EXPECT_EQ(record(0x0100), (Events{"trace 000:0100"}));
    ASSERT_EQ(recorded_sessions().size(), 1u);
    EXPECT_EQ(recorded_sessions()[0].instructions, 0u);
    EXPECT_EQ(recorded_sessions()[0].cycles, 0u);
}

TEST_F(InterpreterRecorded, StopFlagRaisedDuringAnInstructionEndsTheSessionAfterIt) {
    code({0xFB, NOP, NOP, NOP});
    // The same bit set in IE and IF makes an interrupt ready, but EI takes effect only after the
    // instruction behind it. The session therefore ends once the NOP at 0101 is done: two
    // instructions, with PC at 0102 and the NOPs from there on not run.
    ctx->io[GB_IO_IE] = ctx->io[0x0F] = 0x04;
    record(0x0100);
    ASSERT_EQ(recorded_sessions().size(), 1u);
    EXPECT_EQ(recorded_sessions()[0].instructions, 2u);
    EXPECT_EQ(ctx->pc, 0x0102);
}

TEST_F(InterpreterRecorded, SessionCyclesWrapWithTheCounter) {
    code({NOP, NOP, JR, 0xFE});
    // Eight cycles before the 32-bit counter wraps. The run takes 4 + 4 + 12 = 20 cycles, so the
    // counter passes zero and ends at 0000000C; only an unsigned difference still gives 20.
    // last_sync_cycles is moved along so that both counters start level.
    ctx->cycles = 0xFFFFFFF8;
    ctx->last_sync_cycles = ctx->cycles;
    record(0x0100);
    ASSERT_EQ(recorded_sessions().size(), 1u);
    EXPECT_EQ(recorded_sessions()[0].cycles, 20u);
}

// The start bank is resolved from the address; a jump target's bank is the switchable bank
// from 4000 up and 0 below.
TEST_F(InterpreterRecorded, BanksOfTheStartAndOfTargets) {
    // The fixture's context is swapped for one with four banks, so the CPU state has to be set up
    // again.
    ctx = make_context(make_bank_stamped_image(4, 0x01)); // MBC1
    ASSERT_TRUE(ctx);
    reset_cpu();
    // On this cartridge type a bus write to 2000 selects the bank seen from 4000 to 7FFF; the
    // ASSERT makes sure of it before the traces depend on it.
    gb_write8(ctx.get(), 0x2000, 0x02);
    ASSERT_EQ(ctx->rom_bank, 2);
    code({0xC3, 0x00, 0x02}, 2 * 0x4000 + 0x0100); // JP 0200 at 4100 of bank 2
    code({0xC3, 0x00, 0x45}, 0x0200);              // JP 4500 at 0200
    // The start lies in bank 2 but the target is below 4000, so the jump's trace names bank 0.
    Events events = record(0x4100);
    EXPECT_EQ(events.front(), "trace 002:4100");
    EXPECT_NE(std::find(events.begin(), events.end(), "trace 000:0200"), events.end());
    EXPECT_EQ(recorded_sessions()[0].bank, 2);

    // The other way round: the start is in bank 0, and the target 4500 gets the bank selected at
    // that time, 2.
    events = record(0x0200);
    EXPECT_EQ(events.front(), "trace 000:0200");
    EXPECT_NE(std::find(events.begin(), events.end(), "trace 002:4500"), events.end());
    EXPECT_EQ(recorded_sessions()[0].bank, 0);

    // A start in RAM resolves to bank 0, unlike a jump target in RAM, which carries the switchable
    // bank in kTransferCases. Single step is needed because a NOP does not end a session.
    gb_write8(ctx.get(), 0xC000, NOP);
    ctx->single_step = 1;
    events = record(0xC000);
    EXPECT_EQ(events.front(), "trace 000:C000");
    EXPECT_EQ(recorded_sessions()[0].bank, 0);
}

} // namespace
