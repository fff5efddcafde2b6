/*
 * Runs the three executors on a live GBContext and compares the registers, flags, clock and chosen
 * memory with hand-written expectations or with the interpreter's result. In the table tests,
 * machine_context builds a known state, place writes the code through the bus, and run_row
 * predicts a Machine before the call and compares it afterwards. Refusals go through run_checked,
 * which also demands that a refused call changed nothing in the Machine snapshot. The last group
 * builds two equal machines, runs one with an executor and the other with the interpreter from
 * ROM, and compares snapshots of registers and memory. Each case starts from a fresh context,
 * except where a test deliberately runs several steps in a row.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_context.h"

// The executors on a real machine: every table row, the declines and the OAM-DMA wait. The exact
// clock calls and accesses of each instruction class are pinned by the wrapped tests in
// tests/ram_executors/.

namespace {

using Executor = bool (*)(GBContext*, uint16_t);

// Everything an executor may change besides memory.
struct Machine {
    // The field order is part of the contract: machine_of fills this struct by position, so moving
    // or inserting a field here needs the same change there. Several neighbours share the type
    // uint8_t, so the compiler would accept a swapped pair.
    uint8_t a, b, c, d, e, h, l;
    uint16_t sp, pc;
    uint8_t z, n, hf, cy;
    uint8_t ime, ime_pending, halted, stopped;
    uint32_t cycles;
    // The defaulted comparison covers each field, so an instruction that disturbs a register its
    // row does not mention still fails the test.
    bool operator==(const Machine&) const = default;
};

// Copies the values out, so a snapshot taken before a call stays unchanged while the executor
// modifies the context.
Machine machine_of(const GBContext* ctx) {
    return {ctx->a,   ctx->b,   ctx->c,           ctx->d,      ctx->e,       ctx->h,
            ctx->l,   ctx->sp,  ctx->pc,          ctx->f_z,    ctx->f_n,     ctx->f_h,
            ctx->f_c, ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->cycles};
}

std::string describe(const Machine& m) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X PC=%04X Z%u N%u H%u "
                  "C%u ime=%u pending=%u halted=%u stopped=%u cycles=%u",
                  m.a, m.b, m.c, m.d, m.e, m.h, m.l, m.sp, m.pc, m.z, m.n, m.hf, m.cy, m.ime,
                  m.ime_pending, m.halted, m.stopped, unsigned(m.cycles));
    return text;
}

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages;
// without it a mismatch would be printed as raw bytes.
void PrintTo(const Machine& m, std::ostream* os) {
    *os << describe(m);
}

// Pads to at least four digits, so an opcode such as C3 appears as 00C3. The buffer has room for
// seven digits, more than the 16-bit values used here need.
std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

constexpr uint16_t kStack = 0xDFF0; // holds kReturn
constexpr uint16_t kReturn = 0x1234;
// The low byte is 00 on purpose for the decrementing loads: C800 - 1 = C7FF, which shows that the
// borrow reaches H.
constexpr uint16_t kHL = 0xC800;

// A DMG machine with distinct registers, a return address on the stack and no interrupt pending.
ContextPtr machine_context() {
    ContextPtr owner = make_program_context({});
    GBContext* ctx = owner.get();
    // The value in A, 12, is what the store rows later look for in memory and what the AND, OR,
    // XOR and CP rows calculate with. Changing it invalidates those expected results.
    ctx->a = 0x12, ctx->b = 0x34, ctx->c = 0x56, ctx->d = 0x78, ctx->e = 0x9A;
    gb_set_hl(ctx, kHL);
    ctx->sp = kStack;
    ctx->pc = 0x0150;
    ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 0;
    // stopped is the flag by which the clock or a breakpoint asks for a yield. It starts at zero
    // so that a later one can be blamed on the instruction under test.
    ctx->ime = ctx->ime_pending = ctx->stopped = 0;
    // IF and IE are cleared in the array directly. With both at zero no interrupt can become due
    // during an ordinary row, even when EI or RETI sets ime.
    ctx->io[0x0F] = 0;
    ctx->io[GB_IO_IE] = 0;
    // The return address is stored low byte first, 34 at DFF0 and 12 at DFF1, as RET pops it.
    gb_write8(ctx, kStack, kReturn & 0xFF);
    gb_write8(ctx, kStack + 1, kReturn >> 8);
    return owner;
}

// Writes code through the bus and checks that the bus reads it back (the high page holds code
// only in registers that keep what is written).
void place(GBContext* ctx, uint16_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the address within 16 bits, so code that runs beyond FFFF would continue
        // at 0000.
        const uint16_t at = uint16_t(address + i);
        gb_write8(ctx, at, bytes[i]);
        // A fatal assertion in a helper leaves the helper alone; the calling test carries on, but
        // is already marked as failed.
        ASSERT_EQ(gb_read8(ctx, at), bytes[i]) << "code byte at " << hex(at);
    }
}

uint16_t word_at(GBContext* ctx, uint16_t address) {
    // The second address wraps like the first, so a word read at FFFF takes its high byte from
    // 0000.
    return uint16_t(gb_read8(ctx, address) | gb_read8(ctx, uint16_t(address + 1)) << 8);
}

// Bit 16 lies outside a 16-bit pc and marks a target as absolute: to(0x4321) is 0x14321, while an
// offset of 7 leaves the bit clear. Offsets must therefore not be negative, since -2 in two's
// complement has bit 16 set too. A jump back to its own start is written as 0.
constexpr int32_t kAbsolute = 0x10000;
constexpr int32_t to(uint16_t pc) {
    return kAbsolute | pc;
}

struct Row {
    std::string name;
    std::vector<uint8_t> code;
    uint32_t cycles;
    int32_t next;                        // pc afterwards: offset from the address, or to(pc)
    // Values set here belong to the starting state: the snapshot is taken afterwards, so expect
    // need not repeat them.
    void (*setup)(GBContext*) = nullptr; // before the code is placed
    // Null means that the instruction should change nothing beyond pc and cycles.
    void (*expect)(Machine&) = nullptr;  // register changes besides pc and cycles
    void (*check)(GBContext*, uint16_t address) = nullptr; // memory afterwards
};

void run_row(const Row& row, Executor run, uint16_t address) {
    SCOPED_TRACE(row.name + " at " + hex(address));
    ContextPtr owner = machine_context();
    GBContext* ctx = owner.get();
    if (row.setup) row.setup(ctx);
    place(ctx, address, row.code);
    // The snapshot must come after setup and place and before the run. It then contains whatever
    // the preparation changed, and expect describes the effect of the instruction alone.
    Machine want = machine_of(ctx);
    if (row.expect) row.expect(want);
    // For an absolute target the cast drops the marker bit, turning 0x14321 into 0x4321. For an
    // offset it wraps the sum at 16 bits.
    want.pc = (row.next & kAbsolute) ? uint16_t(row.next) : uint16_t(address + row.next);
    want.cycles += row.cycles;
    // A refusal ends the row here, because comparing an untouched machine with the prediction
    // would add a second, misleading failure.
    ASSERT_TRUE(run(ctx, address));
    EXPECT_EQ(machine_of(ctx), want);
    if (row.check) row.check(ctx, address);
}

void flags(Machine& m, uint8_t z, uint8_t n, uint8_t h, uint8_t c) {
    m.z = z, m.n = n, m.hf = h, m.cy = c;
}

// Starting with ones proves that an instruction clears a flag; from zeros, a forgotten clear would
// go unnoticed.
void set_all_flags(GBContext* ctx) {
    ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = 1;
}

// The control transfers that both the high-page and the RAM executor take.
std::vector<Row> transfer_rows() {
    // clang-format off
    return {
        {"NOP", {0x00}, 4, 1},
        {"JR +5", {0x18, 0x05}, 12, 7},
        {"JR -2 to itself", {0x18, 0xFE}, 12, 0},
        {"JP nn", {0xC3, 0x21, 0x43}, 16, to(0x4321)},
        {"CALL nn", {0xCD, 0x21, 0x43}, 24, to(0x4321), nullptr,
         [](Machine& m) { m.sp = kStack - 2; },
         [](GBContext* c, uint16_t at) { EXPECT_EQ(word_at(c, kStack - 2), uint16_t(at + 3)); }},
        {"RET", {0xC9}, 16, to(kReturn), nullptr, [](Machine& m) { m.sp = kStack + 2; }},
        {"RETI", {0xD9}, 16, to(kReturn), nullptr,
         [](Machine& m) { m.sp = kStack + 2, m.ime = 1; }},
        {"JP HL", {0xE9}, 4, to(kHL)},
    };
    // clang-format on
}

// Flags per condition code, failed then held. The flag the condition does not test is set so
// that testing it instead would give the other outcome.
void (*const kConditionSetups[4][2])(GBContext*) = {
    {[](GBContext* c) { c->f_z = 1, c->f_c = 0; }, [](GBContext* c) { c->f_z = 0, c->f_c = 1; }},
    {[](GBContext* c) { c->f_z = 0, c->f_c = 1; }, [](GBContext* c) { c->f_z = 1, c->f_c = 0; }},
    {[](GBContext* c) { c->f_c = 1, c->f_z = 0; }, [](GBContext* c) { c->f_c = 0, c->f_z = 1; }},
    {[](GBContext* c) { c->f_c = 0, c->f_z = 1; }, [](GBContext* c) { c->f_c = 1, c->f_z = 0; }},
};

// JR cc, RET cc, JP cc and CALL cc for every condition, held and failed.
std::vector<Row> conditional_rows() {
    // The index is the condition code as encoded in bits 3 and 4 of the opcode, so the order must
    // match the instruction set.
    static const char* const kNames[] = {"NZ", "Z", "NC", "C"};
    std::vector<Row> rows;
    for (uint8_t code = 0; code < 4; ++code) {
        for (bool holds : {true, false}) {
            const std::string suffix = std::string(kNames[code]) + (holds ? " held" : " failed");
            // Shifting the code into place yields the opcode of each family: NC is 2, so cc is
            // 0x10 and JR NC becomes 0x20 | 0x10 = 0x30. Likewise C gives CALL C as 0xC4 | 0x18 =
            // 0xDC.
            const uint8_t cc = uint8_t(code << 3);
            // clang-format off
            rows.push_back({"JR " + suffix, {uint8_t(0x20 | cc), 0x04}, holds ? 12u : 8u,
                            holds ? 6 : 2});
            // RET cc costs 20 cycles when it returns, four more than the plain RET, and 8 when it
            // falls through to the next byte.
            rows.push_back({"RET " + suffix, {uint8_t(0xC0 | cc)}, holds ? 20u : 8u,
                            holds ? to(kReturn) : 1});
            // A failed jump still steps over its two operand bytes, hence the offset 3 and 12
            // cycles rather than 4.
            rows.push_back({"JP " + suffix, {uint8_t(0xC2 | cc), 0x21, 0x43}, holds ? 16u : 12u,
                            holds ? to(0x4321) : 3});
            rows.push_back({"CALL " + suffix, {uint8_t(0xC4 | cc), 0x21, 0x43},
                            holds ? 24u : 12u, holds ? to(0x4321) : 3});
            // clang-format on
            if (holds) {
                // The four rows of a pass are pushed in the order JR, RET, JP, CALL, so RET sits
                // at size - 3 and CALL at the back. Adding or reordering a push shifts these
                // positions and those of the loop below. Failed rows get no expect, since they
                // must leave sp alone.
                rows[rows.size() - 3].expect = [](Machine& m) { m.sp = kStack + 2; };
                rows.back().expect = [](Machine& m) { m.sp = kStack - 2; };
                rows.back().check = [](GBContext* c, uint16_t at) {
                    // The pushed word is the address after the three-byte CALL, so it depends on
                    // where the row was placed.
                    EXPECT_EQ(word_at(c, kStack - 2), uint16_t(at + 3));
                };
            }
            // Gives the four rows just pushed the flags for this condition; the second index is 0
            // for failed and 1 for held, as in the table.
            for (size_t i = rows.size() - 4; i < rows.size(); ++i)
                rows[i].setup = kConditionSetups[code][holds ? 1 : 0];
        }
    }
    return rows;
}

// The registers in opcode order; 6 is (HL).
uint8_t GBContext::*const kContextRegs[8] = {
    &GBContext::b, &GBContext::c, &GBContext::d, &GBContext::e,
    &GBContext::h, &GBContext::l, nullptr,       &GBContext::a,
};
// Must stay parallel to kContextRegs, because one index selects the input register in the context
// and the expected one in the snapshot. Slot 6 is null and must not be dereferenced.
uint8_t Machine::*const kMachineRegs[8] = {
    &Machine::b, &Machine::c, &Machine::d, &Machine::e,
    &Machine::h, &Machine::l, nullptr,     &Machine::a,
};

TEST(RamExecutorTables, IncDecAndLoadImmediateOnEveryRegister) {
    // Index 6 is skipped because there the operand is memory at HL, not a register.
    for (uint8_t i : {0, 1, 2, 3, 4, 5, 7}) {
        // Each tuple holds the base opcode, the value before and after, and the expected Z, N and
        // H, where -1 means the flags stay as they were. INC of 0F gives 10 with a half carry; DEC
        // of 10 gives 0F with a half borrow; DEC of 01 gives 00 and sets Z without one.
        for (const auto& [base, before, after, z, n, h] :
             {std::tuple{0x04, 0x0F, 0x10, 0, 0, 1}, std::tuple{0x04, 0xFF, 0x00, 1, 0, 1},
              std::tuple{0x05, 0x10, 0x0F, 0, 1, 1}, std::tuple{0x05, 0x01, 0x00, 1, 1, 0},
              std::tuple{0x06, 0x33, 0xA5, -1, -1, -1}}) {
            // The shift binds tighter than the or, so for A, index 7, INC becomes 0x04 | 0x38 =
            // 0x3C.
            const uint8_t opcode = uint8_t(base | i << 3);
            SCOPED_TRACE("opcode " + hex(opcode) + " from " + hex(before));
            ContextPtr owner = machine_context();
            GBContext* ctx = owner.get();
            ctx->*kContextRegs[i] = uint8_t(before);
            set_all_flags(ctx);
            ctx->f_z = 0; // INC and DEC keep C; LD keeps everything
            // The second byte is the operand of LD r,n and equals that tuple's expected result.
            // After INC or DEC it is merely the next byte, and the expected pc stops in front of
            // it.
            place(ctx, 0xC000, {opcode, 0xA5});
            Machine want = machine_of(ctx);
            want.*kMachineRegs[i] = uint8_t(after);
            // C is expected to be 1 because the setup left it set and INC and DEC must not touch
            // it.
            if (z >= 0) flags(want, uint8_t(z), uint8_t(n), uint8_t(h), 1);
            want.pc = base == 0x06 ? 0xC002 : 0xC001;
            want.cycles += base == 0x06 ? 8 : 4;
            ASSERT_TRUE(quarn_try_execute_ram_stub(ctx, 0xC000));
            EXPECT_EQ(machine_of(ctx), want);
        }
    }
}

// 5A matches no register of machine_context, so finding it in A shows that the load really read
// memory.
void byte_at_hl(GBContext* ctx) {
    gb_write8(ctx, kHL, 0x5A);
}

void a_stored_at_hl(GBContext* ctx, uint16_t) {
    EXPECT_EQ(gb_read8(ctx, kHL), 0x12);
}

// Operands are picked to separate the flag rules. ADD SP,-1 adds FF to the low byte F0: F0 + FF
// carries out of bit 7, but 0 + F does not carry out of bit 3, so C is set and H clear. LD
// HL,SP+0x10 likewise gets C from F0 + 10 = 100. In the CP rows A is 12: minus 13 borrows in both
// nibbles and sets H and C, minus 02 borrows in neither.
std::vector<Row> ram_rows() {
    // clang-format off
    return {
        {"LD (HL+),A", {0x22}, 8, 1, nullptr, [](Machine& m) { m.l = 0x01; }, a_stored_at_hl},
        {"LD (HL-),A", {0x32}, 8, 1, nullptr, [](Machine& m) { m.h = 0xC7, m.l = 0xFF; },
         a_stored_at_hl},
        {"LD A,(HL+)", {0x2A}, 8, 1, byte_at_hl, [](Machine& m) { m.a = 0x5A, m.l = 0x01; }},
        {"LD A,(HL-)", {0x3A}, 8, 1, byte_at_hl,
         [](Machine& m) { m.a = 0x5A, m.h = 0xC7, m.l = 0xFF; }},
        {"LD B,B", {0x40}, 4, 1},
        {"LD (HL),A", {0x77}, 8, 1, nullptr, nullptr, a_stored_at_hl},
        {"LD A,(HL)", {0x7E}, 8, 1, byte_at_hl, [](Machine& m) { m.a = 0x5A; }},
        {"XOR A", {0xAF}, 4, 1, set_all_flags, [](Machine& m) { m.a = 0, flags(m, 1, 0, 0, 0); }},
        {"LDH (n),A", {0xE0, 0x85}, 12, 2, nullptr, nullptr,
         [](GBContext* c, uint16_t) { EXPECT_EQ(gb_read8(c, 0xFF85), 0x12); }},
        {"LD (C),A", {0xE2}, 8, 1, [](GBContext* c) { c->c = 0x86; }, nullptr,
         [](GBContext* c, uint16_t) { EXPECT_EQ(gb_read8(c, 0xFF86), 0x12); }},
        {"AND n", {0xE6, 0x1F}, 8, 2, set_all_flags, [](Machine& m) { flags(m, 0, 0, 1, 0); }},
        {"AND n to zero", {0xE6, 0x01}, 8, 2, nullptr,
         [](Machine& m) { m.a = 0, flags(m, 1, 0, 1, 0); }},
        {"ADD SP,-1", {0xE8, 0xFF}, 16, 2, set_all_flags,
         [](Machine& m) { m.sp = kStack - 1, flags(m, 0, 0, 0, 1); }},
        {"LD (nn),A", {0xEA, 0x00, 0xC9}, 16, 3, nullptr, nullptr,
         [](GBContext* c, uint16_t) { EXPECT_EQ(gb_read8(c, 0xC900), 0x12); }},
        {"XOR n", {0xEE, 0x12}, 8, 2, set_all_flags,
         [](Machine& m) { m.a = 0, flags(m, 1, 0, 0, 0); }},
        {"LDH A,(n)", {0xF0, 0x87}, 12, 2, [](GBContext* c) { gb_write8(c, 0xFF87, 0x77); },
         [](Machine& m) { m.a = 0x77; }},
        {"LD A,(C)", {0xF2}, 8, 1, [](GBContext* c) { c->c = 0x88, gb_write8(c, 0xFF88, 0x66); },
         [](Machine& m) { m.a = 0x66; }},
        {"OR n", {0xF6, 0x41}, 8, 2, set_all_flags,
         [](Machine& m) { m.a = 0x53, flags(m, 0, 0, 0, 0); }},
        {"LD HL,SP+0x10", {0xF8, 0x10}, 12, 2, set_all_flags,
         [](Machine& m) { m.h = 0xE0, m.l = 0x00, flags(m, 0, 0, 0, 1); }},
        {"LD A,(nn)", {0xFA, 0x01, 0xC9}, 16, 3, [](GBContext* c) { gb_write8(c, 0xC901, 0x99); },
         [](Machine& m) { m.a = 0x99; }},
        {"CP n below", {0xFE, 0x13}, 8, 2, nullptr, [](Machine& m) { flags(m, 0, 1, 1, 1); }},
        {"CP n equal", {0xFE, 0x12}, 8, 2, set_all_flags, [](Machine& m) { flags(m, 1, 1, 0, 0); }},
        {"CP n above", {0xFE, 0x02}, 8, 2, set_all_flags, [](Machine& m) { flags(m, 0, 1, 0, 0); }},
    };
    // clang-format on
}

// Lists what the high-page executor takes beyond the shared transfers. The RST opcode carries its
// own target in bits 3 to 5: vector 18 gives 0xC7 | 0x18 = 0xDF and a jump to 0018.
std::vector<Row> high_page_rows() {
    std::vector<Row> rows;
    // clang-format off
    for (uint8_t vector = 0; vector <= 0x38; vector += 8)
        rows.push_back({"RST " + hex(vector), {uint8_t(0xC7 | vector)}, 16, to(vector), nullptr,
                        [](Machine& m) { m.sp = kStack - 2; },
                        [](GBContext* c, uint16_t at) {
                            // RST is one byte long, so the pushed return address is the very next
                            // byte.
                            EXPECT_EQ(word_at(c, kStack - 2), uint16_t(at + 1));
                        }});
    // Both flags start at one to show that DI also cancels an enable that is still pending.
    rows.push_back({"DI", {0xF3}, 4, 1, [](GBContext* c) { c->ime = c->ime_pending = 1; },
                    [](Machine& m) { m.ime = m.ime_pending = 0; }});
    // The clock makes EI effective at the end of the instruction's own tick.
    rows.push_back({"EI", {0xFB}, 4, 1, nullptr, [](Machine& m) { m.ime = 1; }});
    // clang-format on
    return rows;
}

TEST(RamExecutorTables, RamExecutorRowsInWorkEchoAndHighRam) {
    std::vector<Row> rows = ram_rows();
    for (auto part : {transfer_rows(), conditional_rows()})
        rows.insert(rows.end(), part.begin(), part.end());
    // The three addresses keep the code apart from the data the rows touch: E100 mirrors C100,
    // away from the bytes at C800, C900 and the stack, and FF90 lies above the cells FF85 to FF88.
    for (uint16_t address : {0xC000, 0xE100, 0xFF90})
        for (const Row& row : rows)
            run_row(row, quarn_try_execute_ram_stub, address);
}

TEST(RamExecutorTables, HighPageExecutorRows) {
    std::vector<Row> rows = high_page_rows();
    for (auto part : {transfer_rows(), conditional_rows()})
        rows.insert(rows.end(), part.begin(), part.end());
    // FF60 lies in the I/O half of the high page and keeps written bytes, which place verifies for
    // each row.
    for (const Row& row : rows)
        run_row(row, quarn_try_execute_highmem_stub, 0xFF60);
}

TEST(RamExecutorTables, ConditionCodes) {
    ContextPtr owner = machine_context();
    GBContext* ctx = owner.get();
    // Z and C are varied independently, so a condition that read the wrong flag would fail in the
    // two mixed combinations.
    for (uint8_t z : {0, 1}) {
        for (uint8_t c : {0, 1}) {
            ctx->f_z = z, ctx->f_c = c;
            EXPECT_EQ(quarn_condition_true(ctx, 0), z == 0);
            EXPECT_EQ(quarn_condition_true(ctx, 1), z == 1);
            EXPECT_EQ(quarn_condition_true(ctx, 2), c == 0);
            EXPECT_EQ(quarn_condition_true(ctx, 3), c == 1);
            // Codes beyond the four conditions count as not true, as does a null context below,
            // rather than being masked down to two bits: 4 & 3 would be NZ and would hold when z
            // is 0.
            EXPECT_FALSE(quarn_condition_true(ctx, 4));
            EXPECT_FALSE(quarn_condition_true(ctx, 0xFF));
        }
    }
    EXPECT_FALSE(quarn_condition_true(nullptr, 0));
}

// The opcode sets below are typed from the instruction tables, independently of the executor.
const std::set<uint8_t> kRamOpcodes = {
    0x00, 0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C, 0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D, 0x06,
    0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E, 0x18, 0x20, 0x28, 0x30, 0x38, 0x22, 0x32, 0x2A, 0x3A, 0x40,
    0x77, 0x7E, 0xAF, 0xC0, 0xC8, 0xD0, 0xD8, 0xC2, 0xCA, 0xD2, 0xDA, 0xC3, 0xC4, 0xCC, 0xD4, 0xDC,
    0xC9, 0xCD, 0xD9, 0xE0, 0xE2, 0xE6, 0xE8, 0xE9, 0xEA, 0xEE, 0xF0, 0xF2, 0xF6, 0xF8, 0xFA, 0xFE,
};
// Compared with the RAM set, this one adds RST, DI and EI and has no loads, arithmetic or logic.
const std::set<uint8_t> kHighPageOpcodes = {
    0x00, 0x18, 0x20, 0x28, 0x30, 0x38, 0xC0, 0xC8, 0xD0, 0xD8, 0xC2,
    0xCA, 0xD2, 0xDA, 0xC3, 0xC4, 0xCC, 0xD4, 0xDC, 0xCD, 0xC7, 0xCF,
    0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF, 0xC9, 0xD9, 0xE9, 0xF3, 0xFB,
};

// Runs `run` at `address`; a decline must leave every register, flag, pc and the clock as they
// were. Returns whether it executed.
bool run_checked(GBContext* ctx, Executor run, uint16_t address) {
    // Taken before the call, so that a caller may offer the same instruction to the next executor
    // after a refusal and know that it starts from the same registers and clock.
    const Machine before = machine_of(ctx);
    const bool taken = run(ctx, address);
    if (!taken) {
        EXPECT_EQ(machine_of(ctx), before) << "decline at " << hex(address);
    }
    return taken;
}

TEST(RamExecutorDeclines, ExactlyTheTableOpcodesAreTaken) {
    // A set silently drops duplicates, so a mistyped opcode that repeats another would shrink the
    // table. The exact sizes catch that before the sets are used as the reference.
    ASSERT_EQ(kRamOpcodes.size(), 64u);
    ASSERT_EQ(kHighPageOpcodes.size(), 33u);
    struct Case {
        Executor run;
        uint16_t address;
        const std::set<uint8_t>* taken;
    };
    for (const Case& c : {Case{quarn_try_execute_ram_stub, 0xC000, &kRamOpcodes},
                          Case{quarn_try_execute_ram_stub, 0xFF90, &kRamOpcodes},
                          Case{quarn_try_execute_highmem_stub, 0xFF60, &kHighPageOpcodes}}) {
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            SCOPED_TRACE("opcode " + hex(opcode) + " at " + hex(c.address));
            // A new machine per opcode keeps stores and jumps of one instruction from affecting
            // the next.
            ContextPtr owner = machine_context();
            // The two following bytes serve as an operand of either size: 00 for one byte, C000
            // for a word.
            place(owner.get(), c.address, {uint8_t(opcode), 0x00, 0xC0});
            EXPECT_EQ(run_checked(owner.get(), c.run, c.address), c.taken->count(opcode) == 1);
        }
    }
}

// Shared by the address tests and the OAM-DMA test; the executor's name serves the trace, and
// taken is the expected answer.
struct RangeCase {
    const char* executor;
    Executor run;
    uint16_t address;
    bool taken;
};

// A NOP (or, for the HRAM executor, the short wait loop) sits at every address the bus lets us
// write; ROM and video RAM hold zeros, so an executor without its range test would take them.
TEST(RamExecutorDeclines, AddressRanges) {
    const Executor ram = quarn_try_execute_ram_stub, high = quarn_try_execute_highmem_stub,
                   hram = quarn_try_execute_hram_stub;
    // Addresses sit on both sides of each border. The RAM executor takes C000 to FDFF and FF80 to
    // FFFE, the high-page executor FF00 to FF7F, and FFFF, the IE register, belongs to neither.
    const RangeCase cases[] = {
        {"ram", ram, 0x0000, false},   {"ram", ram, 0x7FFF, false},   {"ram", ram, 0x8000, false},
        {"ram", ram, 0xBFFF, false},   {"ram", ram, 0xC000, true},    {"ram", ram, 0xDFFF, true},
        {"ram", ram, 0xE000, true},    {"ram", ram, 0xFDFF, true},    {"ram", ram, 0xFE00, false},
        {"ram", ram, 0xFF60, false},   {"ram", ram, 0xFF7F, false},   {"ram", ram, 0xFF80, true},
        {"ram", ram, 0xFFFE, true},    {"ram", ram, 0xFFFF, false},   {"high", high, 0xC000, false},
        {"high", high, 0xFE00, false}, {"high", high, 0xFF00, true},  {"high", high, 0xFF7F, true},
        {"high", high, 0xFF80, false}, {"high", high, 0xFFFF, false},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.executor) + " at " + hex(c.address));
        ContextPtr owner = machine_context();
        GBContext* ctx = owner.get();
        // P1 with neither line selected reads FF: an RST.
        gb_write8(ctx, c.address, c.address == 0xFF00 ? 0x30 : 0x00);
        // The read-back is limited to places that must hold the NOP. ROM and video RAM lie below
        // C000, and FF00 reads back FF instead.
        if (c.address >= 0xC000 && c.address != 0xFF00 && c.address != 0xFE00) {
            ASSERT_EQ(gb_read8(ctx, c.address), 0x00);
        }
        EXPECT_EQ(run_checked(ctx, c.run, c.address), c.taken);
    }
    // DEC A, JR NZ,-3, RET. The displacement FD counts from the byte after the JR, at offset 3,
    // and so leads back to the DEC at offset 0.
    const uint8_t loop[] = {0x3D, 0x20, 0xFD, 0xC9};
    // Four bytes from FFFB end at FFFE, the last byte of high RAM; from FFFC the RET would fall on
    // FFFF. FF7C begins in the I/O registers and is refused although the bytes may match.
    for (const auto& [address, taken] :
         {std::pair{0xFF7C, false}, std::pair{0xFF80, true}, std::pair{0xFFFB, true},
          std::pair{0xFFFC, false}, std::pair{0xFFFF, false}}) {
        SCOPED_TRACE("hram at " + hex(address));
        ContextPtr owner = machine_context();
        GBContext* ctx = owner.get();
        for (int i = 0; i < 4; ++i)
            gb_write8(ctx, uint16_t(address + i), loop[i]);
        // With one in A the loop ends after its first decrement.
        ctx->a = 1;
        EXPECT_EQ(run_checked(ctx, hram, uint16_t(address)), taken);
    }
}

// Operands or return addresses that would run past FFFF.
TEST(RamExecutorDeclines, InstructionsEndingPastFFFF) {
    struct Case {
        const char* name;
        uint16_t address;
        std::vector<uint8_t> code; // the byte at FFFF is IE
        bool taken;
        // Looked at for executed cases alone; the zero in refused rows is a filler.
        uint16_t pc;
    };
    // An operand at FFFE and FFFF can still be read, after which pc wraps to 0000. CALL needs one
    // byte more, because its return address must fit as well: from FFFD it would be 10000, from
    // FFFC it is FFFF. The unconditional JP differs in that it wraps its operand: at FFFE the high
    // byte comes from 0000 in the zero-filled ROM, giving 0034.
    const Case cases[] = {
        {"JP NZ,nn at FFFE", 0xFFFE, {0xC2, 0x00}, false, 0},
        {"JP Z,nn at FFFD (fails, wraps)", 0xFFFD, {0xCA, 0x00, 0x00}, true, 0x0000},
        {"LD (nn),A at FFFE", 0xFFFE, {0xEA, 0x00}, false, 0},
        {"LD (nn),A at FFFD", 0xFFFD, {0xEA, 0x00, 0xC9}, true, 0x0000},
        {"LD A,(nn) at FFFE", 0xFFFE, {0xFA, 0x00}, false, 0},
        {"LD A,(nn) at FFFD", 0xFFFD, {0xFA, 0x00, 0xC9}, true, 0x0000},
        {"CALL nn at FFFE", 0xFFFE, {0xCD, 0x00}, false, 0},
        {"CALL nn at FFFD", 0xFFFD, {0xCD, 0x00, 0x00}, false, 0},
        {"CALL nn at FFFC", 0xFFFC, {0xCD, 0x00, 0x40, 0x00}, true, 0x4000},
        {"CALL NZ,nn at FFFE", 0xFFFE, {0xC4, 0x00}, false, 0},
        {"CALL NZ,nn at FFFD", 0xFFFD, {0xC4, 0x00, 0x00}, false, 0},
        {"CALL NZ,nn at FFFC", 0xFFFC, {0xC4, 0x00, 0x40, 0x00}, true, 0x4000},
        {"JP nn at FFFE wraps its operand", 0xFFFE, {0xC3, 0x34}, true, 0x0034},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr owner = machine_context();
        GBContext* ctx = owner.get();
        place(ctx, c.address, c.code);
        ASSERT_EQ(run_checked(ctx, quarn_try_execute_ram_stub, c.address), c.taken);
        if (c.taken) {
            EXPECT_EQ(ctx->pc, c.pc);
        }
    }
    // The last accepted CALL is run again to look at the stack: it pushes FFFF, the highest return
    // address that fits in a word.
    ContextPtr owner = machine_context();
    place(owner.get(), 0xFFFC, {0xCD, 0x00, 0x40, 0x00});
    ASSERT_TRUE(quarn_try_execute_ram_stub(owner.get(), 0xFFFC));
    EXPECT_EQ(word_at(owner.get(), kStack - 2), 0xFFFF);
}

// OAM DMA leaves high RAM readable: work RAM and echo RAM decline, high RAM runs.
TEST(RamExecutorDeclines, OamDmaTransfer) {
    const Executor ram = quarn_try_execute_ram_stub, high = quarn_try_execute_highmem_stub,
                   hram = quarn_try_execute_hram_stub;
    // The high-page executor declines too, although its code lies above FF00: it covers the I/O
    // registers, not high RAM.
    const RangeCase cases[] = {
        {"ram", ram, 0xC000, false}, {"ram", ram, 0xE000, false},   {"ram", ram, 0xFDFF, false},
        {"ram", ram, 0xFF80, true},  {"high", high, 0xFF60, false}, {"hram", hram, 0xFFA0, true},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.executor) + " at " + hex(c.address));
        ContextPtr owner = machine_context();
        GBContext* ctx = owner.get();
        // The NOP goes in before the loop, because in the last case both target FFA0 and the loop
        // has to win. Both are written before the transfer is marked active.
        gb_write8(ctx, c.address, 0x00);
        place(ctx, 0xFFA0, {0x3D, 0x20, 0xFD, 0xC9});
        // A transfer from video RAM: work RAM itself stays readable, so only the test declines.
        ctx->dma.active = 1;
        ctx->dma.active_source_high = 0x80;
        ASSERT_EQ(gb_read8(ctx, 0xC000), 0x00);
        EXPECT_EQ(run_checked(ctx, c.run, c.address), c.taken);
    }
}

TEST(RamExecutorDeclines, NullContext) {
    EXPECT_FALSE(quarn_try_execute_ram_stub(nullptr, 0xC000));
    EXPECT_FALSE(quarn_try_execute_hram_stub(nullptr, 0xFF80));
    EXPECT_FALSE(quarn_try_execute_highmem_stub(nullptr, 0xFF60));
}

TEST(RamExecutorHighPage, EiTakesEffectAfterTheNextInstruction) {
    ContextPtr owner = machine_context();
    GBContext* ctx = owner.get();
    place(ctx, 0xFF60, {0xFB, 0x00});
    // With bit 0 set in both IF and IE, an interrupt is due the moment ime takes effect, so a
    // premature one would show up in stopped.
    ctx->io[0x0F] = 0x01;
    ctx->io[GB_IO_IE] = 0x01;
    ASSERT_TRUE(quarn_try_execute_highmem_stub(ctx, 0xFF60));
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->stopped, 0) << "the interrupt must wait for the next instruction";
    // The NOP is the one instruction that runs between EI and the interrupt; its tick raises
    // stopped.
    ASSERT_TRUE(quarn_try_execute_highmem_stub(ctx, 0xFF61));
    EXPECT_EQ(ctx->stopped, 1);
    gb_handle_interrupts(ctx);
    EXPECT_EQ(ctx->pc, 0x0040);
    // The handler returns to FF62, just behind the NOP, which confirms that the NOP was completed
    // before the interrupt was accepted.
    EXPECT_EQ(word_at(ctx, uint16_t(ctx->sp)), 0xFF62);
}

// An interrupt is requested throughout. EI has already set ime when DI runs, so DI must withdraw
// it before its own tick would notice the request; stopped staying at zero shows the order.
TEST(RamExecutorHighPage, DiRightAfterEiKeepsInterruptsDisabled) {
    ContextPtr owner = machine_context();
    GBContext* ctx = owner.get();
    place(ctx, 0xFF60, {0xFB, 0xF3});
    ctx->io[0x0F] = 0x01;
    ctx->io[GB_IO_IE] = 0x01;
    ASSERT_TRUE(quarn_try_execute_highmem_stub(ctx, 0xFF60));
    ASSERT_TRUE(quarn_try_execute_highmem_stub(ctx, 0xFF61));
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
    EXPECT_EQ(ctx->stopped, 0);
}

TEST(RamExecutorRam, LdBBStopsOnlyWithTheBreakpointSwitchAtOne) {
    // The switch is a global that the LD B,B row of the RAM table depends on as well, so the old
    // value is kept and put back at the end.
    const uint8_t saved = quarn_test_breakpoint_enabled;
    // 2 and FF distinguish a comparison with one from a plain test for nonzero.
    for (uint8_t value : {0, 1, 2, 0xFF}) {
        SCOPED_TRACE(value);
        quarn_test_breakpoint_enabled = value;
        ContextPtr owner = machine_context();
        GBContext* ctx = owner.get();
        place(ctx, 0xC000, {0x40});
        const uint32_t start = ctx->cycles;
        ASSERT_TRUE(quarn_try_execute_ram_stub(ctx, 0xC000));
        EXPECT_EQ(ctx->stopped, value == 1 ? 1 : 0);
        // Stopping must not alter the instruction itself: it still costs 4 cycles and pc still
        // moves past it.
        EXPECT_EQ(ctx->cycles - start, 4u);
        EXPECT_EQ(ctx->pc, 0xC001);
    }
    quarn_test_breakpoint_enabled = saved;
}

// --- The OAM-DMA wait ---

const std::vector<uint8_t> kGameDmaRoutine = {0x3E, 0xC0, 0xE0, 0x46, 0x3E,
                                              0x28, 0x3D, 0x20, 0xFD, 0xC9};

// The executors in the order gb_dispatch tries them; returns which one ran, or null.
const char* dispatch_step(GBContext* ctx, uint16_t pc) {
    // The wait executor has to come first. The RAM executor also accepts the opening LDH, LD or
    // DEC of the sequence and would run that single instruction instead of the collapsed wait.
    // Each refusal is checked on the way to the next attempt.
    if (run_checked(ctx, quarn_try_execute_hram_stub, pc)) return "hram";
    if (run_checked(ctx, quarn_try_execute_highmem_stub, pc)) return "high";
    if (run_checked(ctx, quarn_try_execute_ram_stub, pc)) return "ram";
    return nullptr;
}

TEST(RamExecutorDmaWait, GameRoutineFromItsStart) {
    ContextPtr owner = machine_context();
    GBContext* ctx = owner.get();
    place(ctx, 0xFF80, kGameDmaRoutine);
    // DEC does not affect C, so the collapsed loop has to hand it back set; the check at the end
    // relies on this.
    ctx->f_c = 1;
    const uint32_t start = ctx->cycles;

    // LD A,C0 is not part of the wait sequence, so it runs as an ordinary instruction and supplies
    // the source page for the LDH.
    ASSERT_STREQ(dispatch_step(ctx, 0xFF80), "ram");
    EXPECT_EQ(ctx->a, 0xC0);
    EXPECT_EQ(ctx->pc, 0xFF82);
    EXPECT_EQ(ctx->cycles - start, 8u);

    ASSERT_STREQ(dispatch_step(ctx, 0xFF82), "hram");
    // The 672 cycles are LDH 12, LD A,28 8, the loop 636 and RET 16. The loop makes 0x28 = 40
    // passes: 39 with a taken JR at 4 + 12 = 16 cycles and a last one at 4 + 8 = 12.
    EXPECT_EQ(ctx->cycles - start, 8u + 672u);
    EXPECT_EQ(ctx->dma.source_high, 0xC0);
    EXPECT_EQ(ctx->dma.start_pending, 0); // the wait outlasts the whole transfer
    EXPECT_EQ(ctx->dma.active, 0);
    // A transfer copies 160 bytes, so this is the count after the last one.
    EXPECT_EQ(ctx->dma.progress, 160);
    EXPECT_EQ(ctx->pc, kReturn);
    EXPECT_EQ(ctx->sp, kStack + 2);
    EXPECT_EQ(ctx->a, 0);
    // These are the flags of the last DEC A, from 1 to 0: Z and N set, no half borrow, C
    // untouched.
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 1);
    EXPECT_EQ(ctx->f_h, 0);
    EXPECT_EQ(ctx->f_c, 1);
}

// The instruction starts inside the routine: the loop pieces run whole; the operand bytes 46
// (LD B,(HL)) at FF83 and FD at FF88 run nowhere.
TEST(RamExecutorDmaWait, GameRoutineFromEveryOtherStart) {
    struct Case {
        uint16_t address;
        uint8_t a;
        const char* executor; // null: every executor declines
        uint32_t cycles;
        uint16_t pc;
    };
    // From FF84 the cost is 8 for the load plus 636 for the loop, so 644, then 16 for the RET.
    // From FF86 with A at 3 there are two taken passes and a final one: 32 + 12 + 16 = 60. At FF87
    // Z is clear, so the JR is taken, back to FF86, and runs as a single instruction since the
    // sequence does not start there.
    const Case cases[] = {
        {0xFF83, 0xC0, nullptr, 0, 0},
        {0xFF84, 0xC0, "hram", 644 + 16, kReturn},
        {0xFF86, 0x03, "hram", 16 * 2 + 12 + 16, kReturn},
        {0xFF87, 0x03, "ram", 12, 0xFF86},
        {0xFF88, 0xC0, nullptr, 0, 0},
        {0xFF89, 0xC0, "ram", 16, kReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.address));
        ContextPtr owner = machine_context();
        GBContext* ctx = owner.get();
        place(ctx, 0xFF80, kGameDmaRoutine);
        ctx->a = c.a;
        const uint32_t start = ctx->cycles;
        const char* ran = dispatch_step(ctx, c.address);
        // For a refusal the remaining fields have no meaning; run_checked has already confirmed
        // that nothing changed.
        if (!c.executor) {
            EXPECT_EQ(ran, nullptr);
            continue;
        }
        ASSERT_NE(ran, nullptr);
        EXPECT_STREQ(ran, c.executor);
        EXPECT_EQ(ctx->cycles - start, c.cycles);
        EXPECT_EQ(ctx->pc, c.pc);
    }
}

// With an interrupt pending the clock raises the yield flag in the wait's tick: the executor
// stops in front of the RET, which shows the cycles before it.
TEST(RamExecutorDmaWait, CyclesBeforeTheRetAndTheStopInFrontOfIt) {
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t a;
        // Cycles up to the RET but without it, which is where the executor may have to stop.
        uint32_t before_ret;
        uint16_t ret_at;
    };
    // The RET is the last byte, so ret_at is FF82 plus the length minus one: eight bytes give
    // FF89. A starting count of zero is the longest wait, because DEC wraps it to FF and the loop
    // makes 256 passes: 255 * 16 + 12 = 4092. A count of two gives 16 + 12 = 28.
    const Case cases[] = {
        {"full", {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, 0xC0, 656, 0xFF89},
        {"delay", {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, 0xC0, 644, 0xFF87},
        {"loop a=1", {0x3D, 0x20, 0xFD, 0xC9}, 1, 12, 0xFF85},
        {"loop a=2", {0x3D, 0x20, 0xFD, 0xC9}, 2, 28, 0xFF85},
        {"loop a=0", {0x3D, 0x20, 0xFD, 0xC9}, 0, 4092, 0xFF85},
    };
    for (const Case& c : cases) {
        for (bool interrupt : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interrupt ? " with an interrupt" : ""));
            ContextPtr owner = machine_context();
            GBContext* ctx = owner.get();
            place(ctx, 0xFF82, c.code);
            ctx->a = c.a;
            ctx->ime = interrupt;
            // The request is raised and enabled in both variants, so ime alone decides whether it
            // interrupts the wait.
            ctx->io[0x0F] = ctx->io[GB_IO_IE] = 0x04;
            Machine want = machine_of(ctx);
            // Whether or not the RET ran, the loop is complete: A has reached zero and the flags
            // are those of its last DEC.
            want.a = 0;
            flags(want, 1, 1, 0, 0);
            want.stopped = interrupt;
            want.pc = interrupt ? c.ret_at : kReturn;
            // A stop in front of the RET leaves the return address on the stack and its 16 cycles
            // uncharged, so the next dispatch can run it as a normal instruction.
            want.sp = interrupt ? kStack : kStack + 2;
            want.cycles += c.before_ret + (interrupt ? 0 : 16);
            ASSERT_TRUE(quarn_try_execute_hram_stub(ctx, 0xFF82));
            EXPECT_EQ(machine_of(ctx), want);
            if (interrupt) { // the next dispatch runs the RET
                ASSERT_STREQ(dispatch_step(ctx, ctx->pc), "ram");
                EXPECT_EQ(ctx->pc, kReturn);
            }
        }
    }
}

TEST(RamExecutorDmaWait, MatchingHighRamBytes) {
    ContextPtr owner = machine_context();
    GBContext* ctx = owner.get();
    const uint8_t loop[] = {0x3D, 0x20, 0xFD, 0xC9};
    place(ctx, 0xFF7C, {0x3D, 0x20, 0xFD, 0xC9}); // the same bytes in I/O registers
    // Differs from the loop in the last byte alone, so three bytes match and four do not; the
    // compared length really counts.
    place(ctx, 0xFF90, {0x3D, 0x20, 0xFD, 0xC8});
    place(ctx, 0xFFA0, {0x3D, 0x20, 0xFD, 0xC9});
    // The last position at which four bytes fit, FFFB to FFFE.
    place(ctx, 0xFFFB, {0x3D, 0x20, 0xFD, 0xC9});
    EXPECT_TRUE(quarn_match_hram_bytes(ctx, 0xFFA0, loop, 4));
    EXPECT_TRUE(quarn_match_hram_bytes(ctx, 0xFFFB, loop, 4));
    EXPECT_TRUE(quarn_match_hram_bytes(ctx, 0xFF90, loop, 3));
    EXPECT_FALSE(quarn_match_hram_bytes(ctx, 0xFF90, loop, 4));
    EXPECT_FALSE(quarn_match_hram_bytes(ctx, 0xFF7C, loop, 4));
    EXPECT_FALSE(quarn_match_hram_bytes(ctx, 0xFFFC, loop, 4)); // would end at FFFF
    // Even a single byte at FFFF is refused, because that address is IE and not high RAM.
    EXPECT_FALSE(quarn_match_hram_bytes(ctx, 0xFFFF, loop, 1));
    EXPECT_FALSE(quarn_match_hram_bytes(ctx, 0xFFA0, nullptr, 4));
    EXPECT_FALSE(quarn_match_hram_bytes(nullptr, 0xFFA0, loop, 4));
}

// --- The executors against the interpreter ---
//
// The interpreter offers every address from C000 up to the executors first, so it cannot run the
// same bytes in RAM on its own. It runs them from ROM instead (where no executor is tried) on a
// twin machine that also holds the bytes at the executor's address; pc and pushed return
// addresses that lie near the start are compared as offsets from it.

constexpr uint16_t kRomCode = 0x0200;

// One set of register values and instruction bytes, applied identically to both twins.
struct Operands {
    uint8_t a, b, c, d, e, h, l;
    uint8_t n1, n2; // the bytes after the opcode
};
// The values make memory operands land on cells that twin_context fills: HL is C800 or C801, the
// word operand C985 or DF7F, the byte operand FF85 or FF7F, and C selects FF80 or FF81. As
// displacements, 85 is -123 and 7F is +127, so relative jumps go both ways.
const Operands kOperandSets[] = {
    {0x3C, 0x0F, 0x80, 0xFF, 0x01, 0xC8, 0x00, 0x85, 0xC9},
    {0x00, 0xFF, 0x81, 0x10, 0x0F, 0xC8, 0x01, 0x7F, 0xDF},
};

// The same machine twice: the bytes in ROM at kRomCode and in RAM at `ram_address`.
ContextPtr twin_context(const std::vector<uint8_t>& code, uint16_t ram_address, const Operands& o,
                        uint8_t znhc) {
    // The program image begins at 0100, so the code belongs at index 0x200 - 0x100 = 0x100. The
    // space in front of it is filled with zeros.
    std::vector<uint8_t> program(kRomCode - 0x100 + code.size(), 0x00);
    std::copy(code.begin(), code.end(), program.begin() + (kRomCode - 0x100));
    ContextPtr owner = make_program_context(program);
    GBContext* ctx = owner.get();
    ctx->a = o.a, ctx->b = o.b, ctx->c = o.c, ctx->d = o.d, ctx->e = o.e, ctx->h = o.h;
    ctx->l = o.l;
    ctx->sp = kStack;
    // The low four bits are Z, N, H and C from high to low; 1011 means Z set, N clear, H and C
    // set.
    ctx->f_z = znhc >> 3 & 1, ctx->f_n = znhc >> 2 & 1, ctx->f_h = znhc >> 1 & 1;
    ctx->f_c = znhc & 1;
    ctx->ime = ctx->ime_pending = ctx->stopped = 0;
    ctx->io[0x0F] = ctx->io[GB_IO_IE] = 0;
    gb_write8(ctx, kStack, kReturn & 0xFF);
    gb_write8(ctx, kStack + 1, kReturn >> 8);
    // Seeds the operand cells with a byte derived from the low half of the address: C800 gets 03,
    // C801 gets 0A. A load from the neighbouring cell would therefore be noticed.
    for (uint16_t at : {0xC800, 0xC801, 0xC985, 0xDF7F, 0xFF85, 0xFF7F, 0xFF80, 0xFF81})
        gb_write8(ctx, at, uint8_t(at * 7 + 3));
    // Comes after the seeding because the ranges can overlap: the wait sequences start at FF82 and
    // may cover FF85, where a seed written later would destroy the code.
    place(ctx, ram_address, code);
    return owner;
}

// A jump target or return address within reach of a relative jump becomes its offset.
uint16_t normalised(uint16_t pc, uint16_t start) {
    // The unsigned difference treats small steps backwards as values near FFFF. A two-byte
    // relative jump reaches from -126 to +129, that is FF82 to 0081, inside the window. With A =
    // -121, C000 leads to BF87 and 0200 to 0187, and both become FF87. The window stays narrow so
    // that fixed targets keep their address: RST 00 from FF60 is A0 away and remains 0000.
    const uint16_t d = uint16_t(pc - start);
    return d < 0x90 || d >= 0xFF70 ? d : pc;
}

// A comparable copy of a finished run. The DMA controller's own fields are not included, so a test
// that cares about them has to compare them separately.
struct Outcome {
    Machine machine;
    std::vector<uint8_t> wram, hram, io, oam;
};

Outcome outcome_of(const GBContext* ctx, uint16_t start) {
    Outcome o{machine_of(ctx),
              {ctx->wram, ctx->wram + GB_WRAM_SIZE},
              {ctx->hram, ctx->hram + GB_HRAM_SIZE},
              {ctx->io, ctx->io + GB_IO_SIZE},
              {ctx->oam, ctx->oam + GB_OAM_SIZE}};
    o.machine.pc = normalised(ctx->pc, start);
    // sp two below its start identifies an instruction that pushed a return address. That word
    // differs between ROM and RAM for the same instruction, so it is rewritten as an offset at
    // index DFEE - C000 = 1FEE, in the copy and not in the machine.
    if (ctx->sp == kStack - 2) { // CALL or RST: the pushed return address
        uint8_t* pushed = &o.wram[kStack - 2 - 0xC000];
        const uint16_t r = normalised(uint16_t(pushed[0] | pushed[1] << 8), start);
        pushed[0] = uint8_t(r), pushed[1] = uint8_t(r >> 8);
    }
    return o;
}

// Empty when equal; otherwise the registers or the first memory byte that differ.
std::string difference(const Outcome& x, const Outcome& y) {
    // Registers are compared first, since a wrong register often explains the memory difference
    // that follows from it.
    if (!(x.machine == y.machine))
        return "executor " + describe(x.machine) + "\ninterpreter " + describe(y.machine);
    // Member pointers let one loop walk the four areas; the reported index is relative to the
    // start of the area and is not a bus address.
    const std::pair<const char*, const std::vector<uint8_t> Outcome::*> areas[] = {
        {"wram", &Outcome::wram},
        {"hram", &Outcome::hram},
        {"io", &Outcome::io},
        {"oam", &Outcome::oam}};
    for (const auto& [name, area] : areas)
        for (size_t i = 0; i < (x.*area).size(); ++i)
            if ((x.*area)[i] != (y.*area)[i])
                return std::string(name) + "[" + hex(unsigned(i)) + "]: " + hex((x.*area)[i]) +
                       " vs " + hex((y.*area)[i]);
    return "";
}

// Runs each opcode eight times, with two operand sets and four flag patterns. The set passed in
// must contain opcodes the executor accepts, because a refusal counts as a failure here.
void compare_with_interpreter(Executor run, uint16_t address, const std::set<uint8_t>& opcodes) {
    for (uint8_t opcode : opcodes) {
        for (const Operands& o : kOperandSets) {
            // Every pair of Z and C, with N and H varied.
            for (uint8_t znhc : {0b0000, 0b0111, 0b1100, 0b1011}) {
                SCOPED_TRACE("opcode " + hex(opcode) + " at " + hex(address) + " flags " +
                             hex(znhc) + " operand " + hex(o.n1));
                const std::vector<uint8_t> code = {opcode, o.n1, o.n2};
                // Both machines are built with the same bytes at the same RAM address, so the code
                // itself cannot cause a memory difference.
                ContextPtr executed = twin_context(code, address, o, znhc);
                ContextPtr interpreted = twin_context(code, address, o, znhc);
                ASSERT_TRUE(run(executed.get(), address));
                // Limits the interpreter to one instruction, matching the single one the executor
                // has run.
                interpreted->single_step = 1;
                gb_interpret(interpreted.get(), kRomCode);
                interpreted->single_step = 0;
                ASSERT_EQ(difference(outcome_of(executed.get(), address),
                                     outcome_of(interpreted.get(), kRomCode)),
                          "");
            }
        }
    }
}

TEST(RamExecutorVersusInterpreter, RamExecutorOpcodesInWorkRam) {
    compare_with_interpreter(quarn_try_execute_ram_stub, 0xC000, kRamOpcodes);
}

TEST(RamExecutorVersusInterpreter, RamExecutorOpcodesInHighRam) {
    compare_with_interpreter(quarn_try_execute_ram_stub, 0xFF90, kRamOpcodes);
}

TEST(RamExecutorVersusInterpreter, HighPageExecutorOpcodes) {
    compare_with_interpreter(quarn_try_execute_highmem_stub, 0xFF60, kHighPageOpcodes);
}

// The collapsed wait against the interpreter running every instruction of it, for every count.
TEST(RamExecutorVersusInterpreter, WaitSequences) {
    // LDH (46),A, LD A,28, DEC A, JR NZ,-3, RET. The shorter cases are tails of it: dropping two
    // bytes removes the start of the transfer, dropping four leaves the bare loop.
    const std::vector<uint8_t> kFull = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    struct Case {
        std::vector<uint8_t> code;
        // Both ends are inclusive. They are wider than a byte because the loop over them ends by
        // exceeding last_a, which a uint8_t could never do at FF.
        unsigned first_a, last_a;
    };
    // The interpreted twin runs from ROM, which a DMG transfer from work RAM would block: the
    // full sequence copies from VRAM instead.
    const Case cases[] = {
        {kFull, 0x80, 0x80},
        {{kFull.begin() + 2, kFull.end()}, 0x00, 0x07},
        {{kFull.begin() + 4, kFull.end()}, 0x00, 0xFF},
    };
    for (const Case& c : cases) {
        for (unsigned a = c.first_a; a <= c.last_a; ++a) {
            SCOPED_TRACE("sequence of " + std::to_string(c.code.size()) + " bytes, a=" + hex(a));
            // The last two fields stay zero because the code is passed separately; B to E merely
            // get distinct values that the wait has to preserve.
            const Operands o{uint8_t(a), 1, 2, 3, 4, 0xC8, 0, 0, 0};
            ContextPtr executed = twin_context(c.code, 0xFF82, o, 0b0001);
            ContextPtr interpreted = twin_context(c.code, 0xFF82, o, 0b0001);
            ASSERT_TRUE(quarn_try_execute_hram_stub(executed.get(), 0xFF82));
            GBContext* ctx = interpreted.get();
            ctx->pc = kRomCode;
            // The interpreter may need several calls to get through the loop, so it is resumed at
            // its current pc until the RET has landed on the return address. The limit turns a run
            // that never arrives into a failed comparison instead of a hang.
            for (int sessions = 0; ctx->pc != kReturn && sessions < 300; ++sessions)
                gb_interpret(ctx, ctx->pc);
            ASSERT_EQ(difference(outcome_of(executed.get(), 0xFF82), outcome_of(ctx, kRomCode)),
                      "");
            // Compared here because the snapshot does not contain it; for the full sequence it
            // shows that both runs started the transfer from the same page.
            EXPECT_EQ(executed->dma.source_high, ctx->dma.source_high);
        }
    }
}

} // namespace
