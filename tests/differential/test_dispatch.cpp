/*
 * Sends each dispatch through the table that g_test_game points at and builds one such table by
 * hand: page 01 holds the loop's four instructions, and any other address in it goes to the
 * fallback.
 */
#include "test_dispatch.h"

#include "diff_fixture.h"

const GBGameDispatch* g_test_game = &quarn_null_game_dispatch;
bool g_broken_half_carry = false;

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, g_test_game);
}

std::vector<uint8_t> loop_program_image() {
    // The JR offset FA is -6, counted from the end of the instruction at 0156, which gives 0150.
    return program_image({0x3E, 0x0F, 0xC6, 0x01, 0x18, 0xFA});
}

namespace {

// One instruction per entry, in the form the translation tool emits.
void loop_page(GBContext* ctx, uint16_t address, uint16_t bank) {
    switch (address) {
    case 0x0100: quarn_timed_jump(ctx, 0x0150, 16); return;
    case 0x0150:
        ctx->a = 0x0F;
        ctx->pc = 0x0152;
        gb_tick(ctx, 8);
        return;
    case 0x0152:
        gb_add8(ctx, 0x01);
        // 0F + 01 carries out of the low nibble, so a correct ADD leaves H set here.
        if (g_broken_half_carry) ctx->f_h = 0;
        ctx->pc = 0x0154;
        gb_tick(ctx, 8);
        return;
    case 0x0154: quarn_timed_jump(ctx, 0x0150, 12); return;
    default:
        quarn_execute_dispatch_fallback(ctx, bank, address, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
        return;
    }
}

GBGameDispatch make_loop_translation() {
    GBGameDispatch game{};
    game.pages[0x01] = loop_page;
    return game;
}

} // namespace

const GBGameDispatch g_loop_translation = make_loop_translation();
