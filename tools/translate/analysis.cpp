#include "analysis.h"

#include <algorithm>
#include <deque>

namespace {

constexpr uint16_t VECTORS[] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30,
                                0x38, 0x40, 0x48, 0x50, 0x58, 0x60};

uint32_t key_of(uint16_t bank, uint16_t address) {
    return uint32_t(bank) << 16 | address;
}

bool is_vector(uint16_t address) {
    return std::find(std::begin(VECTORS), std::end(VECTORS), address) != std::end(VECTORS);
}

// A vector whose eight bytes are all FF or all 00 holds filler, not code.
bool is_fill(const std::vector<uint8_t>& rom, uint16_t vector) {
    const uint8_t first = rom[vector];
    if (first != 0x00 && first != 0xFF) return false;
    for (int i = 1; i < 8; ++i)
        if (rom[vector + i] != first) return false;
    return true;
}

// The bytes of the instruction at (bank, address) when all of them lie in the routine's own area
// (0000-3FFF for bank 0, 4000-7FFF of a switchable bank, the high-RAM image) and in the image.
bool fetch(const Program& p, uint16_t bank, uint16_t address, uint8_t* out) {
    const uint8_t* bytes;
    uint64_t available;
    if (address >= HRAM_BASE) {
        const uint32_t offset = address - HRAM_BASE;
        if (offset >= p.hram_image.size()) return false;
        bytes = p.hram_image.data() + offset;
        available = p.hram_image.size() - offset;
    } else if (address < 0x8000 && (bank == 0) == (address < 0x4000)) {
        const uint64_t offset = uint64_t(bank) * ROM_BANK_SIZE + (address & 0x3FFF);
        if (offset >= p.rom.size()) return false;
        bytes = p.rom.data() + offset;
        available = std::min<uint64_t>(p.rom.size() - offset, ROM_BANK_SIZE - (address & 0x3FFF));
    } else {
        return false;
    }
    const uint8_t length = sm83_length(bytes[0]);
    if (length > available) return false;
    std::copy(bytes, bytes + length, out);
    return true;
}

bool in_hram_image(const Program& p, uint16_t address) {
    return address >= HRAM_BASE && uint32_t(address - HRAM_BASE) < p.hram_image.size();
}

// Whether a JP/JR target stays in the routine's own area, or is the high-RAM routine entered by
// JP. Code in high RAM goes on into the fixed area only for bank 0: a switchable bank may not be
// mapped when the high-RAM code was entered.
bool follows_jump(const Program& p, uint16_t bank, const Instruction& in) {
    const uint16_t t = in.target;
    const bool from_hram = in.address >= HRAM_BASE;
    if (in_hram_image(p, t)) return from_hram || !in.relative;
    if (from_hram) return bank == 0 && t < 0x4000;
    if (bank == 0) return t < 0x4000;
    return t >= 0x4000 && t < 0x8000;
}

void add_start(std::map<uint32_t, bool>* starts, uint16_t bank, uint16_t address, bool named) {
    bool& entry = (*starts)[key_of(bank, address)];
    entry = entry || named;
}

void add_target(const Program& p, uint16_t bank, uint16_t target,
                std::map<uint32_t, bool>* starts) {
    if (target < 0x4000) return add_start(starts, 0, target, false);
    if (target >= 0x8000) return;
    if (bank != 0) return add_start(starts, bank, target, false);
    // From the fixed area the mapped bank is unknown: every switchable bank may hold the code.
    for (uint32_t b = 1; b < rom_bank_count(p.rom); ++b)
        add_start(starts, uint16_t(b), target, false);
}

void sweep_bank(const Program& p, uint16_t bank, std::map<uint32_t, bool>* starts) {
    const uint32_t base = bank == 0 ? 0 : 0x4000;
    for (uint32_t a = base; a < base + ROM_BANK_SIZE;) {
        uint8_t bytes[3];
        if (!fetch(p, bank, uint16_t(a), bytes) || sm83_decode(0, bytes).flow == Flow::undefined) {
            ++a;
            continue;
        }
        const Instruction in = sm83_decode(uint16_t(a), bytes);
        if (has_static_target(in.flow)) add_target(p, bank, in.target, starts);
        a += in.length;
    }
}

} // namespace

uint32_t Analysis::find(uint16_t bank, uint16_t address) const {
    const auto it = node_at.find(key_of(bank, address));
    return it == node_at.end() ? NO_NODE : it->second;
}

