/*
 * Turns analysed routines into C++ source text, one string for each output unit. Routines are
 * grouped by bank and shared out by weight; a writer then emits each node of a routine once to
 * learn labels, ticks and quietness, emits runs of quiet nodes again as blocks, and wraps the
 * result in a switch on ctx->pc. The writer fills its labels and tables as a side effect of
 * emitting, so these passes must keep their order. Names of functions chained to gather in one set
 * per unit, which becomes the unit's forward declarations once its routines are written.
 */
#include "emit_routines.h"

#include <algorithm>
#include <cstdio>

#include "emit_instruction.h"
#include "naming.h"
#include "output.h"

namespace {

std::string signature(const std::string& name) {
    return "void " + name + "(GBContext* ctx)";
}

// Writes one routine; collects the labels its jumps use and the entry functions it chains to.
struct RoutineWriter {
    // The four references are not owned: what they refer to must outlive the writer.
    const Analysis& a;
    const Routine& r;
    const std::string& prefix;
    std::set<std::string>& chained;
    // Node id to index in r.nodes, which is also the order in which the code is written.
    std::unordered_map<uint32_t, size_t> position;
    // Filled by the goto_to callback, so it is complete only after the first pass over the whole
    // routine.
    std::set<uint16_t> labels;
    std::vector<std::string> tables;               // the tick tables of the routine's blocks
    std::vector<std::pair<size_t, size_t>> blocks; // each block's [from, to)
    // Must be set before each emit_instruction call, since is_adjacent reads it at the time of the
    // call.
    size_t current = 0;                            // the node whose code is being written

    RoutineWriter(const Analysis& analysis, const Routine& routine, const std::string& p,
                  std::set<std::string>& out)
        : a(analysis), r(routine), prefix(p), chained(out) {
        for (size_t i = 0; i < r.nodes.size(); ++i)
            position[r.nodes[i]] = i;
    }

    // The callbacks capture this writer and change its state: asking for a goto records a label,
    // asking for a chain records a declaration. A site must therefore not outlive its writer.
    InstructionSite site() {
        InstructionSite s{prefix, {}, {}, {}};
        s.is_adjacent = [this](uint32_t node) { return adjacent_to_current(node); };
        s.goto_to = [this](uint32_t node) {
            labels.insert(a.nodes[node].in.address);
            return "goto " + label_name(a.nodes[node].in.address) + ";";
        };
        s.chain_to = [this](uint32_t node) {
            const std::string name = dispatch_entry_name(a, node);
            chained.insert(name);
            return "return " + name + "(ctx);";
        };
        return s;
    }

    // A node outside the routine has no position and so is never adjacent; its code has to be
    // reached by other means than falling through.
    bool adjacent_to_current(uint32_t node) const {
        const auto it = position.find(node);
        return it != position.end() && it->second == current + 1;
    }

    // Declares a tick table and where its ticks end; returns its cycles.
    uint32_t add_table(const std::string& name, const std::vector<uint8_t>& ticks) {
        std::string sizes;
        uint32_t cycles = 0;
        for (uint8_t t : ticks) {
            // to_string widens the uint8_t to a number; appending it directly would add a raw
            // character.
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(t);
            cycles += t;
        }
        tables.push_back("[[maybe_unused]] static constexpr uint8_t " + name + "[] = {" + sizes +
                         "};");
        // The array argument grows with the table: 60 cycles give 60 / 64 + 1 = 1, and 130 cycles
        // give 3.
        tables.push_back("[[maybe_unused]] static constexpr auto " + name +
                         "_ends = quarn_tick_ends<" + std::to_string(cycles / 64 + 1) + ">(" +
                         name + ");");
        return cycles;
    }

