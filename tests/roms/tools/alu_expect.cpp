// Computes the expected checksums of the alu_flags test program from a small host model of the
// documented SM83 arithmetic, logic, rotate, bit and stack-pointer instructions, and writes them
// (with the operand lists, register templates and unrolled opcode blocks the program runs) as an
// assembler include file. The loops below mirror alu_flags.s one for one: the order of cases and
// of the bytes fed to the checksum must stay identical on both sides.
//
// Usage: alu_expect OUTPUT.inc
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum : uint8_t { FZ = 0x80, FN = 0x40, FH = 0x20, FC = 0x10 };

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, most significant bit first.
struct Crc {
    uint16_t v = 0xFFFF;
    void feed(uint8_t byte) {
        v ^= uint16_t(byte << 8);
        for (int i = 0; i < 8; i++)
            v = (v & 0x8000) ? uint16_t((v << 1) ^ 0x1021) : uint16_t(v << 1);
    }
    void feed_af(uint8_t a, uint8_t f) {
        feed(a);
        feed(f);
    }
};

// Register file of the template-driven cases; m is the byte at the template's HL.
struct Regs {
    uint8_t a = 0, f = 0, b = 0, c = 0, d = 0, e = 0, h = 0, l = 0, m = 0;
};

uint8_t zf(uint8_t v) {
    return v == 0 ? FZ : 0;
}
int carry(uint8_t f) {
    return (f & FC) ? 1 : 0;
}

// The eight accumulator operations in opcode order: ADD ADC SUB SBC AND XOR OR CP.
void alu(int op, uint8_t& a, uint8_t& f, uint8_t v) {
    int c = carry(f);
    int r;
    switch (op) {
    case 0:
    case 1: {
        int cin = op == 1 ? c : 0;
        r = a + v + cin;
        f = zf(uint8_t(r)) | (((a & 0xF) + (v & 0xF) + cin) > 0xF ? FH : 0) | (r > 0xFF ? FC : 0);
        a = uint8_t(r);
        return;
    }
    case 2:
    case 3:
    case 7: {
        int cin = op == 3 ? c : 0;
        r = a - v - cin;
        f = zf(uint8_t(r)) | FN | ((a & 0xF) < (v & 0xF) + cin ? FH : 0) | (r < 0 ? FC : 0);
        if (op != 7) a = uint8_t(r);
        return;
    }
    case 4:
        a &= v;
        f = zf(a) | FH;
        return;
    case 5:
        a ^= v;
        f = zf(a);
        return;
    case 6:
        a |= v;
        f = zf(a);
        return;
    }
}

uint8_t inc8(uint8_t v, uint8_t& f) {
    uint8_t r = uint8_t(v + 1);
    f = (f & FC) | zf(r) | ((v & 0xF) == 0xF ? FH : 0);
    return r;
}

uint8_t dec8(uint8_t v, uint8_t& f) {
    uint8_t r = uint8_t(v - 1);
    f = (f & FC) | zf(r) | FN | ((v & 0xF) == 0 ? FH : 0);
    return r;
}

void daa(uint8_t& a, uint8_t& f) {
    int c = carry(f);
    if (!(f & FN)) {
        if (c || a > 0x99) {
            a = uint8_t(a + 0x60);
            c = 1;
        }
        if ((f & FH) || (a & 0x0F) > 0x09) a = uint8_t(a + 0x06);
    } else {
        if (c) a = uint8_t(a - 0x60);
        if (f & FH) a = uint8_t(a - 0x06);
    }
    f = zf(a) | (f & FN) | (c ? FC : 0);
}

// RLCA RRCA RLA RRA: like the CB rotates but Z always clear.
void rot_a(int op, uint8_t& a, uint8_t& f) {
    int c = carry(f), out;
    switch (op) {
    case 0:
        out = a >> 7;
        a = uint8_t(a << 1 | out);
        break;
    case 1:
        out = a & 1;
        a = uint8_t(a >> 1 | out << 7);
        break;
    case 2:
        out = a >> 7;
        a = uint8_t(a << 1 | c);
        break;
    default:
        out = a & 1;
        a = uint8_t(a >> 1 | c << 7);
        break;
    }
    f = out ? FC : 0;
}

