// The preferences file: where it lives, how each line is read (bad and missing values keep the
// defaults), the exact text written, and a failed write keeping the previous file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "platform_test_support.h"
#include "sdl_internal.h"
#include "sdl_persistence.h"
#include "staged_file.h"
#include "staged_sink.h"

namespace {

namespace fs = std::filesystem;

// Every line a freshly installed default state writes, in order.
constexpr char kDefaultFile[] = "audio.enabled=1\n"
                                "audio.muted=0\n"
                                "audio.latency_ms=80\n"
                                "audio.volume_percent=100\n"
                                "audio.device_name=\n"
                                "savestate.slot=0\n"
                                "keyboard.right.0=key:79\n"
                                "keyboard.right.1=key:7\n"
                                "keyboard.left.0=key:80\n"
                                "keyboard.left.1=key:4\n"
                                "keyboard.up.0=key:82\n"
                                "keyboard.up.1=key:26\n"
                                "keyboard.down.0=key:81\n"
                                "keyboard.down.1=key:22\n"
                                "keyboard.a.0=key:29\n"
                                "keyboard.a.1=key:13\n"
                                "keyboard.b.0=key:27\n"
                                "keyboard.b.1=key:14\n"
                                "keyboard.select.0=key:42\n"
                                "keyboard.select.1=key:229\n"
                                "keyboard.start.0=key:40\n"
                                "keyboard.start.1=none\n"
                                "keyboard.fast_forward.0=key:43\n"
                                "keyboard.fast_forward.1=none\n"
                                "keyboard.toggle_max_speed.0=key:53\n"
                                "keyboard.toggle_max_speed.1=none\n"
                                "keyboard.save_state.0=key:62\n"
                                "keyboard.save_state.1=none\n"
                                "keyboard.load_state.0=key:65\n"
                                "keyboard.load_state.1=none\n"
                                "keyboard.previous_state_slot.0=key:63\n"
                                "keyboard.previous_state_slot.1=none\n"
                                "keyboard.next_state_slot.0=key:64\n"
                                "keyboard.next_state_slot.1=none\n"
                                "keyboard.toggle_overlay.0=key:58\n"
                                "keyboard.toggle_overlay.1=none\n"
                                "keyboard.toggle_mute.0=key:16\n"
                                "keyboard.toggle_mute.1=none\n"
                                "keyboard.toggle_menu.0=key:67\n"
                                "keyboard.toggle_menu.1=none\n"
                                "keyboard.toggle_port_ui.0=key:59\n"
                                "keyboard.toggle_port_ui.1=none\n"
                                "controller.right.0=button:14\n"
                                "controller.right.1=axis:0:+\n"
                                "controller.left.0=button:13\n"
                                "controller.left.1=axis:0:-\n"
                                "controller.up.0=button:11\n"
                                "controller.up.1=axis:1:-\n"
                                "controller.down.0=button:12\n"
                                "controller.down.1=axis:1:+\n"
                                "controller.a.0=button:1\n"
                                "controller.a.1=button:10\n"
                                "controller.b.0=button:0\n"
                                "controller.b.1=button:9\n"
                                "controller.select.0=button:4\n"
                                "controller.select.1=none\n"
                                "controller.start.0=button:6\n"
                                "controller.start.1=none\n"
                                "controller.fast_forward.0=axis:5:+\n"
                                "controller.fast_forward.1=none\n"
                                "controller.toggle_max_speed.0=axis:4:+\n"
                                "controller.toggle_max_speed.1=none\n"
                                "controller.save_state.0=button:2\n"
                                "controller.save_state.1=none\n"
                                "controller.load_state.0=button:3\n"
                                "controller.load_state.1=none\n"
                                "controller.previous_state_slot.0=none\n"
                                "controller.previous_state_slot.1=none\n"
                                "controller.next_state_slot.0=none\n"
                                "controller.next_state_slot.1=none\n"
                                "controller.toggle_overlay.0=none\n"
                                "controller.toggle_overlay.1=none\n"
                                "controller.toggle_mute.0=none\n"
                                "controller.toggle_mute.1=none\n"
                                "controller.toggle_menu.0=button:7\n"
                                "controller.toggle_menu.1=none\n"
                                "controller.toggle_port_ui.0=button:8\n"
                                "controller.toggle_port_ui.1=none\n";

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The state as the file would show it: "enabled", "muted", "latency", "volume", "device", "slot",
// or a binding key such as "keyboard.start.0".
std::string field(const std::string& name) {
    if (name == "enabled") return audio_output_enabled() ? "1" : "0";
    if (name == "muted") return audio_muted() ? "1" : "0";
    if (name == "latency") return std::to_string(audio_latency_ms());
    if (name == "volume") return std::to_string(audio_volume_percent());
    if (name == "device") return audio_target_device_name();
    if (name == "slot") return std::to_string(sdl_get_savestate_slot());
    // The name is looked up between a line break and an equals sign, so it matches a whole key and
    // not the end of a longer one. The value starts past the name and those two characters:
    // keyboard.start.0 has 16, so it starts at + 18. The first line of the text has no line break
    // before it and cannot be found this way; its value is asked for as enabled.
    const std::string text = format_runtime_preferences();
    const size_t at = text.find("\n" + name + "=");
    if (at == std::string::npos) return "(no such key)";
    const size_t start = at + name.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

// The preferences are state of the process, so each test starts and ends at the defaults: loading
// while the file is missing installs them. path_ lies inside the scratch folder that XDG_DATA_HOME
// names for the whole run.
class PrefsTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = runtime_preferences_path();
        fs::remove(path_);
        load_runtime_preferences();
    }
    void TearDown() override {
        std::error_code ignored;
        // remove_all, because a test may have put a folder at these places, and with an error_code
        // so that a failure does not throw out of TearDown. The removal comes before the load,
        // which would otherwise read the test's file again instead of installing the defaults.
        fs::remove_all(path_ + GB_STAGED_SUFFIX, ignored);
        fs::remove_all(path_, ignored);
        load_runtime_preferences();
    }
    std::string folder() const { return fs::path(path_).parent_path().string(); }
    // Loads a file of exactly this text.
    void load_text(const std::string& text) {
        write_file(path_, text);
        load_runtime_preferences();
    }
    // A state in which every setting differs from its default.
    void set_non_default_state() {
        set_audio_output_enabled(false);
        set_audio_muted(true);
        set_audio_latency_ms(120);
        set_audio_volume_percent(150);
        set_audio_target_device_name("USB Speakers");
        sdl_set_savestate_slot(7);
        // The three bindings cover an empty place that gets a key, an axis that changes number and
        // direction, and a button that is cleared. SaveWritesEveryKeyInOrder spells out the same
        // values as text, so the two have to be changed together.
        set_input_binding(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_START, 1, {GB_BINDING_KEY, 44});
        set_input_binding(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_FAST_FORWARD, 0,
                          {GB_BINDING_CONTROLLER_AXIS_NEG, 2});
        set_input_binding(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_A, 1, {GB_BINDING_NONE, 0});
    }
    std::string path_;
};

