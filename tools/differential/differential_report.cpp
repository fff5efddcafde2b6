// The two lines the tester prints about a context: its state and the code bytes at an address.
#include "differential.h"
#include "gb.h"

namespace {

// Formats a context for a reader who compares two such lines by eye, so both sides use the same
// fixed layout. The F value is rebuilt from the separate flag members, where any non-zero value
// counts as set: Z and C alone give 90. Both printers write to the caller's stream and return
// nothing.
unsigned packed_flags(const GBContext* ctx) {
    return (ctx->f_z ? 0x80u : 0u) | (ctx->f_n ? 0x40u : 0u) | (ctx->f_h ? 0x20u : 0u) |
           (ctx->f_c ? 0x10u : 0u);
}

} // namespace

void gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, uint16_t address) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label,
                 unsigned(gb_resolve_rom_bank(ctx, ctx->pc)), unsigned(address));
    // The cast wraps the address at 16 bits: from FFFE the bytes come from FFFE, FFFF, then 0000
    // to 0005.
    for (int i = 0; i < 8; ++i)
        std::fprintf(stream, " %02X", unsigned(gb_read8(ctx, uint16_t(address + i))));
    std::fputc('\n', stream);
}

// The arguments must keep the order of the format's fields. DMA shows progress/cycles remaining,
// HDMA shows source->destination/blocks remaining.
void gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx) {
    std::fprintf(
        stream,
        "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X "
        "L=%02X F=%02X IME=%u IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u "
        "DS=%u DS_REM=%u ROM=%03X RAM=%02X WRAM=%u VRAM=%u DMA=%u/%u "
        "HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
        label, unsigned(gb_resolve_rom_bank(ctx, ctx->pc)), unsigned(ctx->pc), unsigned(ctx->sp),
        unsigned(ctx->a), unsigned(ctx->b), unsigned(ctx->c), unsigned(ctx->d), unsigned(ctx->e),
        unsigned(ctx->h), unsigned(ctx->l), packed_flags(ctx), unsigned(ctx->ime),
        unsigned(ctx->ime_pending), unsigned(ctx->halted), unsigned(ctx->stopped),
        unsigned(ctx->stop_mode_active), unsigned(ctx->halt_bug), unsigned(ctx->cgb_double_speed),
        unsigned(ctx->cgb_system_cycle_remainder), unsigned(ctx->rom_bank), unsigned(ctx->ram_bank),
        unsigned(ctx->wram_bank), unsigned(ctx->vram_bank), unsigned(ctx->dma.progress),
        unsigned(ctx->dma.cycles_remaining), unsigned(ctx->hdma.source), unsigned(ctx->hdma.dest),
        unsigned(ctx->hdma.blocks_remaining), unsigned(ctx->cycles), unsigned(ctx->frame_cycles),
        unsigned(ctx->div_counter));
}
