// Pimlo's Wendlemoor 2: start-up, then the title, the outings and their endings, one frame at a
// time after each VBlank.
#include "hw.h"
#include "banks.h"
#include "clock.h"
#include "game.h"
#include "isr.h"
#include "joypad.h"
#include "rand.h"
#include "save.h"
#include "serial.h"
#include "sound.h"
#include "tiles_font.h"
#include "tiles_logo.h"
#include "tiles_sprites.h"
#include "tiles_terrain.h"
#include "tiles_ui.h"
#include "vram.h"
#include "wram_regs.h"

// Starts the machine, then steps one of four states per frame. The enter_ functions prepare the
// screen and set state, and the _frame functions decide when to move on. Each pass waits for
// VBlank, reads the keys, ticks the clock, runs the state and ends with vq_commit. The save record
// is also kept here, as outings begin and finish.
#define ST_TITLE 0
#define ST_PLAY 1
#define ST_PAUSE 2
#define ST_END 3

uint8_t selftest_active;
static uint8_t state;
static uint8_t clock_frames;

// Background tiles 0x80-0xFF sit at 8800, 0x00-0x7F at 9000 (LCDC bit 4 clear).
static uint8_t* bg_tile(uint8_t tile) {
    // Tile 0x80 gives 8800 and tile 0x7F gives 97F0. A set of tiles must not run from 0x7F into
    // 0x80: the next address, 9800, is the background map.
    return (uint8_t*)(tile >= 0x80 ? 0x8000 + (uint16_t)tile * 16 : 0x9000 + (uint16_t)tile * 16);
}

// Each tile is 16 bytes. The LCD must be off, as video RAM cannot be written freely while a
// picture is drawn.
static void load_tiles(void) {
    far_copy(bg_tile(TILES_UI_BASE), TILES_UI_BANK, tiles_ui, TILES_UI_COUNT * 16);
    far_copy(bg_tile(TILES_FONT_BASE), TILES_FONT_BANK, tiles_font, TILES_FONT_COUNT * 16);
    far_copy(bg_tile(TILES_TERRAIN_BASE), TILES_TERRAIN_BANK, tiles_terrain,
             TILES_TERRAIN_COUNT * 16);
    far_copy(bg_tile(TILES_LOGO_BASE), TILES_LOGO_BANK, tiles_logo, TILES_LOGO_COUNT * 16);
    far_copy(VRAM_OBJ_TILES + TILES_SPRITES_BASE * 16, TILES_SPRITES_BANK, tiles_sprites,
             TILES_SPRITES_COUNT * 16);
}

// The LCD is off after start-up (crt0.s): tiles, sound, and the four interrupts the game uses.
static void hardware_init(void) {
    // Must come before the first far_copy, which maps whatever cur_bank held when it finishes.
    cur_bank = 1;
    load_tiles();
    sound_init();
    rSTAT = STAT_LYC_IRQ;
    rP1 = 0x00;
    // Drops requests left from start-up, so none fires as soon as interrupts are allowed.
    rIF = 0;
    rIE = IRQ_VBLANK | IRQ_STAT | IRQ_TIMER | IRQ_JOYPAD;
    __asm__("ei");
}

void crash_report(void) {
    if (selftest_active) serial_puts("crash\nFailed\n");
}

static void enter_title(void) {
    screen_title_enter();
    state = ST_TITLE;
}

static void enter_play(void) {
    // When the player pressed the key decides the seed. It must be set before game_start, whose
    // spawning already draws random numbers.
    rand_seed(joy_entropy ^ (uint8_t)frame_count);
    lcd_off();
    status_draw_all();
    game_start();
    oam_dma_now(); // the first frame shows the outing's objects already
    if (save_data.outings < 255) save_data.outings++;
    save_store();
    // game_start has filled next_lcdc by now, so the screen comes on with the play layout.
    lcd_on(next_lcdc);
    state = ST_PLAY;
}

static void enter_pause(void) {
    status_pause_panel();
    // The window now starts at the top line and covers the moor.
    next_wy = 0;
    next_lcdc &= (uint8_t)~LCDC_OBJ_ON;
    next_bgp = 0xE4;
    // LY never gets past 153, so the line interrupt cannot match.
    next_lyc = 0xFF;
    raster_mode = RASTER_NONE;
    rNR50 = 0x33; // the music carries on, quietly
    sfx_play(SFX_PAUSE);
    state = ST_PAUSE;
}

// Lights count however the outing ended, but the best time only counts for a win, where fewer
// seconds are better.
static void record_outing(uint8_t won) {
    if (outing.lights > save_data.best_lights) save_data.best_lights = outing.lights;
    save_data.total_lights += outing.lights;
    if (won) {
        if (save_data.wins < 255) save_data.wins++;
        if (outing.seconds < save_data.best_seconds) save_data.best_seconds = outing.seconds;
    }
    save_store();
}

static void play_frame(void) {
    uint8_t result = game_frame();
    // Runs after game_frame, so the bar shows what this frame changed.
    status_update();
    if (result == GAME_PAUSE)
        enter_pause();
    else if (result == GAME_WON) {
        record_outing(1);
        screen_win_enter();
        state = ST_END;
    } else if (result == GAME_OVER) {
        record_outing(0);
        screen_over_enter();
        state = ST_END;
    }
}

static void pause_frame(void) {
    // joy_pressed holds only new presses, so the press that paused cannot also resume.
    if (joy_pressed & J_START) {
        rNR50 = 0x77;
        sfx_play(SFX_PAUSE);
        game_resume();
        state = ST_PLAY;
    } else if (joy_pressed & J_SELECT) {
        rNR50 = 0x77;
        // Giving up from the pause panel is recorded like a lost outing.
        record_outing(0);
        enter_title();
    }
}

// The clock is latched and read once a second.
static void tick_clock(void) {
    if (++clock_frames < 60) return;
    clock_frames = 0;
    clock_read();
}

static void run(void) {
    enter_title();
    for (;;) {
        // Waits for at least one VBlank, and for more while vq_ready is still set.
        do
            wait_vblank();
        while (vq_ready);
        joypad_read();
        tick_clock();
        switch (state) {
        case ST_TITLE:
            if (screen_title_frame()) enter_play();
            break;
        case ST_PLAY: play_frame(); break;
        case ST_PAUSE: pause_frame(); break;
        default:
            if (screen_end_frame()) enter_title();
        }
        vq_commit();
    }
}

void main(void) {
    hardware_init();
    joypad_read();
    if (joy_held & J_SELECT) selftest_run();
    save_load();
    // Must follow save_load, which the status tested here belongs to.
    if (save_status != SAVE_OK) clock_start_morning();
    // Fills moor_clock before the title; tick_clock first reads it 60 frames later.
    clock_read();
    run();
}
