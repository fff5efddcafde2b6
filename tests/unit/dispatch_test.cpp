#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_context.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

struct PageCall {
    uint16_t address;
    uint16_t bank;
};

// What the fake per-page dispatchers saw, and how they behave.
std::vector<PageCall> g_page_calls;
int g_stop_after_calls = 1; // raise the yield flag on this call (0: never)
bool g_print_marker = false;

// Stands in for an entry function: moves to the next address and yields after the configured
// number of calls. It spends no cycles, so that only the dispatcher counts towards the limit.
void fake_page(GBContext* ctx, uint16_t address, uint16_t bank) {
    g_page_calls.push_back({address, bank});
    if (g_print_marker) std::fprintf(stderr, "[PAGE]\n");
    ctx->pc = uint16_t(address + 1);
    if (g_stop_after_calls != 0 && int(g_page_calls.size()) >= g_stop_after_calls) ctx->stopped = 1;
}

// The cartridge's OAM-DMA routine: LD A,0xC0; LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET.
const std::vector<uint8_t> kDmaRoutine = {0x3E, 0xC0, 0xE0, 0x46, 0x3E,
                                          0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr uint32_t kDmaMask = 0x2D7;

// LD BC,0x1234; INC (HL); RET: no executor takes the entry at FF80.
const std::vector<uint8_t> kPlainRoutine = {0x01, 0x34, 0x12, 0x34, 0xC9};
constexpr uint32_t kPlainMask = 0x19; // FF80, FF83, FF84

GBGameDispatch make_game(const std::vector<uint8_t>& image, uint32_t mask, bool rom_pages) {
    GBGameDispatch game{};
    game.hram_image_length = uint8_t(image.size());
    for (size_t i = 0; i < image.size(); ++i) {
        game.hram_image[i] = image[i];
        if (mask >> i & 1) game.hram_offset_address[i] = uint16_t(0xFF80 + i);
    }
    game.hram_entry_mask = mask;
    if (rom_pages)
        for (int page = 0; page < 0x80; ++page)
            game.pages[page] = fake_page;
    game.pages[0xFF] = fake_page;
    return game;
}

class DispatchTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_tracking_ = quarn_dispatch_fallback_tracking_enabled;
        saved_limit_ = quarn_instruction_limit;
        saved_count_ = quarn_instruction_count;
        saved_callback_ = quarn_instruction_limit_callback;
        saved_trace_ = quarn_trace_enabled;
        quarn_dispatch_fallback_tracking_enabled = 1;
        quarn_instruction_limit = 0;
        quarn_instruction_count = 0;
        quarn_instruction_limit_callback = nullptr;
        quarn_trace_enabled = 0;
        g_page_calls.clear();
        g_stop_after_calls = 1;
        g_print_marker = false;
        callback_calls_ = 0;

        // MBC1 with bank 2 in the switchable area, so that ROM and RAM banks differ.
        ctx_ = make_context(make_bank_stamped_image(4, 0x01));
        gb_write8(ctx_.get(), 0x2000, 2);
        ctx_->stopped = 0;
        ctx_->halted = 0;
    }
    void TearDown() override {
        quarn_dispatch_fallback_tracking_enabled = saved_tracking_;
        quarn_instruction_limit = saved_limit_;
        quarn_instruction_count = saved_count_;
        quarn_instruction_limit_callback = saved_callback_;
        quarn_trace_enabled = saved_trace_;
    }

    GBContext* ctx() { return ctx_.get(); }

    void put_hram(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            ctx_->hram[i] = bytes[i];
    }

    // One pass, whatever runs it.
    void step(uint16_t pc, const GBGameDispatch& game) {
        ctx_->stopped = 0;
        ctx_->single_step = 1;
        quarn_run_dispatch(ctx_.get(), pc, &game);
        ctx_->single_step = 0;
    }

    const GBFallbackSite* only_site() const {
        return ctx_->fallback_site_count == 1 ? &ctx_->fallback_sites[0] : nullptr;
    }

    void expect_fallback(uint16_t address, uint16_t bank, uint32_t reason) const {
        const GBFallbackSite* site = only_site();
        ASSERT_NE(site, nullptr) << std::hex << address;
        EXPECT_EQ(site->address, address);
        EXPECT_EQ(site->bank, bank) << std::hex << address;
        EXPECT_EQ(site->reason, reason) << std::hex << address;
        EXPECT_EQ(site->compiled_bank_variants, 0);
        EXPECT_EQ(site->entries, 1u);
        EXPECT_TRUE(g_page_calls.empty());
    }

    static inline int callback_calls_ = 0;
    static void count_callback() { ++callback_calls_; }

  private:
    ContextPtr ctx_;
    uint8_t saved_tracking_ = 0;
    uint64_t saved_limit_ = 0;
    uint64_t saved_count_ = 0;
    void (*saved_callback_)() = nullptr;
    uint8_t saved_trace_ = 0;
};

