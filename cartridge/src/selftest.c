// The self-test, entered by holding SELECT while the cartridge starts. Each check prints one line
// to the link port ("<name> ok" or "<name> FAIL") and shows it on screen; the last line is
// "Passed" or "Failed".
#pragma codeseg CODE_31
#pragma constseg CODE_31
#include "hw.h"
#include "banks.h"
#include "isr.h"
#include "moor.h"
#include "save.h"
#include "serial.h"
#include "sound.h"
#include "text.h"
#include "tiles_font.h"
#include "vram.h"
#include "wram_regs.h"

extern uint8_t selftest_active;

#define HRAM_DMA ((const uint8_t*)0xFF80)
#define WRAM_CODE ((const uint8_t*)WRAM_REGS_ADDR)
#define ROM ((const uint8_t*)0x0000)

static uint8_t header_ok(void) {
    static const char title[] = "PIMLO2";
    uint8_t i, sum = 0;
    for (i = 0; i < 6; i++)
        if (ROM[0x134 + i] != (uint8_t)title[i]) return 0;
    for (i = 0; i < 0x19; i++)
        sum = sum - ROM[0x134 + i] - 1;
    return ROM[0x143] == 0x00 && ROM[0x147] == 0x10 && ROM[0x148] == 0x04 && ROM[0x149] == 0x03 &&
           ROM[0x14D] == sum;
}

static uint8_t banks_ok(void) {
    return bank_probe(BANK_GAME) == BANK_GAME && bank_probe(BANK_SOUND) == BANK_SOUND &&
           bank_probe(BANK_SAVE) == BANK_SAVE && bank_probe(BANK_SCREENS) == BANK_SCREENS &&
           far_read(MOOR_BANK, moor_world) == META_TREE &&
           far_read(TILES_FONT_BANK, tiles_font + 16) == 0x10; // the top of '!'
}

static uint8_t hram_routine_ok(void) {
    uint8_t i, n = (uint8_t)(oam_dma_image_end - oam_dma_image);
    for (i = 0; i < n; i++)
        if (HRAM_DMA[i] != oam_dma_image[i]) return 0;
    return n == 10;
}

// Opcodes and register numbers as installed (operands are the game's), and the routine's effect.
static uint8_t wram_routine_ok(void) {
    uint8_t i, saved = next_scx, scx;
    for (i = 0; i < wram_regs_size; i++)
        if ((i & 3) != 1 && WRAM_CODE[i] != wram_regs_image[i]) return 0;
    next_scx = 0x5A;
    wait_vblank();
    scx = rSCX;
    next_scx = saved;
    wait_vblank();
    return scx == 0x5A;
}

static void oam_pattern(uint8_t seed) {
    uint8_t i;
    for (i = 0; i < 16; i++)
        ((uint8_t*)shadow_oam)[i] = seed + i * 3;
}

static uint8_t oam_holds(uint8_t seed) {
    uint8_t i;
    for (i = 0; i < 16; i++)
        if (OAM[i] != (uint8_t)(seed + i * 3)) return 0;
    return 1;
}

// Waits, with interrupts off, for the first line of the next VBlank.
static void wait_vblank_start(void) {
    while (rLY == 144) {
    }
    while (rLY != 144) {
    }
}

// Through the VBlank handler (the routine entered at FF80), then at once at the start of a
// VBlank with interrupts off (entered at FF81).
static uint8_t oam_dma_ok(void) {
    uint8_t ok;
    oam_pattern(0x30);
    wait_vblank();
    ok = oam_holds(0x30);
    __asm__("di");
    oam_pattern(0x70);
    wait_vblank_start();
    oam_dma_now();
    ok &= oam_holds(0x70);
    __asm__("ei");
    oam_pattern(0);
    return ok;
}

static uint8_t vblank_ok(void) {
    uint16_t start;
    uint8_t ly;
    wait_vblank();
    start = frame_count;
    wait_vblank();
    wait_vblank();
    wait_vblank();
    ly = rLY;
    return frame_count - start == 3 && ly >= 144;
}

static uint8_t lyc_ok(void) {
    uint8_t hits, ly;
    raster_mode = RASTER_PROBE;
    next_lyc = 0x40;
    wait_vblank();
    raster_hits = 0;
    wait_vblank();
    wait_vblank();
    hits = raster_hits;
    ly = raster_ly;
    raster_mode = RASTER_NONE;
    next_lyc = 0xFF;
    return hits == 2 && ly == 0x40;
}

