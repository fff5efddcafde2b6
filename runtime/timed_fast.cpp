#include "timed_fast.h"

#include <array>
#include <cstddef>

#include "bus.h"
#include "clock.h"
#include "dma.h"
#include "oam_bug.h"
#include "timed_steps.h"
#include "wram.h"

// The steps are timed.cpp's (timed_steps.h). The ticks stay calls: inlined, the quiet tick makes
// every helper several times larger, and the instruction cache, not the call, is what play runs
// short of.

namespace {

// A fixed sequence of ticks, and where they end.
// These are all shorter than 64 cycles.
struct Sequence {
    const uint8_t* sizes;
    uint32_t count;
    uint32_t total;
    std::array<uint64_t, 1> ends;
};

template <size_t N> constexpr Sequence sequence_of(const uint8_t (&sizes)[N]) {
    uint32_t total = 0;
    for (uint8_t size : sizes)
        total += size;
    return {sizes, uint32_t(N), total, quarn_tick_ends<1>(sizes)};
}

// pc set to `pc` before tick `pc_at` (`count`: after the last).
inline void tick_sequence(GBContext* ctx, const Sequence& s, uint32_t pc_at, uint16_t pc) {
    quarn_tick_sequence(ctx, s.sizes, s.count, s.total, pc_at, pc, s.ends.data());
}

// The byte behind an address that the bus would read or write without any side effect, or null
// when the access must go through the bus.
inline uint8_t* fast_plain_ram(GBContext* ctx, uint16_t address) {
    return quarn_block_plain(ctx, address);
}

// The hooks act only on the OAM page; elsewhere the call is skipped.
struct PlainRamAccess {
    static void hook_read(GBContext* ctx, uint16_t address) {
        if ((address & 0xFF00) == 0xFE00) quarn_trigger_oam_bug_read(ctx, address);
    }
    static void hook_write(GBContext* ctx, uint16_t address) {
        if ((address & 0xFF00) == 0xFE00) quarn_trigger_oam_bug_write(ctx, address);
    }
    static uint8_t read(GBContext* ctx, uint16_t address) {
        const uint8_t* byte = fast_plain_ram(ctx, address);
        return byte ? *byte : quarn_read8_impl(ctx, address, false);
    }
    static void write(GBContext* ctx, uint16_t address, uint8_t value) {
        if (uint8_t* byte = fast_plain_ram(ctx, address))
            *byte = value;
        else
            quarn_write8_impl(ctx, address, value, false);
    }
};

// INC rr and DEC rr; the pair's old value goes to the hook between the two ticks.
inline uint16_t fast_step16(GBContext* ctx, uint16_t old, int delta) {
    gb_tick(ctx, 4);
    PlainRamAccess::hook_write(ctx, old);
    return uint16_t(old + delta);
}

// ADD SP,e and LD HL,SP+e with the operand byte the translator read from the image. The bus
// would answer the same byte unless a DMA holds it or a data mod may cover the byte; then nothing
// between the ticks observes them, and they go as one sequence.
inline uint16_t fast_sp_plus(GBContext* ctx, uint16_t operand_address, uint8_t operand,
                             const Sequence& ticks) {
    if (gb_dma_busy(ctx) || ctx->data_mod) {
        const auto read = [&] { return quarn_read8_impl(ctx, operand_address, true); };
        return timed_steps::sp_plus(ctx, read, ticks.sizes[1]);
    }
    tick_sequence(ctx, ticks, 2, ctx->pc);
    return timed_steps::sp_plus_result(ctx, operand);
}

// The two stack bytes from `low` when both are plain RAM: no hook acts there (not even on the
// byte above them) and no access in between observes time, so the instruction's ticks go as one
// sequence after the bytes move.
inline bool plain_stack(GBContext* ctx, uint16_t low, uint8_t** lo, uint8_t** hi) {
    *lo = fast_plain_ram(ctx, low);
    *hi = fast_plain_ram(ctx, uint16_t(low + 1));
    return *lo && *hi;
}

bool push_plain(GBContext* ctx, uint16_t value, const Sequence& ticks, bool set_pc,
                uint16_t new_pc) {
    uint8_t *lo, *hi;
    const uint16_t sp = uint16_t(ctx->sp - 2);
    if (!plain_stack(ctx, sp, &lo, &hi)) return false;
    *hi = uint8_t(value >> 8);
    *lo = uint8_t(value);
    ctx->sp = sp;
    tick_sequence(ctx, ticks, set_pc ? ticks.count - 1 : ticks.count, set_pc ? new_pc : ctx->pc);
    return true;
}

// The ticks of a stack write of 16 bits after a lead (lead - 4, 4, 3, 1, 3, 1): PUSH and RST.
constexpr uint8_t kPushSizes[] = {4, 4, 3, 1, 3, 1};
constexpr Sequence kPushTicks = sequence_of(kPushSizes);
// CALL as translated (lead 16) and as the interpreter ticks it (the operand, then lead 4).
constexpr uint8_t kCallSizes[] = {12, 4, 3, 1, 3, 1};
constexpr uint8_t kCallSizesInterpreted[] = {7, 1, 3, 1, 0, 4, 3, 1, 3, 1};
constexpr Sequence kCallTicks = sequence_of(kCallSizes);
constexpr Sequence kCallTicksInterpreted = sequence_of(kCallSizesInterpreted);

// The ticks of a stack read of 16 bits (lead, 3, 1, 3, 1), pc set before the last; RET adds 4.
bool pop_plain(GBContext* ctx, uint16_t* value, const Sequence& ticks, bool set_pc) {
    uint8_t *lo, *hi;
    if (!plain_stack(ctx, ctx->sp, &lo, &hi)) return false;
    *value = uint16_t(*hi << 8 | *lo);
    ctx->sp = uint16_t(ctx->sp + 2);
    tick_sequence(ctx, ticks, set_pc ? 4 : ticks.count, set_pc ? *value : ctx->pc);
    return true;
}

constexpr uint8_t kPopSizes[] = {4, 3, 1, 3, 1};
constexpr uint8_t kRetSizes[] = {4, 3, 1, 3, 1, 4};
constexpr uint8_t kRetCcSizes[] = {8, 3, 1, 3, 1, 4};
constexpr Sequence kPopTicks = sequence_of(kPopSizes);
constexpr Sequence kRetTicks = sequence_of(kRetSizes);
constexpr Sequence kRetCcTicks = sequence_of(kRetCcSizes);

// (HL+) and (HL-): 4, hook, 3, access, 1.
constexpr uint8_t kHlAutoSizes[] = {4, 3, 1};
constexpr Sequence kHlAutoTicks = sequence_of(kHlAutoSizes);

// ADD SP,e (7, 9) and LD HL,SP+e (7, 5).
constexpr uint8_t kAddSpSizes[] = {7, 9};
constexpr uint8_t kLdHlSpSizes[] = {7, 5};
constexpr Sequence kAddSpTicks = sequence_of(kAddSpSizes);
constexpr Sequence kLdHlSpTicks = sequence_of(kLdHlSpSizes);

inline void fast_add_sp(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    ctx->sp = fast_sp_plus(ctx, operand_address, operand, kAddSpTicks);
}

inline void fast_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    gb_set_hl(ctx, fast_sp_plus(ctx, operand_address, operand, kLdHlSpTicks));
}

} // namespace

