/*
 * Feeds short SM83 programs to gb_interpret and checks the cycles spent, the place where the
 * session ends, and the registers, flags and memory left behind. The fixture writes the bytes into
 * its context's ROM at 0x0100, and run() executes until something ends the session, so a program
 * closes with a jump, a HALT or the like, or the test sets single_step. Most checks are tables
 * whose rows share one context, which makes reset_cpu() before each row essential. The limit,
 * trace and breakpoint switches are globals outside the context and are put back in TearDown. The
 * last group calls the interpreter's helper functions directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "interpreter.h"
#include "test_context.h"

namespace {

// Standard SM83 T-cycles by opcode, conditionals not taken, the CB prefix alone 4, the unused
// opcodes 4. Written out here on purpose: the interpreter's own table must agree with it.
constexpr uint8_t kStandardCycles[16][16] = {
    /*0x*/ {4, 12, 8, 8, 4, 4, 8, 4, 20, 8, 8, 8, 4, 4, 8, 4},
    /*1x*/ {4, 12, 8, 8, 4, 4, 8, 4, 12, 8, 8, 8, 4, 4, 8, 4},
    /*2x*/ {8, 12, 8, 8, 4, 4, 8, 4, 8, 8, 8, 8, 4, 4, 8, 4},
    /*3x*/ {8, 12, 8, 8, 12, 12, 12, 4, 8, 8, 8, 8, 4, 4, 8, 4},
    /*4x*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*5x*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*6x*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*7x*/ {8, 8, 8, 8, 8, 8, 4, 8, 4, 4, 4, 4, 4, 4, 8, 4},
    /*8x*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*9x*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*Ax*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*Bx*/ {4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4},
    /*Cx*/ {8, 12, 12, 16, 12, 16, 8, 16, 8, 16, 12, 4, 12, 24, 8, 16},
    /*Dx*/ {8, 12, 12, 4, 12, 16, 8, 16, 8, 16, 12, 4, 12, 4, 8, 16},
    /*Ex*/ {12, 12, 8, 4, 4, 16, 8, 16, 16, 4, 16, 4, 4, 4, 8, 16},
    /*Fx*/ {12, 12, 8, 4, 4, 16, 8, 16, 12, 8, 16, 4, 4, 4, 8, 16},
};

// The taken count of a conditional opcode, 0 for any other.
uint8_t taken_cycles(uint8_t op) {
    // The groups are JR cc at 12, RET cc at 20, JP cc at 16 and CALL cc at 24. The 0 for other
    // opcodes doubles as the answer to whether a taken form exists, which the timing test uses to
    // skip its second pass.
    switch (op) {
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: return 12;
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8: return 20;
    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA: return 16;
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC: return 24;
    default: return 0;
    }
}

// The low three bits pick the operand, and 6 means the byte at HL. Bit tests (0x40-0x7F) only read
// that byte, while the rest read it and write it back. So 0x47 costs 8, 0x46 costs 12 and 0x86
// costs 16, prefix included.
uint8_t standard_cb_cycles(uint8_t cb) {
    const bool memory = (cb & 0x07) == 0x06;
    const bool bit_test = cb >= 0x40 && cb < 0x80;
    if (!memory) return 8;
    return bit_test ? 12 : 16;
}

// JR followed by 0xFE jumps back by 2 onto itself. Since a taken jump ends the session, that pair
// serves as the terminator of most programs here, and PC then rests on the JR's own address.
constexpr uint8_t JR = 0x18, NOP = 0x00, INC_A = 0x3C;
constexpr uint8_t kUnused[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};