// One CB-prefixed operation on v (op = opcode >> 3: 0-7 shifts, 8-15 BIT, 16-23 RES, 24-31 SET).
uint8_t cb_op(int op, uint8_t v, uint8_t& f) {
    int c = carry(f), out = 0;
    uint8_t r;
    if (op >= 8) {
        int bit = op & 7;
        if (op < 16) {
            f = ((v >> bit) & 1 ? 0 : FZ) | FH | (f & FC);
            return v;
        }
        return op < 24 ? uint8_t(v & ~(1 << bit)) : uint8_t(v | (1 << bit));
    }
    switch (op) {
    case 0:
        out = v >> 7;
        r = uint8_t(v << 1 | out);
        break;
    case 1:
        out = v & 1;
        r = uint8_t(v >> 1 | out << 7);
        break;
    case 2:
        out = v >> 7;
        r = uint8_t(v << 1 | c);
        break;
    case 3:
        out = v & 1;
        r = uint8_t(v >> 1 | c << 7);
        break;
    case 4:
        out = v >> 7;
        r = uint8_t(v << 1);
        break;
    case 5:
        out = v & 1;
        r = uint8_t((v >> 1) | (v & 0x80));
        break;
    case 6: r = uint8_t(v << 4 | v >> 4); break;
    default:
        out = v & 1;
        r = uint8_t(v >> 1);
        break;
    }
    f = zf(r) | (out ? FC : 0);
    return r;
}

uint16_t add_hl(uint16_t hl, uint16_t v, uint8_t& f) {
    int r = hl + v;
    f = (f & FZ) | (((hl & 0xFFF) + (v & 0xFFF)) > 0xFFF ? FH : 0) | (r > 0xFFFF ? FC : 0);
    return uint16_t(r);
}

// ADD SP,e and LD HL,SP+e: flags from the unsigned addition of the low bytes.
uint16_t sp_plus(uint16_t sp, int8_t e, uint8_t& f) {
    uint8_t u = uint8_t(e);
    f = (((sp & 0xF) + (u & 0xF)) > 0xF ? FH : 0) | (((sp & 0xFF) + u) > 0xFF ? FC : 0);
    return uint16_t(sp + e);
}

uint8_t& reg(Regs& r, int i) {
    switch (i) {
    case 0: return r.b;
    case 1: return r.c;
    case 2: return r.d;
    case 3: return r.e;
    case 4: return r.h;
    case 5: return r.l;
    case 6: return r.m;
    default: return r.a;
    }
}

void set_pair(uint8_t& hi, uint8_t& lo, uint16_t v) {
    hi = uint8_t(v >> 8);
    lo = uint8_t(v);
}

uint16_t pair(uint8_t hi, uint8_t lo) {
    return uint16_t(hi << 8 | lo);
}

// ---- the data both sides share ----

const std::vector<uint8_t> kOperands = {
    0x00, 0x01, 0x02, 0x07, 0x08, 0x0E, 0x0F, 0x10, 0x11, 0x1F, 0x20, 0x3C, 0x55, 0x5A, 0x66, 0x7E,
    0x7F, 0x80, 0x81, 0x8F, 0x90, 0x99, 0x9A, 0xA5, 0xAA, 0xC3, 0xE0, 0xEF, 0xF0, 0xF1, 0xFE, 0xFF};
const std::vector<uint8_t> kFlagsCarry = {0x10, 0xE0}; // carry alone; everything but carry
const std::vector<uint8_t> kFlagsAll = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,
                                        0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};
const std::vector<uint16_t> kWords = {0x0000, 0x0001, 0x00FF, 0x0100, 0x07FF, 0x0800,
                                      0x0FFF, 0x1000, 0x7FFF, 0x8000, 0x8FFF, 0xF000,
                                      0xFFFF, 0xFFFE, 0x1234, 0xEDCB};
