// The serial echo: every byte the game sends goes to standard output, and the last six bytes are
// watched for a test verdict.
#pragma once

#include <cstdint>

struct GBContext;

constexpr int QUARN_SERIAL_VERDICT_LENGTH = 6;

// The last six bytes echoed, oldest first; process-wide, never reset.
extern uint8_t quarn_serial_verdict_window[QUARN_SERIAL_VERDICT_LENGTH];
// 1 once the window spelled "Passed" or "Failed"; never cleared.
extern uint8_t quarn_serial_verdict_seen;
// 1 when that first verdict was "Failed" (a failed verdict ends the run with exit code 1).
extern uint8_t quarn_serial_verdict_failed;

// The serial_byte callback.
void quarn_serial_stdout(GBContext* ctx, uint8_t byte);