// A program in ROM at 0x0100 run by the interpreter, with a harmless machine: BC, DE and HL at
// C000, the stack at DFF0, no interrupt enabled, nothing pending.
class InterpreterTest : public testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use ctx
    // without checking it again.
    void SetUp() override {
        ctx = make_program_context({});
        ASSERT_TRUE(ctx);
        reset_cpu();
    }
    // These switches belong to the process, not to ctx, so destroying the context does not undo
    // them. A limit left behind would end a later test's run.
    void TearDown() override {
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
        quarn_instruction_limit_callback = nullptr;
        quarn_test_breakpoint_enabled = 0;
        quarn_trace_enabled = 0;
    }

    // Restores registers, flags and run states but not memory, the ROM bytes, the cycle counter or
    // the global switches. A loop therefore has to write its program, and any memory it relies on,
    // again for each row.
    void reset_cpu() {
        GBContext* c = ctx.get();
        c->a = 0;
        // The three pairs point into work RAM, so an opcode that writes through BC, DE or HL hits
        // a plain byte and not a mapper or I/O register.
        gb_set_bc(c, 0xC000);
        gb_set_de(c, 0xC000);
        gb_set_hl(c, 0xC000);
        c->sp = 0xDFF0;
        c->pc = 0x0100;
        c->f_z = c->f_n = c->f_h = c->f_c = 0;
        c->ime = c->ime_pending = 0;
        c->stopped = c->halted = c->halt_bug = c->stop_mode_active = c->single_step = 0;
        // Requested and enabled interrupts are both cleared, because a pending one can end a
        // session early and change the cycle count.
        c->io[0x0F] = 0;
        c->io[GB_IO_IE] = 0;
    }
    // Tests may write the context's own copy of the image; the machine cannot.
    void code(std::initializer_list<uint8_t> bytes, uint16_t at = 0x0100) {
        // Bytes behind the new program keep their old contents, so a program has to end its
        // session before reaching them. The caller keeps `at` plus the length inside the image.
        std::memcpy(ctx->rom_image + at, bytes.begin(), bytes.size());
    }
    void set_flags(uint8_t z, uint8_t n, uint8_t h, uint8_t c) {
        ctx->f_z = z, ctx->f_n = n, ctx->f_h = h, ctx->f_c = c;
    }
    // One digit per flag in the order Z, N, H, C: "1011" means Z, H and C are set and N is clear.
    std::string flags() const {
        char text[16];
        std::snprintf(text, sizeof text, "%u%u%u%u", ctx->f_z, ctx->f_n, ctx->f_h, ctx->f_c);
        return text;
    }
    // Runs one session from `pc`; returns the cycles it spent.
    uint32_t run(uint16_t pc = 0x0100) {
        // Works on a difference because reset_cpu() does not rewind the counter, which keeps
        // growing over the rows of a table.
        const uint32_t start = ctx->cycles;
        gb_interpret(ctx.get(), pc);
        return ctx->cycles - start;
    }

    ContextPtr ctx;
};

// --- Timing of every opcode ----------------------------------------------------------------

// Sets the flags so that the condition in bits 3-4 of `op` holds or fails.
void force_condition(GBContext* ctx, uint8_t op, bool holds) {
    // Codes 0 to 3 are NZ, Z, NC and C: the upper bit picks the flag, the lower one the value the
    // condition wants. For 0x20 the code is 0, so a condition that holds needs Z = 0; for 0xDA it
    // is 3, so it needs C = 1.
    const uint8_t code = (op >> 3) & 3;
    const uint8_t flag = uint8_t((code & 1) ? holds : !holds);
    if (code < 2)
        ctx->f_z = flag;
    else
        ctx->f_c = flag;
}

using InterpreterTiming = InterpreterTest;

// Runs each opcode once, and the conditional ones a second time with the condition met. Single
// stepping keeps the measurement to one instruction even where the opcode does not end the session
// itself.
TEST_F(InterpreterTiming, EveryOpcodeSpendsItsStandardCycles) {
    for (unsigned op = 0; op < 256; ++op) {
        if (op == 0xCB) continue; // the prefixed table below
        for (bool taken : {false, true}) {
            const uint8_t want_taken = taken_cycles(uint8_t(op));
            // An opcode without a taken form has nothing to measure on the second pass.
            if (taken && !want_taken) continue;
            SCOPED_TRACE(testing::Message()
                         << "opcode 0x" << std::hex << op << (taken ? " taken" : ""));
            reset_cpu();
            ctx->single_step = 1;
            // Operand bytes 80 C0: targets C080, FF80 and a backward JR, all harmless.
            code({uint8_t(op), 0x80, 0xC0});
            // Has to follow reset_cpu(), which clears the flags this sets.
            if (want_taken) force_condition(ctx.get(), uint8_t(op), taken);
            // The high nibble selects the row and the low nibble the column, so 0x3E reads row 3,
            // column 14, and gives 8.
            const uint8_t want = taken ? want_taken : kStandardCycles[op >> 4][op & 15];
            testing::internal::CaptureStderr(); // the unused opcodes report themselves
            EXPECT_EQ(run(), want);
            testing::internal::GetCapturedStderr();
        }
    }
}

TEST_F(InterpreterTiming, EveryPrefixedOpcodeSpendsItsStandardCycles) {
    for (unsigned cb = 0; cb < 256; ++cb) {
        SCOPED_TRACE(testing::Message() << "CB 0x" << std::hex << cb);
        reset_cpu();
        ctx->single_step = 1;
        code({0xCB, uint8_t(cb)});
        EXPECT_EQ(run(), standard_cb_cycles(uint8_t(cb)));
        // Prefix and second byte count as one instruction: a single step consumes both and moves
        // PC on by 2.
        EXPECT_EQ(ctx->pc, 0x0102);
    }
}

// --- Where sessions end --------------------------------------------------------------------

struct SessionCase {
    const char* what;
    // Placed at 0x0100. Rows that are expected to go on carry a JR onto itself further along,
    // which ends the session at a known address.
    std::vector<uint8_t> program;
    // Runs after the reset and after the program and stack are in place, so it has the last word
    // on the starting state.
    void (*setup)(GBContext*); // may be null
    // Written as a sum with one term per executed instruction in order, so a wrong total points to
    // the instruction that was added or lost.
    uint32_t cycles;
    uint16_t pc;
    // 0xDFF0 means the stack was not used, 0xDFEE that an address was pushed, and 0xDFF2 that one
    // was popped.
    uint16_t sp;
};

