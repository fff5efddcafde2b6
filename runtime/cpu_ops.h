// CPU operation helpers: arithmetic and flags only; they never tick or touch memory.
// Inline because translated code calls them from tens of thousands of sites. Every flag they
// define is stored as exactly 0 or 1; sums run in a wide int before truncation.
#pragma once

#include <cstdint>

#include "context.h"

// Collapses a test to exactly 0 or 1, the form in which the flag fields are stored.
inline uint8_t gb_ops_flag(bool set) {
    return uint8_t(set);
}

// The shared tail of the CB rotates and shifts: Z from the result, N and H clear.
inline uint8_t gb_ops_shift_result(GBContext* ctx, unsigned r, unsigned carry) {
    // r may still carry bits above bit 7 from a left shift, so Z is taken from the low byte only.
    // For r = 0x100 the returned byte is 0 and Z is set.
    ctx->f_z = gb_ops_flag((r & 0xFF) == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    // Only bit 0 of carry counts, which lets the right shifts pass the whole operand: its bit 0 is
    // the bit that falls out.
    ctx->f_c = uint8_t(carry & 1);
    return uint8_t(r);
}

// Half carry comes from adding the low nibbles alone: their sum is at most 30, so the shift by 4
// leaves 0 or 1. For A = 0x3A and v = 0xC6, r is 0x100: A becomes 0, and Z, H and C are all 1.
inline void gb_add8(GBContext* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    const unsigned r = a + v;
    ctx->a = uint8_t(r);
    ctx->f_z = gb_ops_flag(uint8_t(r) == 0);
    ctx->f_n = 0;
    ctx->f_h = uint8_t(((a & 0xF) + (v & 0xF)) >> 4);
    ctx->f_c = uint8_t(r >> 8);
}

inline void gb_adc8(GBContext* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    // The old carry must be read before the flags are rewritten below. Even 0xFF + 0xFF + 1 is
    // 0x1FF, so r >> 8 still fits a flag.
    const unsigned cin = ctx->f_c != 0;
    const unsigned r = a + v + cin;
    ctx->a = uint8_t(r);
    ctx->f_z = gb_ops_flag(uint8_t(r) == 0);
    ctx->f_n = 0;
    ctx->f_h = uint8_t(((a & 0xF) + (v & 0xF) + cin) >> 4);
    ctx->f_c = uint8_t(r >> 8);
}

// Sets the flags of A - v and leaves A alone; gb_sub8 relies on both.
inline void gb_cp8(GBContext* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    ctx->f_z = gb_ops_flag(a == v);
    ctx->f_n = 1;
    ctx->f_h = gb_ops_flag((v & 0xFu) > (a & 0xF));
    ctx->f_c = gb_ops_flag(v > a);
}

inline void gb_sub8(GBContext* ctx, uint8_t v) {
    // The flags have to be taken while A still holds the value being subtracted from.
    gb_cp8(ctx, v);
    ctx->a = uint8_t(ctx->a - v);
}

inline void gb_sbc8(GBContext* ctx, uint8_t v) {
    const int a = ctx->a;
    const int cin = ctx->f_c != 0;
    // Signed arithmetic makes a borrow show up as a negative r. With A = 0, v = 0xFF and carry
    // set, r is -256: A becomes 0, Z is 1 and C is 1. Adding the carry to v in eight bits would
    // wrap to 0 and lose that borrow.
    const int r = a - v - cin;
    ctx->a = uint8_t(r);
    ctx->f_z = gb_ops_flag(uint8_t(r) == 0);
    ctx->f_n = 1;
    ctx->f_h = gb_ops_flag((v & 0xF) + cin > (a & 0xF));
    ctx->f_c = gb_ops_flag(r < 0);
}

// The caller supplies H because it is fixed by the operation: 1 for AND, 0 for OR and XOR.
inline void gb_ops_logic_result(GBContext* ctx, uint8_t r, uint8_t half) {
    ctx->a = r;
    ctx->f_z = gb_ops_flag(r == 0);
    ctx->f_n = 0;
    ctx->f_h = half;
    ctx->f_c = 0;
}

inline void gb_and8(GBContext* ctx, uint8_t v) {
    gb_ops_logic_result(ctx, uint8_t(ctx->a & v), 1);
}
inline void gb_or8(GBContext* ctx, uint8_t v) {
    gb_ops_logic_result(ctx, uint8_t(ctx->a | v), 0);
}
inline void gb_xor8(GBContext* ctx, uint8_t v) {
    gb_ops_logic_result(ctx, uint8_t(ctx->a ^ v), 0);
}

// Leaves f_c as it was and returns the result, so the caller stores it wherever the operand came
// from.
inline uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    const uint8_t r = uint8_t(v + 1);
    ctx->f_z = gb_ops_flag(r == 0);
    ctx->f_n = 0;
    ctx->f_h = gb_ops_flag((v & 0xF) == 0xF);
    return r;
}

