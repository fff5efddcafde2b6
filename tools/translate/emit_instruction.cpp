#include "emit_instruction.h"

#include <cstdio>

#include "naming.h"

namespace {

const char* const REG[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e",
                            "ctx->h", "ctx->l", nullptr,  "ctx->a"};
const char* const PAIR_GET[4] = {"gb_bc(ctx)", "gb_de(ctx)", "gb_hl(ctx)", "ctx->sp"};
const char* const PAIR_ENUM[4] = {"GB_PAIR_BC", "GB_PAIR_DE", "GB_PAIR_HL", "GB_PAIR_SP"};
const char* const ALU[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8",
                            "gb_and8", "gb_xor8", "gb_or8",  "gb_cp8"};
const char* const SHIFT[8] = {"gb_rlc", "gb_rrc", "gb_rl",   "gb_rr",
                              "gb_sla", "gb_sra", "gb_swap", "gb_srl"};
const char* const CONDITION[4] = {"ctx->f_z == 0", "ctx->f_z != 0", "ctx->f_c == 0",
                                  "ctx->f_c != 0"};
const char* const YIELD_TEST = "if (ctx->stopped || ctx->single_step) return;";

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

std::string tick_line(unsigned cycles) {
    return "gb_tick(ctx, " + std::to_string(cycles) + ");";
}

// Stands for the count of the block's ticks before an access until the access is added.
const char* const TICKS_HERE = "@ticks@";

// The mapper may have moved the routine's own area away from its bank.
std::string bank_changed(const Node& node) {
    const char* base = node.bank == 0 ? "0x0000" : "0x4000";
    return std::string("gb_resolve_rom_bank(ctx, ") + base + ") != " + std::to_string(node.bank);
}

// After a push: the two bytes at SP and SP+1 reach the mapper when either lies below 8000.
std::string stack_write_changed_bank(const Node& node) {
    return "(ctx->sp < 0x8000 || ctx->sp == 0xFFFF) && " + bank_changed(node);
}

std::string set_pair(int pair, const std::string& value) {
    static const char* const setter[3] = {"gb_set_bc", "gb_set_de", "gb_set_hl"};
    if (pair == 3) return "ctx->sp = " + value + ";";
    return std::string(setter[pair]) + "(ctx, " + value + ");";
}

// The straight part of an instruction that does not transfer control.
struct Straight {
    std::vector<std::string> lines;
    std::string tail;           // a last call that may end the routine (a tick or the untaken jump)
    std::string rom_check;      // when true after the instruction, a write may have switched banks
    bool may_start_dma = false; // a write from ROM code that may reach FF46
    std::vector<uint8_t> ticks; // in order
    bool observes = false;      // some part observes time (a bus access, EI, DI)
    bool quiet = false;         // a register operation or a plain access, observing nothing
};

struct Builder {
    const InstructionSite& site;
    const Node& node;
    Straight s;

    const Instruction& in() const { return node.in; }
    std::string next_pc() const { return "ctx->pc = " + hex16(in().next()) + ";"; }
    std::string ns() const { return site.prefix; }
    // In a block: the arguments that let an access pay the block's ticks before it.
    std::string block_arguments() const {
        return ", exact, " + site.block->table + ", " + TICKS_HERE + ", " + hex16(in().address);
    }
    std::string fast_read(const std::string& address) const {
        if (site.block) return ns() + "_block_read8(ctx, " + address + block_arguments() + ")";
        return ns() + "_fast_read8(ctx, " + address + ")";
    }
    std::string fast_write(const std::string& address, const std::string& value) const {
        if (site.block)
            return ns() + "_block_write8(ctx, " + address + ", " + value + block_arguments() + ");";
        return ns() + "_fast_write8(ctx, " + address + ", " + value + ");";
    }
    std::string tick(unsigned cycles) {
        s.ticks.push_back(uint8_t(cycles));
        return tick_line(cycles);
    }
    void add(std::string line) {
        const size_t at = line.find(TICKS_HERE);
        if (at != std::string::npos)
            line.replace(at, std::string(TICKS_HERE).size(),
                         std::to_string(site.block->ticks_before + s.ticks.size()));
        s.lines.push_back(std::move(line));
    }
    void observe() { s.observes = true; }

