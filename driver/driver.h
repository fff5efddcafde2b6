// The program driver: reads the command line, starts one machine context with the platform layer
// (or two for the differential tester), runs the frame loop and returns the process exit code.
// The per-game program only supplies its material.
#pragma once

#include <cstdint>

struct GBConfig;
struct GBContext;

struct GBGameMaterial {
    const GBConfig* (*default_config)();
    void (*init)(GBContext* ctx); // loads the built-in image and fully resets
    const uint8_t* rom_data;
    uint64_t rom_size;
    const char* rom_sha256; // 64 lower-case hexadecimal digits
    const char* display_name;
    const char* save_id;
};

int quarn_driver_main(int argc, char** argv, const GBGameMaterial* game);