const std::vector<int8_t> kOffsets = {0, 1, 15, 16, 127, -128, -16, -1};
const std::vector<uint8_t> kSpHigh = {0x00, 0xFF};
const std::vector<uint8_t> kSpMiscHigh = {0x00, 0x0F, 0xF0, 0xFF};
const std::vector<uint16_t> kSpMiscHl = {0x0001, 0x0FFF, 0xF0F1, 0x8000};

// Templates: F A C B E D L H M (the order POP AF/BC/DE/HL reads them), M stored at HL.
const std::vector<Regs> kTemplates = {
    {0x3C, 0x00, 0x00, 0x01, 0x0F, 0x80, 0xC4, 0x30, 0xFF},
    {0x9A, 0xF0, 0xFF, 0x7F, 0x10, 0x08, 0xC4, 0x31, 0x01},
    {0x0F, 0x10, 0x01, 0xF0, 0x99, 0x66, 0xC4, 0x32, 0x80},
};

const uint8_t kLdImm[8] = {0x00, 0x7F, 0x80, 0xFF, 0x01, 0x10, 0xA5, 0x5A};
const uint8_t kAluImm[8] = {0x0F, 0x81, 0x7F, 0x01, 0xF0, 0x5A, 0x00, 0x91};

// One instruction of the unrolled opcode blocks: the opcode bytes.
struct Insn {
    std::vector<uint8_t> bytes;
};

std::vector<Insn> main_block() {
    std::vector<Insn> list;
    list.push_back({{0x00}});
    // Not LD B,B (the runtime's optional test breakpoint) and not HALT.
    for (int op = 0x41; op < 0xC0; op++)
        if (op != 0x76) list.push_back({{uint8_t(op)}});
    for (int r = 0; r < 8; r++) {
        list.push_back({{uint8_t(0x04 + 8 * r)}});
        list.push_back({{uint8_t(0x05 + 8 * r)}});
        list.push_back({{uint8_t(0x06 + 8 * r), kLdImm[r]}});
        list.push_back({{uint8_t(0xC6 + 8 * r), kAluImm[r]}});
        list.push_back({{uint8_t(0x07 + 8 * r)}});
    }
    for (int p = 0; p < 3; p++) {
        list.push_back({{uint8_t(0x03 + 16 * p)}});
        list.push_back({{uint8_t(0x0B + 16 * p)}});
        list.push_back({{uint8_t(0x09 + 16 * p)}});
    }
    return list;
}

std::vector<Insn> cb_block() {
    std::vector<Insn> list;
    for (int op = 0; op < 256; op++)
        list.push_back({{0xCB, uint8_t(op)}});
    return list;
}

// Executes one instruction of the opcode blocks. HL still holds the template address whenever an
// instruction reads or writes (HL), so m stands for that byte.
void execute(const Insn& in, Regs& r) {
    uint8_t op = in.bytes[0];
    if (op == 0xCB) {
        int x = in.bytes[1];
        uint8_t& v = reg(r, x & 7);
        uint8_t res = cb_op(x >> 3, v, r.f);
        if ((x >> 3) < 8 || (x >> 3) >= 16) v = res;
        return;
    }
    if (op >= 0x40 && op < 0x80) {
        reg(r, (op >> 3) & 7) = reg(r, op & 7);
        return;
    }
    if (op >= 0x80 && op < 0xC0) {
        alu((op >> 3) & 7, r.a, r.f, reg(r, op & 7));
        return;
    }
    if ((op & 0xC7) == 0xC6) {
        alu((op >> 3) & 7, r.a, r.f, in.bytes[1]);
        return;
    }
    if (op < 0x40) {
        int y = (op >> 3) & 7;
        switch (op & 7) {
        case 4: reg(r, y) = inc8(reg(r, y), r.f); return;
        case 5: reg(r, y) = dec8(reg(r, y), r.f); return;
        case 6: reg(r, y) = in.bytes[1]; return;
        case 7:
            switch (y) {
            case 4: daa(r.a, r.f); return;
            case 5:
                r.a = uint8_t(~r.a);
                r.f = (r.f & (FZ | FC)) | FN | FH;
                return;
            case 6: r.f = (r.f & FZ) | FC; return;
            case 7: r.f = (r.f & FZ) | ((r.f & FC) ? 0 : FC); return;
            default: rot_a(y, r.a, r.f); return;
            }
        }
        if (op == 0x00) return;
        uint8_t* pairs[3][2] = {{&r.b, &r.c}, {&r.d, &r.e}, {&r.h, &r.l}};
        int p = op >> 4;
        uint8_t& hi = *pairs[p][0];
        uint8_t& lo = *pairs[p][1];
        uint16_t v = pair(hi, lo);
        switch (op & 0x0F) {
        case 0x03: set_pair(hi, lo, uint16_t(v + 1)); return;
        case 0x0B: set_pair(hi, lo, uint16_t(v - 1)); return;
        case 0x09: {
            uint16_t res = add_hl(pair(r.h, r.l), v, r.f);
            set_pair(r.h, r.l, res);
            return;
        }
        }
    }
    std::fprintf(stderr, "alu_expect: opcode %02X not modelled\n", op);
    std::exit(1);
}