    std::string bank_changed() const { return ::bank_changed(node); }
    void check_written_address() {
        s.rom_check = "w < 0x8000 && " + bank_changed();
        note_dma_write();
    }
    void note_dma_write() { s.may_start_dma = in().address < 0x8000; }

    // No memory access: effect, pc, the whole tick.
    void simple(const std::string& effect, unsigned cycles) {
        if (!effect.empty()) add(effect);
        add(next_pc());
        s.tail = tick(cycles);
        s.quiet = !s.observes;
    }
    // One access at the end: tick n-1, access, tick 1, pc.
    void access(unsigned lead, const std::string& effect) {
        add(tick(lead));
        add(effect);
        add(tick(1));
        add(next_pc());
        s.quiet = !s.observes;
    }
    void timed(const std::string& effect) {
        add(effect);
        add(next_pc());
    }

    static bool plain_ram(uint16_t a) {
        return (a >= 0xC000 && a < 0xE000) || (a >= 0xFF80 && a < 0xFFFF);
    }
    std::string read_const(uint16_t a) {
        if (!plain_ram(a)) observe();
        const bool shortcut = plain_ram(a) || a == 0xFF04 || (a >= 0xFF40 && a <= 0xFF4B);
        return shortcut ? fast_read(hex16(a)) : "gb_read8(ctx, " + hex16(a) + ")";
    }
    std::string write_const(uint16_t a, const std::string& value) {
        if (a < 0x8000) s.rom_check = bank_changed();
        if (a == 0xFF46) note_dma_write();
        if (!plain_ram(a)) observe();
        return plain_ram(a) ? fast_write(hex16(a), value)
                            : "gb_write8(ctx, " + hex16(a) + ", " + value + ");";
    }

