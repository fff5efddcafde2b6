/*
 * Gives the platform tests a private, headless setting and puts shared state back after them. The
 * global environment is registered before main starts and, ahead of the first test, selects SDL's
 * dummy drivers and moves the process into a scratch folder. start_headless_layer and stop_layer
 * bracket a test that needs the running layer; stop_layer resets the options after the shutdown,
 * since they outlive it.
 */
#include "platform_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sdl_internal.h"

namespace {

// Every test runs without a display or sound card, with its preferences and ImGui's settings
// file inside a scratch folder.
class PlatformEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        set_env("SDL_VIDEODRIVER", "dummy");
        set_env("SDL_AUDIODRIVER", "dummy");
        set_env("PALEWICK_BENCHMARK", nullptr);
        set_env("XDG_DATA_HOME", home_.path.c_str());
        ASSERT_EQ(chdir(home_.path.c_str()), 0);
    }

  private:
    ScratchDir home_;
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new PlatformEnvironment);

} // namespace

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "palewick-platform-XXXXXX");
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void set_env(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void start_headless_layer() {
    gb_platform_set_benchmark_mode(1);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(gb_platform_init(5));
}

void stop_layer() {
    gb_platform_shutdown();
    gb_platform_set_benchmark_mode(0);
    gb_platform_set_input_script(nullptr);
    gb_platform_set_input_record_file(nullptr);
    gb_platform_set_dump_frames("");
    gb_platform_set_dump_present_frames("");
    gb_platform_set_screenshot_prefix("screenshot");
    set_speed_percent(100);
    set_fast_forward_active(false);
    set_max_speed_mode(false);
    set_palette_index(0);
    set_render_scaling_mode(0);
}
