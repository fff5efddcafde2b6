/*
 * Fetches a few opcodes from emulated memory and runs them on the real bus and clock, so a test
 * program is just bytes in an image. gb_dispatch stores the start address in pc and executes
 * instruction after instruction; each leaves the next address in pc, and the loop ends once the
 * context is stopped, halted or in single step. The counters are global, shared by all contexts,
 * until fake_cpu_reset_counters zeroes them.
 */
#include "fake_cpu.h"

#include "gb.h"

FakeCpuCounters g_fake_cpu;

void fake_cpu_reset_counters() {
    g_fake_cpu = FakeCpuCounters{};
}

namespace {

uint8_t operand8(GBContext* ctx, uint16_t at) {
    return gb_read8(ctx, at);
}
uint16_t operand16(GBContext* ctx, uint16_t at) {
    return uint16_t(gb_read8(ctx, at) | gb_read8(ctx, uint16_t(at + 1)) << 8);
}

// Ticks before moving pc, so whatever runs inside gb_tick still sees the current instruction's
// address.
void finish(GBContext* ctx, uint32_t cycles, uint16_t next_pc) {
    gb_tick(ctx, cycles);
    ctx->pc = next_pc;
}

// Executes one instruction at `base`.
void execute(GBContext* ctx, uint16_t base) {
    const uint8_t opcode = gb_read8(ctx, base);
    switch (opcode) {
    case 0x00: finish(ctx, 4, uint16_t(base + 1)); break;
    case 0x10:
        ctx->pc = uint16_t(base + 2);
        gb_stop(ctx);
        gb_tick(ctx, 4);
        break;
    // The offset is signed and counts from the next instruction: 18 FE at 0x0150 gives 0x0150 + 2
    // - 2, a jump to itself.
    case 0x18: {
        int8_t e = int8_t(operand8(ctx, uint16_t(base + 1)));
        quarn_timed_jump(ctx, uint16_t(base + 2 + e), 12);
        break;
    }
    case 0x3C:
        ctx->a = gb_inc8(ctx, ctx->a);
        finish(ctx, 4, uint16_t(base + 1));
        break;
    case 0x3E:
        ctx->a = operand8(ctx, uint16_t(base + 1));
        finish(ctx, 8, uint16_t(base + 2));
        break;
    case 0x76: quarn_execute_halt(ctx, uint16_t(base + 1), 4); break;
    case 0xC1:
        ctx->pc = uint16_t(base + 1);
        gb_set_bc(ctx, quarn_timed_pop16(ctx));
        break;
    case 0xC3: quarn_timed_jump(ctx, operand16(ctx, uint16_t(base + 1)), 16); break;
    case 0xC5:
        ctx->pc = uint16_t(base + 1);
        quarn_timed_push16(ctx, gb_bc(ctx));
        break;
    case 0xC9: quarn_timed_ret(ctx); break;
    case 0xCD: quarn_timed_call(ctx, operand16(ctx, uint16_t(base + 1)), uint16_t(base + 3)); break;
    case 0xD9: quarn_timed_reti(ctx); break;
    case 0xE0:
        gb_tick(ctx, 11);
        gb_write8(ctx, uint16_t(0xFF00 | operand8(ctx, uint16_t(base + 1))), ctx->a);
        finish(ctx, 1, uint16_t(base + 2));
        break;
    case 0xEA:
        gb_tick(ctx, 15);
        gb_write8(ctx, operand16(ctx, uint16_t(base + 1)), ctx->a);
        finish(ctx, 1, uint16_t(base + 3));
        break;
    case 0xF0:
        gb_tick(ctx, 11);
        ctx->a = gb_read8(ctx, uint16_t(0xFF00 | operand8(ctx, uint16_t(base + 1))));
        finish(ctx, 1, uint16_t(base + 2));
        break;
    case 0xF3:
        ctx->ime = 0;
        ctx->ime_pending = 0;
        finish(ctx, 4, uint16_t(base + 1));
        break;
    // Leaves ime alone. DI clears both fields, so it also cancels a request that is still waiting.
    case 0xFB:
        ctx->ime_pending = 1;
        finish(ctx, 4, uint16_t(base + 1));
        break;
    default:
        ++g_fake_cpu.unknown_opcodes;
        finish(ctx, 4, uint16_t(base + 1));
        break;
    }
}

} // namespace

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    ++g_fake_cpu.dispatch_calls;
    ctx->pc = pc;
    // The flags are tested after the instruction, so at least one runs even on a context already
    // halted, and the one that halts is counted.
    for (;;) {
        execute(ctx, ctx->pc);
        ++g_fake_cpu.dispatched;
        if (ctx->stopped || ctx->halted || ctx->single_step) return;
    }
}