TEST_F(PrefsTest, PathIsInThePreferenceFolderWhichIsCreated) {
    const fs::path expected =
        fs::path(std::getenv("XDG_DATA_HOME")) / "palewick" / "runtime" / "runtime_prefs.ini";
    EXPECT_EQ(path_, expected.lexically_normal().string());
    // The folder exists since SetUp asked for the path, so it is removed to show that asking again
    // brings it back.
    fs::remove_all(expected.parent_path());
    EXPECT_EQ(runtime_preferences_path(), path_);
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
}

TEST_F(PrefsTest, WithoutAPreferenceFolderTheFileIsInTheWorkingDirectory) {
    // Both values are copied before the variables are removed, and restored before the check,
    // since later tests need XDG_DATA_HOME. HOME has to go as well because SDL uses it when
    // XDG_DATA_HOME is unset. The bare file name means the working directory, which is the scratch
    // folder of the run.
    const std::string xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    set_env("XDG_DATA_HOME", nullptr);
    set_env("HOME", nullptr);
    const std::string path = runtime_preferences_path();
    set_env("XDG_DATA_HOME", xdg.c_str());
    set_env("HOME", home ? saved_home.c_str() : nullptr);
    EXPECT_EQ(path, "runtime_prefs.ini");
}

TEST_F(PrefsTest, MissingFileInstallsEveryDefault) {
    set_non_default_state();
    // Neither the speed mode nor the status text has a line in the file. Both are set here to show
    // that a load resets them too, and not only the values it can read.
    set_max_speed_mode(true);
    set_savestate_status_text("Save slot 8 succeeded");
    load_runtime_preferences();
    EXPECT_EQ(format_runtime_preferences(), kDefaultFile);
    EXPECT_FALSE(max_speed_mode());
    EXPECT_STREQ(sdl_get_savestate_status(), "");
}