// The untaken and taken forms of a branch differ in where the session ends. JR NZ +1 not taken
// costs 8, then NOP 4 and the closing JR 12, 24 in all with PC at 0x0103. Taken, it jumps from
// 0x0102 to that same 0x0103 but ends at once with 12, so there the cycles tell the two apart, not
// PC.
const SessionCase kSessionCases[] = {
    {"JR NZ not taken goes on",
     {0x20, 0x01, NOP, JR, 0xFE},
     [](GBContext* c) { c->f_z = 1; },
     8 + 4 + 12,
     0x0103,
     0xDFF0},
    {"JR NZ taken ends", {0x20, 0x01, NOP, JR, 0xFE}, nullptr, 12, 0x0103, 0xDFF0},
    {"JP NZ not taken goes on",
     {0xC2, 0x00, 0x02, JR, 0xFE},
     [](GBContext* c) { c->f_z = 1; },
     12 + 12,
     0x0103,
     0xDFF0},
    {"JP nn ends", {0xC3, 0x34, 0x02}, nullptr, 16, 0x0234, 0xDFF0},
    {"JP (HL) ends", {0xE9}, [](GBContext* c) { gb_set_hl(c, 0x0234); }, 4, 0x0234, 0xDFF0},
    {"CALL Z not taken goes on", {0xCC, 0x00, 0x02, JR, 0xFE}, nullptr, 12 + 12, 0x0103, 0xDFF0},
    {"CALL Z taken ends", {0xCC, 0x34, 0x02}, [](GBContext* c) { c->f_z = 1; }, 24, 0x0234, 0xDFEE},
    {"CALL nn ends", {0xCD, 0x34, 0x02}, nullptr, 24, 0x0234, 0xDFEE},
    {"RET C not taken goes on", {0xD8, JR, 0xFE}, nullptr, 8 + 12, 0x0101, 0xDFF0},
    {"RET C taken ends", {0xD8}, [](GBContext* c) { c->f_c = 1; }, 20, 0x0234, 0xDFF2},
    {"RET ends", {0xC9}, nullptr, 16, 0x0234, 0xDFF2},
    {"RETI ends", {0xD9}, nullptr, 16, 0x0234, 0xDFF2},
    {"RST 28 ends", {0xEF}, nullptr, 16, 0x0028, 0xDFEE},
    {"HALT ends", {0x76, NOP}, nullptr, 4, 0x0101, 0xDFF0},
    {"STOP skips a byte and ends", {0x10, 0x00, NOP, JR, 0xFE}, nullptr, 4, 0x0102, 0xDFF0},
    {"LD B,B is a no-op without the breakpoint", {0x40, JR, 0xFE}, nullptr, 4 + 12, 0x0101, 0xDFF0},
    {"LD B,B ends at the breakpoint",
     {0x40, JR, 0xFE},
     [](GBContext*) { quarn_test_breakpoint_enabled = 1; },
     4,
     0x0101,
     0xDFF0},
    {"the breakpoint is the value 1 only",
     {0x40, JR, 0xFE},
     [](GBContext*) { quarn_test_breakpoint_enabled = 2; },
     4 + 12,
     0x0101,
     0xDFF0},
    {"an unused opcode goes on", {0xFD, JR, 0xFE}, nullptr, 4 + 12, 0x0101, 0xDFF0},
    // EI takes effect after its own tick's yield test, so the NOP after it still runs.
    {"EI lets one more instruction run before a pending interrupt",
     {0xFB, NOP, NOP, JR, 0xFE},
     [](GBContext* c) { c->io[GB_IO_IE] = c->io[0x0F] = 0x01; },
     8,
     0x0102,
     0xDFF0},
    {"DI keeps a pending interrupt out",
     {0xF3, NOP, JR, 0xFE},
     [](GBContext* c) {
         // The interrupt could be served from the start, so the full 20 cycles through NOP and JR
         // show that DI runs first and shuts it out.
         c->ime = 1;
         c->io[GB_IO_IE] = c->io[0x0F] = 0x01;
     },
     4 + 4 + 12,
     0x0102,
     0xDFF0},
    {"single step runs one instruction",
     {NOP, NOP, JR, 0xFE},
     [](GBContext* c) { c->single_step = 1; },
     4,
     0x0101,
     0xDFF0},
};

using InterpreterSession = InterpreterTest;

TEST_F(InterpreterSession, EndsWhereTheInstructionSetSays) {
    for (const SessionCase& row : kSessionCases) {
        SCOPED_TRACE(row.what);
        reset_cpu();
        // Two rows change this global and reset_cpu() does not touch it; left at 1, it would end a
        // later row at its LD B,B.
        quarn_test_breakpoint_enabled = 0;
        // Written anew for each row, low byte at the lower address, so that RET, RET C and RETI
        // find 0x0234 whatever earlier rows left on the stack.
        gb_write8(ctx.get(), 0xDFF0, 0x34); // a return address of 0234 on the stack
        gb_write8(ctx.get(), 0xDFF1, 0x02);
        std::memcpy(ctx->rom_image + 0x100, row.program.data(), row.program.size());
        if (row.setup) row.setup(ctx.get());
        // The unused opcode row prints a report; capturing it keeps the test output readable.
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(), row.cycles);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx->pc, row.pc);
        EXPECT_EQ(ctx->sp, row.sp);
    }
}

