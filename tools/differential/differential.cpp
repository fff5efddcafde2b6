// The lock-step run: one instruction on each context, then a comparison, until the first
// difference or a limit.
#include <cstring>
#include <memory>

#include "differential.h"
#include "differential_internal.h"
#include "gb.h"
#include "io_regs.h"
#include "ppu/ppu.h"

namespace {

// The limit used when the options name neither steps nor frames, so that a run always has an end.
constexpr uint64_t kDefaultSteps = 10000;

// What a step tells the loop: go on, stop because a limit was reached with the machines equal, or
// stop on a difference or a forbidden fallback.
enum class Outcome { next, matched, failed };

// Everything one comparison needs, handed to each helper so that the run keeps no globals of its
// own.
struct Run {
    GBDifferentialOptions options;
    GBContext* contexts[2]; // generated, interpreted
    GBDifferentialResult* result;
    uint64_t step_limit;
    char message[GB_DIFF_MESSAGE_SIZE];
    bool scripted;
    GBDiffInputScript script;
    // One pair of bytes per context. During a scripted run joypad_override points here, so the
    // record must outlive the run until restore() has put the old pointers back.
    uint8_t joypad[2][2];
    uint64_t frames;
    uint16_t reported_bank, reported_address; // the last fallback reported
    // Noted before each step.
    uint16_t pc, bank;
    // Read before the step, so the report shows the instruction as it was even if the step
    // overwrote it or switched banks.
    uint8_t code[3];
    // Process-wide and per-context values restored at the end.
    uint64_t saved_count, saved_limit;
    uint8_t saved_tracking;
    const uint8_t* saved_override[2];
};

GBContext* gen(Run& run) {
    return run.contexts[0];
}
GBContext* interp(Run& run) {
    return run.contexts[1];
}

// Both contexts get the script's current state through their own bytes, so a difference cannot
// come from the input.
void apply_input(Run& run) {
    if (!run.scripted) return;
    for (int i = 0; i < 2; ++i)
        gb_diff_apply_input_state(&run.script, run.contexts[i], run.joypad[i]);
}

// Saves each value before changing it, as restore() puts all of them back whatever the outcome.
void start(Run& run) {
    run.saved_count = quarn_instruction_count;
    run.saved_limit = quarn_instruction_limit;
    run.saved_tracking = quarn_dispatch_fallback_tracking_enabled;
    quarn_instruction_count = 0;
    quarn_instruction_limit = 0;
    // fallback_taken is set only while tracking is on; without it both options would be inert.
    if (run.options.log_fallbacks || run.options.fail_on_fallback)
        quarn_dispatch_fallback_tracking_enabled = 1;
    for (int i = 0; i < 2; ++i) {
        run.saved_override[i] = run.contexts[i]->joypad_override;
        if (!run.scripted) continue;
        // The joypad lines are active low, so FF means no button is held until the script is
        // applied below.
        run.joypad[i][0] = run.joypad[i][1] = 0xFF;
        run.contexts[i]->joypad_override = run.joypad[i];
    }
    apply_input(run);
}

void restore(Run& run) {
    for (int i = 0; i < 2; ++i)
        run.contexts[i]->joypad_override = run.saved_override[i];
    quarn_instruction_count = run.saved_count;
    quarn_instruction_limit = run.saved_limit;
    quarn_dispatch_fallback_tracking_enabled = run.saved_tracking;
}

// Does nothing when the caller passed no result. A failure at step 5 is stored as steps=4 and
// failing_step=5, while a match stores zero as the failing step.
void fill_result(Run& run, bool matched, uint64_t steps, uint64_t failing_step, uint16_t pc,
                 uint16_t bank) {
    GBDifferentialResult* result = run.result;
    if (!result) return;
    result->matched = matched ? 1 : 0;
    result->steps = steps;
    result->frames = run.frames;
    result->failing_step = failing_step;
    result->pc = pc;
    result->bank = bank;
    std::snprintf(result->message, sizeof result->message, "%s", run.message);
}

// Must run before the step, which moves pc. The cast makes the three bytes wrap from FFFF to 0000.
void note_position(Run& run) {
    GBContext* ctx = gen(run);
    run.pc = ctx->pc;
    run.bank = gb_resolve_rom_bank(ctx, run.pc);
    for (int i = 0; i < 3; ++i)
        run.code[i] = gb_read8(ctx, uint16_t(run.pc + i));
}

// Flips one bit of the interpreter's A after both steps and before the comparison, to prove that a
// difference is caught. Steps count from 1, so an option of zero injects nothing.
void inject_mismatch(Run& run, uint64_t n) {
    if (n != run.options.inject_mismatch_step) return;
    interp(run)->a ^= 0x01;
    std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n",
                 static_cast<unsigned long long>(n));
}

