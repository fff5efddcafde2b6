// Grouping of translated nodes into routines, and the plan of every transfer between them.
#include <algorithm>
#include <numeric>

#include "analysis.h"

namespace {

struct UnionFind {
    std::vector<uint32_t> parent;

    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }

    uint32_t root(uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(uint32_t a, uint32_t b) { parent[root(a)] = root(b); }
};

// Held nodes linked by fall-through, continuation or followed jump, each group in address order.
std::vector<std::vector<uint32_t>> connected_groups(const Analysis& a) {
    UnionFind sets(a.nodes.size());
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        if (!a.nodes[id].held) continue;
        for (uint32_t succ : {a.nodes[id].next_node, a.nodes[id].jump_node})
            if (succ != NO_NODE) sets.join(id, succ);
    }
    std::unordered_map<uint32_t, size_t> index;
    std::vector<std::vector<uint32_t>> groups;
    for (uint32_t id = 0; id < a.nodes.size(); ++id) {
        if (!a.nodes[id].held) continue;
        const auto [it, added] = index.emplace(sets.root(id), groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(id);
    }
    for (auto& g : groups)
        std::sort(g.begin(), g.end(), [&](uint32_t x, uint32_t y) {
            return a.nodes[x].in.address < a.nodes[y].in.address;
        });
    return groups;
}

// Whether the code of `next` follows that of `node` without a transfer (the untaken path).
bool falls_into(const Analysis& a, uint32_t node, uint32_t next) {
    const Node& n = a.nodes[node];
    const Flow f = n.in.flow;
    const bool falls =
        f == Flow::next || f == Flow::jump_cond || f == Flow::call_cond || f == Flow::ret_cond;
    return falls && n.next_node == next;
}

// Splits a large group where no code falls from one instruction into the next; the high-RAM
// instructions stay together.
std::vector<std::vector<uint32_t>> split_group(const Analysis& a, const std::vector<uint32_t>& g,
                                               uint32_t limit) {
    std::vector<std::vector<uint32_t>> pieces(1);
    for (size_t i = 0; i < g.size(); ++i) {
        std::vector<uint32_t>& piece = pieces.back();
        if (i > 0 && a.nodes[g[i]].in.address < HRAM_BASE) {
            const bool soft = piece.size() >= limit && !falls_into(a, g[i - 1], g[i]);
            if (soft || piece.size() >= 2 * limit) pieces.emplace_back();
        }
        pieces.back().push_back(g[i]);
    }
    return pieces;
}

uint16_t routine_start(const Analysis& a, const std::vector<uint32_t>& piece,
                       const std::set<uint32_t>& start_nodes) {
    for (uint32_t id : piece)
        if (start_nodes.count(id)) return a.nodes[id].in.address;
    return a.nodes[piece.front()].in.address;
}

bool is_held(const Analysis& a, uint32_t id) {
    return id != NO_NODE && a.nodes[id].held;
}

// The dispatcher alone enters these (Analysis::leave_before).
bool left_to_dispatcher(const Analysis& a, uint16_t address) {
    return a.leave_before.count(address) != 0;
}

Link plan_next(const Analysis& a, const Node& n) {
    if (!is_held(a, n.next_node) || left_to_dispatcher(a, n.in.next())) return {};
    const bool same = a.nodes[n.next_node].routine == n.routine;
    return {same ? Outcome::proceed : Outcome::chain, n.next_node, false};
}

// Continue when the routine holds the target; chain into the fixed area from anywhere, into the
// own switchable bank, or into another part of the same group; otherwise leave. High-RAM code
// never goes on into 4000-7FFF: an address there held by one routine is entered whatever bank is
// mapped, so only the dispatcher knows the bank.
Link plan_target(const Analysis& a, const Node& n) {
    const uint16_t t = n.in.target;
    if (n.in.address >= HRAM_BASE && t >= 0x4000 && t < 0x8000) return {};
    if (left_to_dispatcher(a, t)) return {};
    const uint32_t own = a.find(n.bank, t);
    const bool guard = n.in.address < 0x8000 && t >= HRAM_BASE;
    const uint32_t component = a.routines[n.routine].component;
    if (is_held(a, own) && a.nodes[own].routine == n.routine) return {Outcome::proceed, own, guard};
    if (t < 0x4000) {
        const uint32_t fixed = a.find(0, t);
        if (is_held(a, fixed)) return {Outcome::chain, fixed, false};
    } else if (t < 0x8000) {
        if (n.bank != 0 && is_held(a, own)) return {Outcome::chain, own, false};
    } else if (is_held(a, own) && a.routines[a.nodes[own].routine].component == component) {
        return {Outcome::chain, own, guard};
    }
    return {};
}

void plan_links(Analysis* a) {
    for (Node& n : a->nodes) {
        if (!n.held) continue;
        n.next_link = plan_next(*a, n);
        if (has_static_target(n.in.flow)) n.target_link = plan_target(*a, n);
        for (const Link* link : {&n.next_link, &n.target_link}) {
            if (link->outcome != Outcome::chain) continue;
            const Node& target = a->nodes[link->node];
            a->routines[target.routine].stubs.insert(target.in.address);
        }
    }
}

} // namespace

void form_routines(const std::vector<StartPoint>& starts, const AnalysisOptions& options,
                   Analysis* a) {
    std::set<uint32_t> start_nodes, named_nodes;
    for (const StartPoint& s : starts) {
        const uint32_t id = a->find(s.at.bank, s.at.address);
        if (!is_held(*a, id)) continue;
        start_nodes.insert(id);
        if (s.named) named_nodes.insert(id);
    }
    std::vector<Routine> routines;
    uint32_t component = 0;
    for (const auto& group : connected_groups(*a)) {
        for (auto& piece : split_group(*a, group, options.max_routine_nodes)) {
            Routine r;
            r.bank = a->nodes[piece.front()].bank;
            r.start = routine_start(*a, piece, start_nodes);
            r.component = component;
            r.nodes = std::move(piece);
            routines.push_back(std::move(r));
        }
        ++component;
    }
    std::sort(routines.begin(), routines.end(), [](const Routine& x, const Routine& y) {
        return x.bank != y.bank ? x.bank < y.bank : x.start < y.start;
    });
    a->routines = std::move(routines);
    for (uint32_t r = 0; r < a->routines.size(); ++r) {
        a->routines[r].stubs.insert(a->routines[r].start);
        for (uint32_t id : a->routines[r].nodes)
            a->nodes[id].routine = r;
    }
    for (uint32_t id : named_nodes)
        a->routines[a->nodes[id].routine].stubs.insert(a->nodes[id].in.address);
    plan_links(a);
}
