/*
 * Lets the user pick a ROM through a child zenity process and loads the chosen file into memory.
 * The prompt first asks whether a dialog may be shown, then runs the chooser, takes the path from
 * a pipe and reads the file behind it. Failures while reading go to the error reporter, which
 * prints first and then tries zenity and SDL in turn. The caption name and the headless flag are
 * globals, so they must be configured before the prompt to count.
 */
#include "rom_prompt.h"

#include <SDL2/SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_open.h"

extern char** environ;

namespace {

std::string g_display_name = "the game";
bool g_headless = false;

// A soft cap: it is tested before a block is added, so the text can end up to 4095 bytes above it.
constexpr size_t MAX_CHOOSER_OUTPUT = 65536;

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The platform layer's own headless switch, read the same way it reads it.
bool benchmark_environment() {
    const char* value = std::getenv("PALEWICK_BENCHMARK");
    if (!value) return false;
    for (const char* word : {"1", "true", "TRUE", "yes", "YES", "ON", "on"})
        if (std::strcmp(value, word) == 0) return true;
    return false;
}

// Starts zenity with stdin/stderr on /dev/null and its output on a pipe (`read_fd`) or, without
// one, on /dev/null; -1 when it cannot start.
pid_t spawn_zenity(char* const* args, int* read_fd) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends from leaking into the child; the copy made on descriptor
    // 1 does not carry the flag and stays open there.
    if (read_fd && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (read_fd)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (!read_fd) return rc == 0 ? pid : -1;
    // The parent must drop its write end, or read_all would never see the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    *read_fd = fds[0];
    return pid;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the cap is still read but dropped, so the child cannot block on a full pipe.
        if (out.size() < MAX_CHOOSER_OUTPUT) out.append(buffer, size_t(n));
    }
    close(fd);
    return out;
}

// Also reaps the child, so a started zenity needs this call even when its result does not matter.
bool exited_cleanly(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reports after the file is closed, as the dialog's errors always are.
uint8_t* fail_read(FILE* file, uint8_t* buffer, const char* text) {
    // Either argument may be null, for failures before the file is open or the buffer exists.
    if (file) std::fclose(file);
    std::free(buffer);
    quarn_show_error_message(text);
    return nullptr;
}

// Runs zenity's error box and waits for it to close; false when zenity cannot be started.
bool show_zenity_error(const char* text) {
    std::string message = std::string("--text=") + text;
    // Plain text: zenity would read '<' and '&' as markup.
    char* args[] = {const_cast<char*>("zenity"),
                    const_cast<char*>("--error"),
                    const_cast<char*>("--title=Error"),
                    const_cast<char*>("--no-markup"),
                    message.data(),
                    nullptr};
    const pid_t pid = spawn_zenity(args, nullptr);
    if (pid < 0) return false;
    exited_cleanly(pid); // closed by the user either way
    return true;
}

} // namespace

void quarn_rom_prompt_configure(const char* display_name, bool headless) {
    g_display_name = display_name ? display_name : "the game";
    g_headless = headless;
}

bool quarn_display_available() {
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

bool quarn_rom_prompt_available() {
    return !g_headless && !benchmark_environment() && quarn_display_available();
}

bool quarn_rom_prompt_choose_file(const char* caption, std::string* path) {
    std::string title = std::string("--title=") + caption;
    char* args[] = {const_cast<char*>("zenity"),
                    const_cast<char*>("--file-selection"),
                    title.data(),
                    const_cast<char*>("--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb "
                                      "*.gbc *.bin"),
                    const_cast<char*>("--file-filter=All Files (*.*) | *"),
                    nullptr};
    int fd = -1;
    const pid_t pid = spawn_zenity(args, &fd);
    if (pid < 0) return false;
    std::string out = read_all(fd);
    // The wait comes after the pipe is drained; the other way round, a child blocked on a full
    // pipe would never exit. A cancelled dialog exits with a nonzero status and ends here.
    if (!exited_cleanly(pid)) return false;
    // zenity ends the path with a newline, which would otherwise become part of the file name.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (out.empty()) return false;
    *path = out;
    return true;
}

uint8_t* quarn_read_rom_file(const char* path, uint64_t* out_size) {
    *out_size = 0;
    GBInputFile in;
    if (!gb_open_input(&in, path, QUARN_ROM_MAX_SIZE)) {
        if (in.status == GB_INPUT_NOT_REGULAR)
            return fail_read(nullptr, nullptr, "The chosen ROM is not a regular file.");
        if (in.status == GB_INPUT_TOO_LARGE)
            return fail_read(nullptr, nullptr, "Invalid ROM file size.");
        return fail_read(nullptr, nullptr, "Failed to open ROM file.");
    }
    FILE* file = in.file;
    const off_t size = off_t(in.size);
    // The upper bound was given to gb_open_input; the lower one is tested here. The minimum is 336
    // bytes, so a file of 335 is refused and malloc is never asked for 0.
    if (size < off_t(QUARN_ROM_MIN_SIZE)) return fail_read(file, nullptr, "Invalid ROM file size.");
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!buffer) return fail_read(file, nullptr, "Failed to allocate memory for ROM.");
    // A short read is a failure, so the caller never gets a partly filled buffer, and *out_size is
    // still 0.
    if (std::fread(buffer, 1, size_t(size), file) != size_t(size))
        return fail_read(file, buffer, "Failed to read ROM file.");
    std::fclose(file);
    *out_size = uint64_t(size);
    return buffer;
}

uint8_t* gb_prompt_for_rom(uint64_t* out_size) {
    *out_size = 0;
    if (!quarn_rom_prompt_available()) return nullptr;
    const std::string caption = "Select " + g_display_name + " ROM";
    std::string path;
    if (!quarn_rom_prompt_choose_file(caption.c_str(), &path)) return nullptr;
    return quarn_read_rom_file(path.c_str(), out_size);
}

void quarn_show_error_message(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (!quarn_display_available() || show_zenity_error(text)) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", text, nullptr);
}