std::vector<StartPoint> find_start_points(const Program& p) {
    std::map<uint32_t, bool> starts;
    for (uint16_t v : VECTORS)
        add_start(&starts, 0, v, true);
    add_start(&starts, 0, 0x0100, true);
    for (uint32_t bank = 0; bank < rom_bank_count(p.rom); ++bank)
        sweep_bank(p, uint16_t(bank), &starts);
    if (!p.hram_image.empty()) add_start(&starts, 0, HRAM_BASE, true);
    std::vector<StartPoint> result;
    for (const auto& [key, named] : starts) {
        const StartPoint s{{uint16_t(key >> 16), uint16_t(key)}, named};
        if (s.at.bank == 0 && is_vector(s.at.address) && is_fill(p.rom, s.at.address)) continue;
        result.push_back(s);
    }
    // Extra entries are taken as given, filler or not.
    for (const BankAddress& e : p.description.extra_entries)
        result.push_back({e, true});
    return result;
}

namespace {

struct GraphBuilder {
    const Program& program;
    Analysis& analysis;
    std::deque<uint32_t> work;

    uint32_t node_for(uint16_t bank, uint16_t address) {
        const uint32_t found = analysis.find(bank, address);
        if (found != NO_NODE) return found;
        uint8_t bytes[3];
        if (!fetch(program, bank, address, bytes)) return NO_NODE;
        Node node;
        node.in = sm83_decode(address, bytes);
        if (node.in.flow == Flow::undefined) return NO_NODE;
        node.bank = bank;
        const uint32_t id = uint32_t(analysis.nodes.size());
        analysis.nodes.push_back(node);
        analysis.node_at[key_of(bank, address)] = id;
        work.push_back(id);
        return id;
    }

    void expand(uint32_t id) {
        const Instruction in = analysis.nodes[id].in;
        const uint16_t bank = analysis.nodes[id].bank;
        const bool jumps = in.flow == Flow::jump || in.flow == Flow::jump_cond;
        const bool followed = jumps && follows_jump(program, bank, in);
        // The node vector may grow below: write through the index each time.
        if (continues_after(in.flow) && in.next() != 0) {
            const uint32_t next = node_for(bank, in.next());
            analysis.nodes[id].next_node = next;
        }
        if (followed) {
            const uint32_t target = node_for(bank, in.target);
            analysis.nodes[id].jump_node = target;
        }
        const Flow f = in.flow;
        analysis.nodes[id].ends_well = f == Flow::ret || f == Flow::ret_cond || f == Flow::reti ||
                                       f == Flow::jump_hl || (jumps && !followed);
    }

    void run(const std::vector<StartPoint>& starts) {
        for (const StartPoint& s : starts)
            node_for(s.at.bank, s.at.address);
        while (!work.empty()) {
            const uint32_t id = work.front();
            work.pop_front();
            expand(id);
        }
    }
};

// A node is viable unless every path from it runs into an untranslated byte: nodes whose every
// successor is doomed are doomed too, until nothing changes. Loops and proper ends survive.
void mark_viable(Analysis* analysis) {
    std::vector<Node>& nodes = analysis->nodes;
    std::vector<std::vector<uint32_t>> predecessors(nodes.size());
    std::vector<uint32_t> remaining(nodes.size(), 0);
    for (uint32_t id = 0; id < nodes.size(); ++id)
        for (uint32_t succ : {nodes[id].next_node, nodes[id].jump_node})
            if (succ != NO_NODE) predecessors[succ].push_back(id), ++remaining[id];
    std::vector<uint32_t> doomed;
    for (uint32_t id = 0; id < nodes.size(); ++id) {
        nodes[id].viable = true;
        if (remaining[id] == 0 && !nodes[id].ends_well) doomed.push_back(id);
    }
    while (!doomed.empty()) {
        const uint32_t id = doomed.back();
        doomed.pop_back();
        nodes[id].viable = false;
        for (uint32_t p : predecessors[id])
            if (!nodes[p].ends_well && --remaining[p] == 0) doomed.push_back(p);
    }
}

// Only viable nodes are translated: code from which every path runs into an untranslated byte is
// filler or data (a run of FF bytes is a chain of RST 38) and is left to the interpreter.
void mark_held(const std::vector<StartPoint>& starts, Analysis* analysis) {
    std::vector<uint32_t> work;
    for (const StartPoint& s : starts) {
        const uint32_t id = analysis->find(s.at.bank, s.at.address);
        if (id != NO_NODE && analysis->nodes[id].viable) work.push_back(id);
    }
    while (!work.empty()) {
        const uint32_t id = work.back();
        work.pop_back();
        Node& node = analysis->nodes[id];
        if (node.held || !node.viable) continue;
        node.held = true;
        for (uint32_t succ : {node.next_node, node.jump_node})
            if (succ != NO_NODE) work.push_back(succ);
    }
}

} // namespace