// The three-byte CALL at 0x0100 pushes 0x0103 and the one-byte RST pushes 0x0101. The high byte
// goes to the higher address, so 0x01 lands at 0xDFEF and the low byte at 0xDFEE.
TEST_F(InterpreterSession, CallAndRstPushTheAddressAfterTheInstruction) {
    code({0xCD, 0x34, 0x02});
    run();
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFEF), 0x01);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFEE), 0x03);

    reset_cpu();
    code({0xFF});
    run();
    EXPECT_EQ(ctx->pc, 0x0038);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFEE), 0x01);
}

// HALT and STOP both end a session, so the caller has to tell them apart by these fields. STOP
// sets two of them.
TEST_F(InterpreterSession, HaltAndStopLeaveTheirStates) {
    code({0x76});
    run();
    EXPECT_EQ(ctx->halted, 1);

    reset_cpu();
    code({0x10, 0x00});
    run();
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->stop_mode_active, 1);
}

// INC A comes first so that even a single executed instruction would show in A, in PC and in the
// cycles.
TEST_F(InterpreterSession, AlreadyStoppedExecutesNothing) {
    code({INC_A, JR, 0xFE});
    ctx->stopped = 1;
    EXPECT_EQ(run(0x0100), 0u);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->pc, 0x0100);
}

// There is no expectation to check: returning without a crash is the result.
TEST_F(InterpreterSession, NullContextIsIgnored) {
    gb_interpret(nullptr, 0x0100);
}

// With halt_bug set, the first fetch leaves PC on 0x0100, so INC A runs twice before the JR: A
// becomes 2 and the cost is 4 + 4 + 12. The field is cleared after use, so the doubling happens
// once.
TEST_F(InterpreterSession, HaltBugRunsTheNextByteTwice) {
    code({INC_A, JR, 0xFE});
    ctx->halt_bug = 1;
    EXPECT_EQ(run(), 4 + 4 + 12u);
    EXPECT_EQ(ctx->a, 2);
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0101);
}

// The operand of the doubled instruction is read at the unadvanced PC: its own opcode byte.
TEST_F(InterpreterSession, HaltBugReadsTheOperandFromTheOpcodeAddress) {
    // The opcode 0x3E at 0x0100 is read again as the operand, so A becomes 0x3E. PC then stands on
    // 0x0101, where the intended operand 0x05 runs as DEC B and takes B from 0xC0 to 0xBF, before
    // the JR at 0x0102.
    code({0x3E, 0x05, JR, 0xFE}); // LD A,n then, from 0101, DEC B
    ctx->halt_bug = 1;
    run();
    EXPECT_EQ(ctx->a, 0x3E);
    EXPECT_EQ(ctx->b, 0xBF);
    EXPECT_EQ(ctx->pc, 0x0102);
}

// The NOP in front moves the opcode to 0x0101, so a report that used the session's start or the
// already advanced PC would print another address. An unused opcode costs 4 cycles and execution
// goes on behind it.
TEST_F(InterpreterSession, UnusedOpcodesAreReportedAtTheirOwnAddress) {
    for (uint8_t op : kUnused) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << unsigned(op));
        reset_cpu();
        code({NOP, op, JR, 0xFE});
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(), 4 + 4 + 12u);
        char want[80];
        std::snprintf(want, sizeof want,
                      "[GB] Interpreter (0x0101): Executed unused opcode 0x%02X\n", op);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
        EXPECT_EQ(ctx->pc, 0x0102);
    }
}

// Two equal opcodes in a row give two lines, so reports are not merged or limited to the first.
TEST_F(InterpreterSession, UnusedOpcodeReportedEveryTime) {
    code({0xD3, 0xD3, JR, 0xFE});
    testing::internal::CaptureStderr();
    run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[GB] Interpreter (0x0100): Executed unused opcode 0xD3\n"
              "[GB] Interpreter (0x0101): Executed unused opcode 0xD3\n");
}

// The line shows the state before the instruction at that address: A is still 00 at 0x0100 and has
// become 01 at 0x0101, once INC A has run.
TEST_F(InterpreterSession, TraceLineBeforeEveryFetch) {
    code({INC_A, JR, 0xFE});
    ctx->b = 0x12, ctx->c = 0x34, ctx->d = 0x56, ctx->e = 0x78;
    quarn_trace_enabled = 1;
    testing::internal::CaptureStderr();
    run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[GB] Interpreter (0x0100): Regs A=00 B=12 C=34 D=56 E=78 H=C0 L=00 "
                       "SP=DFF0 HL=C000\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[GB] Interpreter (0x0101): Regs A=01 "), std::string::npos) << err;

    quarn_trace_enabled = 2; // only the value 1 traces
    reset_cpu();
    testing::internal::CaptureStderr();
    run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// --- Instruction limit ---------------------------------------------------------------------

