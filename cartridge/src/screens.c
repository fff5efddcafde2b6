// The title, win and game-over screens: background drawn with the LCD off, a moor scene along
// the bottom whose water ripples (the STAT wave), and a few objects drawn straight into the
// shadow OAM.
#pragma codeseg CODE_31
#pragma constseg CODE_31
#include "hw.h"
#include "banks.h"
#include "clock.h"
#include "game.h"
#include "isr.h"
#include "joypad.h"
#include "save.h"
#include "sound.h"
#include "text.h"
#include "tiles_logo.h"
#include "tiles_sprites.h"
#include "tiles_terrain.h"
#include "tiles_ui.h"
#include "vram.h"
#include "wram_regs.h"

#define LCDC_SCREEN (LCDC_ON | LCDC_OBJ_16 | LCDC_OBJ_ON | LCDC_BG_ON)
// Map row 16, where draw_scene starts the water: 16 * 8 = 128.
#define WATER_LINE 128
#define PROMPT_ROW 9

static uint8_t clock_frames;
// Set by each screen's enter function so that animate blinks the prompt on the right row.
static uint8_t prompt_row;
static uint8_t celebrating; // the win screen, not the game-over one

// sin() over 32 steps, 20 pixels high: the win screen's circling lights.
static const int8_t circle[32] = {0,   4,   8,   11,  14,  17,  18,  20,  20,  20,  18,
                                  17,  14,  11,  8,   4,   0,   -4,  -8,  -11, -14, -17,
                                  -18, -20, -20, -20, -18, -17, -14, -11, -8,  -4};

// A 16x16 picture is four consecutive tiles: top pair, then bottom pair one map row (32 cells)
// further on. It writes video memory directly, so it belongs between lcd_off and lcd_on.
static void put_big(uint8_t x, uint8_t y, uint8_t tile) {
    uint8_t* map = VRAM_BG_MAP + ((uint16_t)y << 5) + x;
    map[0] = tile;
    map[1] = tile + 1;
    map[32] = tile + 2;
    map[33] = tile + 3;
}

static void put_word(uint8_t x, uint8_t y, const uint8_t* tiles, uint8_t n) {
    while (n--) {
        put_big(x, y, *tiles++);
        x += 2;
    }
}

// Heather, reeds and grass on the bank, then open water with the wave.
static void draw_scene(void) {
    static const uint8_t bank[10] = {TILE_HEATHER, TILE_REEDS,   TILE_TUFTS, TILE_GRASS,
                                     TILE_REEDS,   TILE_FLOWERS, TILE_GRASS, TILE_REEDS,
                                     TILE_HEATHER, TILE_REEDS};
    uint8_t i;
    // Ten pictures of two tiles fill the 20 visible columns; the bank takes rows 14 and 15, the
    // water 16 and 17.
    for (i = 0; i < 10; i++) {
        put_big(i * 2, 14, bank[i]);
        put_big(i * 2, 16, TILE_WATER);
    }
}

static void draw_sky(void) {
    static const uint8_t stars[][2] = {{1, 0}, {6, 3}, {12, 0}, {18, 3}, {9, 8}, {2, 11}, {17, 12}};
    uint8_t i;
    if (clock_phase() != PHASE_NIGHT) {
        VRAM_BG_MAP[32 + 17] = TILE_SUN;
        return;
    }
    // Each pair is column, then row; even entries get the large star.
    for (i = 0; i < sizeof stars / 2; i++)
        VRAM_BG_MAP[(stars[i][1] << 5) + stars[i][0]] = i & 1 ? TILE_STAR_SMALL : TILE_STAR;
    put_big(16, 0, TILE_BIG_MOON);
}

static void draw_logo(void) {
    static const uint8_t pimlo[5] = {TILE_BIG_P, TILE_BIG_I, TILE_BIG_M, TILE_BIG_L, TILE_BIG_O};
    static const uint8_t wendlemoor[10] = {TILE_BIG_W, TILE_BIG_E, TILE_BIG_N, TILE_BIG_D,
                                           TILE_BIG_L, TILE_BIG_E, TILE_BIG_M, TILE_BIG_O,
                                           TILE_BIG_O, TILE_BIG_R};
    put_word(3, 1, pimlo, 5);
    // Five letters from column 3 end at column 12, so the apostrophe takes 13 and the S starts at
    // 14.
    text_draw(BG_AT(13, 1), "'");
    put_big(14, 1, TILE_BIG_S);
    put_word(0, 4, wendlemoor, 10);
    put_big(9, 6, TILE_DIGIT_2);
}