// Skips a repeat of the place reported last, so a loop on one fallback prints once. Two places
// that alternate are printed each time.
void report_fallback(Run& run, uint16_t bank, uint16_t address) {
    if (bank == run.reported_bank && address == run.reported_address) return;
    std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", unsigned(bank),
                 unsigned(address));
    // Code at 8000 and above lies outside the cartridge ROM, so its bytes are printed along with
    // the address.
    if (address >= 0x8000)
        gb_diff_print_code_bytes(stderr, "Generated fallback", gen(run), address);
    run.reported_bank = bank;
    run.reported_address = address;
}

// False when the fallback ends the run.
bool check_fallback(Run& run, uint64_t n) {
    const GBContext* ctx = gen(run);
    if (!ctx->fallback_taken) return true;
    const uint16_t bank = ctx->fallback_bank;
    const uint16_t address = ctx->fallback_address;
    // Logging comes first, so a fallback that ends the run is still logged when both options are
    // on.
    if (run.options.log_fallbacks) report_fallback(run, bank, address);
    if (!run.options.fail_on_fallback) return true;
    std::snprintf(run.message, sizeof run.message, "generated fallback to interpreter at %03X:%04X",
                  unsigned(bank), unsigned(address));
    fill_result(run, false, n - 1, n, address, bank);
    std::fprintf(stderr, "[DIFF] %s\n", run.message);
    return false;
}

// The chain stops at the first part that differs, so run.message keeps that part's text and no
// later comparison can replace it. Without compare_memory the memories are skipped and the picture
// unit's comparison is told so.
bool machines_equal(Run& run) {
    const bool memory = run.options.compare_memory != 0;
    return gb_diff_compare_context(gen(run), interp(run), run.message) &&
           gb_diff_compare_ppu(gen(run), interp(run), memory, run.message) &&
           gb_diff_compare_audio(gen(run), interp(run), run.message) &&
           (!memory || gb_diff_compare_memories(gen(run), interp(run), run.message));
}

// The position and opcode bytes are those from before the step, while the two printed states are
// from after it.
void report_mismatch(Run& run, uint64_t n) {
    std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                 static_cast<unsigned long long>(n), unsigned(run.bank), unsigned(run.pc),
                 unsigned(run.code[0]), unsigned(run.code[1]), unsigned(run.code[2]));
    std::fprintf(stderr, "[DIFF] %s\n", run.message);
    gb_diff_print_state(stderr, "Generated", gen(run));
    gb_diff_print_state(stderr, "Interpreter", interp(run));
    if (run.pc >= 0x8000) {
        gb_diff_print_code_bytes(stderr, "Generated", gen(run), run.pc);
        gb_diff_print_code_bytes(stderr, "Interpreter", interp(run), run.pc);
    }
    fill_result(run, false, n - 1, n, run.pc, run.bank);
}

bool lcd_enabled(const GBContext* ctx) {
    // Bit 7 of LCDC turns the LCD on. The picture unit's copy is preferred, and the I/O register
    // serves when there is no unit.
    const uint8_t lcdc = ctx->ppu ? ctx->ppu->lcdc : ctx->io[IO_LCDC];
    return (lcdc & 0x80) != 0;
}

// With the LCD off no frame is ever published; a frame's worth of cycles counts as one, so
// that a frame limit (and the script's frame entries) still advance.
bool frame_complete(const GBContext* ctx) {
    if (ctx->frame_done) return true;
    return !lcd_enabled(ctx) && ctx->frame_cycles >= GB_FRAME_CYCLES;
}

// True when the frame limit has been reached.
bool finish_frame(Run& run) {
    // Both contexts must have finished before either is reset, so they begin the next frame
    // together.
    if (!frame_complete(gen(run)) || !frame_complete(interp(run))) return false;
    gb_reset_frame(gen(run));
    gb_reset_frame(interp(run));
    if (run.scripted) {
        // The script moves on with the frame, and its state is applied at once so the new frame
        // begins with its own input.
        ++run.script.frame;
        apply_input(run);
    }
    ++run.frames;
    // A frame option of zero sets no limit.
    return run.options.frames != 0 && run.frames >= run.options.frames;
}

