// The host stack while translated code runs the recursion ROM (tests/roms/recursion.s): its
// calls chain from routine to routine by tail calls, so the depth at every return is the same
// however deep the game's own calls are. The ROM runs with the LCD off and one large budget, so
// nothing yields and the whole descent of 3000 calls happens inside one entry from gb_dispatch.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "gb.h"

namespace {

uintptr_t g_lowest = UINTPTR_MAX;
uintptr_t g_highest = 0;
uint64_t g_returns = 0;

constexpr uint16_t VERDICT = 0xC000; // 0x01 passed, 0xFF failed (tests/roms/common/gb.inc)

// The ROM's verdict byte after one long run.
uint8_t run_recursion_rom() {
    std::ifstream in(RECURSION_ROM, std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    GBConfig config{};
    config.serial_enabled = 1;
    config.reserved_word = 100;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return 0;
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    // Frames end only until the ROM has switched the LCD off, early in its start-up.
    uint8_t verdict = 0;
    for (int call = 0; call < 20 && verdict == 0; ++call) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, 4000000);
        verdict = gb_read8(ctx, VERDICT);
    }
    gb_context_destroy(ctx);
    return verdict;
}

} // namespace

// Every return helper records the host stack depth it runs at: the deepest point of the descent
// is its final RET Z, taken in the innermost call.
extern "C" {
void __real__Z20quarn_translated_retP9GBContext(GBContext* ctx);
void __real__Z23quarn_translated_ret_ccP9GBContext(GBContext* ctx);

static void note_depth() {
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    g_lowest = std::min(g_lowest, frame);
    g_highest = std::max(g_highest, frame);
    ++g_returns;
}

void __wrap__Z20quarn_translated_retP9GBContext(GBContext* ctx) {
    note_depth();
    __real__Z20quarn_translated_retP9GBContext(ctx);
}

void __wrap__Z23quarn_translated_ret_ccP9GBContext(GBContext* ctx) {
    note_depth();
    __real__Z23quarn_translated_ret_ccP9GBContext(ctx);
}
}

namespace {

TEST(TranslatedStack, DepthAtEveryReturnIsTheSame) {
    g_lowest = UINTPTR_MAX;
    g_highest = 0;
    g_returns = 0;
    EXPECT_EQ(run_recursion_rom(), 0x01);
    EXPECT_GT(g_returns, 3000u);
    // 3000 chained calls that each kept a frame would leave tens of kilobytes between the
    // deepest return and the others.
    EXPECT_LT(g_highest - g_lowest, 2048u) << "spread " << g_highest - g_lowest;
}

void* run_in_thread(void* out) {
    *static_cast<uint8_t*>(out) = run_recursion_rom();
    return nullptr;
}

// A stack far smaller than 3000 host frames need.
TEST(TranslatedStack, RunsOnASmallStack) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 32 * 1024), 0);
    uint8_t verdict = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run_in_thread, &verdict), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(verdict, 0x01);
}

} // namespace
