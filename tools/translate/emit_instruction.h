// The code of one translated instruction: its effect, clock slices, memory accesses, the store of
// pc, the yield test and where execution goes next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis.h"

// An instruction's place in a block: a run of instructions, each falling into the next, that no
// access observes between its ends. The routine's local `exact` tells how the block runs: false
// while its ticks are owed, to be added at its end; true instruction by instruction (the block did
// not fit before the deadline, or an access observed time), and always outside blocks.
struct BlockPlace {
    std::string table;         // the block's tick sizes, in order, to its fall-through end
    uint32_t ticks_before = 0; // the block's ticks before this instruction's
    uint32_t tick_count = 0;
    uint32_t cycles = 0;     // of `table`
    uint32_t fit_cycles = 0; // the most any way through the block takes
    // A block that ends in a jump: the table of its taken way.
    std::string taken_table;
    uint32_t taken_count = 0, taken_cycles = 0;
    bool first = false, last = false;
};

// What the code of an instruction needs from the routine around it.
struct InstructionSite {
    std::string prefix;                                 // per-game helper names
    std::function<bool(uint32_t node)> is_adjacent;     // its code follows this one's directly
    std::function<std::string(uint32_t node)> goto_to;  // "goto L_xxxx;", noting the label
    std::function<std::string(uint32_t node)> chain_to; // "return Game::func_xxxx(ctx);"
    const BlockPlace* block = nullptr;
};

struct InstructionCode {
    std::vector<std::string> lines;
    bool falls_through = false; // ends by running into the next instruction's code
    bool quiet = false;         // may join a block: only plain accesses, and it proceeds
    std::vector<uint8_t> ticks; // its tick sizes, in order, when quiet (a jump: untaken)
    bool jump = false;          // a quiet JP or JR: it ends its block
    std::vector<uint8_t> taken_ticks;
};

InstructionCode emit_instruction(const InstructionSite& site, const Node& node);