uint16_t run_block(const std::vector<Insn>& block) {
    Crc crc;
    for (const Regs& t : kTemplates) {
        for (const Insn& in : block) {
            Regs r = t;
            execute(in, r);
            for (uint8_t byte : {r.f, r.a, r.c, r.b, r.e, r.d, r.l, r.h, r.m})
                crc.feed(byte);
        }
    }
    return crc.v;
}

// ---- the sweeps, in the order alu_flags.s runs them ----

// A from 0 to 255 inside, operands outside; op then (optionally) DAA.
void sweep_bin(Crc& crc, int op, uint8_t fin, bool then_daa) {
    for (uint8_t v : kOperands)
        for (int a0 = 0; a0 < 256; a0++) {
            uint8_t a = uint8_t(a0), f = fin;
            alu(op, a, f, v);
            if (then_daa) daa(a, f);
            crc.feed_af(a, f);
        }
}

template <typename Op> void sweep_un(Crc& crc, const std::vector<uint8_t>& flags, Op op) {
    for (uint8_t fin : flags)
        for (int a0 = 0; a0 < 256; a0++) {
            uint8_t a = uint8_t(a0), f = fin;
            op(a, f);
            crc.feed_af(a, f);
        }
}

struct Output {
    FILE* out;
    void equ(const char* name, unsigned value) { std::fprintf(out, "%s = 0x%04X\n", name, value); }
    void bytes(const char* label, const std::vector<uint8_t>& v, bool sentinel) {
        std::fprintf(out, "%s:\n", label);
        for (uint8_t b : v)
            std::fprintf(out, "        .db 0x%02X\n", b);
        if (sentinel) std::fprintf(out, "        .db 0x01\n");
        std::fprintf(out, "%s_end:\n", label);
    }
    void block(const char* label, const std::vector<Insn>& list) {
        std::fprintf(out, "%s:\n", label);
        for (const Insn& in : list) {
            std::fprintf(out, "        call load_regs\n        .db ");
            for (size_t i = 0; i < in.bytes.size(); i++)
                std::fprintf(out, "%s0x%02X", i ? ", " : "", in.bytes[i]);
            std::fprintf(out, "\n        call crc_regs\n");
        }
        std::fprintf(out, "        ret\n");
    }
};

void write_data(Output& o) {
    o.bytes("operand_list", kOperands, false);
    o.bytes("flist_carry", kFlagsCarry, true);
    o.bytes("flist_all", kFlagsAll, true);
    std::fprintf(o.out, "w16_list:\n");
    for (uint16_t w : kWords)
        std::fprintf(o.out, "        .dw 0x%04X\n", w);
    o.equ("W16_COUNT", unsigned(kWords.size()));
    std::fprintf(o.out, "templates:\n");
    for (const Regs& t : kTemplates)
        std::fprintf(o.out,
                     "        .db 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, "
                     "0x%02X\n",
                     t.f, t.a, t.c, t.b, t.e, t.d, t.l, t.h, t.m);
    o.equ("TEMPLATE_COUNT", unsigned(kTemplates.size()));
    // ADD SP,e / LD HL,SP+e cases: one loop over the low byte of SP per offset and high byte.
    for (const char* name : {"ADD_SP_CASES", "LD_HL_SP_CASES"}) {
        std::fprintf(o.out, "        .macro %s\n", name);
        for (int8_t e : kOffsets)
            for (uint8_t hi : kSpHigh)
                std::fprintf(o.out, "        %s %d, 0x%02X\n",
                             name[0] == 'A' ? "ADDSP_LOOP" : "LDHLSP_LOOP", e, hi);
        std::fprintf(o.out, "        .endm\n");
    }
    std::fprintf(o.out, "        .macro SP_MISC_CASES\n");
    for (uint8_t hi : kSpMiscHigh)
        std::fprintf(o.out, "        SPMISC_LOOP 0x%02X\n", hi);
    std::fprintf(o.out, "        .endm\n");
    o.block("decode_main_block", main_block());
    o.block("decode_cb_block", cb_block());
}

