/*
 * Checks the CPU helpers from cpu_ops.h by running them on a GBContext and comparing registers and
 * flag bytes with independent models or fixed expected values. Tables pair a helper with its
 * model, and the tests sweep operands and carry-in, loading the context before a call and reading
 * it back after. Flags usually start as junk bytes, so a helper that forgets to write one is
 * caught. Comparisons are exact, so a flag a helper computes must come out as 0 or 1, while one it
 * preserves must keep its original byte. A closing table spells out single boundary cases with
 * literal results.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <ostream>
#include <string>

#include "cpu_ops.h"

// The references below compute through a bit-by-bit ripple-carry adder and per-bit moves, so
// they share no formula with the helpers.

namespace {

// Holds the raw flag bytes, not booleans. The defaulted comparison is bytewise, so 0x80 and 1
// differ here even though both mean "set" as an input.
struct Flags {
    uint8_t z, n, h, c;
    bool operator==(const Flags&) const = default;
};

std::string describe(const Flags& f) {
    // The longest text, four three-digit values, takes 19 characters plus the terminator, so 40
    // bytes are enough.
    char text[40];
    std::snprintf(text, sizeof text, "Z%u N%u H%u C%u", f.z, f.n, f.h, f.c);
    return text;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as Flags. Without it, failed comparisons would print the struct as raw bytes.
void PrintTo(const Flags& f, std::ostream* os) {
    *os << describe(f);
}

Flags flags_of(const GBContext& ctx) {
    return {ctx.f_z, ctx.f_n, ctx.f_h, ctx.f_c};
}

// Stores the bytes unnormalised, which lets tests plant junk or unusual non-zero values.
void set_flags(GBContext& ctx, Flags f) {
    ctx.f_z = f.z, ctx.f_n = f.n, ctx.f_h = f.h, ctx.f_c = f.c;
}

struct Sum {
    unsigned value;
    uint8_t half;  // carry out of bit 3 (bit 11 for 16 bits)
    uint8_t carry; // carry out of the top bit
};

// Adds the low `bits` bits of x and y one position at a time; carry_in must be 0 or 1. No bit at
// or above `bits` is ever set in value, so the result is already wrapped: 0xFF + 1 over 8 bits
// gives 0 with half and carry both 1.
Sum ripple_add(unsigned x, unsigned y, unsigned carry_in, int bits) {
    Sum s{0, 0, 0};
    unsigned carry = carry_in;
    for (int i = 0; i < bits; ++i) {
        const unsigned xi = (x >> i) & 1, yi = (y >> i) & 1;
        s.value |= (xi ^ yi ^ carry) << i;
        carry = (xi & yi) | (xi & carry) | (yi & carry);
        // bits - 5 is bit 3 for 8-bit sums and bit 11 for 16-bit sums; carry already holds the
        // carry out of that position.
        if (i == bits - 5) s.half = uint8_t(carry);
    }
    s.carry = uint8_t(carry);
    return s;
}

// x - y - borrow as x + ~y + !borrow; borrows are the inverted carries.
Sum ripple_sub(unsigned x, unsigned y, unsigned borrow) {
    // The mask keeps the complement to 8 bits, and borrow must be 0 or 1 for the XOR to invert it.
    // For 0x10 - 1 this adds 0x10 + 0xFE + 1 = 0x10F: value 0x0F, no carry out of bit 3 (so half
    // becomes 1) and a carry out of bit 7 (so carry becomes 0).
    Sum s = ripple_add(x, ~y & 0xFF, borrow ^ 1, 8);
    s.half ^= 1;
    s.carry ^= 1;
    return s;
}

// Tests the full unsigned, so callers must pass a value already cut to its width; an unmasked
// 0x100 would count as non-zero.
uint8_t is_zero(unsigned v) {
    return v == 0 ? 1 : 0;
}

struct AluResult {
    uint8_t a;
    Flags f;
};

AluResult model_add(uint8_t a, uint8_t v, unsigned cin) {
    Sum s = ripple_add(a, v, cin, 8);
    return {uint8_t(s.value), {is_zero(s.value), 0, s.half, s.carry}};
}
AluResult model_sub(uint8_t a, uint8_t v, unsigned cin) {
    Sum s = ripple_sub(a, v, cin);
    return {uint8_t(s.value), {is_zero(s.value), 1, s.half, s.carry}};
}
// N and C are always cleared; only H differs between the operations, 1 for AND and 0 for OR and
// XOR.
AluResult model_logic(unsigned r, uint8_t h) {
    return {uint8_t(r), {is_zero(r), 0, h, 0}};
}

// The helper reads its carry from the context, whereas the model gets it as a plain 0 or 1 in cin.
struct AluCase {
    const char* name;
    void (*op)(GBContext*, uint8_t);
    AluResult (*model)(uint8_t a, uint8_t v, unsigned cin);
};

// The add8, sub8 and cp8 rows pin the model's carry to 0 while the test still varies the context's
// carry, so a helper that wrongly used it would mismatch.
const AluCase kAluCases[] = {
    {"add8", gb_add8, [](uint8_t a, uint8_t v, unsigned) { return model_add(a, v, 0); }},
    {"adc8", gb_adc8, model_add},
    {"sub8", gb_sub8, [](uint8_t a, uint8_t v, unsigned) { return model_sub(a, v, 0); }},
    {"sbc8", gb_sbc8, model_sub},
    {"and8", gb_and8,
     [](uint8_t a, uint8_t v, unsigned) {
         return model_logic((std::bitset<8>(a) & std::bitset<8>(v)).to_ulong(), 1);
     }},
    {"or8", gb_or8,
     [](uint8_t a, uint8_t v, unsigned) {
         return model_logic((std::bitset<8>(a) | std::bitset<8>(v)).to_ulong(), 0);
     }},
    {"xor8", gb_xor8,
     [](uint8_t a, uint8_t v, unsigned) {
         return model_logic((std::bitset<8>(a) ^ std::bitset<8>(v)).to_ulong(), 0);
     }},
    {"cp8", gb_cp8,
     [](uint8_t a, uint8_t v, unsigned) {
         AluResult r = model_sub(a, v, 0);
         // Only A is restored. Z stays as computed from the difference, so comparing equal values
         // gives Z = 1 with A unchanged.
         r.a = a;
         return r;
     }},
};

// A carry-in flag byte: any non-zero value counts as set.
uint8_t carry_byte(unsigned cin, unsigned salt) {
    // The salt's low bit picks the encoding, so a sweep meets both 1 and 0x80. The latter exposes
    // a helper that adds the byte directly or looks only at its bit 0.
    return cin ? (salt & 1 ? 0x80 : 1) : 0;
}

TEST(CpuOps, AccumulatorOpsMatchBitwiseReference) {
    GBContext ctx{};
    for (const AluCase& c : kAluCases) {
        int mismatches = 0;
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned cin = 0; cin < 2; ++cin) {
                    ctx.a = uint8_t(a);
                    // The context is reused, so A and all four flags must be reloaded before each
                    // call. 0x5A can never equal an expected 0 or 1, which shows up any flag left
                    // unwritten.
                    set_flags(ctx, {0x5A, 0x5A, 0x5A, carry_byte(cin, v)});
                    c.op(&ctx, uint8_t(v));
                    const AluResult want = c.model(uint8_t(a), uint8_t(v), cin);
                    if (ctx.a == want.a && flags_of(ctx) == want.f) continue;
                    // Counts per operation and reports the first three mismatches without
                    // aborting, so one broken helper neither floods the log nor hides the rows
                    // after it.
                    if (++mismatches <= 3)
                        ADD_FAILURE()
                            << c.name << " A=" << a << " v=" << v << " cin=" << cin << ": got "
                            << unsigned(ctx.a) << " " << describe(flags_of(ctx)) << ", want "
                            << unsigned(want.a) << " " << describe(want.f);
                }
    }
}

struct ValueResult {
    uint8_t r;
    Flags f; // f.c = 0xEE: carry must be left as it was
};

// Marker a model puts in f.c to mean "unchanged". It cannot collide with a real model result,
// since computed carries are 0 or 1.
constexpr uint8_t kKeep = 0xEE;

uint8_t bit_of(unsigned v, int i) {
    return uint8_t((v >> i) & 1);
}

// Moves bit src(i) of v to bit i; src(i) < 0 takes the fill bit.
template <typename Src> unsigned move_bits(uint8_t v, unsigned fill, Src src) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
        const int from = src(i);
        r |= unsigned(from < 0 ? fill : bit_of(v, from)) << i;
    }
    return r;
}

// The carry is passed in because the bit shifted out of v can no longer be read from r.
ValueResult shifted(unsigned r, uint8_t carry) {
    return {uint8_t(r), {is_zero(r), 0, 0, carry}};
}

struct ValueCase {
    const char* name;
    uint8_t (*op)(GBContext*, uint8_t);
    ValueResult (*model)(uint8_t v, unsigned cin);
};

// Row order matters: the accumulator rotate test picks rlc, rrc, rl and rr by index 2 to 5, so new
// rows belong at the end.
const ValueCase kValueCases[] = {
    {"inc8", gb_inc8,
     [](uint8_t v, unsigned) {
         Sum s = ripple_add(v, 1, 0, 8);
         return ValueResult{uint8_t(s.value), {is_zero(s.value), 0, s.half, kKeep}};
     }},
    {"dec8", gb_dec8,
     [](uint8_t v, unsigned) {
         Sum s = ripple_sub(v, 1, 0);
         return ValueResult{uint8_t(s.value), {is_zero(s.value), 1, s.half, kKeep}};
     }},
    {"rlc", gb_rlc,
     [](uint8_t v, unsigned) {
         return shifted(move_bits(v, 0, [](int i) { return (i + 7) % 8; }), bit_of(v, 7));
     }},
    {"rrc", gb_rrc,
     [](uint8_t v, unsigned) {
         return shifted(move_bits(v, 0, [](int i) { return (i + 1) % 8; }), bit_of(v, 0));
     }},
    {"rl", gb_rl,
     [](uint8_t v, unsigned cin) {
         return shifted(move_bits(v, cin, [](int i) { return i - 1; }), bit_of(v, 7));
     }},
    {"rr", gb_rr,
     [](uint8_t v, unsigned cin) {
         return shifted(move_bits(v, cin, [](int i) { return i == 7 ? -1 : i + 1; }), bit_of(v, 0));
     }},
    {"sla", gb_sla,
     [](uint8_t v, unsigned) {
         return shifted(move_bits(v, 0, [](int i) { return i - 1; }), bit_of(v, 7));
     }},
    {"sra", gb_sra,
     [](uint8_t v, unsigned) {
         // Bit 7 is copied from itself, which keeps the sign: 0x81 becomes 0xC0 with carry 1.
         return shifted(move_bits(v, 0, [](int i) { return i == 7 ? 7 : i + 1; }), bit_of(v, 0));
     }},
    {"swap", gb_swap,
     [](uint8_t v, unsigned) {
         return shifted(move_bits(v, 0, [](int i) { return (i + 4) % 8; }), 0);
     }},
    {"srl", gb_srl,
     [](uint8_t v, unsigned) {
         return shifted(move_bits(v, 0, [](int i) { return i == 7 ? -1 : i + 1; }), bit_of(v, 0));
     }},
};

TEST(CpuOps, ValueOpsMatchBitwiseReference) {
    GBContext ctx{};
    for (const ValueCase& c : kValueCases)
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned cin = 0; cin < 2; ++cin) {
                // A known value in A, checked after the call, shows that these helpers return
                // their result without touching the accumulator.
                ctx.a = 0x3C;
                set_flags(ctx, {0x5A, 0x5A, 0x5A, carry_byte(cin, v)});
                const uint8_t before_c = ctx.f_c;
                const uint8_t r = c.op(&ctx, uint8_t(v));
                ValueResult want = c.model(uint8_t(v), cin);
                // Swaps the marker for the byte actually loaded, so inc8 and dec8 must preserve
                // even 0x80 exactly rather than normalise it to 1.
                if (want.f.c == kKeep) want.f.c = before_c;
                ASSERT_EQ(r, want.r) << c.name << " v=" << v << " cin=" << cin;
                ASSERT_EQ(flags_of(ctx), want.f) << c.name << " v=" << v << " cin=" << cin;
                ASSERT_EQ(ctx.a, 0x3C) << c.name;
            }
}

TEST(CpuOps, AccumulatorRotatesAreTheCbFormsWithZeroCleared) {
    const struct {
        const char* name;
        void (*op)(GBContext*);
        const ValueCase& cb;
    } cases[] = {{"rlca", gb_rlca, kValueCases[2]},
                 {"rrca", gb_rrca, kValueCases[3]},
                 {"rla", gb_rla, kValueCases[4]},
                 {"rra", gb_rra, kValueCases[5]}};
    GBContext ctx{};
    for (const auto& c : cases)
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned cin = 0; cin < 2; ++cin) {
                ctx.a = uint8_t(a);
                // Z starts at 1, so a helper that merely leaves it alone fails the check for 0.
                set_flags(ctx, {1, 0x5A, 0x5A, carry_byte(cin, a)});
                c.op(&ctx);
                ValueResult want = c.cb.model(uint8_t(a), cin);
                // The borrowed model sets Z for a zero result, but the accumulator forms clear it
                // regardless: rotating 00 gives Z = 0 here and Z = 1 in the model.
                want.f.z = 0;
                ASSERT_EQ(ctx.a, want.r) << c.name << " A=" << a << " cin=" << cin;
                ASSERT_EQ(flags_of(ctx), want.f) << c.name << " A=" << a;
            }
}

TEST(CpuOps, Add16MatchesBitwiseReference) {
    // Values at and around the carry boundaries of bit 11 and bit 15; for instance 0x0FFF + 0x0001
    // sets H alone, and 0xFFFF + 0x0001 sets both H and C.
    static const uint16_t kOperands[] = {0x0000, 0x0001, 0x000F, 0x00FF, 0x0800, 0x0FFF,
                                         0x1000, 0x7FFF, 0x8000, 0xF000, 0xFFFE, 0xFFFF};
    GBContext ctx{};
    // A failed ASSERT returns from this lambda only, so the loops carry on with the next pair.
    auto check = [&](unsigned hl, unsigned v) {
        gb_set_hl(&ctx, uint16_t(hl));
        // Z alternates with the low bit of HL, so both values are seen to survive the addition.
        set_flags(ctx, {uint8_t(hl & 1), 0x5A, 0x5A, 0x5A});
        const uint8_t z = ctx.f_z;
        gb_add16(&ctx, uint16_t(v));
        const Sum s = ripple_add(hl, v, 0, 16);
        ASSERT_EQ(gb_hl(&ctx), s.value) << "HL=" << hl << " v=" << v;
        ASSERT_EQ(flags_of(ctx), (Flags{z, 0, s.half, s.carry})) << "HL=" << hl << " v=" << v;
    };
    for (unsigned hl = 0; hl < 0x10000; ++hl)
        for (uint16_t v : kOperands)
            check(hl, v);
    // The fixed seed repeats the same pairs on every run. Unsigned arithmetic wraps modulo 2^32,
    // and each step supplies HL from the upper half and the operand from the lower half.
    uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        check(seed >> 16, seed & 0xFFFF);
    }
}

TEST(CpuOps, BitTestsOneBitAndKeepsCarry) {
    GBContext ctx{};
    for (unsigned n = 0; n < 8; ++n)
        for (unsigned v = 0; v < 256; ++v) {
            // H starts at 0 because the helper must set it to 1, and the carry byte is 0x80 or 0
            // so that keeping it is checked byte for byte.
            set_flags(ctx, {0x5A, 0x5A, 0, uint8_t(v & 1 ? 0x80 : 0)});
            const uint8_t c = ctx.f_c;
            gb_bit(&ctx, uint8_t(n), uint8_t(v));
            const uint8_t set = std::bitset<8>(v).test(n);
            // Z is the inverse of the tested bit: n = 7 with v = 0x80 gives Z = 0.
            ASSERT_EQ(flags_of(ctx), (Flags{uint8_t(!set), 0, 1, c})) << "n=" << n << " v=" << v;
        }
}

// The textbook form: high adjust decided on the original A, then the low adjust.
AluResult classic_daa(uint8_t a, Flags in) {
    unsigned r = a;
    uint8_t c = in.c;
    if (!in.n) {
        // Both tests read a, not r, so the first adjustment cannot influence the second. For 0x9A
        // with clear flags, 0x60 and then 0x06 are added, giving 0x100, which is masked to 0 with
        // C and Z set.
        if (in.c || a > 0x99) r += 0x60, c = 1;
        if (in.h || (a & 0x0F) > 0x09) r += 0x06;
    } else {
        // After a subtraction only the flags decide, never the digits, and C passes through
        // unchanged. r may wrap below zero, which the mask below brings back to 8 bits.
        if (in.c) r -= 0x60;
        if (in.h) r -= 0x06;
    }
    r &= 0xFF;
    return {uint8_t(r), {is_zero(r), in.n, 0, c}};
}

TEST(CpuOps, DaaMatchesTextbookAdjustForEveryInput) {
    GBContext ctx{};
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned bits = 0; bits < 8; ++bits) {
            // bits packs N, H and C from bit 2 down to bit 0, covering flag and A combinations
            // that no single addition or subtraction would leave behind. Z is junk because the
            // adjustment must overwrite it.
            const Flags in{0x5A, uint8_t(bits >> 2 & 1), uint8_t(bits >> 1 & 1), uint8_t(bits & 1)};
            ctx.a = uint8_t(a);
            set_flags(ctx, in);
            gb_daa(&ctx);
            const AluResult want = classic_daa(uint8_t(a), in);
            ASSERT_EQ(ctx.a, want.a) << "A=" << a << " NHC=" << bits;
            ASSERT_EQ(flags_of(ctx), want.f) << "A=" << a << " NHC=" << bits;
        }
}

TEST(CpuOps, DaaGivesDecimalSumsAndDifferences) {
    // Packs a number from 0 to 99 as two decimal digits, so 45 becomes 0x45; larger inputs would
    // overflow the high digit.
    auto bcd = [](unsigned x) { return uint8_t((x / 10) << 4 | x % 10); };
    GBContext ctx{};
    for (unsigned x = 0; x < 100; ++x)
        for (unsigned y = 0; y < 100; ++y) {
            ctx.a = bcd(x);
            gb_add8(&ctx, bcd(y));
            // Must directly follow the addition, as it relies on the N, H and C that gb_add8 left.
            // For 99 + 1, A is 0x9A before the adjustment and 0x00 with carry after it.
            gb_daa(&ctx);
            ASSERT_EQ(ctx.a, bcd((x + y) % 100)) << x << "+" << y;
            ASSERT_EQ(ctx.f_c, x + y >= 100) << x << "+" << y;
            ctx.a = bcd(x);
            gb_sub8(&ctx, bcd(y));
            gb_daa(&ctx);
            // Adding 100 first keeps the unsigned difference from wrapping: 0 - 1 expects 99, with
            // the carry reporting the decimal borrow.
            ASSERT_EQ(ctx.a, bcd((x + 100 - y) % 100)) << x << "-" << y;
            ASSERT_EQ(ctx.f_c, x < y) << x << "-" << y;
        }
}

TEST(CpuOps, PackFlagsBuildsHighNibbleFromAnyNonZeroByte) {
    static const uint8_t kSet[] = {1, 2, 0x80, 0xFF};
    GBContext ctx{};
    for (unsigned bits = 0; bits < 16; ++bits) {
        // Varies the non-zero byte with the pattern, so packing must test for non-zero instead of
        // shifting the byte or masking one bit of it.
        const uint8_t s = kSet[bits % 4];
        set_flags(ctx, {uint8_t(bits & 8 ? s : 0), uint8_t(bits & 4 ? s : 0),
                        uint8_t(bits & 2 ? s : 0), uint8_t(bits & 1 ? s : 0)});
        // The low nibble starts full, so the check also proves that packing clears it. Pattern 5
        // (N and C set) must give exactly 0x50.
        ctx.f = 0x0F;
        gb_pack_flags(&ctx);
        EXPECT_EQ(ctx.f, bits << 4) << "ZNHC=" << bits;
    }
}

struct EdgeCase {
    const char* name;
    uint8_t a;
    Flags in;
    // A plain function pointer, so the lambdas in the table cannot capture anything; operands are
    // written into each one.
    unsigned (*op)(GBContext*); // returns the value the row checks
    unsigned want;
    Flags out;
};

// The comma operator runs the void helpers in order and then yields the value to check. Input
// flags are often the opposite of the expected ones, so leaving a flag unwritten fails the row. In
// the last row, FF + 01 leaves Z, H and C set, which pack to binary 1011 in the high nibble, 0xB0.
const EdgeCase kEdgeCases[] = {
    {"add8 FF+01",
     0xFF,
     {0, 1, 0, 0},
     [](GBContext* c) { return gb_add8(c, 0x01), unsigned(c->a); },
     0x00,
     {1, 0, 1, 1}},
    {"add8 0F+01",
     0x0F,
     {1, 1, 0, 1},
     [](GBContext* c) { return gb_add8(c, 0x01), unsigned(c->a); },
     0x10,
     {0, 0, 1, 0}},
    {"adc8 0F+00+1",
     0x0F,
     {0, 0, 0, 1},
     [](GBContext* c) { return gb_adc8(c, 0x00), unsigned(c->a); },
     0x10,
     {0, 0, 1, 0}},
    {"adc8 FF+00+1",
     0xFF,
     {0, 0, 0, 1},
     [](GBContext* c) { return gb_adc8(c, 0x00), unsigned(c->a); },
     0x00,
     {1, 0, 1, 1}},
    {"sbc8 00-00-1",
     0x00,
     {1, 0, 0, 1},
     [](GBContext* c) { return gb_sbc8(c, 0x00), unsigned(c->a); },
     0xFF,
     {0, 1, 1, 1}},
    {"cp8 keeps A",
     0x3C,
     {0, 0, 0, 0},
     [](GBContext* c) { return gb_cp8(c, 0x40), unsigned(c->a); },
     0x3C,
     {0, 1, 0, 1}},
    {"inc8 FF keeps C",
     0x00,
     {0, 1, 0, 1},
     [](GBContext* c) { return unsigned(gb_inc8(c, 0xFF)); },
     0x00,
     {1, 0, 1, 1}},
    {"dec8 10",
     0x00,
     {1, 0, 0, 0},
     [](GBContext* c) { return unsigned(gb_dec8(c, 0x10)); },
     0x0F,
     {0, 1, 1, 0}},
    {"dec8 01",
     0x00,
     {0, 0, 1, 1},
     [](GBContext* c) { return unsigned(gb_dec8(c, 0x01)); },
     0x00,
     {1, 1, 0, 1}},
    {"add16 0FFF+1 keeps Z",
     0x00,
     {1, 1, 0, 1},
     [](GBContext* c) { return gb_set_hl(c, 0x0FFF), gb_add16(c, 1), unsigned(gb_hl(c)); },
     0x1000,
     {1, 0, 1, 0}},
    {"add16 FFFF+1 keeps Z",
     0x00,
     {0, 1, 0, 0},
     [](GBContext* c) { return gb_set_hl(c, 0xFFFF), gb_add16(c, 1), unsigned(gb_hl(c)); },
     0x0000,
     {0, 0, 1, 1}},
    {"rlca of 00 clears Z",
     0x00,
     {1, 1, 1, 1},
     [](GBContext* c) { return gb_rlca(c), unsigned(c->a); },
     0x00,
     {0, 0, 0, 0}},
    {"rlc 00 sets Z",
     0x00,
     {0, 1, 1, 1},
     [](GBContext* c) { return unsigned(gb_rlc(c, 0x00)); },
     0x00,
     {1, 0, 0, 0}},
    {"rlc 80",
     0x00,
     {0, 0, 0, 0},
     [](GBContext* c) { return unsigned(gb_rlc(c, 0x80)); },
     0x01,
     {0, 0, 0, 1}},
    {"sra 81",
     0x00,
     {0, 0, 0, 0},
     [](GBContext* c) { return unsigned(gb_sra(c, 0x81)); },
     0xC0,
     {0, 0, 0, 1}},
    {"srl 01",
     0x00,
     {0, 0, 0, 0},
     [](GBContext* c) { return unsigned(gb_srl(c, 0x01)); },
     0x00,
     {1, 0, 0, 1}},
    {"swap clears C",
     0x00,
     {0, 1, 1, 1},
     [](GBContext* c) { return unsigned(gb_swap(c, 0xF1)); },
     0x1F,
     {0, 0, 0, 0}},
    {"bit keeps C",
     0x00,
     {1, 1, 0, 1},
     [](GBContext* c) { return gb_bit(c, 7, 0x80), 0u; },
     0,
     {0, 0, 1, 1}},
    {"daa 45+38",
     0x7D,
     {0, 0, 0, 0},
     [](GBContext* c) { return gb_daa(c), unsigned(c->a); },
     0x83,
     {0, 0, 0, 0}},
    {"daa 99+01",
     0x9A,
     {0, 0, 0, 0},
     [](GBContext* c) { return gb_daa(c), unsigned(c->a); },
     0x00,
     {1, 0, 0, 1}},
    {"daa 10-01",
     0x0F,
     {0, 1, 1, 0},
     [](GBContext* c) { return gb_daa(c), unsigned(c->a); },
     0x09,
     {0, 1, 0, 0}},
    {"pack after add8 FF+01",
     0xFF,
     {0, 0, 0, 0},
     [](GBContext* c) { return gb_add8(c, 0x01), gb_pack_flags(c), unsigned(c->f); },
     0xB0,
     {1, 0, 1, 1}},
};

TEST(CpuOps, NamedEdgeCases) {
    for (const EdgeCase& e : kEdgeCases) {
        // A fresh zeroed context per row keeps rows independent, so they can be reordered or
        // extended freely.
        GBContext ctx{};
        ctx.a = e.a;
        set_flags(ctx, e.in);
        // The operation must run before the flags are read on the next line. EXPECT lets the
        // remaining rows run after a failure.
        EXPECT_EQ(e.op(&ctx), e.want) << e.name;
        EXPECT_EQ(flags_of(ctx), e.out) << e.name;
    }
}

} // namespace