// A FIFO or a folder at the file's place is never read or waited on: a line says so and the
// defaults stand, as for a missing file.
TEST_F(PrefsTest, AFileThatIsNotRegularGivesTheDefaults) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        ASSERT_EQ(fifo ? mkfifo(path_.c_str(), 0600) : mkdir(path_.c_str(), 0700), 0);
        // Set after the FIFO or folder is made and before the load, so the defaults seen below
        // come from this load and not from SetUp.
        set_non_default_state();
        testing::internal::CaptureStderr();
        load_runtime_preferences();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[SDL] Ignoring runtime prefs at " + path_ + ": not a regular file\n");
        EXPECT_EQ(format_runtime_preferences(), kDefaultFile);
        fs::remove(path_);
    }
}

// Each row is loaded as a file of its own, and each load starts from the defaults:
// savestate.slot=10 gives 0 although the row before left 9. A value that is refused keeps what
// stood before it, so 50 followed by -5 leaves a volume of 50, while a lone bad value leaves the
// default.
TEST_F(PrefsTest, EachLineIsReadOrIgnoredOnItsOwn) {
    // Numbers are read from their leading digits and need at least one: 45ms gives 45, abc is
    // refused. What happens out of range depends on the setting: a latency of 99999999999 becomes
    // 4294967295, the largest 32-bit value, and a volume of 500 becomes 200, but a latency of 0
    // and a slot of 10 are refused. For the switches 0 means off, and other text such as yes or
    // false turns them on.
    struct Case {
        const char* text;
        // For bindings the key says which kinds are allowed: a keyboard place takes keys, a
        // controller place buttons and axes. Key 511 and button 20 are accepted; key 0, key 600
        // and button 21 are not. An axis with its number or sign left out clears the place to
        // none, one whose number is a letter is refused, and a sign other than + counts as -, so
        // axis:2:x becomes axis:2:-.
        const char* field;
        const char* expected; // null: the whole state stays at the defaults
    } cases[] = {
        {"audio.enabled=false", "enabled", "1"},
        {"audio.enabled=0", "enabled", "0"},
        {"audio.enabled= 0 ", "enabled", "0"},
        {"audio.muted=1\naudio.muted=0", "muted", "0"},
        {"audio.muted=yes", "muted", "1"},
        {"audio.latency_ms=0", "latency", "80"},
        {"audio.latency_ms=abc", "latency", "80"},
        {"audio.latency_ms=-20", "latency", "80"},
        {"audio.latency_ms=45ms", "latency", "45"},
        {"audio.latency_ms=99999999999", "latency", "4294967295"},
        {"audio.volume_percent=500", "volume", "200"},
        {"audio.volume_percent=0", "volume", "0"},
        {"audio.volume_percent=50\naudio.volume_percent=-5", "volume", "50"},
        // A value that is not a number is ignored like any bad value, never read as 0.
        {"audio.volume_percent=abc", "volume", "100"},
        {"audio.volume_percent=50\naudio.volume_percent=", "volume", "50"},
        {"audio.volume_percent=50\naudio.volume_percent=-", "volume", "50"},
        {"savestate.slot=3\nsavestate.slot=x", "slot", "3"},
        {"controller.a.0=button:x", "controller.a.0", "button:1"},
        {"controller.a.0=axis:x:+", "controller.a.0", "button:1"},
        {"keyboard.start.0=key:", "keyboard.start.0", "key:40"},
        {"audio.device_name=  USB Speakers  ", "device", "USB Speakers"},
        {"audio.device_name=A=B", "device", "A=B"},
        {"audio.device_name=X\naudio.device_name=", "device", ""},
        {"savestate.slot=9", "slot", "9"},
        {"savestate.slot=10", "slot", "0"},
        {"savestate.slot=3\nsavestate.slot=-1", "slot", "3"},
        {"keyboard.start.0=key:41", "keyboard.start.0", "key:41"},
        {"keyboard.start.0=key:511", "keyboard.start.0", "key:511"},
        {"keyboard.start.0=none", "keyboard.start.0", "none"},
        {"keyboard.start.0=key:0", "keyboard.start.0", "key:40"},
        {"keyboard.start.0=key:600", "keyboard.start.0", "key:40"},
        {"keyboard.start.0=Key:41", "keyboard.start.0", "key:40"},
        {"keyboard.start.2=key:41", nullptr, nullptr},
        {"keyboard.start.=key:41", nullptr, nullptr},
        {"keyboard.jump.0=key:40", nullptr, nullptr},
        {"keyboard.Start.0=key:41", nullptr, nullptr},
        {"keyboard.a.0=button:3", "keyboard.a.0", "key:29"},
        {"controller.a.0=key:5", "controller.a.0", "button:1"},
        {"controller.a.0=button:20", "controller.a.0", "button:20"},
        {"controller.a.0=button:21", "controller.a.0", "button:1"},
        {"controller.a.0=axis:2", "controller.a.0", "none"},
        {"controller.a.0=axis:2:", "controller.a.0", "none"},
        {"controller.a.0=axis::+", "controller.a.0", "none"},
        {"controller.a.0=axis:2:x", "controller.a.0", "axis:2:-"},
        {"controller.a.0=axis:5:+", "controller.a.0", "axis:5:+"},
        {"controller.a.0=axis:7:+", "controller.a.0", "button:1"},
        {"controller.a.0=trigger:1", "controller.a.0", "button:1"},
        {"   # audio.muted=1", "muted", "0"},
        {"audio.muted", "muted", "0"},
        {"=1", nullptr, nullptr},
        {"  audio.muted  =  1  ", "muted", "1"},
        {"Audio.muted=1", "muted", "0"},
        {"\n\n  \naudio.latency_ms=100\naudio.latency_ms=150\n", "latency", "150"},
        {"audio.volume_percent=7\r\n", "volume", "7"},
    };
    for (const Case& c : cases) {
        load_text(std::string(c.text) + "\n");
        // Without a field the whole state is compared as text, so a line with an unknown key, a
        // place other than 0 or 1, or no key at all must change nothing anywhere.
        if (c.field)
            EXPECT_EQ(field(c.field), c.expected) << c.text;
        else
            EXPECT_EQ(format_runtime_preferences(), kDefaultFile) << c.text;
    }
}