int g_limit_callbacks = 0;

using InterpreterLimit = InterpreterTest;

// A count equal to the limit and one beyond it behave the same. The check comes before the first
// instruction, so A, the cycle counter and the instruction count stay as they were.
TEST_F(InterpreterLimit, ReachedLimitEndsTheProcessBeforeAnyInstruction) {
    for (uint64_t count : {1u, 5u}) {
        SCOPED_TRACE(count);
        reset_cpu();
        code({INC_A, JR, 0xFE});
        // While the trap is in scope, the end of the process arrives as a ProcessExit exception
        // carrying the exit code, so the test can go on and inspect the context.
        ExitTrap trap;
        g_limit_callbacks = 0;
        // The callback is a plain function pointer, so the lambda cannot capture, and its counter
        // has to be global. Its output goes to stderr to pin the order: the limit message first,
        // then the callback.
        quarn_instruction_limit_callback = [] {
            ++g_limit_callbacks;
            std::fputs("callback\n", stderr);
        };
        quarn_instruction_limit = 1;
        quarn_instruction_count = count;
        const uint32_t start = ctx->cycles;
        int exit_code = -1;
        testing::internal::CaptureStderr();
        try {
            gb_interpret(ctx.get(), 0x0100);
        } catch (const ProcessExit& exit) {
            exit_code = exit.code;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[LIMIT] Reached instruction limit 1\ncallback\n");
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(g_limit_callbacks, 1);
        EXPECT_EQ(ctx->a, 0);
        EXPECT_EQ(ctx->cycles, start);
        EXPECT_EQ(quarn_instruction_count, count);
    }
}

// The callback is optional: with the null pointer from TearDown's defaults, the message still
// appears and the process still ends.
TEST_F(InterpreterLimit, WithoutCallbackStillEnds) {
    code({INC_A});
    ExitTrap trap;
    quarn_instruction_limit = 3;
    quarn_instruction_count = 3;
    testing::internal::CaptureStderr();
    EXPECT_THROW(gb_interpret(ctx.get(), 0x0100), ProcessExit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LIMIT] Reached instruction limit 3\n");
}

// Every instruction counts once, and so does every gb_tick it makes, the closing one included
// even when it has nothing left to spend.
TEST_F(InterpreterLimit, CountsTheInstructionAndEveryClockCall) {
    struct Row {
        const char* what;
        uint8_t op;
        // One for the instruction plus one for each tick. INC BC gives 1 + 2 + 1 = 4, and JP nn
        // gives 1 + 4 + 2 = 7.
        uint64_t counted;
    };
    const Row rows[] = {
        {"NOP: one closing tick", 0x00, 2},
        {"INC BC: two helper ticks and an empty closing tick", 0x03, 4},
        {"LD (HL),A: the final write's two ticks and an empty closing tick", 0x77, 4},
        {"JP nn: four operand ticks and two jump ticks, no closing tick", 0xC3, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset_cpu();
        ctx->single_step = 1;
        code({row.op, 0x00, 0x02});
        // Counting happens only under a limit, so one is set far above anything a single
        // instruction can reach.
        quarn_instruction_limit = 1000;
        quarn_instruction_count = 0;
        run();
        EXPECT_EQ(quarn_instruction_count, row.counted);
    }
}

// With the limit at 0, both instructions run and the counter stays at 0.
TEST_F(InterpreterLimit, NoCountingWithoutALimit) {
    code({INC_A, JR, 0xFE});
    run();
    EXPECT_EQ(quarn_instruction_count, 0u);
}

// --- Results through real instructions -----------------------------------------------------

struct ResultCase {
    const char* what;
    std::vector<uint8_t> program; // JR -2 is appended
    void (*setup)(GBContext*);    // may be null
    // Programs whose result lies elsewhere load it into A at the end, for instance with 0x7E, LD
    // A,(HL), so one field can check registers, memory and SP alike.
    uint8_t a;
    // Compared with flags(), in the same Z, N, H, C order. Loads do not change flags, so the final
    // load into A leaves the tested ones intact.
    const char* znhc;
};

// Writes to 0xC000 itself and does not read HL; the two agree because reset_cpu() points HL there.
void hl_byte(GBContext* c, uint8_t v) {
    gb_write8(c, 0xC000, v);
}

// Some rows worked through: 0x45 + 0x38 is 0x7D, and DAA adds 6 because the low digit exceeds 9,
// giving 0x83. 0x10 - 0x01 is 0x0F with a half borrow, so DAA takes 6 away and leaves 0x09. ADD
// SP,-1 from 0xDFF8 adds 0xF8 and 0xFF in the low byte, which carries out of bits 3 and 7, so H
// and C are set although SP goes down. HL+, HL- and HL- from 0xC000 end at 0xBFFF, hence 0xFF in
// L.
const ResultCase kResultCases[] = {
    {"BCD add", {0x3E, 0x45, 0xC6, 0x38, 0x27}, nullptr, 0x83, "0000"},
    {"BCD add carries out", {0x3E, 0x99, 0xC6, 0x01, 0x27}, nullptr, 0x00, "1001"},
    {"BCD subtract with half borrow", {0x3E, 0x10, 0xD6, 0x01, 0x27}, nullptr, 0x09, "0100"},
    {"BCD subtract borrows out", {0x3E, 0x00, 0xD6, 0x01, 0x27}, nullptr, 0x99, "0101"},
    {"CPL", {0x3E, 0x35, 0x2F}, nullptr, 0xCA, "0110"},
    {"SCF then CCF", {0x37, 0x3F}, [](GBContext* c) { c->f_n = c->f_h = 1; }, 0x00, "0000"},
    {"CCF sets a clear carry", {0x3F}, nullptr, 0x00, "0001"},
    {"RLCA clears Z even for zero", {0x07}, [](GBContext* c) { c->f_z = 1; }, 0x00, "0000"},
    {"RLCA", {0x3E, 0x80, 0x07}, nullptr, 0x01, "0001"},
    {"RRA through carry", {0x3E, 0x01, 0x1F}, [](GBContext* c) { c->f_c = 1; }, 0x80, "0001"},
    {"XOR A", {0xAF}, [](GBContext* c) { c->a = 0x5A; }, 0x00, "1000"},
    {"ADC from (HL)",
     {0x3E, 0x0F, 0x8E},
     [](GBContext* c) { hl_byte(c, 0xF0), c->f_c = 1; },
     0x00,
     "1011"},
    {"SBC A,A with carry", {0x9F}, [](GBContext* c) { c->a = 0x42, c->f_c = 1; }, 0xFF, "0111"},
    {"CP n leaves A", {0x3E, 0x10, 0xFE, 0x20}, nullptr, 0x10, "0101"},
    {"INC (HL) wraps and keeps C",
     {0x34, 0x7E},
     [](GBContext* c) { hl_byte(c, 0xFF), c->f_c = 1; },
     0x00,
     "1011"},
    {"DEC (HL) to zero", {0x35, 0x7E}, [](GBContext* c) { hl_byte(c, 0x01); }, 0x00, "1100"},
    {"SWAP (HL)", {0xCB, 0x36, 0x7E}, [](GBContext* c) { hl_byte(c, 0xA5); }, 0x5A, "0000"},
    {"RES 7,(HL) keeps flags",
     {0xCB, 0xBE, 0x7E},
     [](GBContext* c) { hl_byte(c, 0xFF); },
     0x7F,
     "0000"},
    {"SET 0,(HL)", {0xCB, 0xC6, 0x7E}, nullptr, 0x01, "0000"},
    {"BIT 7,(HL) of a clear bit",
     {0xCB, 0x7E},
     [](GBContext* c) { hl_byte(c, 0x7F); },
     0x00,
     "1010"},
    {"SRL A", {0x3E, 0x01, 0xCB, 0x3F}, nullptr, 0x00, "1001"},
    {"SRA keeps the sign", {0x3E, 0x81, 0xCB, 0x2F}, nullptr, 0xC0, "0001"},
    {"RL C into A", {0x0E, 0x80, 0xCB, 0x11, 0x79}, nullptr, 0x00, "1001"},
    {"ADD HL,BC half carry from bit 11",
     {0x21, 0x00, 0x0F, 0x01, 0x00, 0x01, 0x09, 0x7C},
     nullptr,
     0x10,
     "0010"},
    {"ADD HL,SP carry",
     {0x21, 0x00, 0x80, 0x31, 0x00, 0x80, 0x39, 0x7C},
     [](GBContext* c) { c->f_z = 1; },
     0x00,
     "1001"},
    {"ADD SP,-1 flags from the low byte",
     {0xE8, 0xFF, 0x08, 0x00, 0xC0, 0xFA, 0x00, 0xC0},
     [](GBContext* c) { c->sp = 0xDFF8, c->f_z = 1; },
     0xF7,
     "0011"},
    {"LD HL,SP+1", {0xF8, 0x01, 0x7D}, nullptr, 0xF1, "0000"},
    {"LD A,(HL+) and (HL-)", {0x2A, 0x3A, 0x3A, 0x7D}, nullptr, 0xFF, "0000"},
    {"LD (nn),SP then LD A,(nn)", {0x08, 0x10, 0xC0, 0xFA, 0x11, 0xC0}, nullptr, 0xDF, "0000"},
    {"LDH round trip", {0x3E, 0x77, 0xE0, 0x80, 0xAF, 0xF0, 0x80}, nullptr, 0x77, "1000"},
    {"LD (C),A and LD A,(C)", {0x0E, 0x81, 0x3E, 0x66, 0xE2, 0xAF, 0xF2}, nullptr, 0x66, "1000"},
    {"LD (DE),A and LD A,(BC)", {0x3E, 0x3C, 0x12, 0xAF, 0x0A}, nullptr, 0x3C, "1000"},
    {"LD r,r' through every register",
     {0x06, 0x11, 0x48, 0x51, 0x5A, 0x63, 0x6C, 0x7D},
     nullptr,
     0x11,
     "0000"},
    {"POP BC then PUSH BC then POP AF",
     {0xC1, 0xC5, 0xF1},
     [](GBContext* c) { gb_write8(c, 0xDFF0, 0xFF), gb_write8(c, 0xDFF1, 0x12); },
     0x12,
     "1111"},
};

using InterpreterResults = InterpreterTest;

TEST_F(InterpreterResults, InstructionsGiveTheirResultsAndFlags) {
    for (const ResultCase& row : kResultCases) {
        SCOPED_TRACE(row.what);
        reset_cpu();
        // Some rows write this byte, and others such as SET 0,(HL) depend on it being zero.
        hl_byte(ctx.get(), 0x00);
        std::vector<uint8_t> program = row.program;
        program.push_back(JR);
        program.push_back(0xFE);
        std::memcpy(ctx->rom_image + 0x100, program.data(), program.size());
        if (row.setup) row.setup(ctx.get());
        run();
        // The appended JR sits right behind the program, so PC must rest there: a five-byte
        // program ends at 0x0105. An earlier stop would leave A and the flags of a half-finished
        // program.
        EXPECT_EQ(ctx->pc, 0x0100 + row.program.size()) << "the session ended early";
        EXPECT_EQ(ctx->a, row.a);
        EXPECT_EQ(flags(), row.znhc);
    }
}

// Z, N, H and C go to bits 7 to 4, so 1, 0, 1, 1 packs to 0xB0. The packed value is also stored in
// ctx->f, beside the separate flag fields. A takes the higher address.
TEST_F(InterpreterResults, PushAfPacksTheFlags) {
    code({0xF5, JR, 0xFE});
    ctx->a = 0x12;
    set_flags(1, 0, 1, 1);
    run();
    EXPECT_EQ(ctx->f, 0xB0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFEF), 0x12);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDFEE), 0xB0);
    EXPECT_EQ(ctx->sp, 0xDFEE);
}