    // Writes the instructions [from, to) again as one block.
    void write_block(std::vector<InstructionCode>& codes, size_t from, size_t to) {
        // One BlockPlace serves the whole block. The site points at it, and the loop below updates
        // it before each instruction is emitted.
        BlockPlace place;
        char name[16];
        // The tables are local to the generated function, so the start address is enough to tell
        // the blocks of one routine apart.
        std::snprintf(name, sizeof name, "ticks_%04x", unsigned(a.nodes[r.nodes[from]].in.address));
        place.table = name;
        std::vector<uint8_t> ticks;
        for (size_t i = from; i < to; ++i)
            ticks.insert(ticks.end(), codes[i].ticks.begin(), codes[i].ticks.end());
        const InstructionCode& last = codes[to - 1];
        if (last.jump) {
            // The taken way shares every tick up to the jump, then swaps the jump's untaken ticks
            // for its taken ones. With ticks {4} before a jump of {4, 4} untaken and {4, 4, 4}
            // taken, the tables are {4, 4, 4} and {4, 4, 4, 4}, of 12 and 16 cycles.
            std::vector<uint8_t> taken(ticks.begin(), ticks.end() - long(last.ticks.size()));
            taken.insert(taken.end(), last.taken_ticks.begin(), last.taken_ticks.end());
            place.taken_table = place.table + "_taken";
            place.taken_count = uint32_t(taken.size());
            place.taken_cycles = add_table(place.taken_table, taken);
        }
        // The ticks before the jump serve the accesses of either way.
        place.tick_count = uint32_t(ticks.size());
        place.cycles = add_table(place.table, ticks);
        // The deadline check has to cover the longer way: 16 in the example above. Without a jump
        // taken_cycles is 0 and the fall-through figure stands.
        place.fit_cycles = std::max(place.cycles, place.taken_cycles);
        blocks.emplace_back(from, to);
        InstructionSite s = site();
        s.block = &place;
        for (current = from; current < to; ++current) {
            place.first = current == from;
            place.last = current + 1 == to;
            // Taken before the entry is overwritten, because ticks_before must add up the sizes
            // found in the first pass, from which the table was built.
            const uint32_t before = uint32_t(codes[current].ticks.size());
            codes[current] = emit_instruction(s, a.nodes[r.nodes[current]]);
            place.ticks_before += before;
        }
    }

    // Runs of two or more quiet instructions, each falling into the next, become blocks.
    void write_blocks(std::vector<InstructionCode>& codes) {
        // Each turn consumes at least one instruction. With quiet, quiet, quiet jump, quiet, the
        // first block is [0, 3), because nothing may follow a jump, and the fourth instruction
        // starts a new run.
        for (size_t from = 0; from < codes.size();) {
            size_t to = from + 1;
            // A jump target starts a block of its own, so that a loop pays one check a turn.
            while (codes[from].quiet && to < codes.size() && codes[to].quiet &&
                   codes[to - 1].falls_through && !codes[to - 1].jump &&
                   !labels.count(a.nodes[r.nodes[to]].in.address))
                ++to;
            // A single instruction keeps its first-pass code, which runs outside any block.
            if (to - from >= 2) write_block(codes, from, to);
            from = to;
        }
    }

    // How each instruction adds itself to the run's figure of ROM code that ran translated (the
    // interpreter counts the rest): one at a time, or a whole block at its start.
    struct Count {
        uint32_t at_start = 1; // added where its code starts
        uint32_t entered = 0;  // in a block after its first: added when entered there
        uint32_t skipped = 0;  // taken back when it leaves the block early
    };

    // A block in ROM counts all its instructions at its start; one entered in its middle
    // counts those from there, and a way out before the end takes back those not run.
    std::vector<Count> counts(const std::vector<InstructionCode>& codes) const {
        std::vector<Count> out(codes.size());
        for (const auto& [from, to] : blocks) {
            // Stays true only if the whole block lies in ROM and each return before its last
            // instruction has the one form that switch_body can rewrite. Otherwise the block keeps
            // the default of one count per instruction, since an uncorrected way out would leave
            // the total too high.
            bool plain = true;
            for (size_t i = from; i < to; ++i) {
                plain = plain && a.nodes[r.nodes[i]].in.address < 0x8000;
                for (const std::string& line : codes[i].lines)
                    if (i + 1 < to && line.find("return") != std::string::npos)
                        plain = plain && early_return(line);
            }
            if (!plain) continue;
            // A block of three gets {3, 0, 2}, {0, 2, 1}, {0, 1, 0}: entering at the second adds
            // 2, and leaving early from it takes back 1, so just that one instruction is counted.
            for (size_t i = from; i < to; ++i)
                out[i] = {i == from ? uint32_t(to - from) : 0, i == from ? 0 : uint32_t(to - i),
                          uint32_t(to - 1 - i)};
        }
        return out;
    }

    // Matches a line that ends in ") return;" and has no earlier "return" in it, so that its last
    // seven characters, "return;", can be cut off and replaced by a braced body.
    static bool early_return(const std::string& line) {
        static const std::string end = ") return;";
        return line.size() > end.size() &&
               line.compare(line.size() - end.size(), end.size(), end) == 0 &&
               line.find("return") == line.size() - 7;
    }

    static std::string add_count(int64_t n) {
        if (n == 1) return "++quarn_translated_rom_instructions;";
        if (n == -1) return "--quarn_translated_rom_instructions;";
        return "quarn_translated_rom_instructions " + std::string(n < 0 ? "-" : "+") + "= " +
               std::to_string(n < 0 ? -n : n) + ";";
    }