void build_code_graph(const Program& program, const std::vector<StartPoint>& starts,
                      Analysis* analysis) {
    GraphBuilder builder{program, *analysis, {}};
    builder.run(starts);
    for (Node& node : analysis->nodes)
        node.held = false;
    mark_viable(analysis);
    mark_held(starts, analysis);
}

std::set<uint16_t> hram_wait_sequences(const std::vector<uint8_t>& image) {
    // The sequences the executor recognises: LDH (46),A; LD A,28; DEC A; JR NZ,-3; RET and its
    // two tails.
    static const std::vector<uint8_t> kSequences[] = {
        {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9},
        {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9},
        {0x3D, 0x20, 0xFD, 0xC9},
    };
    std::set<uint16_t> starts;
    for (size_t at = 0; at < image.size(); ++at)
        for (const std::vector<uint8_t>& sequence : kSequences)
            if (image.size() - at >= sequence.size() &&
                std::equal(sequence.begin(), sequence.end(), image.begin() + long(at)))
                starts.insert(uint16_t(HRAM_BASE + at));
    return starts;
}

namespace {

// --- Code reached through HL: pointers and tables -----------------------------------------------

constexpr int kScanLength = 16;     // instructions looked at after a load or in a handler
constexpr uint32_t kTableMax = 256; // entries read from one table

// Whether an instruction reads or writes H, L, HL or (HL).
bool uses_hl(const Instruction& in) {
    const uint8_t op = in.opcode();
    if (op == 0xCB) return (in.bytes[1] & 7) >= 4 && (in.bytes[1] & 7) <= 6;
    if (op >= 0x40 && op < 0xC0 && op != 0x76) {
        const int src = op & 7, dst = op >> 3 & 7;
        return (src >= 4 && src <= 6) || (op < 0x80 && dst >= 4 && dst <= 6);
    }
    // ADD HL,rr; LD HL,nn; (HL+/-) and (HL) forms; INC/DEC/LD of H, L and HL; POP/PUSH HL;
    // JP (HL); LD HL,SP+e; LD SP,HL.
    static const uint8_t kOthers[] = {0x09, 0x19, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x29,
                                      0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x32, 0x34, 0x35, 0x36,
                                      0x39, 0x3A, 0xE1, 0xE5, 0xE9, 0xF8, 0xF9};
    return std::find(std::begin(kOthers), std::end(kOthers), op) != std::end(kOthers);
}

// A read through HL: LD r,(HL), LD A,(HL+), LD A,(HL-).
bool reads_through_hl(const Instruction& in) {
    const uint8_t op = in.opcode();
    return op == 0x2A || op == 0x3A || (op >= 0x40 && op < 0x80 && (op & 7) == 6 && op != 0x76);
}

bool is_pop(const Instruction& in) {
    return in.opcode() == 0xC1 || in.opcode() == 0xD1 || in.opcode() == 0xE1;
}

// The next instruction on the straight path: fall-through, an untaken conditional jump, or a
// followed unconditional one. NO_NODE at calls, returns and everything else.
uint32_t straight_next(const Analysis& a, uint32_t id) {
    const Node& n = a.nodes[id];
    switch (n.in.flow) {
    case Flow::next:
    case Flow::jump_cond: return n.next_node;
    case Flow::jump: return n.jump_node;
    default: return NO_NODE;
    }
}

// One byte of the routine's own area in its bank (see fetch).
bool rom_byte(const Program& p, uint16_t bank, uint16_t address, uint8_t* out) {
    if (address >= 0x8000 || (bank == 0) != (address < 0x4000)) return false;
    const uint64_t offset = uint64_t(bank) * ROM_BANK_SIZE + (address & 0x3FFF);
    if (offset >= p.rom.size()) return false;
    *out = p.rom[offset];
    return true;
}

bool is_code_address(uint16_t target) {
    return target >= 0x0100 && target < 0x8000;
}

// The words of a table at (bank, address) while they point at ROM code, as start points.
void add_table(const Program& p, uint16_t bank, uint16_t address, std::map<uint32_t, bool>* found) {
    for (uint32_t i = 0; i < kTableMax; ++i, address = uint16_t(address + 2)) {
        uint8_t low, high;
        if (!rom_byte(p, bank, address, &low) || !rom_byte(p, bank, uint16_t(address + 1), &high))
            return;
        const uint16_t target = uint16_t(high << 8 | low);
        if (!is_code_address(target)) return;
        add_target(p, bank, target, found);
    }
}

// LD rr,nn followed on the straight path by a read through HL and JP (HL): nn is a table of
// code addresses (its index added on the way). LD HL,nn carried unused to a jump, a return or a
// HALT: nn is code that a later JP (HL) continues at (an interrupt handler's next step, a
// return address handed over in HL). LD rr,nn; PUSH rr: nn is a return address.
void scan_load(const Program& p, const Analysis& a, uint32_t id, std::map<uint32_t, bool>* found) {
    const Node& load = a.nodes[id];
    const uint16_t value = load.in.imm16();
    const bool into_hl = load.in.opcode() == 0x21;
    bool read = false, hl_used = false;
    uint32_t at = straight_next(a, id);
    for (int i = 0; i < kScanLength && at != NO_NODE; ++i, at = straight_next(a, at)) {
        const Instruction& in = a.nodes[at].in;
        // A return address pushed by hand for a later RET.
        if (in.opcode() == load.in.opcode() + 0xC4 && is_code_address(value))
            return add_target(p, load.bank, value, found);
        read = read || reads_through_hl(in);
        if (in.flow == Flow::jump_hl) {
            if (read) return add_table(p, load.bank, value, found);
            if (into_hl && !hl_used && is_code_address(value))
                add_target(p, load.bank, value, found);
            return;
        }
        const bool ends = in.flow == Flow::jump || in.flow == Flow::ret || in.flow == Flow::reti ||
                          in.flow == Flow::halt;
        if (ends && into_hl && !hl_used && is_code_address(value))
            return add_target(p, load.bank, value, found);
        hl_used = hl_used || uses_hl(in);
    }
}

// A routine that pops its return address and jumps through a word it reads there: the bytes
// after each call of it (RST or CALL) are a table of code addresses.
bool indexes_after_call(const Analysis& a, uint32_t id) {
    bool popped = false, read = false;
    for (int i = 0; i < kScanLength && id != NO_NODE; ++i, id = straight_next(a, id)) {
        const Instruction& in = a.nodes[id].in;
        popped = popped || is_pop(in);
        read = read || (popped && reads_through_hl(in));
        if (in.flow == Flow::jump_hl) return read;
    }
    return false;
}

bool is_call(Flow flow) {
    return flow == Flow::call || flow == Flow::call_cond || flow == Flow::rst;
}

// The callee's node as the caller's bank sees it.
uint32_t callee(const Analysis& a, const Node& call) {
    const uint16_t t = call.in.target;
    return a.find(t < 0x4000 ? 0 : call.bank, t);
}

} // namespace