// Leaves the LCD off so the caller can add its text, and the caller must finish with lcd_on. The
// old objects are hidden and copied to OAM here, so none of them shows on the new screen's first
// frame.
static void screen_begin(void) {
    uint8_t i;
    lcd_off();
    vram_fill(VRAM_BG_MAP, TILE_BLANK, 32 * 18);
    for (i = 0; i < SPRITE_COUNT; i++)
        shadow_oam[i].y = 0;
    next_scx = next_scy = 0;
    // The window starts below the last visible line, 143, which hides it.
    next_wy = 144;
    next_bgp = phase_palette(clock_phase());
    next_obp0 = 0xE0;
    next_obp1 = 0x18;
    // The line just above the water, so the wave begins after the bank has been drawn.
    next_lyc = WATER_LINE - 1;
    raster_mode = RASTER_WAVE;
    draw_scene();
    draw_sky();
    oam_dma_now();
}

// OAM positions are offset by 8 and 16, so x = 0, y = 0 here is the top-left corner of the screen.
static void put_object(uint8_t i, uint8_t x, uint8_t y, uint8_t tile, uint8_t flags) {
    shadow_oam[i].y = y + 16;
    shadow_oam[i].x = x + 8;
    shadow_oam[i].tile = tile;
    shadow_oam[i].flags = flags;
}

static void put_frame(uint8_t i, uint8_t x, uint8_t y, uint8_t tile, uint8_t flags) {
    // The flip flag mirrors each 8x16 object within itself, so the two halves must also change
    // places. The frame uses entries i and i + 1.
    put_object(i, x, y, flags & OBJ_FLIP_X ? tile + 2 : tile, flags);
    put_object(i + 1, x + 8, y, flags & OBJ_FLIP_X ? tile : tile + 2, flags);
}

// One 8x16 half serves for both sides, mirrored on the right. Bit 4 of the clock swaps the picture
// every 16 counts.
static void put_light(uint8_t i, uint8_t x, uint8_t y, uint8_t clock) {
    uint8_t tile = (clock >> 4) & 1 ? TILE_LIGHT_B : TILE_LIGHT_A;
    put_object(i, x, y, tile, OBJ_PAL1);
    put_object(i + 1, x + 8, y, tile, OBJ_PAL1 | OBJ_FLIP_X);
}

static void save_line(void) {
    if (save_status == SAVE_FRESH)
        text_draw(BG_AT(2, 13), "A NEW SAVE BEGINS");
    else if (save_status == SAVE_REPAIRED)
        text_draw(BG_AT(1, 13), "SAVE DAMAGED: RESET");
}

static void clock_line(uint8_t queued) {
    char s[13];
    text_copy(s, "DAY ");
    fmt_u16(s + 4, moor_clock.days + 1);
    text_copy(s + text_length(s), "  ");
    {
        char* t = s + text_length(s);
        fmt_2d(t, moor_clock.hours);
        t[2] = ':';
        fmt_2d(t + 3, moor_clock.minutes);
    }
    // On entry the LCD is off and the text goes straight to the map; once the screen is showing,
    // it has to go through the queue.
    if (queued)
        text_queue(BG_AT(4, 12), s);
    else
        text_draw(BG_AT(4, 12), s);
}

static void best_line(void) {
    char s[20];
    text_copy(s, "BEST ");
    // The dashes take five characters, which keeps them clear of offset 10, where the wins are
    // written.
    if (save_data.best_seconds == SAVE_NO_TIME)
        text_copy(s + 5, "--:--");
    else
        fmt_mmss(s + 5, save_data.best_seconds);
    text_copy(s + 10, "  WINS ");
    fmt_u16(s + 17, save_data.wins);
    text_draw(BG_AT(1, 11), s);
}

void screen_title_enter_b(void) {
    screen_begin();
    draw_logo();
    best_line();
    clock_line(0);
    save_line();
    prompt_row = PROMPT_ROW;
    text_draw(BG_AT(4, PROMPT_ROW), "PRESS START");
    put_frame(0, 20, 112, TILE_PIMLO_SIDE0, 0);
    lcd_on(LCDC_SCREEN);
    music_play(SONG_TITLE);
}