// The lower four bits of F do not exist in hardware, so a popped 0x5F becomes 0x50, which is N and
// C.
TEST_F(InterpreterResults, PopAfDropsTheLowNibble) {
    struct Row {
        uint8_t low, f;
        const char* znhc;
    };
    for (const Row& row :
         {Row{0xFF, 0xF0, "1111"}, Row{0x5F, 0x50, "0101"}, Row{0x0F, 0x00, "0000"}}) {
        SCOPED_TRACE(row.znhc);
        reset_cpu();
        // Starting with every flag set makes the pop prove that it clears flags as well as setting
        // them.
        set_flags(1, 1, 1, 1);
        gb_write8(ctx.get(), 0xDFF0, row.low);
        gb_write8(ctx.get(), 0xDFF1, 0x34);
        code({0xF1, JR, 0xFE});
        run();
        EXPECT_EQ(ctx->a, 0x34);
        EXPECT_EQ(ctx->f, row.f);
        EXPECT_EQ(flags(), row.znhc);
        EXPECT_EQ(ctx->sp, 0xDFF2);
    }
}

TEST_F(InterpreterResults, MemoryWritesLandWhereTheyShould) {
    // LD (HL),0x41; INC (HL); INC L; LD A,0x99; LD (HL+),A; DEC A; LD (HL-),A; LD (BC),A; DEC L;
    // RES 1,(HL)
    code({0x36, 0x41, 0x34, 0x2C, 0x3E, 0x99, 0x22, 0x3D, 0x32, 0x02, 0x2D, 0xCB, 0x8E, JR, 0xFE});
    gb_set_bc(ctx.get(), 0xC010);
    run();
    // The byte goes from 0x41 to 0x42 through INC, and clearing bit 1 leaves 0x40. HL moves up to
    // 0xC002, back to 0xC001 and down to 0xC000 again, so the final RES meets the first byte.
    EXPECT_EQ(gb_read8(ctx.get(), 0xC000), 0x40);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC001), 0x99);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC002), 0x98);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC010), 0x98);
    EXPECT_EQ(gb_hl(ctx.get()), 0xC000);
}