TEST_F(DispatchTest, AlreadyStoppedOrHaltedOnlyStoresPc) {
    const GBGameDispatch game = make_game(kDmaRoutine, kDmaMask, true);
    quarn_instruction_limit = 100;
    for (int halted = 0; halted < 2; ++halted) {
        ctx()->stopped = uint8_t(!halted);
        ctx()->halted = uint8_t(halted);
        const uint32_t cycles = ctx()->cycles;
        quarn_run_dispatch(ctx(), 0x0150, &game);
        EXPECT_EQ(ctx()->pc, 0x0150);
        EXPECT_EQ(ctx()->cycles, cycles);
        EXPECT_TRUE(g_page_calls.empty());
        EXPECT_EQ(quarn_instruction_count, 0u);
    }
}

// Each way of running an address ends the call after one pass under single_step, although
// none of them raises the yield flag.
TEST_F(DispatchTest, SingleStepRunsExactlyOnePass) {
    g_stop_after_calls = 0;
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    put_hram(kPlainRoutine);
    ctx()->wram[0] = 0x00;    // C000 NOP: RAM executor
    ctx()->wram[0x10] = 0x01; // C010 LD BC,nn: interpreter
    ctx()->wram[0x13] = 0x00;

    step(0xC000, game);
    EXPECT_EQ(ctx()->pc, 0xC001);
    EXPECT_TRUE(g_page_calls.empty());

    step(0xFF80, game); // translated high-RAM routine
    step(0x0150, game); // per-page dispatcher
    ASSERT_EQ(g_page_calls.size(), 2u);
    EXPECT_EQ(g_page_calls[0].address, 0xFF80);
    EXPECT_EQ(g_page_calls[1].address, 0x0150);
    EXPECT_EQ(ctx()->pc, 0x0151);

    step(0xC010, game); // fallback
    EXPECT_EQ(ctx()->pc, 0xC013);
    EXPECT_EQ(ctx()->total_fallbacks, 1u);
    EXPECT_EQ(g_page_calls.size(), 2u);
}

// Without single_step the loop dispatches again on the stored pc until the yield flag.
TEST_F(DispatchTest, LoopsFromRoutineToRoutineUntilYield) {
    g_stop_after_calls = 3;
    const GBGameDispatch game = make_game(kDmaRoutine, kDmaMask, true);
    quarn_run_dispatch(ctx(), 0x4000, &game);
    ASSERT_EQ(g_page_calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_page_calls[i].address, 0x4000 + i);
        EXPECT_EQ(g_page_calls[i].bank, 2);
    }
    EXPECT_EQ(ctx()->pc, 0x4003);
}

TEST_F(DispatchTest, NoLimitLeavesTheCounter) {
    const GBGameDispatch game = make_game(kDmaRoutine, kDmaMask, true);
    quarn_instruction_count = 7;
    quarn_run_dispatch(ctx(), 0x0150, &game);
    EXPECT_EQ(quarn_instruction_count, 7u);
}