// With no song the engine ticks 64 times a second.
static uint8_t timer_ok(void) {
    uint8_t start = sound_ticks, n, ticks;
    for (n = 0; n < 60; n++)
        wait_vblank();
    ticks = sound_ticks - start;
    return ticks >= 56 && ticks <= 72;
}

static uint8_t joypad_ok(void) {
    uint8_t start = joy_irq_count;
    rIF |= IRQ_JOYPAD;
    return joy_irq_count == (uint8_t)(start + 1);
}

static uint8_t music_ok(void) {
    return sound_check_songs() == 0;
}

// The daytime theme for two seconds: each of the four channels sounds at some point (NR52).
static uint8_t channels_ok(void) {
    uint8_t heard = 0, n;
    music_play(SONG_DAY);
    for (n = 120; n; n--) {
        wait_vblank();
        heard |= rNR52;
    }
    music_play(SONG_STOP);
    return (heard & 0x0F) == 0x0F;
}

// The font has capitals only: the screen shows the line in capitals.
static void show(uint8_t row, const char* s) {
    char upper[24];
    uint8_t i;
    for (i = 0; s[i] && i < sizeof upper - 1; i++)
        upper[i] = s[i] >= 'a' && s[i] <= 'z' ? s[i] - 'a' + 'A' : s[i];
    upper[i] = 0;
    while (!text_queue(BG_AT(1, row), upper))
        wait_vblank();
    vq_commit();
    wait_vblank();
}

// One line per check, on the link port and on screen.
static uint8_t report(const char* name, uint8_t ok) {
    static uint8_t row;
    char line[20];
    uint8_t n = text_copy(line, name);
    text_copy(line + n, ok ? " ok" : " FAIL");
    serial_puts(line);
    serial_putc('\n');
    show(2 + row++, line);
    return !ok;
}

// Called in order: later checks rely on what earlier ones proved (banks before doors into them).
static uint8_t run_checks(void) {
    uint8_t failed = report("header", header_ok());
    failed |= report("banks", banks_ok());
    failed |= report("hram dma", hram_routine_ok());
    failed |= report("wram routine", wram_routine_ok());
    failed |= report("oam dma", oam_dma_ok());
    failed |= report("vblank", vblank_ok());
    failed |= report("lyc", lyc_ok());
    failed |= report("timer", timer_ok());
    failed |= report("joypad", joypad_ok());
    failed |= report("save", save_check());
    failed |= report("clock", clock_check());
    failed |= report("map", game_check_paths());
    failed |= report("player", game_check_player());
    failed |= report("music", music_ok());
    failed |= report("channels", channels_ok());
    return failed;
}

static void start_screen(void) {
    lcd_off();
    vram_fill(VRAM_BG_MAP, ' ', 32 * 18);
    text_draw(BG_AT(1, 0), "PIMLO2 SELF-TEST");
    next_scx = next_scy = 0;
    next_wy = 144;
    next_bgp = 0xE4;
    next_lyc = 0xFF;
    raster_mode = RASTER_NONE;
    lcd_on(LCDC_ON | LCDC_BG_ON);
}

// Not a check: what the player's record in battery RAM looked like (it is repaired if needed).
static void report_record(void) {
    char line[36];
    save_load();
    if (save_status == SAVE_FRESH)
        text_copy(line, "record new");
    else if (save_status == SAVE_REPAIRED)
        text_copy(line, "record damaged, reset");
    else {
        uint8_t n = text_copy(line, "record kept, ");
        fmt_u16(line + n, save_data.outings);
        n = text_length(line);
        n += text_copy(line + n, " outings, ");
        fmt_u16(line + n, save_data.wins);
        text_copy(line + text_length(line), " wins");
    }
    serial_puts(line);
    serial_putc('\n');
}

void selftest_run_b(void) {
    uint8_t failed;
    selftest_active = 1;
    start_screen();
    serial_puts("PIMLO2 SELF-TEST\n");
    report_record();
    failed = run_checks();
    serial_puts(failed ? "Failed\n" : "Passed\n");
    show(17, failed ? "FAILED" : "PASSED");
    for (;;)
        wait_vblank();
}