    static std::string run_label(uint16_t address) {
        char text[8];
        std::snprintf(text, sizeof text, "R_%04x", unsigned(address));
        return text;
    }

    // The order matters: the first pass must see every instruction so that labels holds all jump
    // targets before write_blocks looks for block starts, and the counts need the final blocks and
    // their rewritten lines.
    std::vector<std::string> switch_body() {
        std::vector<InstructionCode> codes;
        const InstructionSite s = site();
        for (current = 0; current < r.nodes.size(); ++current)
            codes.push_back(emit_instruction(s, a.nodes[r.nodes[current]]));
        write_blocks(codes);
        const std::vector<Count> count = counts(codes);
        std::vector<std::string> lines{"switch (ctx->pc) {"};
        for (size_t i = 0; i < r.nodes.size(); ++i) {
            const uint16_t address = a.nodes[r.nodes[i]].in.address;
            const bool rom = address < 0x8000;
            // The start takes the default label, so a pc without a case of its own also begins
            // there.
            lines.push_back(address == r.start ? "default:" : "case " + hex16(address) + ":");
            const std::string label = labels.count(address) ? label_name(address) + ": " : "";
            // Two ways lead into such an instruction. A case or a goto passes the added count,
            // while the instruction before it jumps to the R_ label behind it, because the block's
            // start has already counted this one.
            if (count[i].entered) {
                // Falling in from the block's instruction before goes past the entry's count.
                lines.push_back(label + add_count(count[i].entered));
                lines.push_back(run_label(address) + ": {");
            } else {
                lines.push_back(label + "{");
                // Code outside ROM adds nothing, as the figure covers ROM code alone.
                if (rom) lines.push_back(add_count(count[i].at_start));
            }
            for (const std::string& line : codes[i].lines) {
                if (!count[i].skipped || !early_return(line)) {
                    lines.push_back(line);
                    continue;
                }
                // "if (x) return;" becomes "if (x) {", the count taken back, "return;" and "}", so
                // the correction happens only on the way out.
                lines.push_back(line.substr(0, line.size() - 7) + "{");
                lines.push_back(add_count(-int64_t(count[i].skipped)));
                lines.push_back("return;");
                lines.push_back("}");
            }
            lines.push_back("}");
            if (!codes[i].falls_through) continue;
            // The R_ label exists only where entered is not 0, so this test must agree with the
            // branch above that writes it.
            const bool next_entered = i + 1 < count.size() && count[i + 1].entered;
            lines.push_back(next_entered
                                ? "goto " + run_label(a.nodes[r.nodes[i + 1]].in.address) + ";"
                                : "[[fallthrough]];");
        }
        lines.push_back("}");
        return lines;
    }

    std::string function(const std::string& head) {
        // Must run before tables is read, since writing the blocks is what fills it.
        std::vector<std::string> body = switch_body();
        std::vector<std::string> lines{head + " {"};
        // The declarations stand ahead of the switch, because C++ forbids a case label or goto
        // from jumping into the scope of an initialised variable such as exact.
        if (!tables.empty()) {
            lines.insert(lines.end(), tables.begin(), tables.end());
            lines.push_back("bool exact = true;");
        }
        for (std::string& line : body)
            lines.push_back(std::move(line));
        lines.push_back("}");
        return indent_block(lines);
    }

    std::string stub(uint16_t address, const std::string& body) const {
        return signature(entry_name(r.bank, address)) + " {\n    return " + body + "(ctx);\n}\n";
    }