    // The operand byte is folded when it lies in the image; the bus reads any other.
    // ADD SP,e (`name` add_sp) and LD HL,SP+e (ld_hl_sp_n): 7 cycles, the operand, the last.
    void sp_plus(const char* name, uint8_t last) {
        const uint16_t operand = uint16_t(in().address + 1);
        if (operand >= 0x8000)
            return timed(std::string("quarn_timed_") + name + "(ctx, " + hex16(operand) + ");");
        const std::string args = "(ctx, " + hex16(operand) + ", " + hex8(in().bytes[1]);
        if (site.block)
            add(std::string("quarn_block_") + name + args + block_arguments() + ");");
        else
            add(std::string("quarn_translated_") + name + args + ");");
        s.ticks.insert(s.ticks.end(), {7, last});
        add(next_pc());
        s.quiet = true;
    }
    // PUSH and POP; the helpers tick lead - 4, 4, 3, 1, 3, 1 and lead, 3, 1, 3, 1.
    std::string push(const std::string& value) {
        s.ticks.insert(s.ticks.end(), {4, 4, 3, 1, 3, 1});
        s.quiet = true;
        if (site.block) return "quarn_block_push16(ctx, " + value + block_arguments() + ");";
        return "quarn_translated_push16(ctx, " + value + ");";
    }
    std::string pop() {
        s.ticks.insert(s.ticks.end(), {4, 3, 1, 3, 1});
        s.quiet = true;
        if (site.block) return "quarn_block_pop16(ctx" + block_arguments() + ")";
        return "quarn_translated_pop16(ctx)";
    }
    // INC rr and DEC rr: tick, hook on the old value, the new value, tick.
    void step16(int pair, const char* delta) {
        const std::string helper =
            site.block ? "quarn_block_step16(ctx, " : "quarn_translated_step16(ctx, ";
        const std::string more = site.block ? block_arguments() : "";
        add(set_pair(pair, helper + PAIR_GET[pair] + ", " + delta + more + ")"));
        s.ticks.push_back(4); // the helper's
        add(tick(4));
        add(next_pc());
        s.quiet = true;
    }
    // LD A,(HL+/-) and LD (HL+/-),A; the helper ticks 4, 3 and 1.
    void hl_auto(const std::string& call) {
        add(call);
        for (uint8_t t : {4, 3, 1})
            s.ticks.push_back(t);
        add(next_pc());
        s.quiet = true;
    }
    void read_modify_write(unsigned lead, const std::string& operate);
    void load_block();
    void alu_block();
    bool memory_op();
    bool single_op();
    void pop_af();
    void pattern_op();
    void cb_prefixed();
    void breakpoint();
    void build();
};

void Builder::breakpoint() {
    add(next_pc());
    add("if (quarn_test_breakpoint_enabled == 1) {");
    add("ctx->stopped = 1;");
    add("return;");
    add("}");
    s.tail = tick(4);
}

// 40-7F: LD r,r' with (HL) forms.
void Builder::load_block() {
    const int dst = in().opcode() >> 3 & 7, src = in().opcode() & 7;
    if (in().opcode() == 0x40) return breakpoint();
    if (src == 6) return access(7, std::string(REG[dst]) + " = " + fast_read("gb_hl(ctx)") + ";");
    if (dst == 6) {
        add("const uint16_t w = gb_hl(ctx);");
        check_written_address();
        return access(7, fast_write("w", REG[src]));
    }
    simple(dst == src ? "" : std::string(REG[dst]) + " = " + REG[src] + ";", 4);
}

// 80-BF and the immediate forms C6, CE, ... FE.
void Builder::alu_block() {
    const uint8_t op = in().opcode();
    const std::string name = ALU[op >> 3 & 7];
    if (op >= 0xC0) return simple(name + "(ctx, " + hex8(in().bytes[1]) + ");", 8);
    if ((op & 7) == 6) return access(7, name + "(ctx, " + fast_read("gb_hl(ctx)") + ");");
    simple(name + "(ctx, " + REG[op & 7] + ");", 4);
}

void Builder::cb_prefixed() {
    const uint8_t op = in().bytes[1];
    const int kind = op >> 6, bit = op >> 3 & 7, r = op & 7;
    const std::string mask = hex8(1u << bit), inverse = hex8(~(1u << bit));
    if (r != 6) {
        const std::string reg = REG[r];
        if (kind == 0) return simple(reg + " = " + SHIFT[bit] + "(ctx, " + reg + ");", 8);
        if (kind == 1) return simple("gb_bit(ctx, " + std::to_string(bit) + ", " + reg + ");", 8);
        if (kind == 2) return simple(reg + " &= " + inverse + ";", 8);
        return simple(reg + " |= " + mask + ";", 8);
    }
    if (kind == 1)
        return timed("gb_bit(ctx, " + std::to_string(bit) +
                     ", quarn_timed_bus_read8(ctx, gb_hl(ctx), 11));");
    const std::string operate = kind == 0   ? std::string("v = ") + SHIFT[bit] + "(ctx, v);"
                                : kind == 2 ? "v &= " + inverse + ";"
                                            : "v |= " + mask + ";";
    read_modify_write(11, operate);
}

// Through the bus: tick, read, tick 1, operate, write, tick 4, pc. In a block, plain RAM is
// changed in place, and any other byte first gets what the block owes before the instruction.
void Builder::read_modify_write(unsigned lead, const std::string& operate) {
    add("const uint16_t w = gb_hl(ctx);");
    check_written_address();
    const bool block = site.block != nullptr;
    if (block) {
        add("uint8_t* const byte = exact ? nullptr : quarn_block_plain(ctx, w);");
        add("if (!byte) quarn_block_observe(ctx" + block_arguments() + ");");
    }
    add(tick(lead));
    add(block ? "uint8_t v = byte ? *byte : gb_read8(ctx, w);" : "uint8_t v = gb_read8(ctx, w);");
    add(tick(1));
    add(operate);
    add(block ? "if (byte) *byte = v; else gb_write8(ctx, w, v);" : "gb_write8(ctx, w, v);");
    add(tick(4));
    add(next_pc());
    s.quiet = !s.observes;
}

// Loads, stores and read-modify-write outside the 40-7F block; false for other opcodes.
bool Builder::memory_op() {
    const uint8_t op = in().opcode();
    const int pair = op >> 4 & 1;
    const uint16_t imm = in().imm16();
    const uint16_t high = uint16_t(0xFF00 | in().bytes[1]);
    switch (op) {
    case 0x02:
    case 0x12:
        add(std::string("const uint16_t w = ") + PAIR_GET[pair] + ";");
        check_written_address();
        return access(7, fast_write("w", "ctx->a")), true;
    case 0x0A:
    case 0x1A: return access(7, "ctx->a = " + fast_read(PAIR_GET[pair]) + ";"), true;
    case 0x22:
    case 0x32:
        add("const uint16_t w = gb_hl(ctx);");
        check_written_address();
        return hl_auto(site.block ? std::string("quarn_block_hl_write(ctx, ctx->a, ") +
                                        (op == 0x22 ? "1" : "-1") + block_arguments() + ");"
                                  : std::string("quarn_translated_hl_write_auto(ctx, ctx->a, ") +
                                        (op == 0x22 ? "1" : "-1") + ");"),
               true;
    case 0x2A:
    case 0x3A:
        return hl_auto(site.block ? std::string("ctx->a = quarn_block_hl_read(ctx, ") +
                                        (op == 0x2A ? "1" : "-1") + block_arguments() + ");"
                                  : std::string("ctx->a = quarn_translated_hl_read_auto(ctx, ") +
                                        (op == 0x2A ? "1" : "-1") + ");"),
               true;
    case 0x08:
        observe();
        if (imm < 0x8000 || imm == 0xFFFF) s.rom_check = bank_changed();
        return simple("gb_write16(ctx, " + hex16(imm) + ", ctx->sp);", 20), true;
    case 0x34:
    case 0x35:
        return read_modify_write(7, op == 0x34 ? "v = gb_inc8(ctx, v);" : "v = gb_dec8(ctx, v);"),
               true;
    case 0x36:
        add("const uint16_t w = gb_hl(ctx);");
        check_written_address();
        return access(11, fast_write("w", hex8(in().bytes[1]))), true;
    case 0xE0: return access(11, write_const(high, "ctx->a")), true;
    case 0xF0: return access(11, "ctx->a = " + read_const(high) + ";"), true;
    case 0xE2:
        note_dma_write();
        observe();
        return access(7, fast_write("uint16_t(0xFF00 | ctx->c)", "ctx->a")), true;
    case 0xF2:
        observe();
        return access(7, "ctx->a = " + fast_read("uint16_t(0xFF00 | ctx->c)") + ";"), true;
    case 0xEA: return access(15, write_const(imm, "ctx->a")), true;
    case 0xFA: return access(15, "ctx->a = " + read_const(imm) + ";"), true;
    default: return false;
    }
}

// Single opcodes without a memory operand; false for other opcodes.
bool Builder::single_op() {
    const std::string operand = hex16(uint16_t(in().address + 1));
    switch (in().opcode()) {
    case 0x00: return simple("", 4), true;
    case 0x07: return simple("gb_rlca(ctx);", 4), true;
    case 0x0F: return simple("gb_rrca(ctx);", 4), true;
    case 0x17: return simple("gb_rla(ctx);", 4), true;
    case 0x1F: return simple("gb_rra(ctx);", 4), true;
    case 0x27: return simple("gb_daa(ctx);", 4), true;
    case 0x2F: return simple("ctx->a = uint8_t(~ctx->a); ctx->f_n = 1; ctx->f_h = 1;", 4), true;
    case 0x37: return simple("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1;", 4), true;
    case 0x3F:
        return simple("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = uint8_t(ctx->f_c == 0);", 4), true;
    case 0xE8: return sp_plus("add_sp", 9), true;
    case 0xF8: return sp_plus("ld_hl_sp_n", 5), true;
    case 0xF9: return simple("ctx->sp = gb_hl(ctx);", 8), true;
    case 0xF3: return observe(), simple("ctx->ime = 0; ctx->ime_pending = 0;", 4), true;
    case 0xFB: return observe(), simple("ctx->ime_pending = 1;", 4), true;
    case 0xF5:
        add(ns() + "::gb_pack_flags(ctx);");
        s.rom_check = stack_write_changed_bank(node);
        add(push("uint16_t(gb_af(ctx) & 0xFFF0)"));
        return add(next_pc()), true;
    case 0xF1: return pop_af(), true;
    case 0xCB: return cb_prefixed(), true;
    default: return false;
    }
}

void Builder::pop_af() {
    add("const uint16_t v = uint16_t(" + pop() + " & 0xFFF0);");
    add("ctx->a = uint8_t(v >> 8);");
    add("ctx->f = uint8_t(v);");
    add("ctx->f_z = uint8_t(v >> 7 & 1);");
    add("ctx->f_n = uint8_t(v >> 6 & 1);");
    add("ctx->f_h = uint8_t(v >> 5 & 1);");
    add("ctx->f_c = uint8_t(v >> 4 & 1);");
    add(next_pc());
}

// The register-pair and single-register families, by opcode pattern.
void Builder::pattern_op() {
    const uint8_t op = in().opcode();
    const int pair = op >> 4 & 3, r = op >> 3 & 7;
    switch (op & 0xCF) {
    case 0x01: return simple(set_pair(pair, hex16(in().imm16())), 12);
    case 0x03: return step16(pair, "1");
    case 0x0B: return step16(pair, "-1");
    case 0x09: return simple(std::string("gb_add16(ctx, ") + PAIR_GET[pair] + ");", 8);
    case 0xC1: return timed(set_pair(pair, pop()));
    case 0xC5: s.rom_check = stack_write_changed_bank(node); return timed(push(PAIR_GET[pair]));
    default: break;
    }
    const std::string reg = REG[r];
    switch (op & 0xC7) {
    case 0x04: return simple(reg + " = gb_inc8(ctx, " + reg + ");", 4);
    case 0x05: return simple(reg + " = gb_dec8(ctx, " + reg + ");", 4);
    case 0x06: return simple(reg + " = " + hex8(in().bytes[1]) + ";", 8);
    default: break;
    }
}

void Builder::build() {
    const uint8_t op = in().opcode();
    if (op >= 0x40 && op < 0x80)
        load_block();
    else if ((op >= 0x80 && op < 0xC0) || (op & 0xC7) == 0xC6)
        alu_block();
    else if (!memory_op() && !single_op())
        pattern_op();
}

// For a jump or skip helper call, the same call of its form that tests for a return; else empty.
std::string transfer_test(const std::string& call) {
    for (const char* helper : {"quarn_translated_jump", "quarn_translated_skip"}) {
        const std::string head = std::string(helper) + "(ctx, ";
        if (call.rfind(head, 0) != 0) continue;
        std::string test = std::string(helper) + "_test(ctx, " + call.substr(head.size());
        test.resize(test.size() - 1); // the semicolon
        return test;
    }
    return "";
}

// How an instruction goes on after its own code: fall into the next code, jump to it inside the
// function, chain into another routine, or leave.
struct Continuation {
    const InstructionSite& site;
    InstructionCode& code;

