// The picture unit's record: post-boot state, the LCD and CGB palette registers, the LCD switch
// and the palettes a CGB picks for a DMG cartridge.

#include "ppu/ppu.h"

#include <cstring>

#include "context.h"
#include "ppu/ppu_internal.h"
#include "trace.h"

namespace {

// The CGB boot ROM's DMG-compatibility tables. Checksums from entry 65 on are shared by several
// titles and are told apart by the fourth title letter.
constexpr int kCompatTitleCount = 94;
constexpr int kCompatFirstDuplicate = 65;

// The position found here is also the index into compat_palette_per_checksum, so the two tables
// must keep the same order. From entry 65 on a checksum may repeat, as 0xB3 does at 65, 79 and 93.
constexpr uint8_t compat_title_checksums[kCompatTitleCount] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x8C, 0x92, 0x3D, 0x5C, 0x58, 0xC9, 0x3E, 0x70,
    0x1D, 0x59, 0x69, 0x19, 0x35, 0xA8, 0x14, 0xAA, 0x75, 0x95, 0x99, 0x34, 0x6F, 0x15, 0xFF, 0x97,
    0x4B, 0x90, 0x17, 0x10, 0x39, 0xF7, 0xF6, 0xA2, 0x49, 0x4E, 0x43, 0x68, 0xE0, 0x8B, 0xF0, 0xCE,
    0x0C, 0x29, 0xE8, 0xB7, 0x86, 0x9A, 0x52, 0x01, 0x9D, 0x71, 0x9C, 0xBD, 0x5D, 0x6D, 0x67, 0x3F,
    0x6B, 0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
    0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
};

// Entry i of the checksum table has its letter at i - 65: 29 letters for entries 65 to 93, plus
// one element for the string's terminator.
constexpr char compat_dup_fourth_letters[kCompatTitleCount - kCompatFirstDuplicate + 1] =
    "BEFAARBEKEK R-URAR INAILICE R";

// The low seven bits are a row number in compat_palette_combo_offsets. The lookup masks off the
// top bit, so 0x87 selects row 7.
constexpr uint8_t compat_palette_per_checksum[kCompatTitleCount] = {
    0,  4,  5,  35, 34,   3,  31, 15, 10, 5,  19, 36, 0x87, 37, 30, 44, 21, 32, 31,
    20, 5,  33, 13, 14,   5,  29, 5,  18, 9,  3,  2,  26,   25, 25, 41, 42, 26, 45,
    42, 45, 36, 38, 0x9A, 42, 30, 41, 34, 34, 5,  42, 6,    5,  33, 25, 42, 42, 40,
    2,  16, 25, 42, 42,   5,  0,  39, 36, 22, 25, 6,  32,   12, 36, 11, 39, 18, 39,
    24, 31, 50, 17, 46,   6,  27, 0,  47, 41, 41, 0,  0,    19, 34, 23, 18, 29,
};

// Per combination the colour offsets of OBJ palette 0, OBJ palette 1 and BG palette 0. A few
// start inside a palette, as the boot ROM's do.
constexpr uint8_t compat_palette_combo_offsets[][3] = {
    {16, 16, 116},   {72, 72, 72},  {80, 80, 80},   {96, 96, 96},    {36, 36, 36},   {0, 0, 0},
    {108, 108, 108}, {20, 20, 20},  {48, 48, 48},   {104, 104, 104}, {64, 32, 32},   {16, 112, 112},
    {16, 8, 8},      {12, 16, 16},  {16, 116, 116}, {112, 16, 112},  {8, 68, 8},     {64, 64, 32},
    {16, 16, 28},    {16, 16, 72},  {16, 16, 80},   {76, 76, 36},    {15, 15, 44},   {68, 68, 8},
    {16, 16, 8},     {16, 16, 12},  {112, 112, 0},  {12, 12, 0},     {0, 0, 4},      {72, 88, 72},
    {80, 88, 80},    {96, 88, 96},  {64, 88, 32},   {68, 16, 52},    {111, 0, 56},   {111, 16, 60},
    {76, 88, 36},    {64, 112, 40}, {16, 92, 112},  {68, 88, 8},     {16, 0, 8},     {16, 112, 12},
    {112, 12, 0},    {12, 112, 16}, {84, 112, 16},  {12, 112, 0},    {100, 12, 112}, {0, 112, 32},
    {16, 12, 112},   {112, 12, 24}, {16, 112, 116},
};
constexpr int kCompatComboCount =
    int(sizeof(compat_palette_combo_offsets) / sizeof(compat_palette_combo_offsets[0]));