TEST_F(PrefsTest, InvalidLinesDoNotStopTheRestOfTheFile) {
    // The key number out of range and the line with no equals sign stand between two good lines,
    // so a reader that stopped at the first bad line would lose slot 4.
    load_text("audio.muted=1\nkeyboard.start.0=key:600\ngarbage\nsavestate.slot=4\n");
    EXPECT_EQ(field("muted"), "1");
    EXPECT_EQ(field("keyboard.start.0"), "key:40");
    EXPECT_EQ(field("slot"), "4");
}

// Button 8 is the default of controller.toggle_port_ui.0. A file that gives button 8 to the menu
// and has no valid controller line for toggle_port_ui would leave one button on two actions, so
// the menu place is cleared. A single valid line for either place of toggle_port_ui keeps it, even
// one that says none.
TEST_F(PrefsTest, LegacyMenuButtonIsClearedUnlessThePortBindingWasRead) {
    struct Case {
        const char* extra;
        const char* expected;
    } cases[] = {
        {"", "none"},
        {"controller.toggle_port_ui.0=none\n", "button:8"},
        {"controller.toggle_port_ui.1=axis:3\n", "button:8"},   // cleared for a missing part
        {"controller.toggle_port_ui.0=button:99\n", "none"},    // ignored: counts as absent
        {"keyboard.toggle_port_ui.0=key:59\n", "none"},         // keyboard lines do not count
        {"controller.toggle_port_ui.0=button:7\n", "button:8"}, // any valid value counts
    };
    for (const auto& c : cases) {
        load_text(std::string("controller.toggle_menu.1=button:8\n") + c.extra);
        EXPECT_EQ(field("controller.toggle_menu.1"), c.expected) << c.extra;
    }
    load_text("controller.toggle_menu.1=button:9\n");
    EXPECT_EQ(field("controller.toggle_menu.1"), "button:9");
}