    void add(const std::string& line) { code.lines.push_back(line); }

    // `call` has run; `test` is the yield test to make before going on.
    void go_on(const Link& link, const std::string& test, bool may_fall) {
        add(test);
        if (link.hram_guard) add("if (!" + site.prefix + "_hram_routine_intact(ctx)) return;");
        if (link.outcome == Outcome::chain) return add(site.chain_to(link.node));
        if (may_fall && site.is_adjacent(link.node)) {
            code.falls_through = true;
            return;
        }
        add(site.goto_to(link.node));
    }

    // `call` is the transfer helper; it is the routine's last action when the link leaves.
    // `check`, when given, ends the routine after the helper when it holds.
    void after(const Link& link, const std::string& call, const std::string& test, bool may_fall,
               const std::string& check) {
        if (link.outcome == Outcome::leave) return add("return " + call);
        const bool folds = link.outcome != Outcome::chain && check.empty() && test == YIELD_TEST;
        if (folds && !transfer_test(call).empty())
            return go_on(link, "if (" + transfer_test(call) + ") return;", may_fall);
        add(call);
        if (!check.empty()) add("if (" + check + ") return;");
        go_on(link, test, may_fall);
    }
};

// The cycles of a line made by tick(), or 0 for any other line.
unsigned tick_cycles(const std::string& line) {
    unsigned cycles = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "gb_tick(ctx, %u)%c", &cycles, &end) != 2 || end != ';') return 0;
    return cycles;
}

