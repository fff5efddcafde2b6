// How far the clock may leave the picture unit behind: never past an interrupt request or the end
// of a frame, and across whole lines when no STAT source fires on every line.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "io_regs.h"
#include "ppu/ppu.h"
#include "test_context.h"

namespace {

constexpr uint32_t kLine = 456;
constexpr uint32_t kFrame = 154 * kLine;

struct Screen {
    ContextPtr ctx;
    GBPPU* ppu;

    explicit Screen(uint32_t model = 0)
        : ctx(make_context(make_bank_stamped_image(2, 0x00), model)), ppu(ctx->ppu) {}
    void write(uint16_t address, uint8_t value) {
        ppu_write_register(ppu, ctx.get(), address, value);
    }
    void tick(uint32_t dots) { ppu_tick(ppu, ctx.get(), dots); }
    uint32_t lazy() const { return ppu_lazy_dots(ppu, ctx.get()); }
    // From switching the LCD on to dot 0 of line `line` of the next frame.
    void start_at_line(uint8_t line) {
        write(0xFF40, 0x11);
        write(0xFF40, 0x91);
        tick(452 + 153 * kLine + line * kLine);
        ctx->io[IO_IF] = 0;
        ctx->frame_done = 0;
    }
};

struct LazyCase {
    const char* name;
    uint8_t stat; // interrupt sources
    uint8_t lyc;
    uint8_t line; // where the unit stands
    uint32_t dot;
    uint32_t expected; // 0: no more than the next mode change
};

TEST(PpuLazyDots, SpanWholeLinesUpToTheNextRequest) {
    const LazyCase cases[] = {
        {"no source: to just before VBlank", 0x00, 0, 10, 0, (144 - 10) * kLine - 8},
        {"VBlank source alone", 0x10, 0, 10, 0, (144 - 10) * kLine - 8},
        {"coincidence ahead", 0x40, 40, 10, 0, (40 - 10) * kLine - 8},
        {"coincidence behind: VBlank first", 0x40, 5, 10, 0, (144 - 10) * kLine - 8},
        {"coincidence past every line", 0x40, 200, 10, 0, (144 - 10) * kLine - 8},
        {"in VBlank: to the next frame's", 0x00, 0, 150, 0, (154 - 150 + 144) * kLine - 8},
        {"coincidence on this line, not yet raised", 0x40, 10, 10, 0, 0},
        {"coincidence on the next line", 0x40, 11, 10, 0, kLine - 8},
        {"coincidence raised at this line's scan end", 0x40, 10, 10, 79, 0},
        {"HBlank source", 0x08, 0, 10, 0, 0},
        {"OAM source", 0x20, 0, 10, 0, 0},
    };
    for (const LazyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        s.write(0xFF41, c.stat);
        s.write(0xFF45, c.lyc);
        s.start_at_line(c.line);
        s.tick(c.dot);
        ASSERT_EQ(s.ppu->line, c.line);
        const uint32_t quiet = ppu_quiet_dots(s.ppu, s.ctx.get());
        EXPECT_EQ(s.lazy(), c.expected ? c.expected : quiet);
    }
}

// From any place and with any sources, any part of the lazy dots less one passes without a request
// or a finished frame, for every model.
TEST(PpuLazyDots, NothingIsMissedBeforeThem) {
    for (uint32_t model : {0u, 1u})
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "model " << model << " seed " << seed);
            std::mt19937 rng(seed);
            Screen s(model);
            s.write(0xFF41, uint8_t(rng() & 0x78));
            s.write(0xFF45, uint8_t(rng() % 160));
            s.start_at_line(uint8_t(rng() % 154));
            for (uint64_t total = 0; total < 4ull * kFrame;) {
                const uint32_t n = s.lazy();
                const uint32_t wait = n > 1 ? rng() % n : 0; // any part of the lag (0: none)
                s.tick(wait);
                ASSERT_EQ(s.ctx->io[IO_IF] & 0x03, 0) << "request within " << n << " dots";
                ASSERT_EQ(s.ctx->frame_done, 0) << "frame ended within " << n << " dots";
                s.tick(1);
                total += wait + 1;
                if (rng() % 8 == 0) s.write(0xFF41, uint8_t(rng() & 0x78));
                if (rng() % 8 == 0) s.write(0xFF45, uint8_t(rng() % 160));
                s.ctx->io[IO_IF] = 0; // what that dot or a write requested is not in question
                s.ctx->frame_done = 0;
                ppu_clear_frame_ready(s.ppu);
            }
        }
}

} // namespace
