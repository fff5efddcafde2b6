// ROM banks: which bank holds what, the switch, and the fixed-bank doors into banked code.
#pragma once
#include <stdint.h>
#include "hw.h"

#define BANK_GAME 1       // play: map, camera, player, actors, objects
#define BANK_STATUS 2     // the status bar and the pause panel
#define BANK_TILES 3      // pixel art
#define BANK_MAPS 4       // the moor
#define BANK_SOUND 9      // sound engine and music
#define BANK_SAVE 0x17    // battery RAM and the cartridge clock
#define BANK_SCREENS 0x1F // title, win, game-over screens and the self-test

// The bank mapped at 4000-7FFF. The copy is written first, so an interrupt that switches banks
// and restores this value can never leave a stale bank mapped.
extern volatile uint8_t cur_bank;
#define bank_switch(b)                                                                             \
    do {                                                                                           \
        cur_bank = (b);                                                                            \
        MBC_ROM_BANK = (b);                                                                        \
    } while (0)

// Copies n bytes from src in ROM bank `bank` to dst (work RAM, or video RAM with the LCD off)
// and maps the caller's bank again.
void far_copy(void* dst, uint8_t bank, const void* src, uint16_t n);
// Reads one byte of ROM bank `bank`.
uint8_t far_read(uint8_t bank, const uint8_t* src);

// Doors into banked code, one per entry point (banks.c).
void game_start(void);
uint8_t game_frame(void);
void game_resume(void);
void status_draw_all(void);
void status_update(void);
void status_pause_panel(void);
void save_load(void);
void save_store(void);
void clock_read(void);
void clock_start_morning(void);
void sound_init(void);
uint8_t sound_check_songs(void);
void screen_title_enter(void);
uint8_t screen_title_frame(void);
void screen_win_enter(void);
void screen_over_enter(void);
uint8_t screen_end_frame(void);
void selftest_run(void);
// Self-test pieces that live with the code they check.
uint8_t game_check_paths(void);
uint8_t game_check_player(void);
uint8_t save_check(void);
uint8_t clock_check(void);
// Each code bank answers with its own number: proof that its code runs where it should.
uint8_t bank_probe(uint8_t bank);