// The pc of a line made by next_pc(), or -1 for any other line.
int pc_store(const std::string& line) {
    unsigned pc = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "ctx->pc = 0x%x%c", &pc, &end) != 2 || end != ';') return -1;
    return int(pc);
}

// The instruction's last pc store and tick with the yield test after them, as one call that
// keeps their order; most instructions end so, and the call is far smaller than its parts. A
// bank check after a write joins the test: either way the routine returns.
std::string fold_yield_test(Straight& s) {
    std::vector<std::string>& lines = s.lines;
    const std::string check = s.rom_check.empty() ? "" : " || (" + s.rom_check + ")";
    std::string call;
    if (lines.empty() && !transfer_test(s.tail).empty()) {
        call = transfer_test(s.tail);
        s.tail.clear();
    } else if (lines.empty() || pc_store(lines.back()) < 0) {
        return YIELD_TEST;
    } else if (const unsigned cycles = tick_cycles(s.tail)) {
        const std::string pc = hex16(uint16_t(pc_store(lines.back())));
        call = "quarn_translated_pc_tick(ctx, " + pc + ", " + std::to_string(cycles) + ")";
        lines.pop_back();
        s.tail.clear();
    } else if (s.tail.empty() && lines.size() >= 2 && tick_cycles(lines[lines.size() - 2])) {
        const std::string pc = hex16(uint16_t(pc_store(lines.back())));
        const unsigned cycles = tick_cycles(lines[lines.size() - 2]);
        call = "quarn_translated_tick_pc(ctx, " + std::to_string(cycles) + ", " + pc + ")";
        lines.pop_back();
        lines.pop_back();
    } else {
        return YIELD_TEST;
    }
    s.rom_check.clear();
    return "if (" + call + check + ") return;";
}