inline uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    const uint8_t r = uint8_t(v - 1);
    ctx->f_z = gb_ops_flag(r == 0);
    ctx->f_n = 1;
    // A borrow from the high nibble happens only when the low nibble is 0, as in 0x10 to 0x0F.
    ctx->f_h = gb_ops_flag((v & 0xF) == 0);
    return r;
}

// Z is not touched. H is the carry out of bit 11: 0x0FFF + 1 gives H = 1 and C = 0.
inline void gb_add16(GBContext* ctx, uint16_t v) {
    const uint32_t hl = gb_hl(ctx);
    const uint32_t r = hl + v;
    gb_set_hl(ctx, uint16_t(r));
    ctx->f_n = 0;
    ctx->f_h = uint8_t(((hl & 0xFFF) + (v & 0xFFFu)) >> 12);
    ctx->f_c = uint8_t(r >> 16);
}

inline uint8_t gb_rlc(GBContext* ctx, uint8_t v) {
    return gb_ops_shift_result(ctx, unsigned(v << 1 | v >> 7), v >> 7);
}
inline uint8_t gb_rrc(GBContext* ctx, uint8_t v) {
    return gb_ops_shift_result(ctx, unsigned(v >> 1 | v << 7), v);
}
inline uint8_t gb_rl(GBContext* ctx, uint8_t v) {
    // The old carry enters at bit 0. It is read while the arguments are built, before the helper
    // overwrites f_c.
    return gb_ops_shift_result(ctx, unsigned(v << 1) | (ctx->f_c != 0), v >> 7);
}
inline uint8_t gb_rr(GBContext* ctx, uint8_t v) {
    return gb_ops_shift_result(ctx, unsigned(ctx->f_c != 0) << 7 | v >> 1, v);
}
inline uint8_t gb_sla(GBContext* ctx, uint8_t v) {
    return gb_ops_shift_result(ctx, unsigned(v << 1), v >> 7);
}
inline uint8_t gb_sra(GBContext* ctx, uint8_t v) {
    // Bit 7 is put back after the shift to keep the sign: 0x81 becomes 0xC0 with carry 1.
    return gb_ops_shift_result(ctx, unsigned(v >> 1 | (v & 0x80)), v);
}
inline uint8_t gb_swap(GBContext* ctx, uint8_t v) {
    return gb_ops_shift_result(ctx, unsigned(v << 4 | v >> 4), 0);
}
inline uint8_t gb_srl(GBContext* ctx, uint8_t v) {
    return gb_ops_shift_result(ctx, unsigned(v >> 1), v);
}

// n is masked to 0..7 so that a stray operand cannot shift past the byte.
inline void gb_bit(GBContext* ctx, uint8_t n, uint8_t v) {
    ctx->f_z = gb_ops_flag(((v >> (n & 7)) & 1) == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
}

// The A rotates are the CB forms on A, except that Z is always cleared.
inline void gb_rlca(GBContext* ctx) {
    ctx->a = gb_rlc(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_rrca(GBContext* ctx) {
    ctx->a = gb_rrc(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_rla(GBContext* ctx) {
    ctx->a = gb_rl(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_rra(GBContext* ctx) {
    ctx->a = gb_rr(ctx, ctx->a);
    ctx->f_z = 0;
}

// Turns A back into two decimal digits after an add or subtract, using the N, H and C that
// operation left. After 0x42 - 0x15 = 0x2D with H set, the subtract path gives 0x27.
inline void gb_daa(GBContext* ctx) {
    const int a = ctx->a;
    const bool carry = ctx->f_c != 0;
    int r;
    if (ctx->f_n) {
        const int t = ctx->f_h ? (a - 6) & 0xFF : a;
        r = carry ? t - 0x60 : t;
    } else {
        int t = a;
        if (ctx->f_h || (a & 0x0F) > 9) t += 6;
        // The test runs on t after the low correction, so a carry out of the low digit counts:
        // 0x9A becomes 0xA0, then 0x100, leaving A = 0 with Z and C set.
        if (carry || t >= 0xA0) t += 0x60;
        r = t;
    }
    ctx->a = uint8_t(r);
    ctx->f_z = gb_ops_flag(uint8_t(r) == 0);
    ctx->f_h = 0;
    ctx->f_c = gb_ops_flag(carry || r >= 0x100);
}

inline void gb_pack_flags(GBContext* ctx) {
    // Bits 0 to 3 come out as 0; Z and C alone give 0x90.
    ctx->f = uint8_t((ctx->f_z != 0) << 7 | (ctx->f_n != 0) << 6 | (ctx->f_h != 0) << 5 |
                     (ctx->f_c != 0) << 4);
}
