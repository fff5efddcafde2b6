/*
 * Echoes serial bytes to standard output and slides them through a six-byte window, latching the
 * first "Passed" or "Failed" it spells.
 */
#include "serial_echo.h"

#include <cstdio>
#include <cstring>

uint8_t quarn_serial_verdict_window[QUARN_SERIAL_VERDICT_LENGTH] = {};
uint8_t quarn_serial_verdict_seen = 0;
uint8_t quarn_serial_verdict_failed = 0;

namespace {

bool window_spells(const char* word) {
    return std::memcmp(quarn_serial_verdict_window, word, QUARN_SERIAL_VERDICT_LENGTH) == 0;
}

} // namespace

void quarn_serial_stdout(GBContext*, uint8_t byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    // Drops the oldest byte to make room at the end; the ranges overlap, hence memmove. After
    // "Passed", a newline leaves "assed" plus that newline.
    std::memmove(quarn_serial_verdict_window, quarn_serial_verdict_window + 1,
                 QUARN_SERIAL_VERDICT_LENGTH - 1);
    quarn_serial_verdict_window[QUARN_SERIAL_VERDICT_LENGTH - 1] = byte;
    if (quarn_serial_verdict_seen) return; // the first verdict stands
    const bool failed = window_spells("Failed");
    if (failed || window_spells("Passed")) {
        quarn_serial_verdict_seen = 1;
        quarn_serial_verdict_failed = failed ? 1 : 0;
    }
}
