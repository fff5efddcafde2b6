// The code of one translated instruction: its effect, clock slices, memory accesses, the store of
// pc, the yield test and where execution goes next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis.h"

// What the code of an instruction needs from the routine around it.
struct InstructionSite {
    std::string prefix;                                 // per-game helper names
    std::function<bool(uint32_t node)> is_adjacent;     // its code follows this one's directly
    std::function<std::string(uint32_t node)> goto_to;  // "goto L_xxxx;", noting the label
    std::function<std::string(uint32_t node)> chain_to; // "return Game::func_xxxx(ctx);"
};

struct InstructionCode {
    std::vector<std::string> lines;
    bool falls_through = false; // ends by running into the next instruction's code
};

InstructionCode emit_instruction(const InstructionSite& site, const Node& node);
