// Process-wide trace settings: the entry-trace file name and the picture-trace window.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "trace.h"

char* quarn_trace_filename = nullptr;
uint8_t quarn_ppu_trace_config_loaded = 0;
char* quarn_ppu_trace_filename = nullptr;
uint64_t quarn_ppu_trace_start_frame = 0;
uint64_t quarn_ppu_trace_end_frame = 0;

const char* quarn_set_trace_file(const char* path) {
    std::free(quarn_trace_filename);
    quarn_trace_filename = path ? strdup(path) : nullptr;
    return quarn_trace_filename;
}

namespace {

// Unsigned decimal as strtoull reads it, minus the sign it would accept: a leading '-' is no
// digit, so "10--5" ends at 0 instead of wrapping to a huge frame number. Overflow saturates.
uint64_t parse_frame_number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        uint64_t digit = uint64_t(*text - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

void quarn_load_ppu_trace_config() {
    if (quarn_ppu_trace_config_loaded) return;
    quarn_ppu_trace_config_loaded = 1;
    const char* name = std::getenv("QUARN_PPU_TRACE");
    if (name && *name) {
        std::free(quarn_ppu_trace_filename);
        quarn_ppu_trace_filename = strdup(name);
    }
    const char* frames = std::getenv("QUARN_PPU_TRACE_FRAMES");
    if (!frames || !*frames) return;
    const char* dash = std::strchr(frames, '-');
    quarn_ppu_trace_start_frame = parse_frame_number(frames);
    quarn_ppu_trace_end_frame = dash ? parse_frame_number(dash + 1) : quarn_ppu_trace_start_frame;
}
