// libFuzzer target for the two input-script parsers: the platform layer's (the driver's
// "--input") and the differential tester's own. They accept different languages (the tester has
// no periodic entries and skips empty tokens and unknown letters), but every text both accept
// must mean the same presses: the same entries, and the same joypad bytes at the edges of each
// entry, by frame and by cycle. The parsers' lines about refused texts are many: run with
// -close_fd_mask=3.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "gb.h"
#include "sdl_internal.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, &quarn_null_game_dispatch);
}

namespace {

constexpr size_t kMaxPositions = 64;

GBContext* g_ctx;
std::unique_ptr<GBDiffInputScript> g_theirs;

void require(bool condition) {
    if (!condition) std::abort();
}

void same_entries(const std::vector<GBInputScriptEntry>& ours, const GBDiffInputScript& theirs) {
    require(ours.size() == theirs.count);
    for (size_t i = 0; i < ours.size(); ++i) {
        const GBInputScriptEntry& a = ours[i];
        const GBDiffInputEntry& b = theirs.entries[i];
        require(a.period == 0 && a.end == a.start);
        require(a.anchor == b.anchor && a.start == b.start && a.duration == b.duration);
        require(a.dpad_mask == b.dpad_mask && a.button_mask == b.button_mask);
    }
}

// The first and last position of every entry, and one on each side.
std::vector<uint64_t> edge_positions(const std::vector<GBInputScriptEntry>& entries) {
    std::vector<uint64_t> positions = {0};
    for (const GBInputScriptEntry& e : entries) {
        const uint64_t last = e.start + (e.duration - 1); // may wrap in the tester's language
        for (uint64_t p : {e.start - 1, e.start, last, last + 1})
            if (positions.size() < kMaxPositions) positions.push_back(p);
    }
    return positions;
}

void same_presses(const std::vector<GBInputScriptEntry>& ours, GBDiffInputScript* theirs) {
    for (uint64_t position : edge_positions(ours)) {
        uint8_t dpad = 0xFF, buttons = 0xFF;
        for (const GBInputScriptEntry& entry : ours) {
            if (!input_script_entry_active(entry, position, position)) continue;
            dpad &= entry.dpad_mask;
            buttons &= entry.button_mask;
        }
        theirs->frame = position;
        g_ctx->total_cycles = position;
        uint8_t word[2] = {0xFF, 0xFF};
        gb_diff_apply_input_state(theirs, g_ctx, word);
        require(word[0] == dpad && word[1] == buttons);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    GBConfig config{};
    g_ctx = gb_context_create(&config);
    g_theirs = std::make_unique<GBDiffInputScript>();
    require(g_ctx != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<GBInputScriptEntry> ours;
    const bool ours_ok = parse_input_script(text.c_str(), &ours);
    char error[GB_DIFF_MESSAGE_SIZE];
    const bool theirs_ok = gb_diff_parse_input_script(text.c_str(), g_theirs.get(), error);
    if (!ours_ok) require(ours.empty());
    if (!ours_ok || !theirs_ok) return 0;
    same_entries(ours, *g_theirs);
    same_presses(ours, g_theirs.get());
    return 0;
}