// An instruction of a block: its ticks and yield test count only while it runs instruction by
// instruction; the first decides how the block runs, the last adds the owed ticks.
void place_in_block(const BlockPlace& block, const Node& node, Straight& s, std::string& test) {
    const std::string head = "if (", end = ") return;";
    const std::string condition = test.substr(head.size(), test.size() - head.size() - end.size());
    if (tick_cycles(s.tail)) s.tail = "if (exact) " + s.tail;
    for (std::string& line : s.lines)
        if (tick_cycles(line)) line = "if (exact) " + line;
    if (block.first)
        s.lines.insert(s.lines.begin(),
                       "exact = !quarn_block_fits(ctx, " + std::to_string(block.fit_cycles) + ");");
    if (!block.last) {
        test = "if (exact && (" + condition + ")) return;";
        return;
    }
    test = "if (exact ? (" + condition + ") : quarn_block_end(ctx, " + block.table + ", " +
           block.table + "_ends.data(), " + std::to_string(block.tick_count) + ", " +
           std::to_string(block.cycles) + ", " + hex16(node.in.next()) + ")) return;";
}

void finish_straight(const InstructionSite& site, const Node& node, Straight& s,
                     InstructionCode& code) {
    Continuation c{site, code};
    if (node.next_link.outcome == Outcome::leave) {
        for (std::string& line : s.lines)
            code.lines.push_back(std::move(line));
        c.add(s.tail.empty() ? "return;" : "return " + s.tail);
        return;
    }
    std::vector<std::string> tests{fold_yield_test(s)};
    if (site.block) place_in_block(*site.block, node, s, tests.back());
    for (std::string& line : s.lines)
        code.lines.push_back(std::move(line));
    if (!s.tail.empty()) c.add(s.tail);
    if (!s.rom_check.empty()) c.add("if (" + s.rom_check + ") return;");
    // Once a DMA holds the bus, ROM code is fetched through it: the dispatcher hands it over.
    if (s.may_start_dma) tests.push_back("if (ctx->dma.start_pending) return;");
    if (site.block && site.block->last) tests.push_back("exact = true;");
    for (size_t i = 0; i + 1 < tests.size(); ++i)
        c.add(tests[i]);
    c.go_on(node.next_link, tests.back(), true);
}