void write_expectations(Output& o) {
    const int kAdd = 0, kAdc = 1, kSub = 2, kSbc = 3, kAnd = 4, kXor = 5, kOr = 6, kCp = 7;
    struct Bin {
        const char* name;
        int op;
        std::vector<uint8_t> flags;
    };
    for (const Bin& b : {Bin{"EXP_ADD", kAdd, {0xF0}}, Bin{"EXP_ADC", kAdc, kFlagsCarry},
                         Bin{"EXP_SUB", kSub, {0xF0}}, Bin{"EXP_SBC", kSbc, kFlagsCarry},
                         Bin{"EXP_AND", kAnd, {0xF0}}, Bin{"EXP_XOR", kXor, {0xF0}},
                         Bin{"EXP_OR", kOr, {0xF0}}, Bin{"EXP_CP", kCp, {0xF0}}}) {
        Crc crc;
        for (uint8_t f : b.flags)
            sweep_bin(crc, b.op, f, false);
        o.equ(b.name, crc.v);
    }
    {
        Crc crc;
        for (int op = 0; op < 8; op++)
            sweep_un(crc, kFlagsCarry, [op](uint8_t& a, uint8_t& f) { alu(op, a, f, a); });
        o.equ("EXP_SELF", crc.v);
    }
    struct DaaCase {
        const char* name;
        int op;
        uint8_t fin;
    };
    for (const DaaCase& d :
         {DaaCase{"EXP_DAA_ADD", kAdd, 0x00}, DaaCase{"EXP_DAA_SUB", kSub, 0x00},
          DaaCase{"EXP_DAA_ADC", kAdc, 0x10}, DaaCase{"EXP_DAA_SBC", kSbc, 0x10}}) {
        Crc crc;
        sweep_bin(crc, d.op, d.fin, true);
        o.equ(d.name, crc.v);
    }
    auto un = [&](const char* name, const std::vector<uint8_t>& flags, auto op) {
        Crc crc;
        sweep_un(crc, flags, op);
        o.equ(name, crc.v);
    };
    un("EXP_DAA", kFlagsAll, [](uint8_t& a, uint8_t& f) { daa(a, f); });
    un("EXP_CPL", kFlagsAll, [](uint8_t& a, uint8_t& f) {
        a = uint8_t(~a);
        f = (f & (FZ | FC)) | FN | FH;
    });
    un("EXP_SCF", kFlagsAll, [](uint8_t&, uint8_t& f) { f = (f & FZ) | FC; });
    un("EXP_CCF", kFlagsAll, [](uint8_t&, uint8_t& f) { f = (f & FZ) | ((f & FC) ? 0 : FC); });
    un("EXP_INC", kFlagsCarry, [](uint8_t& a, uint8_t& f) { a = inc8(a, f); });
    un("EXP_DEC", kFlagsCarry, [](uint8_t& a, uint8_t& f) { a = dec8(a, f); });
    {
        Crc crc;
        for (int op = 0; op < 4; op++)
            sweep_un(crc, kFlagsCarry, [op](uint8_t& a, uint8_t& f) { rot_a(op, a, f); });
        o.equ("EXP_ROT_A", crc.v);
    }
    const char* cb_names[8] = {"EXP_RLC", "EXP_RRC", "EXP_RL",   "EXP_RR",
                               "EXP_SLA", "EXP_SRA", "EXP_SWAP", "EXP_SRL"};
    for (int op = 0; op < 8; op++)
        un(cb_names[op], kFlagsCarry, [op](uint8_t& a, uint8_t& f) { a = cb_op(op, a, f); });
    const char* bit_names[3] = {"EXP_BIT", "EXP_RES", "EXP_SET"};
    for (int group = 0; group < 3; group++) {
        Crc crc;
        for (int bit = 0; bit < 8; bit++) {
            int op = 8 + group * 8 + bit;
            sweep_un(crc, kFlagsCarry, [op](uint8_t& a, uint8_t& f) { a = cb_op(op, a, f); });
        }
        o.equ(bit_names[group], crc.v);
    }
}

