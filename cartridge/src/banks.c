// Bank switching and the fixed-bank doors into code that lives in switchable banks.
#include "banks.h"

// Lets code and data in one switchable ROM bank be used from another. The helpers and the doors
// made by the macros share one pattern: keep cur_bank in a local, map the wanted bank, do the
// work, map the kept bank again. As each call holds its own copy, doors can nest, and each returns
// to the bank its caller ran in.
volatile uint8_t cur_bank;

// The bank is mapped once for the whole run, so src to src + n must stay inside that bank's
// window; it does not carry on into the next bank. The count is tested before each byte, so n = 0
// copies nothing.
void far_copy(void* dst, uint8_t bank, const void* src, uint16_t n) {
    uint8_t old = cur_bank;
    uint8_t* d = dst;
    const uint8_t* s = src;
    bank_switch(bank);
    while (n--)
        *d++ = *s++;
    bank_switch(old);
}

// The byte is held in a local because src means something else once the caller's bank is back.
// Each call costs two switches, so far_copy suits longer runs better.
uint8_t far_read(uint8_t bank, const uint8_t* src) {
    uint8_t old = cur_bank;
    uint8_t value;
    bank_switch(bank);
    value = *src;
    bank_switch(old);
    return value;
}

// The banked entry points (each file names its bank in its #pragma codeseg).
void game_start_b(void);
uint8_t game_frame_b(void);
void game_resume_b(void);
void status_draw_all_b(void);
void status_update_b(void);
void status_pause_panel_b(void);
void save_load_b(void);
void save_store_b(void);
void clock_read_b(void);
void clock_start_morning_b(void);
void sound_init_b(void);
uint8_t sound_check_songs_b(void);
void screen_title_enter_b(void);
uint8_t screen_title_frame_b(void);
void screen_win_enter_b(void);
void screen_over_enter_b(void);
uint8_t screen_end_frame_b(void);
void selftest_run_b(void);
uint8_t game_check_paths_b(void);
uint8_t game_check_player_b(void);
uint8_t save_check_b(void);
uint8_t clock_check_b(void);
uint8_t probe_game_b(void);
uint8_t probe_sound_b(void);
uint8_t probe_save_b(void);
uint8_t probe_screens_b(void);

// Pastes _b onto the name: FAR_VOID(game_start, BANK_GAME) defines game_start(), which maps bank 1
// and calls game_start_b().
#define FAR_VOID(name, bank)                                                                       \
    void name(void) {                                                                              \
        uint8_t old = cur_bank;                                                                    \
        bank_switch(bank);                                                                         \
        name##_b();                                                                                \
        bank_switch(old);                                                                          \
    }
// The result waits in a local, since the caller's bank must be mapped again after the call and
// before the return.
#define FAR_U8(name, bank)                                                                         \
    uint8_t name(void) {                                                                           \
        uint8_t old = cur_bank;                                                                    \
        uint8_t result;                                                                            \
        bank_switch(bank);                                                                         \
        result = name##_b();                                                                       \
        bank_switch(old);                                                                          \
        return result;                                                                             \
    }

// The bank given must be the one the _b function is linked into, or the call lands on other bytes
// at the same address. For example, clock.c is in CODE_23 and BANK_SAVE is 0x17, which is 23.
FAR_VOID(game_start, BANK_GAME)
FAR_U8(game_frame, BANK_GAME)
FAR_VOID(game_resume, BANK_GAME)
FAR_VOID(status_draw_all, BANK_STATUS)
FAR_VOID(status_update, BANK_STATUS)
FAR_VOID(status_pause_panel, BANK_STATUS)
FAR_VOID(save_load, BANK_SAVE)
FAR_VOID(save_store, BANK_SAVE)
FAR_VOID(clock_read, BANK_SAVE)
FAR_VOID(clock_start_morning, BANK_SAVE)
FAR_VOID(sound_init, BANK_SOUND)
FAR_U8(sound_check_songs, BANK_SOUND)
FAR_VOID(screen_title_enter, BANK_SCREENS)
FAR_U8(screen_title_frame, BANK_SCREENS)
FAR_VOID(screen_win_enter, BANK_SCREENS)
FAR_VOID(screen_over_enter, BANK_SCREENS)
FAR_U8(screen_end_frame, BANK_SCREENS)
FAR_VOID(selftest_run, BANK_SCREENS)
FAR_U8(game_check_paths, BANK_GAME)
FAR_U8(game_check_player, BANK_GAME)
FAR_U8(save_check, BANK_SAVE)
FAR_U8(clock_check, BANK_SAVE)

FAR_U8(probe_game, BANK_GAME)
FAR_U8(probe_sound, BANK_SOUND)
FAR_U8(probe_save, BANK_SAVE)
FAR_U8(probe_screens, BANK_SCREENS)

uint8_t bank_probe(uint8_t bank) {
    // Goes through the doors, so a right answer shows that the switch, the call and the link
    // placement agree.
    switch (bank) {
    case BANK_GAME: return probe_game();
    case BANK_SOUND: return probe_sound();
    case BANK_SAVE: return probe_save();
    case BANK_SCREENS: return probe_screens();
    // Banks without a probe, such as BANK_TILES, give 0xFF, which is none of the bank numbers in
    // banks.h.
    default: return 0xFF;
    }
}
