// Tests of the writers that need a write to fail: the staged writer's stages are swapped for a
// device or folder for the life of this guard (/dev/full: a full disk; a folder: the stage cannot
// be created).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "staged_file.h"

class StagedSink {
  public:
    explicit StagedSink(const char* path) { gb_staged_test_sink = path; }
    ~StagedSink() { gb_staged_test_sink = nullptr; }
    StagedSink(const StagedSink&) = delete;
    StagedSink& operator=(const StagedSink&) = delete;
};

// The names in `folder` that start with `prefix` followed by the stage suffix.
inline std::vector<std::string> stages_of(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix + GB_STAGED_SUFFIX, 0) == 0) names.push_back(name);
    }
    return names;
}