void write_special(Output& o) {
    {
        Crc crc;
        for (uint8_t fin : {0x70, 0x80})
            for (uint16_t x : kWords)
                for (uint16_t y : kWords) {
                    uint8_t f = fin;
                    uint16_t r = add_hl(x, y, f);
                    crc.feed(uint8_t(r >> 8));
                    crc.feed(uint8_t(r));
                    crc.feed(f);
                }
        for (uint8_t fin : {0x70, 0x80})
            for (uint16_t x : kWords) {
                uint8_t f = fin;
                uint16_t r = add_hl(x, x, f);
                crc.feed(uint8_t(r >> 8));
                crc.feed(uint8_t(r));
                crc.feed(f);
            }
        o.equ("EXP_ADD_HL", crc.v);
    }
    for (int which = 0; which < 2; which++) {
        Crc crc;
        for (int8_t e : kOffsets)
            for (uint8_t hi : kSpHigh)
                for (int lo = 0; lo < 256; lo++) {
                    uint8_t f = 0xF0;
                    uint16_t r = sp_plus(uint16_t(hi << 8 | lo), e, f);
                    crc.feed(uint8_t(r));
                    crc.feed(uint8_t(r >> 8));
                    crc.feed(f);
                }
        o.equ(which == 0 ? "EXP_ADD_SP" : "EXP_LD_HL_SP", crc.v);
    }
    {
        Crc crc;
        for (uint8_t hi : kSpMiscHigh)
            for (int lo = 0; lo < 256; lo++) {
                uint16_t sp = uint16_t(hi << 8 | lo);
                for (uint16_t x : kSpMiscHl) {
                    uint8_t f = 0x80;
                    uint16_t r = add_hl(x, sp, f);
                    crc.feed(uint8_t(r >> 8));
                    crc.feed(uint8_t(r));
                    crc.feed(f);
                }
                uint16_t up = uint16_t(sp + 1), down = uint16_t(sp - 1);
                for (uint8_t byte : {uint8_t(up), uint8_t(up >> 8), uint8_t(0xF0), uint8_t(down),
                                     uint8_t(down >> 8), uint8_t(0x00)})
                    crc.feed(byte);
            }
        o.equ("EXP_SP_MISC", crc.v);
    }
    {
        Crc crc;
        for (int v = 0; v < 256; v++) {
            uint8_t f = uint8_t(v & 0xF0);
            uint8_t cond = ((f & FZ) ? 1 : 0) | ((f & FC) ? 2 : 0);
            crc.feed(cond);
            crc.feed(uint8_t(~v));
            crc.feed(f);
        }
        o.equ("EXP_PUSH_AF", crc.v);
    }
    o.equ("EXP_DECODE", run_block(main_block()));
    o.equ("EXP_DECODE_CB", run_block(cb_block()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: alu_expect OUTPUT.inc\n");
        return 1;
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out) {
        std::fprintf(stderr, "alu_expect: cannot write %s\n", tmp.c_str());
        return 1;
    }
    Output o{out};
    std::fprintf(out, "; Generated by tests/roms/tools/alu_expect.cpp. Do not edit.\n");
    write_expectations(o);
    write_special(o);
    write_data(o);
    bool ok = std::fclose(out) == 0;
    if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "alu_expect: cannot write %s\n", argv[1]);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
