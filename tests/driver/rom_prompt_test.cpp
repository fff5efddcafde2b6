// The ROM prompt with a fake zenity first on PATH: when the dialog is offered, how its answer is
// read without a shell, the file checks, and which chosen images the driver runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fake_platform.h"
#include "gb.h"
#include "rom_prompt.h"
#include "test_game.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the fixture's lifetime (null: unset).
class EnvSetting {
  public:
    // The old value is copied into old_ before set() runs, because setenv or unsetenv may
    // invalidate the pointer getenv returned. had_ keeps an unset variable apart from an empty
    // one, so the destructor unsets the first and writes the second back as "".
    EnvSetting(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        set(value);
    }
    ~EnvSetting() { set(had_ ? old_.c_str() : nullptr); }
    // May be called again at any time in the fixture's life: old_ and had_ stay untouched, so the
    // value from before construction is still the one restored.
    void set(const char* value) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

// The fake answers the file dialog with the contents of FAKE_ZENITY_ANSWER and the exit code in
// FAKE_ZENITY_EXIT, and every other call (the error box) with 0; each call's words are logged.
const char* const FAKE_ZENITY = R"(#!/bin/sh
for word in "$@"; do printf '%s\n' "$word" >> "$FAKE_ZENITY_LOG"; done
echo "--" >> "$FAKE_ZENITY_LOG"
if [ "$1" = "--file-selection" ]; then
    [ -n "$FAKE_ZENITY_ANSWER" ] && cat "$FAKE_ZENITY_ANSWER"
    exit "${FAKE_ZENITY_EXIT:-0}"
fi
exit 0
)";