// Lines are read whole: one longer than 255 bytes is skipped with a line naming it, so a key
// hidden inside it never takes effect; the lines around it still apply. 255 bytes (a CR before
// the line break not counted) are still a line.
TEST_F(PrefsTest, OverlongLinesAreSkippedWhole) {
    // The lengths are built around the limit. The # and 254 letters are 255 bytes, so the key
    // after them starts at byte 256, where a reader that cut lines into pieces of 255 would take
    // audio.muted=1 for a line of its own. audio.device_name= has 18 characters, and 237 more make
    // exactly 255.
    const struct {
        const char* name;
        std::string line;
        const char* muted;
        std::string device;
    } rows[] = {
        {"key after a comment's 255th byte", "#" + std::string(254, 'x') + "audio.muted=1", "0",
         ""},
        {"key inside a device name", "audio.device_name=" + std::string(237, 'n') + "audio.muted=1",
         "0", ""},
        {"255 bytes", "audio.device_name=" + std::string(237, 'n'), "0", std::string(237, 'n')},
        {"255 bytes and CR", "audio.device_name=" + std::string(237, 'n') + "\r", "0",
         std::string(237, 'n')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        // The long line is the second one, which is the number the message has to give. The slot
        // is set before and after it with different values, so 5 shows that reading went on.
        load_text("savestate.slot=3\n" + row.line + "\nsavestate.slot=5");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(field("muted"), row.muted);
        EXPECT_EQ(field("device"), row.device);
        EXPECT_EQ(field("slot"), "5") << "the last line, without a line break, applies";
        // The bool from the comparison counts as 1 for a line that ends in CR: 256 - 1 = 255 is
        // not too long, while the two rows with the hidden key have 255 + 13 = 268 bytes.
        const bool overlong = row.line.size() - (row.line.back() == '\r') > 255;
        EXPECT_EQ(err, overlong ? "[SDL] Ignoring line 2 of runtime prefs at " + path_ +
                                      ": longer than 255 bytes\n"
                                : "");
    }
}

TEST_F(PrefsTest, SaveWritesEveryKeyInOrder) {
    ASSERT_TRUE(save_runtime_preferences());
    EXPECT_EQ(read_text_file(path_), kDefaultFile);

    set_non_default_state();
    ASSERT_TRUE(save_runtime_preferences());
    std::string expected = kDefaultFile;
    // Replaces the first match only, so from has to be text that occurs once. If a default no
    // longer exists, the assertion names it here. It leaves just the lambda, not the test.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace("audio.enabled=1\naudio.muted=0\naudio.latency_ms=80\naudio.volume_percent=100\n"
            "audio.device_name=\nsavestate.slot=0\n",
            "audio.enabled=0\naudio.muted=1\naudio.latency_ms=120\naudio.volume_percent=150\n"
            "audio.device_name=USB Speakers\nsavestate.slot=7\n");
    replace("keyboard.start.1=none", "keyboard.start.1=key:44");
    replace("controller.fast_forward.0=axis:5:+", "controller.fast_forward.0=axis:2:-");
    replace("controller.a.1=button:10", "controller.a.1=none");
    const std::string written = read_text_file(path_);
    EXPECT_EQ(written, expected);
    // Six settings, then 18 actions with two places each for keyboard and controller: 6 + 18 * 2 *
    // 2 = 78.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 78);
    EXPECT_TRUE(stages_of(folder(), "runtime_prefs.ini").empty());

    // A load puts the defaults back first, so what is seen from here on has come from the file.
    // The values are also asked for one by one, because the text comparison alone would not show
    // that the text and the state behind it agree.
    load_runtime_preferences();
    EXPECT_EQ(format_runtime_preferences(), expected);
    EXPECT_FALSE(audio_output_enabled());
    EXPECT_TRUE(audio_muted());
    EXPECT_EQ(audio_latency_ms(), 120u);
    EXPECT_EQ(audio_volume_percent(), 150);
    EXPECT_EQ(audio_target_device_name(), "USB Speakers");
    EXPECT_EQ(sdl_get_savestate_slot(), 7);
    EXPECT_EQ(keyboard_binding(GB_ACTION_START, 1), (GBInputBinding{GB_BINDING_KEY, 44}));
}

