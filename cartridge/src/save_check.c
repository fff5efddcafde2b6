// Self-test of battery RAM and the clock, on RAM bank 3 so the player's record in bank 0 stays.
#pragma codeseg CODE_23
#pragma constseg CODE_23
#include "hw.h"
#include "banks.h"
#include "clock.h"
#include "isr.h"
#include "save.h"

#define SCRATCH_BANK 3

static uint8_t checksum_known(void) {
    static const uint8_t abcde[5] = {'a', 'b', 'c', 'd', 'e'};
    return save_checksum(abcde, 5) == 0xC8F0;
}

// A record written and read back is good; one flipped byte is caught; blank RAM is new.
uint8_t save_check_b(void) {
    SaveRecord r;
    uint8_t i, ok = checksum_known();
    save_reset_record(&r);
    r.wins = 7;
    save_write_bank(SCRATCH_BANK, &r);
    ok &= save_read_bank(SCRATCH_BANK, &r) == SAVE_OK && r.wins == 7;
    MBC_RAM_ENABLE = 0x0A;
    MBC_RAM_BANK = SCRATCH_BANK;
    SRAM[5] ^= 0x10;
    MBC_RAM_BANK = 0;
    MBC_RAM_ENABLE = 0;
    ok &= save_read_bank(SCRATCH_BANK, &r) == SAVE_REPAIRED;
    for (i = 0; i < SAVE_SIZE; i++)
        ((uint8_t*)&r)[i] = 0;
    MBC_RAM_ENABLE = 0x0A;
    MBC_RAM_BANK = SCRATCH_BANK;
    for (i = 0; i < SAVE_SIZE; i++)
        SRAM[i] = 0;
    MBC_RAM_BANK = 0;
    MBC_RAM_ENABLE = 0;
    ok &= save_read_bank(SCRATCH_BANK, &r) == SAVE_FRESH;
    return ok;
}

static uint16_t seconds_of_hour(void) {
    return (uint16_t)moor_clock.minutes * 60 + moor_clock.seconds;
}

// The clock reads in range, runs, and about two seconds pass in 130 frames.
uint8_t clock_check_b(void) {
    uint16_t before, after, elapsed;
    uint8_t n;
    clock_read_b();
    if (moor_clock.seconds > 59 || moor_clock.minutes > 59 || moor_clock.hours > 23 ||
        moor_clock.halted)
        return 0;
    before = seconds_of_hour();
    for (n = 130; n; n--)
        wait_vblank();
    clock_read_b();
    after = seconds_of_hour();
    elapsed = after >= before ? after - before : after + 3600 - before;
    return elapsed >= 1 && elapsed <= 3;
}