// RGB555 colours, four to a palette. The offsets in the combination table count colours, not
// bytes, so the highest one, 116, takes the last four of the 120 words.
constexpr uint16_t compat_palette_words[] = {
    0x7FFF, 0x32BF, 0x00D0, 0x0000, 0x639F, 0x4279, 0x15B0, 0x04CB, 0x7FFF, 0x6E31, 0x454A, 0x0000,
    0x7FFF, 0x1BEF, 0x0200, 0x0000, 0x7FFF, 0x421F, 0x1CF2, 0x0000, 0x7FFF, 0x5294, 0x294A, 0x0000,
    0x7FFF, 0x03FF, 0x012F, 0x0000, 0x7FFF, 0x03EF, 0x01D6, 0x0000, 0x7FFF, 0x42B5, 0x3DC8, 0x0000,
    0x7E74, 0x03FF, 0x0180, 0x0000, 0x67FF, 0x77AC, 0x1A13, 0x2D6B, 0x7ED6, 0x4BFF, 0x2175, 0x0000,
    0x53FF, 0x4A5F, 0x7E52, 0x0000, 0x4FFF, 0x7ED2, 0x3A4C, 0x1CE0, 0x03ED, 0x7FFF, 0x255F, 0x0000,
    0x036A, 0x021F, 0x03FF, 0x7FFF, 0x7FFF, 0x01DF, 0x0112, 0x0000, 0x231F, 0x035F, 0x00F2, 0x0009,
    0x7FFF, 0x03EA, 0x011F, 0x0000, 0x299F, 0x001A, 0x000C, 0x0000, 0x7FFF, 0x027F, 0x001F, 0x0000,
    0x7FFF, 0x03E0, 0x0206, 0x0120, 0x7FFF, 0x7EEB, 0x001F, 0x7C00, 0x7FFF, 0x3FFF, 0x7E00, 0x001F,
    0x7FFF, 0x03FF, 0x001F, 0x0000, 0x03FF, 0x001F, 0x000C, 0x0000, 0x7FFF, 0x033F, 0x0193, 0x0000,
    0x0000, 0x4200, 0x037F, 0x7FFF, 0x7FFF, 0x7E8C, 0x7C00, 0x0000, 0x7FFF, 0x1BEF, 0x6180, 0x0000,
};
constexpr int kCompatWordCount =
    int(sizeof(compat_palette_words) / sizeof(compat_palette_words[0]));

static_assert(sizeof(compat_dup_fourth_letters) - 1 == kCompatTitleCount - kCompatFirstDuplicate);

// Runs at compile time and lets the palette copy index the tables without bounds checks. An offset
// of 116 passes because 116 + 4 = 120, while 117 would stop the build.
constexpr bool compat_tables_consistent() {
    for (uint8_t combo : compat_palette_per_checksum)
        if ((combo & 0x7F) >= kCompatComboCount) return false;
    for (const auto& combo : compat_palette_combo_offsets)
        for (uint8_t offset : combo)
            if (offset + 4 > kCompatWordCount) return false;
    return true;
}
static_assert(compat_tables_consistent(), "every combination names whole palettes in the table");

// CgbCompatibility is CGB hardware running a cartridge that is not in native CGB mode. It shares
// the DMG framebuffer fill but gets its colours from the tables above.
enum class PpuModel : uint8_t { Dmg, CgbCompatibility, CgbNative };

// A null context counts as DMG, which is what ppu_init relies on when it resets without one.
PpuModel model_of(const GBContext* ctx) {
    if (!ctx || !gb_is_cgb(ctx)) return PpuModel::Dmg;
    return gb_is_cgb_native(ctx) ? PpuModel::CgbNative : PpuModel::CgbCompatibility;
}