TEST_F(PrefsTest, FailedWriteKeepsTheOldFileAndTheSettings) {
    ASSERT_TRUE(save_runtime_preferences());
    const std::string old_text = read_text_file(path_);
    set_non_default_state();
    // Taken before the failed saves. The settings in memory must not fall back to what the old
    // file holds, or the user's change would be lost along with the write.
    const std::string in_memory = format_runtime_preferences();
    for (const char* sink : {"/", "/dev/full"}) { // the stage cannot be created; a full disk
        SCOPED_TRACE(sink);
        StagedSink guard(sink);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_runtime_preferences());
        // sink[1] tells the two sinks apart: it is the terminating NUL for / and the letter d for
        // /dev/full. The message has to name the cause of that particular failure.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[SDL] Failed to save runtime prefs to " + path_ + ": " +
                      (sink[1] ? "No space left on device" : "Is a directory") + "\n");
        EXPECT_EQ(read_text_file(path_), old_text);
        EXPECT_EQ(format_runtime_preferences(), in_memory);
        EXPECT_TRUE(stages_of(folder(), "runtime_prefs.ini").empty());
    }

    // Once the obstacle is gone, the next change writes everything again.
    EXPECT_TRUE(save_runtime_preferences());
    EXPECT_EQ(read_text_file(path_), in_memory);
}

// A folder or a FIFO where the file belongs is never replaced (nor waited on).
TEST_F(PrefsTest, TargetThatIsAFolderOrFifoIsLeftAlone) {
    const struct {
        const char* name;
        bool (*make)(const std::string& path);
        const char* cause;
        // Asked after the refused save, to check that the kind of thing that make put at the path
        // is still there. The cause is the system's error text for the folder and a text of the
        // program's own for the FIFO.
        bool (*still)(const fs::path& path);
    } rows[] = {
        {"folder", [](const std::string& path) { return fs::create_directory(path); },
         "Is a directory", [](const fs::path& path) { return fs::is_directory(path); }},
        {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; },
         "not a regular file", [](const fs::path& path) { return fs::is_fifo(path); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.make(path_));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_runtime_preferences());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[SDL] Failed to save runtime prefs to " + path_ + ": " + row.cause + "\n");
        EXPECT_TRUE(row.still(path_));
        EXPECT_TRUE(stages_of(folder(), "runtime_prefs.ini").empty());
        fs::remove(path_);
    }
}

// The reverse of reading a binding: the kind gives the word before the number, and for an axis
// also the sign at the end. A kind that is not known, 99 here, is written as none, and the number
// 3 that came with it is dropped.
TEST(PrefsValue, BindingValueTexts) {
    struct {
        GBInputBinding binding;
        const char* text;
    } cases[] = {
        {{GB_BINDING_NONE, 0}, "none"},
        {{GB_BINDING_KEY, 40}, "key:40"},
        {{GB_BINDING_CONTROLLER_BUTTON, 20}, "button:20"},
        {{GB_BINDING_CONTROLLER_AXIS_POS, 5}, "axis:5:+"},
        {{GB_BINDING_CONTROLLER_AXIS_NEG, 0}, "axis:0:-"},
        {{99, 3}, "none"},
    };
    for (const auto& c : cases) {
        char out[GB_BINDING_VALUE_SIZE];
        binding_to_config_value(c.binding, out);
        EXPECT_STREQ(out, c.text);
    }
}

} // namespace
