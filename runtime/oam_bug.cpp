// DMG OAM corruption: an access to FE00-FEFF during the OAM scan mixes the row the scan is
// about to reach with the rows before it. The row comes from the scan position, never from the
// address.

#include "oam_bug.h"

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "context.h"
#include "ppu/ppu.h"
#include "switches.h"

namespace {

constexpr size_t kRowBytes = 8;
constexpr uint32_t kLastScanByte = 0x97;

// Word k of OAM row r, little-endian.
uint16_t word(const GBContext* ctx, size_t row, size_t k) {
    const uint8_t* p = ctx->oam + row * kRowBytes + k * 2;
    return uint16_t(p[0] | p[1] << 8);
}

void set_word(GBContext* ctx, size_t row, size_t k, uint16_t value) {
    uint8_t* p = ctx->oam + row * kRowBytes + k * 2;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

void copy_row(GBContext* ctx, size_t from, size_t to) {
    std::memcpy(ctx->oam + to * kRowBytes, ctx->oam + from * kRowBytes, kRowBytes);
}

void corrupt_write(GBContext* ctx, size_t r) {
    const uint16_t a = word(ctx, r, 0), b = word(ctx, r - 1, 0), c = word(ctx, r - 1, 2);
    set_word(ctx, r, 0, uint16_t(((a ^ c) & (b ^ c)) ^ c));
    for (size_t k = 1; k < 4; ++k)
        set_word(ctx, r, k, word(ctx, r - 1, k));
}

// The new first word of row r - 1 for a read-type hit on an even row.
uint16_t mixed_even_word(const GBContext* ctx, size_t r) {
    const uint16_t a = word(ctx, r, 0), b = word(ctx, r - 1, 0), c = word(ctx, r - 1, 2);
    const uint16_t d = word(ctx, r - 2, 0);
    if (r % 4 == 2) return uint16_t((b & (a | c | d)) | (a & c & d));
    const uint16_t e = word(ctx, r - 4, 0);
    switch (r) {
    case 4: return uint16_t((b & (a | c | d | e)) | (a & c & d & e));
    case 8: {
        const uint16_t t = uint16_t((uint16_t(~word(ctx, 7, 1)) & word(ctx, 6, 1)) | a);
        return uint16_t((b & (c | d | e | t)) | (c & d & e));
    }
    case 12: return uint16_t((b & (a | c | d | e)) | (c & d & e));
    default: return uint16_t(b | (a & c & d & e)); // row 16
    }
}

void corrupt_read(GBContext* ctx, size_t r) {
    if (r % 2 == 1) {
        const uint16_t a = word(ctx, r, 0), b = word(ctx, r - 1, 0), c = word(ctx, r - 1, 2);
        set_word(ctx, r - 1, 0, uint16_t(b | (a & c)));
        copy_row(ctx, r - 1, r);
        return;
    }
    set_word(ctx, r - 1, 0, mixed_even_word(ctx, r));
    copy_row(ctx, r - 1, r - 2);
    if (r % 4 == 0) copy_row(ctx, r - 1, r - 4);
    copy_row(ctx, r - 1, r);
    if (r == 16) copy_row(ctx, 16, 0);
}

void trace_hook(const GBContext* ctx, const char* access, uint16_t address, bool hit,
                size_t row_offset) {
    const GBPPU* ppu = ctx->ppu;
    std::fprintf(stderr,
                 "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u "
                 "dot=%u row=%s%zu cycles=%u pc=%04X\n",
                 access, address, ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
                 ppu ? ppu->stat_mode : 0u, ppu ? ppu->lcd_startup_phase : 0u,
                 ppu ? ppu->mode_cycles : 0u, hit ? "" : "none/", hit ? row_offset : size_t(0),
                 ctx->cycles, ctx->pc);
}

// Everything after the address test, kept out of line so that the hot paths pay one comparison.
[[gnu::noinline]] void run_hook(GBContext* ctx, uint16_t address, bool write) {
    if (!gb_picture_lags(ctx)) gb_sync(ctx); // the row depends on the picture unit's dot
    size_t offset = 0;
    const bool hit = quarn_dmg_accessed_oam_row(ctx, &offset);
    if (quarn_trace_enabled == 1) trace_hook(ctx, write ? "write" : "read", address, hit, offset);
    if (!hit) return;
    if (write)
        corrupt_write(ctx, offset / kRowBytes);
    else
        corrupt_read(ctx, offset / kRowBytes);
}

} // namespace

bool quarn_dmg_accessed_oam_row(GBContext* ctx, size_t* row_offset) {
    const GBPPU* ppu = ctx->ppu;
    if (!ppu || ctx->config.model == 1 || !(ppu->lcdc & 0x80)) return false;
    // 64-bit so that a huge dot count from a savestate cannot wrap into the scan.
    uint64_t p;
    if (ppu->mode == 2) {
        p = 2ull * ppu->mode_cycles;
    } else if (ppu->mode == 0 && ppu->lcd_startup_phase == 1) {
        // The first line after LCD on reports its scan as mode 0, six dots late.
        if (ppu->mode_cycles < 6) return false;
        p = 2ull * ppu->mode_cycles - 12;
    } else {
        return false;
    }
    if (ppu->ly > 143 || p > kLastScanByte) return false;
    *row_offset = size_t((p & 0xF8) + 8);
    return true;
}

void quarn_trigger_oam_bug_write(GBContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) run_hook(ctx, address, true);
}

void quarn_trigger_oam_bug_read(GBContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) run_hook(ctx, address, false);
}
