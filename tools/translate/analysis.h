// The analysis: which ROM bytes are translated as code, how they group into routines, and where
// each transfer goes (on inside the routine, chained into another routine, or back to dispatch).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "input.h"
#include "sm83.h"

constexpr uint32_t NO_NODE = 0xFFFFFFFF;

enum class Outcome : uint8_t {
    leave,   // store pc and return to the dispatcher
    proceed, // go on with the node's code in the same routine
    chain,   // tail-call the entry function of the node's routine
};

struct Link {
    Outcome outcome = Outcome::leave;
    uint32_t node = NO_NODE;
    bool hram_guard = false; // ROM code entering the high-RAM routine checks its bytes first
};

// One decoded instruction start of a routine's own bank (0 for the fixed area and high RAM).
struct Node {
    Instruction in;
    uint16_t bank = 0;
    uint32_t next_node = NO_NODE; // fall-through or continuation, when translated
    uint32_t jump_node = NO_NODE; // followed JP/JR target, when translated
    bool ends_well = false;       // a path may leave properly here (return, jump away)
    bool viable = false;          // some path from here ends well or loops
    bool held = false;            // reached from a viable start point
    uint32_t routine = 0;
    Link next_link;   // the fall-through (or untaken) path
    Link target_link; // the taken path of JP, JR, CALL and RST
};

struct StartPoint {
    BankAddress at;
    bool named; // a vector, the cartridge entry, the high-RAM routine or an extra entry
};

struct Routine {
    uint16_t bank = 0;
    uint16_t start = 0;
    uint32_t component = 0;
    std::vector<uint32_t> nodes; // in address order
    std::set<uint16_t> stubs;    // addresses with an entry function; always holds start
};

struct Analysis {
    std::vector<Node> nodes;
    std::unordered_map<uint32_t, uint32_t> node_at; // bank << 16 | address
    std::vector<Routine> routines;                  // by bank, then address
    std::set<uint16_t> leave_before;                // high-RAM addresses only the dispatcher enters

    uint32_t find(uint16_t bank, uint16_t address) const;
};

struct AnalysisOptions {
    uint32_t max_routine_nodes = 1024; // larger groups are split into several routines
};

// The high-RAM addresses where the runtime's high-RAM executor runs an OAM-DMA wait sequence of
// the image in one step, taking a pending interrupt only after it. Translated code never goes on
// into them itself: the dispatcher hands them to that executor, as the interpreter does.
std::set<uint16_t> hram_wait_sequences(const std::vector<uint8_t>& hram_image);

// The start points of the analysis: vectors holding code, 0100, every JP/JR/CALL/RST target
// found by decoding each bank, the extra entries and the high-RAM routine.
std::vector<StartPoint> find_start_points(const Program& program);

// Decodes everything reachable from the start points and marks what is translated.
void build_code_graph(const Program& program, const std::vector<StartPoint>& starts,
                      Analysis* analysis);

// Start points that the translated code reaches through HL and that are not translated yet: the
// words of jump tables (a table base loaded, indexed, read through HL, JP (HL)), the inline
// tables after calls of a routine that pops its return address and jumps through it, and code
// addresses loaded into HL and carried to a later JP (HL). Only viable code is kept later on.
std::vector<StartPoint> find_table_entries(const Program& program, const Analysis& analysis);

// Groups the translated nodes into routines and plans every transfer.
void form_routines(const std::vector<StartPoint>& starts, const AnalysisOptions& options,
                   Analysis* analysis);

Analysis analyse(const Program& program, const AnalysisOptions& options);
