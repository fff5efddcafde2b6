// The cartridge clock: latch (0 then 1 to 6000), then read registers 08-0C through A000. A new
// save sets the clock to nine in the morning, so a first outing starts in daylight.
#pragma codeseg CODE_23
#pragma constseg CODE_23
#include "hw.h"
#include "banks.h"
#include "clock.h"

#define RTC_S 0x08
#define RTC_M 0x09
#define RTC_H 0x0A
#define RTC_DL 0x0B
#define RTC_DH 0x0C
#define RTC_HALT 0x40

static uint8_t rtc_get(uint8_t reg) {
    MBC_RAM_BANK = reg;
    return SRAM[0];
}

static void rtc_set(uint8_t reg, uint8_t value) {
    MBC_RAM_BANK = reg;
    SRAM[0] = value;
}

void clock_read_b(void) {
    uint8_t dh;
    MBC_RAM_ENABLE = 0x0A;
    MBC_LATCH = 0;
    MBC_LATCH = 1;
    moor_clock.seconds = rtc_get(RTC_S);
    moor_clock.minutes = rtc_get(RTC_M);
    moor_clock.hours = rtc_get(RTC_H);
    moor_clock.days = rtc_get(RTC_DL);
    dh = rtc_get(RTC_DH);
    moor_clock.days |= (uint16_t)(dh & 1) << 8;
    moor_clock.halted = (dh & RTC_HALT) != 0;
    MBC_RAM_BANK = 0;
    MBC_RAM_ENABLE = 0x00;
}

// Stops the clock while its registers change, as the hardware needs, then starts it again.
void clock_start_morning_b(void) {
    MBC_RAM_ENABLE = 0x0A;
    rtc_set(RTC_DH, RTC_HALT);
    rtc_set(RTC_S, 0);
    rtc_set(RTC_M, 0);
    rtc_set(RTC_H, 9);
    rtc_set(RTC_DL, 0);
    rtc_set(RTC_DH, 0);
    MBC_RAM_BANK = 0;
    MBC_RAM_ENABLE = 0x00;
}