void quarn_translated_push16(GBContext* ctx, uint16_t value) {
    if (push_plain(ctx, value, kPushTicks, false, 0)) return;
    timed_steps::stack_write16<PlainRamAccess>(ctx, value, 8, false, 0);
}

namespace {

// Where the split of a transfer's cycles does not show (gb_ticks_observed), translated code ticks
// them as the interpreter does, so both mark the audio span's samples at the same points. The
// interpreter reads a 16-bit operand on the last cycle of each of its machine cycles.
constexpr uint8_t kOperand16Sizes[] = {7, 1, 3, 1};
constexpr uint8_t kJumpAbsoluteSizes[] = {7, 1, 3, 1, 3, 1};
constexpr uint8_t kJumpRelativeSizes[] = {12};
constexpr Sequence kOperand16 = sequence_of(kOperand16Sizes);
constexpr Sequence kJumpAbsolute = sequence_of(kJumpAbsoluteSizes);
constexpr Sequence kJumpRelative = sequence_of(kJumpRelativeSizes);

} // namespace

void quarn_translated_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    if (gb_ticks_observed(ctx)) {
        if (push_plain(ctx, return_address, kCallTicks, true, target)) return;
        return timed_steps::stack_write16<PlainRamAccess>(ctx, return_address, 16, true, target);
    }
    if (push_plain(ctx, return_address, kCallTicksInterpreted, true, target)) return;
    tick_sequence(ctx, kOperand16, 4, ctx->pc);
    timed_steps::stack_write16<PlainRamAccess>(ctx, return_address, 4, true, target);
}