std::vector<StartPoint> find_table_entries(const Program& p, const Analysis& a) {
    std::map<uint32_t, bool> found;
    std::map<uint32_t, bool> table_routines; // node -> indexes after its calls
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        const Node& n = a.nodes[id];
        if (!n.held || n.in.address >= 0x8000) continue;
        const uint8_t op = n.in.opcode();
        if (op == 0x01 || op == 0x11 || op == 0x21) scan_load(p, a, id, &found);
        if (!is_call(n.in.flow)) continue;
        const uint32_t target = callee(a, n);
        if (target == NO_NODE) continue;
        auto it = table_routines.find(target);
        if (it == table_routines.end())
            it = table_routines.emplace(target, indexes_after_call(a, target)).first;
        if (it->second) add_table(p, n.bank, n.in.next(), &found);
    }
    std::vector<StartPoint> result;
    for (const auto& entry : found) {
        const BankAddress at{uint16_t(entry.first >> 16), uint16_t(entry.first)};
        if (a.find(at.bank, at.address) == NO_NODE || !a.nodes[a.find(at.bank, at.address)].held)
            result.push_back({at, false});
    }
    return result;
}

Analysis analyse(const Program& program, const AnalysisOptions& options) {
    Analysis analysis;
    analysis.leave_before = hram_wait_sequences(program.hram_image);
    std::vector<StartPoint> starts = find_start_points(program);
    build_code_graph(program, starts, &analysis);
    // Code found through HL may load the next pointer (a chain of interrupt handlers, each
    // naming the next): the graph grows until no new start point turns up.
    std::set<uint32_t> known;
    for (const StartPoint& s : starts)
        known.insert(key_of(s.at.bank, s.at.address));
    for (;;) {
        size_t added = 0;
        for (const StartPoint& s : find_table_entries(program, analysis))
            if (known.insert(key_of(s.at.bank, s.at.address)).second) starts.push_back(s), ++added;
        if (added == 0) break;
        build_code_graph(program, starts, &analysis);
    }
    form_routines(starts, options, &analysis);
    return analysis;
}
