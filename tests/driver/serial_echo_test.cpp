/*
 * Feeds bytes one at a time to quarn_serial_stdout and checks that they come out unchanged while
 * the verdict flags follow the words "Passed" and "Failed". The window and both flags are globals,
 * so each test clears them with reset_verdict before it sends anything and again when it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial_echo.h"

namespace {

void reset_verdict() {
    std::memset(quarn_serial_verdict_window, 0, sizeof quarn_serial_verdict_window);
    quarn_serial_verdict_seen = 0;
    quarn_serial_verdict_failed = 0;
}

std::string echo(const std::string& bytes) {
    testing::internal::CaptureStdout();
    for (char c : bytes)
        quarn_serial_stdout(nullptr, uint8_t(c));
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(SerialEcho, VerdictWindow) {
    struct Case {
        std::string bytes;
        uint8_t seen;
        uint8_t failed;
    };
    // The six letters must be adjacent and in exact case: the line break in "Pas\nsed" splits the
    // word, so seen stays 0.
    const Case cases[] = {
        {"cpu_instrs\n\nPassed", 1, 0},
        {"Failed", 1, 1},
        {"Passe", 0, 0},
        {"passed", 0, 0},
        {"PASSED", 0, 0},
        {"FailedPassed", 1, 1}, // the first verdict stands
        {"PassedFailed", 1, 0},
        {"Pas\nsed", 0, 0},
        {std::string("Passed\0", 7), 1, 0},
    };
    for (const Case& c : cases) {
        reset_verdict();
        const std::string out = echo(c.bytes);
        EXPECT_EQ(out, c.bytes) << "every byte is echoed";
        EXPECT_EQ(quarn_serial_verdict_seen, c.seen) << c.bytes;
        EXPECT_EQ(quarn_serial_verdict_failed, c.failed) << c.bytes;
    }
    reset_verdict();
}

TEST(SerialEcho, FlagRisesWithTheSixthLetter) {
    reset_verdict();
    echo("xxPasse");
    EXPECT_EQ(quarn_serial_verdict_seen, 0);
    echo("d");
    EXPECT_EQ(quarn_serial_verdict_seen, 1);
    EXPECT_EQ(std::memcmp(quarn_serial_verdict_window, "Passed", 6), 0);
    echo("more bytes");
    EXPECT_EQ(quarn_serial_verdict_seen, 1) << "never cleared";
    reset_verdict();
}

TEST(SerialEcho, ZeroAndHighBytesAreEchoed) {
    reset_verdict();
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end.
    const std::string bytes("\x00\xFF\x80\n", 4);
    EXPECT_EQ(echo(bytes), bytes);
    reset_verdict();
}
