// The state line and the code-bytes line.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "diff_fixture.h"

namespace {

// Runs a print function against a stream in memory and returns its text. The lambdas passed in
// capture nothing, which is what lets them convert to this plain function pointer.
std::string printed(void (*print)(FILE*, GBContext*, uint16_t), GBContext* ctx,
                    uint16_t address = 0) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    print(stream, ctx, address);
    // `buffer` and `size` are only final once the stream is flushed or closed, so this must come
    // before the copy. The buffer then belongs to the caller and is released with free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(DiffReport, StateLineShowsEveryFieldInItsWidth) {
    ContextPtr ctx = make_context(program_image({0x18, 0xFE}));
    GBContext* c = ctx.get();
    c->pc = 0x4ABC;
    c->sp = 0xC0DE;
    c->a = 0x0A, c->b = 0x0B, c->c = 0x0C, c->d = 0x0D, c->e = 0x0E, c->h = 0xF1, c->l = 0x02;
    c->f = 0x00; // the flag bytes, not f, make F
    // Z, H and C are set: 0x80 + 0x20 + 0x10 gives F=B0.
    c->f_z = 1, c->f_n = 0, c->f_h = 1, c->f_c = 1;
    c->ime = 1, c->ime_pending = 0, c->halted = 1, c->stopped = 0, c->stop_mode_active = 1;
    c->halt_bug = 1, c->cgb_double_speed = 0, c->cgb_system_cycle_remainder = 1;
    c->rom_bank = 0x1F, c->ram_bank = 0x0A, c->wram_bank = 7, c->vram_bank = 1;
    c->dma.progress = 159, c->dma.cycles_remaining = 640;
    c->hdma.source = 0xD000, c->hdma.dest = 0x8800, c->hdma.blocks_remaining = 12;
    // 4,000,000,000 is above the signed 32-bit maximum, so the line is right only if the counter
    // is printed as unsigned.
    c->cycles = 4000000000u, c->frame_cycles = 70223, c->div_counter = 0x00AB;
    const std::string line = printed(
        [](FILE* s, GBContext* ctx, uint16_t) { gb_diff_print_state(s, "Generated", ctx); }, c);
    // The bank before PC is 001 while the ROM field shows the stored 01F; the two are separate
    // values.
    EXPECT_EQ(line,
              "[DIFF] Generated PC=001:4ABC SP=C0DE A=0A B=0B C=0C D=0D E=0E H=F1 L=02 F=B0 "
              "IME=1 IME_PENDING=0 HALT=1 STOP=0 STOP_MODE=1 HALT_BUG=1 DS=0 DS_REM=1 ROM=01F "
              "RAM=0A WRAM=7 VRAM=1 DMA=159/640 HDMA=D000->8800/12 CYC=4000000000 FRAME=70223 "
              "DIV=00AB\n");
}

TEST(DiffReport, CodeBytesUseTheBankOfThePcNotOfTheAddress) {
    ContextPtr ctx = make_context(program_image({0x18, 0xFE}));
    // Offset 0x0FFC is address CFFC, so the eight bytes run across D000, from fixed work RAM into
    // the switchable bank, which is 1 after the reset.
    for (int i = 0; i < 8; ++i)
        ctx->wram[0x0FFC + i] = uint8_t(0xA0 + i);
    const auto print = [](FILE* s, GBContext* ctx, uint16_t address) {
        gb_diff_print_code_bytes(s, "Interpreter", ctx, address);
    };
    ctx->pc = 0x0150;
    EXPECT_EQ(printed(print, ctx.get(), 0xCFFC),
              "[DIFF] Interpreter bytes at 000:CFFC: A0 A1 A2 A3 A4 A5 A6 A7\n");
    // PC is now in the switchable area, so the prefix becomes 001 although 0150 itself is in the
    // fixed bank and its program bytes are shown.
    ctx->pc = 0x4000;
    EXPECT_EQ(printed(print, ctx.get(), 0x0150),
              "[DIFF] Interpreter bytes at 001:0150: 18 FE 00 00 00 00 00 00\n");
}

} // namespace