void print_progress(Run& run, uint64_t n) {
    // An interval of zero means no progress lines, and testing it first also avoids a division by
    // zero.
    if (run.options.log_interval == 0 || n % run.options.log_interval != 0) return;
    GBContext* ctx = gen(run);
    const unsigned bank = gb_resolve_rom_bank(ctx, ctx->pc);
    const auto frames = static_cast<unsigned long long>(run.frames);
    if (run.step_limit)
        std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                     static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(run.step_limit), bank, unsigned(ctx->pc),
                     frames);
    else
        std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                     static_cast<unsigned long long>(n), bank, unsigned(ctx->pc), frames);
}

// The order matters: input and position come before the two steps, and the injected difference
// before the comparison. A fallback is checked ahead of the machines, so a forbidden one is
// reported as such even if the states also differ.
Outcome run_step(Run& run, uint64_t n) {
    apply_input(run);
    note_position(run);
    gb_debug_step(gen(run), false);
    gb_debug_step(interp(run), true);
    inject_mismatch(run, n);
    if (!check_fallback(run, n)) return Outcome::failed;
    if (!machines_equal(run)) {
        report_mismatch(run, n);
        return Outcome::failed;
    }
    // The frame limit is tested before the step limit, and reaching it ends the run without a
    // progress line.
    if (finish_frame(run)) return Outcome::matched;
    print_progress(run, n);
    return run.step_limit && n >= run.step_limit ? Outcome::matched : Outcome::next;
}

void finish_match(Run& run, uint64_t n) {
    std::fprintf(stderr,
                 "[DIFF] Matched generated and interpreter execution for %llu steps / %llu "
                 "frames\n",
                 static_cast<unsigned long long>(n), static_cast<unsigned long long>(run.frames));
    GBContext* ctx = gen(run);
    std::snprintf(run.message, sizeof run.message, "matched");
    fill_result(run, true, n, 0, ctx->pc, gb_resolve_rom_bank(ctx, ctx->pc));
}

bool parse_script(Run& run) {
    const char* text = run.options.input_script;
    // A null or empty text means an unscripted run and counts as success. A text that fails to
    // parse ends the call before start(), so there is nothing to restore.
    run.scripted = text && *text;
    if (!run.scripted || gb_diff_parse_input_script(text, &run.script, run.message)) return true;
    if (run.result)
        std::snprintf(run.result->message, sizeof run.result->message, "%s", run.message);
    std::fprintf(stderr, "[DIFF] %s\n", run.message);
    return false;
}

} // namespace

// Frames stays zero, so the defaults stop after the step count alone.
GBDifferentialOptions gb_differential_default_options() {
    GBDifferentialOptions options{};
    options.steps = kDefaultSteps;
    options.log_interval = 1000;
    options.compare_memory = 1;
    return options;
}

bool gb_run_differential(GBContext* generated, GBContext* interpreted,
                         const GBDifferentialOptions* options, GBDifferentialResult* result) {
    // The script record alone is 64 KiB: the run lives on the heap.
    auto run = std::make_unique<Run>();
    run->options = options ? *options : gb_differential_default_options();
    run->contexts[0] = generated;
    run->contexts[1] = interpreted;
    run->result = result;
    // Asking for frames alone lifts the step limit: steps=0 with frames=10 gives 0, meaning none.
    // With both zero it is 10000, and with both set whichever is reached first ends the run.
    run->step_limit =
        run->options.steps ? run->options.steps : (run->options.frames ? 0 : kDefaultSteps);
    // Marks that no fallback has been reported yet.
    run->reported_bank = run->reported_address = 0xFFFF;
    // Cleared before the script is parsed, so a parse failure leaves zeros apart from its message.
    if (result) std::memset(result, 0, sizeof *result);
    if (!parse_script(*run)) return false;

    start(*run);
    Outcome outcome = Outcome::next;
    uint64_t n = 0;
    while (outcome == Outcome::next)
        outcome = run_step(*run, ++n);
    if (outcome == Outcome::matched) finish_match(*run, n);
    // Runs after a failure too, and before the record is freed, as the contexts may still point at
    // its joypad bytes.
    restore(*run);
    return outcome == Outcome::matched;
}