// Each test works in a freshly built scratch folder whose fake zenity stands ahead of the rest of
// PATH. answer() and the file helpers prepare what the dialog will return, prompt() asks for a
// ROM, and zenity_log() shows what was started. The environment and the prompt's settings belong
// to the whole process, so whatever SetUp changes TearDown must put back.
class RomPrompt : public testing::Test {
  protected:
    void SetUp() override {
        reset_driver_state();
        // The process id keeps test programs that run side by side apart. remove_all then clears
        // anything an earlier process with the same id left behind.
        dir_ = fs::temp_directory_path() / ("rom_prompt_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        write(dir_ / "bin" / "zenity", FAKE_ZENITY);
        // The script is found through PATH and executed, so it needs the execute bit, which a file
        // written by ofstream does not have.
        fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
        path_ = std::make_unique<EnvSetting>(
            "PATH", ((dir_ / "bin").string() + ":" + std::getenv("PATH")).c_str());
        log_ = std::make_unique<EnvSetting>("FAKE_ZENITY_LOG", (dir_ / "zenity.log").c_str());
        answer_ = std::make_unique<EnvSetting>("FAKE_ZENITY_ANSWER", nullptr);
        exit_ = std::make_unique<EnvSetting>("FAKE_ZENITY_EXIT", nullptr);
        // A display, no Wayland and no benchmark variable make the dialog available by default,
        // whatever the machine running the tests has set.
        display_ = std::make_unique<EnvSetting>("DISPLAY", ":97");
        wayland_ = std::make_unique<EnvSetting>("WAYLAND_DISPLAY", nullptr);
        benchmark_ = std::make_unique<EnvSetting>("PALEWICK_BENCHMARK", nullptr);
        quarn_rom_prompt_configure("Test Game", false);
    }
    void TearDown() override {
        path_.reset();
        log_.reset();
        answer_.reset();
        exit_.reset();
        display_.reset();
        wayland_.reset();
        benchmark_.reset();
        // A test may have configured a headless run, and that setting outlives the fixture object.
        quarn_rom_prompt_configure("Test Game", false);
        fs::remove_all(dir_);
        reset_driver_state();
    }

    static void write(const fs::path& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }

    // The dialog will answer with `path` (and a line break, as zenity prints it).
    void answer(const std::string& path, const char* exit_code = "0") {
        // An empty path leaves a file with just the line break, which plays a dialog that returns
        // no choice.
        write(dir_ / "answer", path + "\n");
        answer_->set((dir_ / "answer").c_str());
        exit_->set(exit_code);
    }

    fs::path rom(const std::string& name, size_t size, uint8_t fill = 0x5A) {
        const fs::path file = dir_ / name;
        write(file, std::string(size, char(fill)));
        return file;
    }

    // Nothing writes to this pipe. A plain blocking open for reading would wait for a writer, so a
    // prompt that opened it that way would hang the test instead of failing it.
    fs::path fifo(const std::string& name) {
        const fs::path file = dir_ / name;
        EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
        return file;
    }

    // When zenity was never started there is no log; the stream then yields nothing and the result
    // is "", so callers can compare without checking for the file.
    std::string zenity_log() const {
        std::ifstream in(dir_ / "zenity.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    struct Prompted {
        uint8_t* image;
        uint64_t size;
        std::string err;
    };

    Prompted prompt() {
        Prompted p{};
        // Starting at 99 makes a later 0 prove that the prompt wrote the size itself when it
        // returned no image. An image that is returned belongs to the caller, who releases it with
        // std::free.
        p.size = 99;
        testing::internal::CaptureStderr();
        p.image = gb_prompt_for_rom(&p.size);
        p.err = testing::internal::GetCapturedStderr();
        return p;
    }

    fs::path dir_;
    std::unique_ptr<EnvSetting> path_, log_, answer_, exit_, display_, wayland_, benchmark_;
};

TEST_F(RomPrompt, ChosenFileIsReadWithoutAShell) {
    // A name a shell would act on.
    const fs::path file = rom("my rom; $(touch pwned) `x`.gb", 0x8000);
    answer(file.string());
    Prompted p = prompt();
    ASSERT_NE(p.image, nullptr) << p.err;
    EXPECT_EQ(p.size, 0x8000u);
    EXPECT_EQ(p.image[0x7FFF], 0x5A);
    std::free(p.image);
    // Had a shell expanded the name, its touch command would have created this file in the working
    // directory.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(p.err, "");
    const std::string log = zenity_log();
    // The log has one word per line, so this shows that the title and each filter arrived as
    // single arguments, with spaces, bars and stars intact.
    EXPECT_NE(log.find("--file-selection\n--title=Select Test Game ROM\n"
                       "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin\n"
                       "--file-filter=All Files (*.*) | *\n--\n"),
              std::string::npos)
        << log;
}

TEST_F(RomPrompt, NoFileWithoutAMessage) {
    struct Case {
        const char* name;
        const char* exit_code;
        bool has_answer;
    };
    // The first two cases print the path of a valid ROM along with a failing exit code, so the
    // code must overrule the output. The third succeeds but prints a blank line.
    const Case cases[] = {
        {"cancelled", "1", true},
        {"zenity failed", "5", true},
        {"empty answer", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.has_answer)
            answer(rom("game.gb", 0x8000).string(), c.exit_code);
        else
            answer("", c.exit_code);
        Prompted p = prompt();
        EXPECT_EQ(p.image, nullptr);
        EXPECT_EQ(p.size, 0u);
        EXPECT_EQ(p.err, "");
    }
    // zenity missing altogether.
    path_->set("/nonexistent");
    // With this PATH neither the fake nor a real zenity can be found, and the prompt must still
    // return with no image and size 0.
    Prompted p = prompt();
    EXPECT_EQ(p.image, nullptr);
    EXPECT_EQ(p.size, 0u);
}

TEST_F(RomPrompt, OfferedOnlyInWindowedRunsOnADisplay) {
    answer(rom("game.gb", 0x8000).string());
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
        const char* benchmark_env;
        bool headless;
        bool offered;
    };
    // An empty display variable counts as unset. The benchmark variable is matched by exact case:
    // "yes" suppresses the dialog, "Yes" does not.
    const Case cases[] = {
        {"X display", ":97", nullptr, nullptr, false, true},
        {"Wayland display", nullptr, "wayland-0", nullptr, false, true},
        {"no display", nullptr, nullptr, nullptr, false, false},
        {"empty display", "", "", nullptr, false, false},
        {"headless or benchmark run", ":97", nullptr, nullptr, true, false},
        {"PALEWICK_BENCHMARK", ":97", nullptr, "yes", false, false},
        {"PALEWICK_BENCHMARK not a yes", ":97", nullptr, "Yes", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a log left by an earlier case would make the dialog look offered in a case
        // where it was not.
        fs::remove(dir_ / "zenity.log");
        display_->set(c.display);
        wayland_->set(c.wayland);
        benchmark_->set(c.benchmark_env);
        quarn_rom_prompt_configure("Test Game", c.headless);
        Prompted p = prompt();
        EXPECT_EQ(p.image != nullptr, c.offered);
        EXPECT_EQ(fs::exists(dir_ / "zenity.log"), c.offered);
        std::free(p.image);
    }
}

TEST_F(RomPrompt, FileChecks) {
    struct Case {
        const char* name;
        std::string path;
        uint64_t size; // 0: refused
        std::string err;
    };
    const std::string invalid = "Invalid ROM file size.\n";
    // The smallest accepted size is 0x150 bytes: 0x14F (335) is refused and 0x150 (336) is read.
    // The last three paths exist but are not regular files, and they get a message of their own
    // instead of the size one.
    const Case cases[] = {
        {"missing file", (dir_ / "missing.gb").string(), 0, "Failed to open ROM file.\n"},
        {"empty file", rom("empty.gb", 0).string(), 0, invalid},
        {"shorter than a header", rom("short.gb", 0x14F).string(), 0, invalid},
        {"exactly a header", rom("header.gb", 0x150).string(), 0x150, ""},
        {"a folder", dir_.string(), 0, "The chosen ROM is not a regular file.\n"},
        {"a device", "/dev/null", 0, "The chosen ROM is not a regular file.\n"},
        {"a FIFO", fifo("pipe.gb").string(), 0, "The chosen ROM is not a regular file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.path);
        Prompted p = prompt();
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.image != nullptr, c.size != 0);
        if (c.size == 0 && c.err.empty())
            EXPECT_NE(p.err, "") << "a refused file is always reported";
        else
            EXPECT_EQ(p.err, c.err);
        std::free(p.image);
    }
}

TEST_F(RomPrompt, SizeLimit) {
    const fs::path largest = dir_ / "largest.gb";
    write(largest, "");
    // Sets the length directly, so the test need not build a buffer as large as the limit.
    fs::resize_file(largest, QUARN_ROM_MAX_SIZE);
    answer(largest.string());
    Prompted p = prompt();
    EXPECT_EQ(p.size, QUARN_ROM_MAX_SIZE);
    std::free(p.image);

    // The path and the answer stay the same and the file is one byte longer, so the length alone
    // turns acceptance into refusal.
    fs::resize_file(largest, QUARN_ROM_MAX_SIZE + 1);
    p = prompt();
    EXPECT_EQ(p.image, nullptr);
    EXPECT_EQ(p.err, "Invalid ROM file size.\n");
}

// The error box goes through zenity, which a run can answer, so no dialog waits for a click;
// SDL's box is the fallback only when zenity cannot be started.
TEST_F(RomPrompt, ErrorBoxThroughZenity) {
    // Holds markup, an ampersand, quotes and a shell command, each of which would be altered or
    // acted on if the text were parsed on its way to the box.
    const char* text = "Bad <b>ROM</b> & \"name\"; $(touch pwned)";
    struct Case {
        const char* name;
        const char* display;
        bool zenity_on_path;
        bool box_by_zenity;
    };
    const Case cases[] = {
        {"display and zenity", ":97", true, true},
        {"no display", nullptr, true, false},
        {"zenity missing: SDL's box, which fails at once without a server", ":97", false, false},
    };
    // Copied before the loop, because path_->set replaces the variable. The copy still has the
    // fake's folder in front.
    const std::string path = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "zenity.log");
        display_->set(c.display);
        path_->set(c.zenity_on_path ? path.c_str() : "/nonexistent");
        testing::internal::CaptureStderr();
        quarn_show_error_message(text);
        // The text reaches standard error in all three cases, so the message is not lost when no
        // box can be shown.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(text) + "\n");
        EXPECT_EQ(zenity_log(), c.box_by_zenity ? "--error\n--title=Error\n--no-markup\n--text=" +
                                                      std::string(text) + "\n--\n"
                                                : "");
    }
    EXPECT_FALSE(fs::exists("pwned"));
}

