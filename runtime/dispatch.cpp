/*
 * Runs the machine from a given address until it stops, halts or has made a single step. Each pass
 * takes the address from ctx->pc, resolves its bank, counts and traces the pass, then hands it to
 * the first taker: a stub executor, the translated high-RAM routine, the translated code of the
 * page, or the interpreter fallback. Whatever ran leaves the next address in ctx->pc.
 */
#include "dispatch.h"

#include <cstdio>

#include "bus.h"
#include "context.h"
#include "fallback.h"
#include "mapper.h"
#include "ram_executors.h"
#include "switches.h"
#include "trace.h"

const GBGameDispatch quarn_null_game_dispatch = {};

namespace {

constexpr uint16_t HRAM_START = 0xFF80;

// The cap keeps indexes inside the tables and shifts of the 32-bit entry mask below 32.
int image_length(const GBGameDispatch* game) {
    return game->hram_image_length < GB_HRAM_IMAGE_MAX ? game->hram_image_length
                                                       : GB_HRAM_IMAGE_MAX;
}

void count_pass() {
    if (quarn_instruction_limit == 0) return;
    // The test precedes the increment: with a limit of 100, the pass that finds the count at 100
    // does not run.
    if (quarn_instruction_count >= quarn_instruction_limit) {
        // Unlike gb_tick and gb_step, no callback here: the exit handler prints what is owed.
        std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                     static_cast<unsigned long long>(quarn_instruction_limit));
        quarn_exit_process(0);
        return;
    }
    ++quarn_instruction_count;
}

bool run_executors(GBContext* ctx, uint16_t address) {
    // The order sets priority: the first executor to return true ends the pass.
    return quarn_try_execute_hram_stub(ctx, address) ||
           quarn_try_execute_highmem_stub(ctx, address) || quarn_try_execute_ram_stub(ctx, address);
}

// While OAM DMA runs the CPU sees high RAM through the bus like any other access.
bool hram_image_intact(GBContext* ctx, const GBGameDispatch* game) {
    const bool through_bus = ctx->dma.active != 0;
    for (int i = 0, n = image_length(game); i < n; ++i) {
        const uint8_t byte = through_bus ? gb_read8(ctx, uint16_t(HRAM_START + i)) : ctx->hram[i];
        if (byte != game->hram_image[i]) return false;
    }
    return true;
}

// True when the address is a translated instruction start of the untouched high-RAM routine.
bool enters_hram_routine(GBContext* ctx, uint16_t address, const GBGameDispatch* game) {
    // An address below high RAM wraps to a huge offset and fails the length test: 0xFF7F gives
    // 0xFFFFFFFF.
    const unsigned offset = unsigned(address - HRAM_START);
    if (offset >= unsigned(image_length(game)) || !(game->hram_entry_mask >> offset & 1))
        return false;
    return game->pages[0xFF] && hram_image_intact(ctx, game);
}

void run_address(GBContext* ctx, uint16_t address, uint16_t bank, const GBGameDispatch* game) {
    if (run_executors(ctx, address)) return;
    // 0xFFFF is left out and goes through the ordinary page lookup below.
    if (address >= HRAM_START && address != 0xFFFF) {
        if (enters_hram_routine(ctx, address, game)) {
            // The page dispatcher receives the address the table gives for this byte, not the
            // high-RAM address.
            game->pages[0xFF](ctx, game->hram_offset_address[address - HRAM_START], bank);
            return;
        }
        quarn_execute_dispatch_fallback(ctx, bank, address, GB_FALLBACK_WRITABLE_HRAM, 0);
        return;
    }
    const GBPageDispatcher page = game->pages[address >> 8];
    if (page)
        page(ctx, address, bank);
    else
        quarn_execute_dispatch_fallback(ctx, bank, address, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
}

} // namespace

void quarn_run_dispatch(GBContext* ctx, uint16_t pc, const GBGameDispatch* game) {
    ctx->pc = pc;
    while (!ctx->stopped && !ctx->halted) {
        const uint16_t address = ctx->pc;
        // Resolved afresh on each pass, because the code just run may have switched banks.
        const uint16_t bank = gb_resolve_rom_bank(ctx, address);
        count_pass();
        if (ctx->entry_trace_enabled == 1) quarn_log_trace(ctx, bank, address);
        if (quarn_trace_enabled == 1)
            std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", unsigned(address),
                         int(bank));
        run_address(ctx, address, bank, game);
        // Tested after the run, so a single step still executes one pass.
        if (ctx->single_step) return;
    }
}
