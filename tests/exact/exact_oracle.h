// The exact-timing oracle: runs an exact-timing translation and the null translation of the same
// image side by side, free-running, with the same input, and compares their whole state after
// every frame. Each oracle program links both translations' material (gb_dispatch comes from
// here) and hands them to exact_oracle_main.
#pragma once

#include <cstdint>

struct GBConfig;
struct GBContext;
struct GBGameDispatch;

struct ExactBuild {
    const char* name;
    const GBGameDispatch* dispatch;
    const GBConfig* (*default_config)();
    void (*init)(GBContext* ctx); // loads the image and fully resets
};

// Options: --frames N, --input SCRIPT or --random-input SEED [--tokens N], --rtc-unix-time T,
// --expect-mismatch (success means a difference was found), --inject FRAME (after that frame a
// work RAM byte of the translated run is changed, to show the report). Exit code 0 on success.
int exact_oracle_main(int argc, char** argv, const ExactBuild* translated,
                      const ExactBuild* reference);