std::string call_helper(const Instruction& in) {
    const std::string next = hex16(in.next()), target = hex16(in.target);
    switch (in.flow) {
    case Flow::jump:
    case Flow::jump_cond:
        return "quarn_translated_jump(ctx, " + target + ", " + (in.relative ? "12" : "16") + ");";
    case Flow::call:
    case Flow::call_cond: return "quarn_translated_call(ctx, " + target + ", " + next + ");";
    default: return "quarn_translated_rst(ctx, " + hex8(in.target) + ", " + next + ");";
    }
}

// JP, JR, CALL and RST, conditional or not.
// The block end of one way out of a jump that ends a block.
std::string block_exit(const std::string& helper_test, const std::string& table, uint32_t count,
                       uint32_t cycles, uint16_t pc) {
    return "if (exact ? " + helper_test + " : quarn_block_end(ctx, " + table + ", " + table +
           "_ends.data(), " + std::to_string(count) + ", " + std::to_string(cycles) + ", " +
           hex16(pc) + ")) return;";
}

// A JP or JR that ends a block: each way adds the block's ticks with its own.
InstructionCode emit_block_jump(const InstructionSite& site, const Node& node) {
    InstructionCode code;
    Continuation c{site, code};
    const BlockPlace& b = *site.block;
    const Instruction& in = node.in;
    const bool conditional = in.flow == Flow::jump_cond;
    const std::string taken = "quarn_translated_jump_test(ctx, " + hex16(in.target) + ", " +
                              (in.relative ? "12" : "16") + ")";
    if (conditional) c.add(std::string("if (") + CONDITION[in.condition] + ") {");
    c.add(block_exit(taken, b.taken_table, b.taken_count, b.taken_cycles, in.target));
    c.go_on(node.target_link, "exact = true;", !conditional);
    if (!conditional) return code;
    c.add("}");
    const std::string untaken = "quarn_translated_skip_test(ctx, " + hex16(in.next()) + ", " +
                                (in.relative ? "8" : "12") + ")";
    c.add(block_exit(untaken, b.table, b.tick_count, b.cycles, in.next()));
    c.go_on(node.next_link, "exact = true;", true);
    return code;
}

