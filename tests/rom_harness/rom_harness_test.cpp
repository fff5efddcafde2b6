#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rom_harness.h"

namespace {

// A 32 KiB image with `program` at 0x0150, reached from the entry point, and the given header
// cartridge type and RAM size bytes.
std::vector<uint8_t> make_image(const std::vector<uint8_t>& program, uint8_t type = 0x00,
                                uint8_t ram_code = 0x00) {
    std::vector<uint8_t> image(0x8000);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}; // NOP; JP 0150
    std::copy(std::begin(entry), std::end(entry), image.begin() + 0x100);
    image[0x147] = type;
    image[0x149] = ram_code;
    std::copy(program.begin(), program.end(), image.begin() + 0x150);
    return image;
}

// LD A,c; LD (HL+),A for each character.
void append_text(std::vector<uint8_t>* program, const std::string& text) {
    for (char c : text)
        program->insert(program->end(), {0x3E, uint8_t(c), 0x22});
}

const std::vector<uint8_t> kSpin = {0x18, 0xFE}; // JR -2

TEST(RomHarness, TextVerdictIsTheFirstWord) {
    EXPECT_EQ(rom_harness_text_verdict(""), RomVerdict::none);
    EXPECT_EQ(rom_harness_text_verdict("passed"), RomVerdict::none);
    EXPECT_EQ(rom_harness_text_verdict("Passed all tests"), RomVerdict::passed);
    EXPECT_EQ(rom_harness_text_verdict("02:ok\nFailed 1 tests\nPassed"), RomVerdict::failed);
}

TEST(RomHarness, RegisterVerdictIsTheFibonacciBytesOrSixFailures) {
    const std::string passed("\x03\x05\x08\x0D\x15\x22", 6);
    EXPECT_EQ(rom_harness_register_verdict(passed), RomVerdict::passed);
    EXPECT_EQ(rom_harness_register_verdict(std::string(1, '\0') + passed), RomVerdict::passed);
    EXPECT_EQ(rom_harness_register_verdict("BBBBBB"), RomVerdict::failed);
    EXPECT_EQ(rom_harness_register_verdict("BBBBB"), RomVerdict::none);
    EXPECT_EQ(rom_harness_register_verdict(passed.substr(0, 5)), RomVerdict::none);
    EXPECT_EQ(rom_harness_register_verdict("Passed\n"), RomVerdict::none);
}

TEST(RomHarness, FrameComparisonNamesTheDifferingRows) {
    const std::vector<uint8_t> reference(160 * 144, 0xFF);
    std::vector<uint8_t> frame = reference;
    EXPECT_EQ(rom_harness_compare_frame(frame, reference).pixels, 0u);
    frame[88 * 160 + 3] = 0xAA;
    frame[88 * 160 + 159] = 0x00;
    frame[143 * 160] = 0x55;
    const FrameDifference d = rom_harness_compare_frame(frame, reference);
    EXPECT_EQ(d.pixels, 3u);
    EXPECT_EQ(d.rows, (std::vector<int>{88, 143}));
    // A short frame differs wherever it has no pixel.
    EXPECT_EQ(rom_harness_compare_frame({}, reference).rows.size(), 144u);
}

// A program that draws nothing leaves the power-on picture: every pixel white.
TEST(RomHarness, PictureVerdictJudgesTheLastCompleteFrame) {
    RomRunOptions options;
    options.max_frames = 5;
    options.reference_frame.assign(160 * 144, 0xFF);
    RomRunResult result = rom_harness_run(make_image(kSpin), options);
    EXPECT_EQ(result.verdict, RomVerdict::passed) << result.detail;
    EXPECT_EQ(result.frames, 5u);
    options.reference_frame[10 * 160 + 7] = 0x55;
    result = rom_harness_run(make_image(kSpin), options);
    EXPECT_EQ(result.verdict, RomVerdict::failed);
    EXPECT_EQ(result.detail, "Failed: frame differs from the reference in 1 pixels on rows 10.");
}