// The pass that finds the counter at the limit ends the process without the callback.
TEST_F(DispatchTest, LimitEndsTheProcessOnThePassThatFindsItReached) {
    ExitTrap trap;
    g_stop_after_calls = 0;
    const GBGameDispatch game = make_game(kDmaRoutine, kDmaMask, true);
    quarn_instruction_limit = 5;
    quarn_instruction_count = 4;
    quarn_instruction_limit_callback = count_callback;
    CaptureStderr();
    int code = -1;
    try {
        quarn_run_dispatch(ctx(), 0x0150, &game);
    } catch (const ProcessExit& e) {
        code = e.code;
    }
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "[LIMIT] Reached instruction limit 5\n");
    EXPECT_EQ(g_page_calls.size(), 1u);
    EXPECT_EQ(quarn_instruction_count, 5u);
    EXPECT_EQ(callback_calls_, 0);
}

TEST_F(DispatchTest, LimitCountsOnePerPass) {
    g_stop_after_calls = 3;
    const GBGameDispatch game = make_game(kDmaRoutine, kDmaMask, true);
    quarn_instruction_limit = 100;
    quarn_run_dispatch(ctx(), 0x0150, &game);
    EXPECT_EQ(quarn_instruction_count, 3u);
}

// The cartridge's own image: the executors take every entry they recognise, the operand bytes
// that no executor runs fall back as writable high RAM.
TEST_F(DispatchTest, DmaRoutineOffsetsOutsideTheMask) {
    const GBGameDispatch game = make_game(kDmaRoutine, kDmaMask, true);
    put_hram(kDmaRoutine);
    for (uint16_t address : {0xFF83, 0xFF88}) {
        SCOPED_TRACE(address);
        ctx()->fallback_site_count = 0;
        CaptureStderr(); // FD is an unused opcode, which the interpreter reports
        step(address, game);
        GetCapturedStderr();
        expect_fallback(address, 0, GB_FALLBACK_WRITABLE_HRAM);
    }
    // FF80 is in the mask, but the RAM executor comes first and runs LD A,0xC0.
    ctx()->fallback_site_count = 0;
    step(0xFF80, game);
    EXPECT_EQ(ctx()->pc, 0xFF82);
    EXPECT_EQ(ctx()->a, 0xC0);
    // FF85: JR Z,+0x3D, not taken.
    ctx()->fallback_site_count = 0;
    ctx()->f_z = 0;
    step(0xFF85, game);
    EXPECT_EQ(ctx()->pc, 0xFF87);
    EXPECT_EQ(ctx()->fallback_site_count, 0);
    EXPECT_TRUE(g_page_calls.empty());
}

TEST_F(DispatchTest, IntactRoutineEntersThePageFFDispatcher) {
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    put_hram(kPlainRoutine);
    for (uint8_t dma_active : {0, 1}) {
        g_page_calls.clear();
        ctx()->dma.active = dma_active;
        step(0xFF80, game);
        ASSERT_EQ(g_page_calls.size(), 1u) << int(dma_active);
        EXPECT_EQ(g_page_calls[0].address, 0xFF80);
        EXPECT_EQ(g_page_calls[0].bank, 0);
        EXPECT_EQ(ctx()->fallback_site_count, 0);
    }
}

TEST_F(DispatchTest, OneChangedByteSendsRoutineEntriesToTheInterpreter) {
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    for (size_t changed = 0; changed < kPlainRoutine.size(); ++changed) {
        SCOPED_TRACE(changed);
        std::vector<uint8_t> bytes = kPlainRoutine;
        bytes[changed] = changed == 0 ? 0x02 : uint8_t(bytes[changed] ^ 0x40); // 02: LD (BC),A
        put_hram(bytes);
        g_page_calls.clear();
        ctx()->fallback_site_count = 0;
        step(0xFF80, game);
        expect_fallback(0xFF80, 0, GB_FALLBACK_WRITABLE_HRAM);
    }
}

TEST_F(DispatchTest, HighRamPastTheImageFallsBackAsWritable) {
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    put_hram(kPlainRoutine);
    for (uint16_t address : {0xFF85, 0xFF8A, 0xFFC0, 0xFFFE}) {
        SCOPED_TRACE(address);
        ctx()->hram[address - 0xFF80] = 0x01; // LD BC,nn
        ctx()->fallback_site_count = 0;
        step(address, game);
        expect_fallback(address, 0, GB_FALLBACK_WRITABLE_HRAM);
    }
}