// The ticks of a JP or JR as the interpreter splits them, taken and untaken, when it can end a
// block: it continues or chains, and when conditional, goes on inside the routine otherwise.
void note_block_jump(const Node& node, InstructionCode& code) {
    const Instruction& in = node.in;
    if (in.flow != Flow::jump && in.flow != Flow::jump_cond) return;
    if (node.target_link.outcome == Outcome::leave || node.target_link.hram_guard) return;
    if (in.flow == Flow::jump_cond && node.next_link.outcome != Outcome::proceed) return;
    code.quiet = code.jump = true;
    code.taken_ticks =
        in.relative ? std::vector<uint8_t>{12} : std::vector<uint8_t>{7, 1, 3, 1, 3, 1};
    if (in.flow == Flow::jump_cond)
        code.ticks = in.relative ? std::vector<uint8_t>{8} : std::vector<uint8_t>{7, 1, 3, 1};
}

InstructionCode emit_transfer(const InstructionSite& site, const Node& node) {
    if (site.block) return emit_block_jump(site, node);
    InstructionCode code;
    note_block_jump(node, code);
    Continuation c{site, code};
    const Instruction& in = node.in;
    const bool conditional = in.flow == Flow::jump_cond || in.flow == Flow::call_cond;
    const std::string test = YIELD_TEST;
    const bool pushes = in.flow == Flow::call || in.flow == Flow::call_cond || in.flow == Flow::rst;
    const std::string check = pushes ? stack_write_changed_bank(node) : "";
    if (!conditional) {
        c.after(node.target_link, call_helper(in), test, true, check);
        return code;
    }
    c.add(std::string("if (") + CONDITION[in.condition] + ") {");
    c.after(node.target_link, call_helper(in), test, false, check);
    c.add("}");
    const unsigned untaken = in.flow == Flow::call_cond ? 12 : in.relative ? 8 : 12;
    Straight s;
    s.tail =
        "quarn_translated_skip(ctx, " + hex16(in.next()) + ", " + std::to_string(untaken) + ");";
    finish_straight(site, node, s, code);
    return code;
}

InstructionCode lines_only(std::vector<std::string> lines) {
    InstructionCode code;
    code.lines = std::move(lines);
    return code;
}

InstructionCode emit_ending(const Node& node) {
    const Instruction& in = node.in;
    switch (in.flow) {
    case Flow::ret: return lines_only({"return quarn_translated_ret(ctx);"});
    case Flow::reti: return lines_only({"return quarn_timed_reti(ctx);"});
    case Flow::jump_hl: return lines_only({"return quarn_translated_jump(ctx, gb_hl(ctx), 4);"});
    case Flow::halt:
        return lines_only({"return quarn_execute_halt(ctx, " + hex16(in.next()) + ", 4);"});
    default: // STOP
        return lines_only({"ctx->pc = " + hex16(uint16_t(in.address + 2)) + ";", "gb_stop(ctx);",
                           "return gb_tick(ctx, 4);"});
    }
}

} // namespace

InstructionCode emit_instruction(const InstructionSite& site, const Node& node) {
    switch (node.in.flow) {
    case Flow::jump:
    case Flow::jump_cond:
    case Flow::call:
    case Flow::call_cond:
    case Flow::rst: return emit_transfer(site, node);
    case Flow::ret:
    case Flow::reti:
    case Flow::jump_hl:
    case Flow::halt:
    case Flow::stop: return emit_ending(node);
    case Flow::ret_cond: {
        InstructionCode code;
        code.lines.push_back(std::string("if (") + CONDITION[node.in.condition] +
                             ") return quarn_translated_ret_cc(ctx);");
        Straight s;
        s.tail = "quarn_translated_skip(ctx, " + hex16(node.in.next()) + ", 8);";
        finish_straight(site, node, s, code);
        return code;
    }
    default: {
        Builder b{site, node, {}};
        b.build();
        InstructionCode code;
        code.quiet = b.s.quiet && node.next_link.outcome == Outcome::proceed;
        code.ticks = b.s.ticks;
        finish_straight(site, node, b.s, code);
        return code;
    }
    }
}
