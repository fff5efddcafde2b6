// Shared pieces of the platform layer's tests: a scratch folder, file reading and a known state.
#pragma once

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const char* name) const { return (path / name).string(); }
};

std::string read_text_file(const std::string& path);

// Headless start with the layer's options at their defaults (no script, dumps or recording).
void start_headless_layer();
// Ends the layer and puts back every option a test may have changed.
void stop_layer();

// Sets or (with a null value) removes an environment variable.
void set_env(const char* name, const char* value);