// Blinks the prompt, ripples the water, and keeps the clock line current.
static void animate(void) {
    // The low byte is enough: 256 is a multiple of 32, so the blink and the ripple keep their beat
    // when it wraps.
    uint8_t t = (uint8_t)frame_count;
    if ((t & 3) == 0) wave_phase++;
    // Shown at 0 and blanked at 16 of every 32 frames; the blanks match the prompt's 11
    // characters.
    if ((t & 31) == 0) text_queue(BG_AT(4, prompt_row), "PRESS START");
    if ((t & 31) == 16) text_queue(BG_AT(4, prompt_row), "           ");
}

uint8_t screen_title_frame_b(void) {
    uint8_t t = (uint8_t)frame_count;
    animate();
    // Dividing by 8 leaves a bob of 2 pixels either way, one cycle in 128 frames. Entries 2 and 3
    // keep clear of Pimlo in 0 and 1.
    put_light(2, 124, 124 + circle[(t >> 2) & 31] / 8, t);
    if (++clock_frames >= 60) {
        clock_frames = 0;
        clock_line(1);
    }
    return (joy_pressed & J_START) != 0;
}

static void text_at(uint8_t y, const char* s) {
    // Centres the text in 20 columns, rounding to the left: 17 characters start at column 1.
    // Longer text than 20 would make the column negative.
    text_draw(BG_AT((20 - text_length(s)) >> 1, y), s);
}

static void time_row(uint8_t y, const char* label, uint16_t seconds) {
    char s[20];
    text_copy(s, label);
    fmt_mmss(s + text_length(s), seconds);
    text_at(y, s);
}

void screen_win_enter_b(void) {
    char s[20];
    screen_begin();
    text_at(1, "WELL DONE, PIMLO!");
    text_at(3, "THE BEACON GLOWS");
    text_at(4, "OVER THE WENDLEMOOR");
    time_row(6, "TIME  ", outing.seconds);
    // Relies on the outing having been entered in the record before this screen opens; the new
    // best then equals the time just played.
    if (save_data.best_seconds == outing.seconds)
        text_at(7, "A NEW BEST TIME!");
    else
        time_row(7, "BEST  ", save_data.best_seconds);
    text_copy(s, "WINS  ");
    fmt_u16(s + 6, save_data.wins);
    text_at(8, s);
    prompt_row = PROMPT_ROW + 1;
    celebrating = 1;
    lcd_on(LCDC_SCREEN);
}

void screen_over_enter_b(void) {
    char s[20] = "LIGHTS FOUND  0/8";
    screen_begin();
    text_at(2, "PIMLO IS TOO TIRED");
    text_at(3, "AND TROTS HOME");
    text_at(4, "FOR A NAP.");
    // Index 14 is the 0 in the template. There is room for one digit, so lights must stay below
    // 10.
    s[14] = (char)('0' + outing.lights);
    text_at(6, s);
    time_row(7, "TIME  ", outing.seconds);
    text_at(9, "TOMORROW, PERHAPS?");
    prompt_row = PROMPT_ROW + 1;
    celebrating = 0;
    put_frame(0, 72, 104, TILE_PIMLO_SLEEP, 0);
    lcd_on(LCDC_SCREEN);
}

// The win screen's eight lights circle the cheering Pimlo; either screen waits for START.
uint8_t screen_end_frame_b(void) {
    uint8_t t = (uint8_t)frame_count, i;
    animate();
    if (celebrating) {
        put_frame(0, 72, 102, TILE_PIMLO_CHEER, 0);
        for (i = 0; i < LIGHTS_NEEDED; i++) {
            // Lights sit 4 of the 32 steps apart, which spreads eight evenly round the circle. A
            // full turn takes 64 frames.
            uint8_t a = (t >> 1) + i * 4;
            int8_t dx = circle[a & 31];
            // Reading the table 8 steps ahead gives the cosine. The path is an ellipse, 30 pixels
            // wide and 16 high each way from the centre: at t = 0 light 0 is at (72, 118) and
            // light 2 at (102, 102). Adding i * 8 to the clock staggers the flicker between
            // neighbours.
            put_light(2 + i * 2, 72 + dx + dx / 2, 102 + circle[(a + 8) & 31] * 4 / 5, t + i * 8);
        }
    }
    return (joy_pressed & J_START) != 0;
}

uint8_t probe_screens_b(void) {
    return BANK_SCREENS;
}