// An old licensee byte of 0x33 means the two-character code at 0x144 applies instead, here ASCII
// "01". The caller must make sure that the image reaches 0x14B.
bool nintendo_licensed(const uint8_t* rom) {
    const uint8_t old_licensee = rom[0x14B];
    return old_licensee == 0x01 ||
           (old_licensee == 0x33 && rom[0x144] == 0x30 && rom[0x145] == 0x31);
}

// Sums the 16 title bytes modulo 256 and looks the sum up. A sum of 0x146 wraps to 0x46: with
// fourth letter E it matches entry 66 and gives combination 22, with R entry 80 and combination
// 46. An unusable header, another licensee or an unlisted title gives combination 0.
int compat_combination(const GBContext* ctx) {
    const uint8_t* rom = ctx->rom_image;
    if (!rom || ctx->rom_image_size < 0x14C || !nintendo_licensed(rom)) return 0;
    uint8_t checksum = 0;
    for (int i = 0x134; i <= 0x143; ++i)
        checksum = uint8_t(checksum + rom[i]);
    for (int i = 0; i < kCompatTitleCount; ++i) {
        // A matching checksum with the wrong letter does not end the search, as a later duplicate
        // may still fit.
        if (compat_title_checksums[i] != checksum) continue;
        if (i < kCompatFirstDuplicate ||
            rom[0x137] == uint8_t(compat_dup_fourth_letters[i - kCompatFirstDuplicate]))
            return compat_palette_per_checksum[i] & 0x7F;
    }
    return 0;
}

// Palette RAM is addressed by byte, low byte of each colour first.
uint8_t* palette_bytes(uint16_t* ram) {
    return reinterpret_cast<uint8_t*>(ram);
}

// Copies four colours from a colour offset to palette number `palette`, 8 bytes each. Offset 15
// takes words 15 to 18 and so crosses a palette boundary in the table. Writing byte by byte keeps
// the low byte first on any host.
void copy_compat_palette(uint16_t* ram, int palette, uint8_t offset) {
    uint8_t* bytes = palette_bytes(ram) + 8 * palette;
    for (int k = 0; k < 4; ++k) {
        const uint16_t color = compat_palette_words[offset + k];
        bytes[2 * k] = uint8_t(color);
        bytes[2 * k + 1] = uint8_t(color >> 8);
    }
}

// Everything is cleared first, so DMG keeps zeros and compatibility mode fills just OBJ palettes 0
// and 1 and BG palette 0.
void reset_palettes(GBPPU* ppu, const GBContext* ctx, PpuModel model) {
    std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
    std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    if (model == PpuModel::CgbNative) {
        // 0x7FFF little-endian in every colour.
        for (int i = 0; i < 32; ++i) {
            palette_bytes(ppu->bg_palette_ram)[2 * i] = 0xFF;
            palette_bytes(ppu->bg_palette_ram)[2 * i + 1] = 0x7F;
        }
        // Both palette RAMs are 64 bytes, so the white BG contents can be copied whole.
        std::memcpy(ppu->obj_palette_ram, ppu->bg_palette_ram, sizeof(ppu->obj_palette_ram));
    } else if (model == PpuModel::CgbCompatibility) {
        const uint8_t* combo = compat_palette_combo_offsets[compat_combination(ctx)];
        copy_compat_palette(ppu->obj_palette_ram, 0, combo[0]);
        copy_compat_palette(ppu->obj_palette_ram, 1, combo[1]);
        copy_compat_palette(ppu->bg_palette_ram, 0, combo[2]);
    }
}

// Fills the raw, RGB555 and 32-bit buffers together, so the 32-bit picture is already complete
// after a reset and needs no conversion.
void reset_framebuffers(GBPPU* ppu, PpuModel model) {
    const bool native = model == PpuModel::CgbNative;
    const uint16_t fill = native ? 0x7FFF : 0x67DC;
    // The DMG fill is a fixed light green, not the conversion of its RGB555 fill.
    const uint32_t argb = native ? 0xFFFFFFFFu : 0xFFE0F8D0u;
    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        ppu->color_framebuffer[i] = fill;
        ppu->rgb_framebuffer[i] = argb;
    }
}