// FFFF and the I/O page belong to the page-FF dispatcher; without one they are an untranslated
// page like any other.
TEST_F(DispatchTest, IoPageAndFFFFGoToThePageFFDispatcher) {
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    gb_write8(ctx(), 0xFF01, 0x01); // SB holds LD BC,nn: the high-page executor declines
    ctx()->io[GB_IO_IE] = 0x01;
    step(0xFF01, game);
    step(0xFFFF, game);
    // While OAM DMA runs the high-page executor declines even a NOP.
    gb_write8(ctx(), 0xFF01, 0x00);
    ctx()->dma.active = 1;
    step(0xFF01, game);
    ASSERT_EQ(g_page_calls.size(), 3u);
    EXPECT_EQ(g_page_calls[0].address, 0xFF01);
    EXPECT_EQ(g_page_calls[1].address, 0xFFFF);
    EXPECT_EQ(g_page_calls[2].address, 0xFF01);
    EXPECT_EQ(ctx()->fallback_site_count, 0);

    ctx()->dma.active = 0;
    gb_write8(ctx(), 0xFF01, 0x01);
    g_page_calls.clear();
    step(0xFF01, quarn_null_game_dispatch);
    expect_fallback(0xFF01, 0, GB_FALLBACK_PAGE_NOT_COMPILED);
}

struct RamRegionCase {
    uint16_t address;
    bool dma_active;
};

TEST_F(DispatchTest, RamRegionsFallBackAsUntranslatedPagesInBankZero) {
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    const RamRegionCase cases[] = {
        {0x8000, false}, {0x9FFF, false}, {0xA000, false}, {0xC000, false}, {0xD800, false},
        {0xE000, false}, {0xFDFF, false}, {0xFE00, false}, {0xC100, true},  {0xE100, true},
    };
    for (const RamRegionCase& c : cases) {
        SCOPED_TRACE(c.address);
        const uint8_t opcode = c.dma_active ? 0x00 : 0x01; // a NOP only while DMA runs
        if (c.address < 0xA000) ctx()->vram[c.address - 0x8000] = opcode;
        if (c.address >= 0xC000 && c.address < 0xFE00) ctx()->wram[c.address & 0x1FFF] = opcode;
        if (c.address >= 0xFE00) ctx()->oam[0] = opcode;
        ctx()->dma.active = c.dma_active;
        ctx()->fallback_site_count = 0;
        step(c.address, game);
        expect_fallback(c.address, 0, GB_FALLBACK_PAGE_NOT_COMPILED);
    }
}

TEST_F(DispatchTest, NullTranslationRunsRomInTheInterpreter) {
    for (uint16_t address : {0x0150, 0x4000}) {
        SCOPED_TRACE(address);
        ctx()->fallback_site_count = 0;
        step(address, quarn_null_game_dispatch);
        expect_fallback(address, address >= 0x4000 ? 2 : 0, GB_FALLBACK_PAGE_NOT_COMPILED);
    }
}

// The trace line comes first in each pass: before the translated code and before the
// interpreter's own trace.
TEST_F(DispatchTest, TraceLinePrecedesEachPass) {
    quarn_trace_enabled = 1;
    g_print_marker = true;
    g_stop_after_calls = 2;
    const GBGameDispatch game = make_game(kPlainRoutine, kPlainMask, true);
    CaptureStderr();
    quarn_run_dispatch(ctx(), 0x4000, &game);
    EXPECT_EQ(GetCapturedStderr(), "[TRACE] Dispatch 0x4000 (Bank 2)\n[PAGE]\n"
                                   "[TRACE] Dispatch 0x4001 (Bank 2)\n[PAGE]\n");

    ctx()->wram[0] = 0x01;
    CaptureStderr();
    step(0xC000, game);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("[TRACE] Dispatch 0xC000 (Bank 0)\n[GB] Interpreter (0xC000)", 0), 0u)
        << err;
}

} // namespace