// The low byte of SP goes to the given address and the high byte to the next one.
TEST_F(InterpreterResults, LdNnSpWritesBothBytes) {
    code({0x08, 0x20, 0xC0, JR, 0xFE});
    ctx->sp = 0xABCD;
    run();
    EXPECT_EQ(gb_read8(ctx.get(), 0xC020), 0xCD);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC021), 0xAB);
}

// The pops follow the order of the pushes instead of reversing it, so BC and HL trade values and
// DE gets its own back. A mixed-up pair would show at once.
TEST_F(InterpreterResults, StackPairsRoundTrip) {
    // PUSH BC; PUSH DE; PUSH HL; POP BC; POP DE; POP HL
    code({0xC5, 0xD5, 0xE5, 0xC1, 0xD1, 0xE1, JR, 0xFE});
    gb_set_bc(ctx.get(), 0x1111);
    gb_set_de(ctx.get(), 0x2222);
    gb_set_hl(ctx.get(), 0x3333);
    run();
    EXPECT_EQ(gb_bc(ctx.get()), 0x3333);
    EXPECT_EQ(gb_de(ctx.get()), 0x2222);
    EXPECT_EQ(gb_hl(ctx.get()), 0x1111);
    EXPECT_EQ(ctx->sp, 0xDFF0);
}