void reset_registers(GBPPU* ppu, const GBContext* ctx, PpuModel model) {
    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->scy = ppu->scx = 0;
    ppu->ly = ppu->line = 145;
    ppu->lyc = 0;
    ppu->dma = ctx && gb_is_cgb(ctx) ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = ppu->obp1 = 0xFF;
    ppu->wy = ppu->wx = 0;
    // Bit 7 turns on auto-increment and the low six bits start at byte 0. Bit 6 is unused and
    // reads as 1.
    ppu->bgpi = ppu->obpi = 0xC0;
    // Object priority: 0 goes by OAM order, 1 by X coordinate as on a DMG.
    ppu->opri = model == PpuModel::CgbNative ? 0 : 1;
    // Repeats the reset values given to the registers above, so a change to one of those needs the
    // same change here.
    const uint8_t line_start[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
    std::memcpy(ppu->line_start_registers, line_start, sizeof(line_start));
}

// Leaves window_x alone: the full reset zeroes it separately, while an LCD switch keeps it.
void clear_window_state(GBPPU* ppu) {
    ppu->window_line = ppu->window_triggered = ppu->wy_hit = 0;
    ppu->window_active = ppu->window_used = 0;
}

// The line sprite arrays keep their contents.
void reset_mode_machine(GBPPU* ppu) {
    ppu->stat_irq_state = 0;
    // The mode is held in three fields that must start out equal. Palette writes test `mode`,
    // whereas STAT's low bits and palette reads use `stat_mode`.
    ppu->mode = 1;
    ppu->stat_mode = ppu->stat_irq_mode = 1;
    ppu->dmg_vblank_oam_pending = 0;
    ppu->lcd_startup_phase = 0;
    ppu->mode_cycles = 4;
    // With the 80 dots of the OAM scan, 172 and 204 make up the 456 dots of a line.
    ppu->draw_length = 172;
    ppu->hblank_length = 204;
    ppu->pixel_x = 0;
    ppu->fetch_stall = ppu->object_stall = 0;
    ppu->line_sprite_count = 0;
    ppu->sprite_height = 8;
    ppu->sprite_fetched_mask = 0;
    ppu->tile_charged_mask = 0;
    clear_window_state(ppu);
    ppu->window_x = 0;
    ppu->frame_ready = 0;
}

void mirror_all_registers(const GBPPU* ppu, GBContext* ctx) {
    uint8_t* io = ctx->io;
    io[0x40] = ppu->lcdc;
    io[0x41] = ppu->stat;
    // Follows the address order 0xFF42 to 0xFF4B, since the block is copied in one piece.
    const uint8_t block[] = {ppu->scy, ppu->scx,  ppu->ly,   ppu->lyc, ppu->dma,
                             ppu->bgp, ppu->obp0, ppu->obp1, ppu->wy,  ppu->wx};
    std::memcpy(io + 0x42, block, sizeof(block));
    io[0x68] = ppu->bgpi | 0x40;
    io[0x6A] = ppu->obpi | 0x40;
    // Only bit 0 carries a value; the other seven read as 1.
    io[0x6C] = ppu->opri | 0xFE;
}

void mirror_stat_and_ly(const GBPPU* ppu, GBContext* ctx) {
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = ppu->ly;
}

// The result is STAT bit 2, ready to be combined with the mode and enable bits.
uint8_t coincidence(const GBPPU* ppu) {
    return ppu->ly == ppu->lyc ? 0x04 : 0x00;
}

// Shared by both LCD switches: line 0, HBlank, fresh line timing and no window.
void restart_lcd_position(GBPPU* ppu, uint8_t startup_phase) {
    ppu->ly = ppu->line = 0;
    ppu->mode = 0;
    ppu->stat_mode = ppu->stat_irq_mode = 0;
    ppu->lcd_startup_phase = startup_phase;
    ppu->mode_cycles = 0;
    ppu->draw_length = 172;
    ppu->hblank_length = 204;
    clear_window_state(ppu);
    ppu->frame_ready = 0;
}

// The STAT line is deliberately not evaluated when the LCD goes off.
void switch_lcd_off(GBPPU* ppu, GBContext* ctx, uint8_t old_lcdc) {
    restart_lcd_position(ppu, 0);
    // Clears the mode bits only. The coincidence bit keeps its old value although LY has just
    // become 0.
    ppu->stat &= 0xFC;
    mirror_stat_and_ly(ppu, ctx);
    quarn_note_lcd_transition(ctx, false, old_lcdc, ppu->lcdc, ppu->ly, uint8_t(ppu->mode));
}

void switch_lcd_on(GBPPU* ppu, GBContext* ctx, uint8_t old_lcdc) {
    restart_lcd_position(ppu, 1);
    // LY is 0 after the restart, so comparing LYC with 0 decides the coincidence bit. The enable
    // bits stay and the mode bits become 0.
    ppu->stat = uint8_t((ppu->stat & 0xF8) | (ppu->lyc == 0 ? 0x04 : 0x00));
    mirror_stat_and_ly(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    quarn_note_lcd_transition(ctx, true, old_lcdc, ppu->lcdc, ppu->ly, uint8_t(ppu->mode));
}

// Only a change of bit 7 restarts the unit: 0x91 to 0x11 switches it off, 0x91 to 0x93 just stores
// the value. The register is stored first because both switches report the new value from the
// record.
void write_lcdc(GBPPU* ppu, GBContext* ctx, uint8_t value) {
    const uint8_t old = ppu->lcdc;
    ppu->lcdc = value;
    if ((old & 0x80) && !(value & 0x80)) switch_lcd_off(ppu, ctx, old);
    if (!(old & 0x80) && (value & 0x80)) switch_lcd_on(ppu, ctx, old);
}

// Software can change only bits 3 to 6. With the LCD off, the low three bits stay as they are and
// no interrupt check follows. With it on, they are rebuilt from the current state: writing 0xFF in
// mode 2 with LY equal to LYC gives 0x78 | 2 | 4 = 0x7E.
void write_stat(GBPPU* ppu, GBContext* ctx, uint8_t value) {
    ppu->stat = uint8_t((ppu->stat & 0x07) | (value & 0x78));
    if (!(ppu->lcdc & 0x80)) return;
    ppu->stat = uint8_t((value & 0x78) | (ppu->stat_mode & 3) | coincidence(ppu));
    mirror_stat_and_ly(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "stat-write");
}

void write_lyc(GBPPU* ppu, GBContext* ctx, uint8_t value) {
    ppu->lyc = value;
    // With the LCD off the coincidence bit is left alone; switch_lcd_on works it out from the
    // stored LYC.
    if (!(ppu->lcdc & 0x80)) return;
    ppu->stat = uint8_t((ppu->stat & 0xF8) | (ppu->stat_mode & 3) | coincidence(ppu));
    mirror_stat_and_ly(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "lyc-write");
}

// Data writes are dropped during pixel transfer (the internal mode), but the index still moves.
void write_palette_data(GBPPU* ppu, uint16_t* ram, uint8_t* index, uint8_t value) {
    if (ppu->mode != 3) palette_bytes(ram)[*index & 0x3F] = value;
    // Moves on only when bit 7 is set, and wraps within the 64 bytes while keeping that bit: 0xBF
    // becomes 0x80.
    if (*index & 0x80) *index = uint8_t(0x80 | ((*index + 1) & 0x3F));
}

uint8_t read_palette_data(const GBPPU* ppu, const uint16_t* ram, uint8_t index) {
    // Reads test the mode shown in STAT, unlike writes, which test the internal mode. A read does
    // not move the index.
    if (ppu->stat_mode == 3) return 0xFF;
    return reinterpret_cast<const uint8_t*>(ram)[index & 0x3F];
}

void apply_register_write(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value) {
    switch (address) {
    case 0xFF40: write_lcdc(ppu, ctx, value); break;
    case 0xFF41: write_stat(ppu, ctx, value); break;
    case 0xFF42: ppu->scy = value; break;
    case 0xFF43: ppu->scx = value; break;
    case 0xFF45: write_lyc(ppu, ctx, value); break;
    // Only the value is stored here; this write starts no copy.
    case 0xFF46: ppu->dma = value; break;
    case 0xFF47: ppu->bgp = value; break;
    case 0xFF48: ppu->obp0 = value; break;
    case 0xFF49: ppu->obp1 = value; break;
    case 0xFF4A: ppu->wy = value; break;
    case 0xFF4B: ppu->wx = value; break;
    // Drops the unused bit 6, which reads and mirrors put back as 1.
    case 0xFF68: ppu->bgpi = value & 0xBF; break;
    case 0xFF69: write_palette_data(ppu, ppu->bg_palette_ram, &ppu->bgpi, value); break;
    case 0xFF6A: ppu->obpi = value & 0xBF; break;
    case 0xFF6B: write_palette_data(ppu, ppu->obj_palette_ram, &ppu->obpi, value); break;
    default: break; // LY and unowned addresses
    }
}

// Refreshes the I/O copy from what the register now reads as, not from the value written, so a
// write to LY leaves the mirror at the real line. For palette data it is the index that is
// mirrored, as the write may have moved it.
void mirror_written_register(const GBPPU* ppu, GBContext* ctx, uint16_t address) {
    if (address >= 0xFF40 && address <= 0xFF4B)
        ctx->io[address - 0xFF00] = ppu_read_register(const_cast<GBPPU*>(ppu), address);
    else if (address == 0xFF68 || address == 0xFF69)
        ctx->io[0x68] = ppu->bgpi | 0x40;
    else if (address == 0xFF6A || address == 0xFF6B)
        ctx->io[0x6A] = ppu->obpi | 0x40;
}

} // namespace

// Gives DMG post-boot values and touches no I/O mirrors, having no context. A CGB context
// therefore needs a ppu_reset of its own afterwards.
void ppu_init(GBPPU* ppu) {
    ppu_forget_published_frame(ppu);
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPPU* ppu, GBContext* ctx) {
    const PpuModel model = model_of(ctx);
    ppu_forget_published_frame(ppu); // the fill below is the frame now
    reset_framebuffers(ppu, model);
    reset_registers(ppu, ctx, model);
    reset_mode_machine(ppu);
    reset_palettes(ppu, ctx, model);
    // Last, because it copies the registers set by the steps above into the I/O area.
    if (ctx) mirror_all_registers(ppu, ctx);
}

// Has no side effects, which lets the write path call it for the trace and for the mirrors. Unused
// bits read as 1, and so does an address the unit does not own.
uint8_t ppu_read_register(GBPPU* ppu, uint16_t address) {
    switch (address) {
    case 0xFF40: return ppu->lcdc;
    case 0xFF41: return ppu->stat | 0x80;
    case 0xFF42: return ppu->scy;
    case 0xFF43: return ppu->scx;
    case 0xFF44: return ppu->ly;
    case 0xFF45: return ppu->lyc;
    case 0xFF46: return ppu->dma;
    case 0xFF47: return ppu->bgp;
    case 0xFF48: return ppu->obp0;
    case 0xFF49: return ppu->obp1;
    case 0xFF4A: return ppu->wy;
    case 0xFF4B: return ppu->wx;
    case 0xFF68: return ppu->bgpi | 0x40;
    case 0xFF69: return read_palette_data(ppu, ppu->bg_palette_ram, ppu->bgpi);
    case 0xFF6A: return ppu->obpi | 0x40;
    case 0xFF6B: return read_palette_data(ppu, ppu->obj_palette_ram, ppu->obpi);
    default: return 0xFF;
    }
}

void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx) return; // the STAT line, IF and the mirrors all live in the context
    // Taken before the write, which may change the register, so that the trace can show both
    // values.
    const uint8_t old = ppu_read_register(ppu, address);
    apply_register_write(ppu, ctx, address, value);
    mirror_written_register(ppu, ctx, address);
    if (ctx->ppu_trace_file)
        quarn_log_ppu_register_write(ctx, address, old, ppu_read_register(ppu, address), ppu->ly,
                                     uint8_t(ppu->mode));
}

void ppu_clear_frame_ready(GBPPU* ppu) {
    ppu->frame_ready = 0;
}

// The pointer leads into the record itself: the caller does not own it, and it lives no longer
// than the record. Conversion has to come first, or the buffer could still hold an older picture.
uint32_t* ppu_get_framebuffer(GBPPU* ppu) {
    ppu_convert_published_frame(ppu);
    return ppu->rgb_framebuffer;
}