    // A routine with one entry needs no stub and becomes the entry function itself, named after
    // its start. With more entries, all stubs call one static body, whose switch on ctx->pc finds
    // the right instruction.
    std::string emit() {
        const std::string start_name = entry_name(r.bank, r.start);
        if (r.stubs.size() == 1) return function(signature(start_name));
        const std::string body = body_name(r.bank, r.start);
        // The start's stub comes before the body's definition, so the body has to be declared
        // first.
        std::string out = "static " + signature(body) + ";\n";
        out += stub(r.start, body);
        out += function("static " + signature(body));
        for (uint16_t address : r.stubs)
            if (address != r.start) out += stub(address, body);
        return out;
    }
};

// The constant stands for the cost of a routine beyond its instructions. It also keeps every
// weight above 0, so split_evenly never divides by a zero total.
uint64_t weight(const Routine& r) {
    return r.nodes.size() + 2;
}

// Splits `items` (in order) into `parts` runs of about equal weight.
void split_evenly(const Analysis& a, const std::vector<uint32_t>& items, size_t parts,
                  size_t first_unit, std::vector<std::vector<uint32_t>>* units) {
    uint64_t total = 0, before = 0;
    for (uint32_t r : items)
        total += weight(a.routines[r]);
    for (uint32_t r : items) {
        const uint64_t w = weight(a.routines[r]);
        // The part is chosen by where the middle of the routine falls in the total. Weights 10,
        // 10, 20 in two parts have middles 5, 15 and 30 of 40, giving parts 0, 0 and 1. Parts
        // never decrease, so order is kept, but some can stay empty: one routine in three parts
        // lands in part 1.
        const size_t part = std::min<size_t>(parts - 1, (before + w / 2) * parts / total);
        (*units)[first_unit + part].push_back(r);
        before += w;
    }
}

// Routines in order, grouped by bank; every bank gets at least one unit when there are enough,
// and the spare units go to the heaviest banks.
std::vector<std::vector<uint32_t>> assign_units(const Analysis& a, uint32_t unit_count) {
    std::vector<std::vector<uint32_t>> by_bank;
    for (uint32_t i = 0; i < a.routines.size(); ++i) {
        // Compares neighbours only, so the routines must arrive sorted by bank for each bank to
        // form one group.
        if (i == 0 || a.routines[i].bank != a.routines[i - 1].bank) by_bank.emplace_back();
        by_bank.back().push_back(i);
    }
    std::vector<std::vector<uint32_t>> units(unit_count);
    if (by_bank.empty()) return units;
    // With too few units for one per bank, the list is split as a whole and a unit may hold
    // several banks.
    if (by_bank.size() > unit_count) {
        std::vector<uint32_t> all(a.routines.size());
        for (uint32_t i = 0; i < all.size(); ++i)
            all[i] = i;
        split_evenly(a, all, unit_count, 0, &units);
        return units;
    }
    std::vector<uint64_t> weights;
    for (const auto& bank : by_bank) {
        uint64_t w = 0;
        for (uint32_t r : bank)
            w += weight(a.routines[r]);
        weights.push_back(w);
    }
    std::vector<size_t> shares(by_bank.size(), 1);
    // Each spare unit goes to the bank with the most weight per unit so far. Weights 90 and 30
    // with four units start at shares 1 and 1; the first bank wins at 90 to 30, then at 45 to 30,
    // ending at 3 and 1.
    for (size_t spare = unit_count - by_bank.size(); spare > 0; --spare) {
        size_t best = 0;
        // Compares weight per share by cross-multiplying, which avoids rounding; on a tie the
        // lower index stays.
        for (size_t b = 1; b < shares.size(); ++b)
            if (weights[b] * shares[best] > weights[best] * shares[b]) best = b;
        ++shares[best];
    }
    size_t next_unit = 0;
    for (size_t b = 0; b < by_bank.size(); ++b) {
        split_evenly(a, by_bank[b], shares[b], next_unit, &units);
        next_unit += shares[b];
    }
    return units;
}

std::string unit_source(const Analysis& a, const std::string& prefix,
                        const std::vector<uint32_t>& routines) {
    // An empty unit still yields a file, so the number of units does not depend on the ROM.
    if (routines.empty()) return "// No translated routines in this unit.\n";
    std::set<std::string> chained;
    std::string code;
    for (uint32_t r : routines) {
        RoutineWriter writer(a, a.routines[r], prefix, chained);
        code += "\n" + writer.emit();
    }
    std::string out = generated_banner("Translated routines, bank " +
                                       std::to_string(a.routines[routines.front()].bank) + ".");
    out += "#include \"fallback.h\"\n#include \"translated_helpers.h\"\n\nnamespace " + prefix +
           " {\n\n";
    // Declared even if defined in this same unit, which C++ allows; the set drops duplicates and
    // gives a stable, sorted order.
    for (const std::string& name : chained)
        out += signature(name) + ";\n";
    return out + code + "\n} // namespace " + prefix + "\n";
}

} // namespace

std::string dispatch_entry_name(const Analysis& a, uint32_t node) {
    const Node& n = a.nodes[node];
    const Routine& r = a.routines[n.routine];
    // Entering through the start's function still works for an inner node, because the routine's
    // switch goes by ctx->pc and not by the function called.
    return entry_name(r.bank, r.stubs.count(n.in.address) ? n.in.address : r.start);
}

std::vector<std::string> emit_code_units(const Analysis& a, const std::string& prefix,
                                         uint32_t unit_count) {
    std::vector<std::string> sources;
    for (const auto& routines : assign_units(a, unit_count))
        sources.push_back(unit_source(a, prefix, routines));
    return sources;
}
