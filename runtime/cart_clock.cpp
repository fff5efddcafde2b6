/*
 * Turns the cycles gathered in last_time into clock seconds, carrying each through minutes and
 * hours into a nine-bit day count.
 */
#include "cart_clock.h"

namespace {

void advance_clock_day(GBRtc* rtc) {
    const unsigned day = unsigned(rtc->dh & 1) << 8 | rtc->dl;
    const unsigned next = day + 1;
    // Day 0xFF becomes 0x100: dl wraps to 0 and bit 0 of dh is set.
    rtc->dl = uint8_t(next);
    if (day == 0x1FF)
        rtc->dh = uint8_t((rtc->dh & 0x7E) | 0x80); // the carry stays set until the game clears it
    else
        rtc->dh = uint8_t((rtc->dh & 0xFE) | (next >> 8 & 1));
}

void advance_clock_second(GBRtc* rtc) {
    if (rtc->s + 1 < 60) {
        ++rtc->s;
        return;
    }
    rtc->s = 0;
    if (rtc->m + 1 < 60) {
        ++rtc->m;
        return;
    }
    rtc->m = 0;
    if (rtc->h + 1 < 24) {
        ++rtc->h;
        return;
    }
    rtc->h = 0;
    advance_clock_day(rtc);
}

} // namespace

void gb_cart_clock_take_seconds(GBRtc* rtc) {
    // Whatever is left below one second stays in last_time and counts towards the next.
    while (rtc->last_time >= GB_CLOCK_SECOND) {
        advance_clock_second(rtc);
        rtc->last_time -= GB_CLOCK_SECOND;
    }
}
