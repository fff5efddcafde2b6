// The differential tester: runs translated code and the interpreter in lock step on two contexts
// and reports the first place where the two machines differ.
#pragma once

#include <cstdint>
#include <cstdio>

struct GBContext;

struct GBDifferentialOptions {
    uint64_t steps;        // 0: no step limit when frames is not 0, else 10,000
    uint64_t frames;       // 0: none
    uint64_t log_interval; // a progress line every this many steps; 0: none
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step; // after this step bit 0 of the interpreted A flips; 0: never
    const char* input_script;      // null or empty: none
};

constexpr size_t GB_DIFF_MESSAGE_SIZE = 256;

struct GBDifferentialResult {
    uint8_t matched;
    uint64_t steps;
    uint64_t frames;
    uint64_t failing_step;
    uint16_t pc;
    uint16_t bank;
    char message[GB_DIFF_MESSAGE_SIZE];
};

// What a run uses when it is given no options record.
GBDifferentialOptions gb_differential_default_options();

// The first context runs translated code ("Generated"), the second the interpreter
// ("Interpreter"). Both must be fully set up; the caller owns them. True on a match.
bool gb_run_differential(GBContext* generated, GBContext* interpreted,
                         const GBDifferentialOptions* options, GBDifferentialResult* result);

// Comparisons; on a difference they write `message` (GB_DIFF_MESSAGE_SIZE) and return false.
bool gb_diff_compare_context(const GBContext* generated, const GBContext* interpreted,
                             char* message);
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted,
                         bool compare_memory, char* message);
bool gb_diff_compare_region(const char* name, const void* generated_bytes,
                            const void* interpreted_bytes, size_t size, char* message);

// ---- Input script ------------------------------------------------------------------------------

constexpr uint32_t GB_DIFF_ANCHOR_FRAME = 0;
constexpr uint32_t GB_DIFF_ANCHOR_CYCLE = 1; // T-cycles of total_cycles
constexpr uint32_t GB_DIFF_MAX_INPUT_ENTRIES = 2048;

struct GBDiffInputEntry {
    uint32_t anchor;
    uint64_t start;
    uint64_t duration;   // never 0
    uint8_t dpad_mask;   // active low: Right, Left, Up, Down in bits 0-3
    uint8_t button_mask; // active low: A, B, Select, Start in bits 0-3
};

struct GBDiffInputScript {
    GBDiffInputEntry entries[GB_DIFF_MAX_INPUT_ENTRIES];
    uint64_t count;
    uint64_t frame; // advanced each time both contexts complete a frame
};

// Parses `text` into `script` (which it zeroes first); on failure writes `error`
// (GB_DIFF_MESSAGE_SIZE) and returns false.
bool gb_diff_parse_input_script(const char* text, GBDiffInputScript* script, char* error);

// Trims white space in place; returns a pointer into the same buffer.
char* gb_diff_trim_ascii(char* text);

// Computes the script's joypad state for `ctx` (null: frame entries only, nothing requested),
// requests the joypad interrupt for newly pressed keys and stores the state in `joypad_word`
// (d-pad byte, then buttons).
void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx,
                               uint8_t* joypad_word);

// ---- Reports -----------------------------------------------------------------------------------

void gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, uint16_t address);
void gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx);