TEST(RomHarness, FailedChecksAreTheNamesOfBadLines) {
    const std::string serial = "ram_code\nbad oam-dma expected 00 got A0\nnot bad\n"
                               "bad last expected 1 got 2\nFailed\n";
    EXPECT_EQ(rom_harness_failed_checks(serial), (std::vector<std::string>{"oam-dma", "last"}));
    EXPECT_TRUE(rom_harness_failed_checks("name\nPassed\n").empty());
}

TEST(RomHarness, ConfigFollowsTheCgbFlag) {
    std::vector<uint8_t> image = make_image(kSpin);
    const struct {
        uint8_t flag, model, supported, only;
    } cases[] = {{0x00, 0, 0, 0}, {0x80, 0, 1, 0}, {0xC0, 1, 1, 1}};
    for (const auto& c : cases) {
        image[0x143] = c.flag;
        const GBConfig config = rom_harness_config(image);
        EXPECT_EQ(config.model, c.model) << int(c.flag);
        EXPECT_EQ(config.cgb_supported, c.supported) << int(c.flag);
        EXPECT_EQ(config.cgb_only, c.only) << int(c.flag);
        EXPECT_EQ(config.serial_enabled, 1);
        EXPECT_EQ(config.audio_enabled, 1);
    }
}

// Serial bytes go out with SB, then SC = 0x81, waiting for SC bit 7 to clear.
TEST(RomHarness, SerialTextAndVerdict) {
    std::vector<uint8_t> program;
    for (char c : std::string("Passed\n")) {
        program.insert(program.end(), {0x3E, uint8_t(c), 0xE0, 0x01, 0x3E, 0x81, 0xE0, 0x02});
        program.insert(program.end(), {0xF0, 0x02, 0x17, 0x38, 0xFB}); // LDH A,(SC); RLA; JR C
    }
    program.insert(program.end(), kSpin.begin(), kSpin.end());
    const RomRunResult result = rom_harness_run(make_image(program), RomRunOptions{});
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(result.serial, "Passed\n");
    EXPECT_EQ(result.verdict, RomVerdict::passed);
    EXPECT_EQ(result.frames, 1 + RomRunOptions{}.tail_frames);
}

// The result code at A000 behind the signature, and the text from A004.
TEST(RomHarness, CartridgeRamVerdict) {
    for (uint8_t code : {0x00, 0x03}) {
        std::vector<uint8_t> program = {0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x21, 0x01, 0xA0};
        append_text(&program, "\xDE\xB0\x61ok");
        program.insert(program.end(), {0xAF, 0x22, 0x3E, code, 0xEA, 0x00, 0xA0});
        program.insert(program.end(), kSpin.begin(), kSpin.end());
        const RomRunResult result = rom_harness_run(make_image(program, 0x03, 0x02), {});
        EXPECT_EQ(result.verdict, code == 0 ? RomVerdict::passed : RomVerdict::failed);
        EXPECT_EQ(result.memory_text, "ok");
    }
}

// Text drawn with character codes as tile numbers, with the LCD switched off in VBlank.
TEST(RomHarness, ScreenVerdict) {
    std::vector<uint8_t> program = {0xF0, 0x44, 0xFE, 0x90, 0x38, 0xFA, 0xAF,
                                    0xE0, 0x40, 0x21, 0x20, 0x98}; // HL = 9820, the second row
    append_text(&program, "Failed #2");
    program.insert(program.end(), kSpin.begin(), kSpin.end());
    const RomRunResult result = rom_harness_run(make_image(program), {});
    EXPECT_EQ(result.verdict, RomVerdict::failed);
    EXPECT_EQ(result.screen_text, "\nFailed #2");
}

// Without a verdict the run ends at the frame limit, and with the LCD off every call still
// spends a frame's cycles.
TEST(RomHarness, FrameLimitWithTheLcdOff) {
    std::vector<uint8_t> program = {0xF0, 0x44, 0xFE, 0x90, 0x38, 0xFA, 0xAF, 0xE0, 0x40};
    program.insert(program.end(), kSpin.begin(), kSpin.end());
    RomRunOptions options;
    options.max_frames = 5;
    const RomRunResult result = rom_harness_run(make_image(program), options);
    EXPECT_EQ(result.verdict, RomVerdict::none);
    EXPECT_EQ(result.frames, 5u);
    EXPECT_GE(result.cycles, 4u * 70224u);
}

} // namespace