void quarn_translated_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    if (push_plain(ctx, return_address, kPushTicks, true, vector)) return;
    timed_steps::stack_write16<PlainRamAccess>(ctx, return_address, 8, true, vector);
}

uint16_t quarn_translated_pop16(GBContext* ctx) {
    uint16_t value;
    if (pop_plain(ctx, &value, kPopTicks, false)) return value;
    return timed_steps::stack_read16<PlainRamAccess>(ctx, 4, false);
}

void quarn_translated_ret(GBContext* ctx) {
    uint16_t value;
    if (pop_plain(ctx, &value, kRetTicks, true)) return;
    timed_steps::ret<PlainRamAccess>(ctx, 4);
}

void quarn_translated_ret_cc(GBContext* ctx) {
    uint16_t value;
    if (pop_plain(ctx, &value, kRetCcTicks, true)) return;
    timed_steps::ret<PlainRamAccess>(ctx, 8);
}

void quarn_translated_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (gb_ticks_observed(ctx) || (cycles != 12 && cycles != 16))
        return timed_steps::jump(ctx, target, cycles);
    if (cycles == 16) return tick_sequence(ctx, kJumpAbsolute, 5, target);
    tick_sequence(ctx, kJumpRelative, 0, target);
}

void quarn_translated_skip(GBContext* ctx, uint16_t next, uint8_t cycles) {
    if (gb_ticks_observed(ctx)) return timed_steps::jump(ctx, next, cycles);
    if (cycles == 12) return tick_sequence(ctx, kOperand16, 0, next);
    ctx->pc = next;
    gb_tick(ctx, cycles);
}

uint16_t quarn_translated_step16(GBContext* ctx, uint16_t old, int delta) {
    return fast_step16(ctx, old, delta);
}

uint8_t quarn_translated_hl_read_auto(GBContext* ctx, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    if (const uint8_t* byte = fast_plain_ram(ctx, a)) {
        const uint8_t value = *byte;
        gb_set_hl(ctx, uint16_t(a + delta));
        tick_sequence(ctx, kHlAutoTicks, 3, ctx->pc);
        return value;
    }
    return timed_steps::hl_read_auto<PlainRamAccess>(ctx, delta);
}

void quarn_translated_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t a = gb_hl(ctx);
    if (uint8_t* byte = fast_plain_ram(ctx, a)) {
        *byte = value;
        gb_set_hl(ctx, uint16_t(a + delta));
        return tick_sequence(ctx, kHlAutoTicks, 3, ctx->pc);
    }
    timed_steps::hl_write_auto<PlainRamAccess>(ctx, value, delta);
}

void quarn_translated_add_sp(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    fast_add_sp(ctx, operand_address, operand);
}

uint16_t quarn_translated_sp_plus(GBContext* ctx, uint8_t operand) {
    return timed_steps::sp_plus_result(ctx, operand);
}

void quarn_translated_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address, uint8_t operand) {
    fast_ld_hl_sp_n(ctx, operand_address, operand);
}

namespace {

inline bool must_return(const GBContext* ctx) {
    return ctx->stopped || ctx->single_step;
}

} // namespace

bool quarn_block_end(GBContext* ctx, const uint8_t* ticks, const uint64_t* ends, uint32_t count,
                     uint32_t cycles, uint16_t pc) {
    quarn_tick_sequence(ctx, ticks, count, cycles, count, pc, ends);
    return must_return(ctx);
}

void quarn_block_pay(GBContext* ctx, const uint8_t* ticks, uint32_t count, uint16_t pc) {
    uint32_t cycles = 0;
    for (uint32_t i = 0; i < count; ++i)
        cycles += ticks[i];
    gb_tick_sequence(ctx, ticks, count, cycles, 0, pc);
}

// These three run at nearly every instruction, so each keeps its own copy of the quiet tick.
bool quarn_translated_pc_tick(GBContext* ctx, uint16_t pc, uint32_t cycles) {
    ctx->pc = pc;
    quarn_tick(ctx, cycles);
    return must_return(ctx);
}

bool quarn_translated_tick_pc(GBContext* ctx, uint32_t cycles, uint16_t pc) {
    quarn_tick(ctx, cycles);
    ctx->pc = pc;
    return must_return(ctx);
}

bool quarn_translated_jump_test(GBContext* ctx, uint16_t target, uint8_t cycles) {
    quarn_translated_jump(ctx, target, cycles);
    return must_return(ctx);
}

bool quarn_translated_skip_test(GBContext* ctx, uint16_t next, uint8_t cycles) {
    quarn_translated_skip(ctx, next, cycles);
    return must_return(ctx);
}
