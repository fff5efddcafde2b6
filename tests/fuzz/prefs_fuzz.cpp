// libFuzzer target for the preferences file. An input is the text of runtime_prefs.ini; loading
// it, saving and loading the saved file again must give the same preferences (load, save, load
// is a fixed point), and the saved file must be exactly the text the preferences format to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "gb.h"
#include "sdl_internal.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, &quarn_null_game_dispatch);
}

namespace {

std::string g_path;

void require(bool condition) {
    if (!condition) std::abort();
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

std::string read_file(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    require(file != nullptr);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The preferences live under XDG_DATA_HOME: a folder of the fuzzer's own.
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = std::string(shm) + "/palewick-fuzz-XXXXXX";
    require(mkdtemp(folder.data()) != nullptr);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    g_path = runtime_preferences_path();
    require(!g_path.empty() && g_path.rfind(folder, 0) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    require(write_file(g_path, data, size));
    load_runtime_preferences();
    const std::string first = format_runtime_preferences();
    require(save_runtime_preferences());
    require(read_file(g_path) == first);
    load_runtime_preferences();
    require(format_runtime_preferences() == first);
    return 0;
}
