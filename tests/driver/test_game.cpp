/*
 * Builds a small cartridge image in memory around a hand-assembled program and hands it to the
 * driver as its built-in game. The image, its digest, the config and the game record are
 * process-wide, and test_game_set_program rewrites them together so that they agree. A test calls
 * reset_driver_state first, then picks a program if spinning is not enough, then calls run_driver,
 * which passes the record on.
 */
#include "test_game.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "fake_platform.h"
#include "fallback.h"
#include "gb.h"
#include "serial_echo.h"
#include "trace.h"
#include "sha256.h"
#include "test_context.h"

int g_test_game_inits = 0;

namespace {

std::vector<uint8_t> g_image;
char g_sha256[2 * QUARN_SHA256_SIZE + 1];
GBConfig g_config;

const GBConfig* default_config() {
    return &g_config;
}

void init(GBContext* ctx) {
    ++g_test_game_inits;
    g_fake_platform.calls.push_back("game_init");
    gb_context_load_rom(ctx, g_image.data(), g_image.size());
    // Byte 0x147 of the header names the mapper. The image must already be built here, since an
    // empty one has no such byte.
    ctx->mbc_type = g_image[0x147];
    gb_context_reset(ctx, true);
}

GBGameMaterial g_game = {default_config, init, nullptr, 0, g_sha256, "Test Game", "Test_Game"};

// Windowed runs of the driver offer the ROM dialog on a display; the tests choose when.
class NoDisplay : public testing::Environment {
  public:
    void SetUp() override {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
};
testing::Environment* const no_display = testing::AddGlobalTestEnvironment(new NoDisplay);

} // namespace

void test_game_set_program(const std::vector<uint8_t>& program) {
    g_image = make_bank_stamped_image(2, 0x00);
    std::memset(g_image.data() + 0x150, 0, g_image.size() - 0x150);
    // With the line above, this leaves only 0x100 to 0x14F of the stamped image, the entry point
    // and header.
    std::memset(g_image.data(), 0, 0x100);
    // A program longer than 0x50 bytes runs over the header and beyond it; program_serial does,
    // and its zero padding also lands on 0x147.
    std::memcpy(&g_image[0x100], program.data(), program.size());
    // Hash only after the last edit, or the digest would not match the image.
    quarn_sha256_hex(g_image.data(), g_image.size(), g_sha256);
    g_config = GBConfig{};
    g_config.audio_enabled = 1;
    g_config.serial_enabled = 1;
    g_config.reserved_word = 100;
    // Assigning g_image may have moved its bytes, so the pointer is taken afresh.
    g_game.rom_data = g_image.data();
    g_game.rom_size = g_image.size();
}

const GBGameMaterial* test_game() {
    return &g_game;
}

const std::vector<uint8_t>& test_game_image() {
    return g_image;
}

std::vector<uint8_t> program_spin() {
    // JR counts from the next instruction, so 0xFE (-2) lands on itself.
    return {0x18, 0xFE};
}

std::vector<uint8_t> program_lcd_off() {
    return {0x3E, 0x00, 0xE0, 0x40, 0x18, 0xFE};
}

std::vector<uint8_t> program_serial(const std::string& text) {
    // 0100 LD HL,0x0180 / loop: LD A,(HL+) / OR A / JR Z,done / LDH (01),A / LD A,0x81 /
    // LDH (02),A / wait: LDH A,(02) / AND 0x80 / JR NZ,wait / JR loop / done: JR done
    std::vector<uint8_t> p = {0x21, 0x80, 0x01, 0x2A, 0xB7, 0x28, 0x0E, 0xE0,
                              0x01, 0x3E, 0x81, 0xE0, 0x02, 0xF0, 0x02, 0xE6,
                              0x80, 0x20, 0xFA, 0x18, 0xEE, 0x18, 0xFE};
    // The text starts at offset 0x80, thus at 0x0180, where HL points.
    p.resize(0x80, 0x00);
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

int run_driver(const std::vector<std::string>& words) {
    std::vector<std::string> storage = {"palewick"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // Pointers are taken once storage has stopped growing, as growth could move the strings.
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    return quarn_driver_main(int(storage.size()), argv.data(), test_game());
}

void reset_driver_state() {
    fake_platform_reset();
    g_test_game_inits = 0;
    quarn_trace_enabled = 0;
    quarn_instruction_limit = 0;
    quarn_instruction_count = 0;
    quarn_test_breakpoint_enabled = 0;
    quarn_visibility_estimator_enabled = 0;
    quarn_force_scalar_timer = 0;
    quarn_force_eager_audio = 0;
    quarn_rgb_framebuffer_enabled = 1;
    quarn_benchmark_fast_tick_enabled = 0;
    quarn_log_lcd_transitions = 0;
    quarn_dispatch_fallback_tracking_enabled = 0;
    quarn_interpreter_summary_ctx = nullptr;
    quarn_interpreter_summary_enabled = 0;
    quarn_interpreter_summary_limit = 8;
    quarn_instruction_limit_callback = nullptr;
    std::memset(quarn_serial_verdict_window, 0, sizeof quarn_serial_verdict_window);
    quarn_serial_verdict_seen = 0;
    quarn_serial_verdict_failed = 0;
    gb_audio_set_debug(false);
    gb_audio_set_debug_trace(false);
    audio_stats_set_log_to_console(false);
    quarn_set_trace_file(nullptr);
    // This replaces any program set earlier, so choose one after the reset.
    test_game_set_program(program_spin());
}