TEST_F(InterpreterResults, SixteenBitIncrementsAndLoads) {
    // LD SP,nn; INC SP; LD DE,nn; DEC DE; LD SP,HL
    code({0x31, 0xFF, 0xFF, 0x33, 0x11, 0x00, 0x00, 0x1B, JR, 0xFE});
    run();
    // Both 16-bit steps wrap around: 0xFFFF + 1 gives 0x0000, and 0x0000 - 1 gives 0xFFFF.
    EXPECT_EQ(ctx->sp, 0x0000);
    EXPECT_EQ(gb_de(ctx.get()), 0xFFFF);

    reset_cpu();
    code({0xF9, JR, 0xFE});
    gb_set_hl(ctx.get(), 0xD123);
    run();
    EXPECT_EQ(ctx->sp, 0xD123);
}

TEST_F(InterpreterResults, DiAndEiSetTheInterruptFlags) {
    code({0xFB, JR, 0xFE});
    run();
    EXPECT_EQ(ctx->ime, 1); // made effective by the clock at the end of the tick

    reset_cpu();
    ctx->ime = 1;
    // Stands for an EI that has not taken effect yet; DI has to cancel it too, or interrupts would
    // come on again after the DI.
    ctx->ime_pending = 1;
    code({0xF3, JR, 0xFE});
    run();
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
}

// No instruction follows the RETI here, so ime has to be 1 by the time the session ends, without
// EI's extra instruction.
TEST_F(InterpreterResults, RetiEnablesInterrupts) {
    code({0xD9});
    gb_write8(ctx.get(), 0xDFF0, 0x34);
    gb_write8(ctx.get(), 0xDFF1, 0x02);
    run();
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->pc, 0x0234);
}

// --- Shared pieces -------------------------------------------------------------------------

using InterpreterPieces = InterpreterTest;

TEST_F(InterpreterPieces, SetReg8StoresByOperandIndex) {
    // The order is the operand encoding of the instruction set. Index 6 stands for the byte at HL
    // and has no register, hence the null entry that the loops skip.
    uint8_t GBContext::*const regs[8] = {&GBContext::b, &GBContext::c, &GBContext::d,
                                         &GBContext::e, &GBContext::h, &GBContext::l,
                                         nullptr,       &GBContext::a};
    for (uint8_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(unsigned(i));
        reset_cpu();
        hl_byte(ctx.get(), 0x00);
        uint8_t before[8] = {};
        for (int j = 0; j < 8; ++j)
            if (regs[j]) before[j] = ctx.get()->*regs[j];
        const uint32_t start = ctx->cycles;
        set_reg8(ctx.get(), i, 0x5A);
        // Even the store to memory at index 6 spends no time, so the caller has to account for the
        // clock itself.
        EXPECT_EQ(ctx->cycles, start);
        EXPECT_EQ(gb_read8(ctx.get(), 0xC000), i == 6 ? 0x5A : 0x00);
        // Checks the other registers as well, so a store that spills into a neighbour fails.
        for (int j = 0; j < 8; ++j) {
            if (!regs[j]) continue;
            EXPECT_EQ(ctx.get()->*regs[j], j == i ? 0x5A : before[j]) << j;
        }
    }
}

// The remaining count is passed by reference and comes back as 0: the access spends the whole rest
// of the instruction, 12 or 8 cycles here, and leaves nothing for a closing tick.
TEST_F(InterpreterPieces, FinalAccessesSpendTheRemainingCycles) {
    gb_write8(ctx.get(), 0xC123, 0x77);
    uint8_t remaining = 12;
    uint32_t start = ctx->cycles;
    EXPECT_EQ(interpreter_final_read8(ctx.get(), 0xC123, remaining), 0x77);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(ctx->cycles - start, 12u);

    remaining = 8;
    start = ctx->cycles;
    interpreter_final_write8(ctx.get(), 0xC124, 0x55, remaining);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(ctx->cycles - start, 8u);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC124), 0x55);
}

TEST_F(InterpreterPieces, ReadImm16TimedReadsAtPc) {
    code({0x34, 0x12}, 0x0200);
    ctx->pc = 0x0200;
    const uint32_t start = ctx->cycles;
    EXPECT_EQ(interpreter_read_imm16_timed(ctx.get()), 0x1234);
    EXPECT_EQ(ctx->pc, 0x0202);
    // Two byte reads alone would be 8 cycles; 12 is the full cost of an untaken JP cc, so the
    // opcode fetch is included.
    EXPECT_EQ(ctx->cycles - start, 12u);
}

} // namespace