// The driver runs a chosen image only when it is this build's own.
TEST_F(RomPrompt, DriverAcceptsOnlyThisBuildsImage) {
    test_game_set_program(program_spin());
    const std::vector<uint8_t>& built_in = test_game_image();
    std::vector<uint8_t> other = built_in;
    // One byte differs and the length does not, so the size check passes and only a comparison of
    // the contents can refuse this image.
    other[0x4000] ^= 0xFF;
    struct Case {
        const char* name;
        std::string bytes;
        std::string err;
    };
    const Case cases[] = {
        {"this build's image", std::string(built_in.begin(), built_in.end()), ""},
        {"another image", std::string(other.begin(), other.end()),
         "The chosen ROM does not match this build.\n"},
        {"too short", std::string(built_in.begin(), built_in.begin() + 0x100),
         "Invalid ROM file size.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects g_test_game_inits to be 1 at its end, so the count must start again
        // from zero here.
        reset_driver_state();
        const fs::path file = dir_ / "chosen.gb";
        write(file, c.bytes);
        answer(file.string());
        uint8_t seen_byte = 0;
        // Called while the driver is running, so it reads the image the context really uses. If
        // the altered image were running, this byte would differ from the built-in one in all
        // eight bits.
        g_fake_platform.on_poll = [&](GBContext* ctx) {
            seen_byte = ctx->rom_image[0x4000];
            EXPECT_STREQ(ctx->save_id, "Test_Game");
        };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = run_driver({"--limit-frames", "1"});
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        // A refused image does not fail the run: the driver reports it, goes on with the built-in
        // image and exits with 0.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(err, c.err + "[LIMIT] Reached frame limit 1\n[FAKE-PLATFORM] shutdown\n");
        EXPECT_EQ(seen_byte, built_in[0x4000]) << "the built-in image runs";
        EXPECT_EQ(g_test_game_inits, 1);
    }
}

} // namespace
