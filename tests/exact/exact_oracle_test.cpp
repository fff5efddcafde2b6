// The oracle's own parts: the random scripts it plays and how it names a difference.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "differential.h"
#include "exact_state.h"
#include "gb.h"
#include "ppu/ppu.h"
#include "random_script.h"

namespace {

// A seed must name exactly one script, or a reported run could not be repeated. The text also goes
// through the real parser, which shows that the generator keeps to its syntax.
TEST(ExactRandomScript, SameSeedSameScriptEveryTokenInRange) {
    const std::string script = random_input_script(7, 20000, 400);
    EXPECT_EQ(script, random_input_script(7, 20000, 400));
    EXPECT_NE(script, random_input_script(8, 20000, 400));
    auto parsed = std::make_unique<GBDiffInputScript>();
    char error[GB_DIFF_MESSAGE_SIZE] = {};
    ASSERT_TRUE(gb_diff_parse_input_script(script.c_str(), parsed.get(), error)) << error;
    ASSERT_EQ(parsed->count, 400u);
    std::set<uint8_t> buttons_pressed;
    size_t cycle_anchored = 0;
    for (uint64_t i = 0; i < parsed->count; ++i) {
        const GBDiffInputEntry& e = parsed->entries[i];
        const bool cycles = e.anchor == GB_DIFF_ANCHOR_CYCLE;
        cycle_anchored += cycles;
        // Starts must fall inside the run in either unit. At 70224 cycles a frame the cycle limit
        // is 1404480000, which still fits 32 bits.
        EXPECT_LT(e.start, cycles ? 20000u * 70224u : 20000u);
        EXPECT_NE(uint8_t(e.dpad_mask & e.button_mask), 0xFF); // some key is pressed
        // A clear bit means a pressed key, so the mask is inverted: 0xF7 becomes 0x08.
        buttons_pressed.insert(uint8_t(~e.button_mask & 0x0F));
    }
    // Loose bounds, which only make sure that both kinds of anchor are well represented among the
    // 400 entries.
    EXPECT_GT(cycle_anchored, 50u);
    EXPECT_LT(cycle_anchored, 250u);
    EXPECT_TRUE(buttons_pressed.count(0x08)); // Start alone: the game's menus need it
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// A 32 KiB image of zeros with cartridge type 0, plain ROM. Each call builds the same machine, so
// two fresh contexts must compare equal.
ContextPtr make_context() {
    std::vector<uint8_t> image(0x8000, 0x00);
    image[0x147] = 0x00;
    GBConfig config{};
    config.audio_enabled = 1;
    ContextPtr ctx(gb_context_create(&config));
    gb_context_load_rom(ctx.get(), image.data(), image.size());
    gb_context_reset(ctx.get(), true);
    return ctx;
}

// Statistics of how each build ran are no difference; every machine field is, named.
TEST(ExactState, NamesTheFirstDifferingField) {
    ContextPtr x = make_context(), y = make_context();
    EXPECT_EQ(exact_state_difference(x.get(), y.get()), "");
    x->interp_instr = 99;
    x->total_fallbacks = 3;
    x->hotspots[2].entries = 5;
    EXPECT_EQ(exact_state_difference(x.get(), y.get()), "");
    EXPECT_EQ(exact_state_digest(x.get()), exact_state_digest(y.get()));

    // Later edits mostly leave earlier differences in place, so each expectation also checks which
    // field is reported first. This one is undone below by the same XOR, to uncover the
    // framebuffer.
    x->io[0x05] ^= 0x10;
    EXPECT_EQ(exact_state_difference(x.get(), y.get()).rfind("io[0x5]: ", 0), 0u);
    x->ppu->rgb_framebuffer[3] ^= 1;
    EXPECT_EQ(exact_state_difference(x.get(), y.get()).rfind("io[0x5]: ", 0), 0u);
    x->io[0x05] ^= 0x10;
    // The index counts bytes, not pixels: pixel 3 of four bytes each starts at 0xc.
    EXPECT_EQ(exact_state_difference(x.get(), y.get()).rfind("ppu.rgb_framebuffer[0xc]", 0), 0u);
    y->wram[0x1234] = 0x11;
    x->wram[0x1234] = 0x5A;
    EXPECT_EQ(exact_state_difference(x.get(), y.get()), "wram[0x1234]: 0x5a != 0x11");
    x->total_cycles += 4;
    EXPECT_EQ(exact_state_difference(x.get(), y.get()).rfind("total_cycles: ", 0), 0u);
    x->sp = 0xCFF2;
    y->sp = 0xCFF0;
    EXPECT_EQ(exact_state_difference(x.get(), y.get()), "sp: 0xcff2 != 0xcff0");
    EXPECT_NE(exact_state_digest(x.get()), exact_state_digest(y.get()));
}

} // namespace
