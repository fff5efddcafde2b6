/*
 * Runs two builds in one process, frame by frame on the same input, and stops at the first frame
 * after which their machine states differ. exact_oracle_main reads the options, may generate a
 * random script, and hands over to run, which creates one context per build, attaches an ExactRun
 * to each and drives the comparison. Slot 0 is the translated build and slot 1 the reference in
 * every array here. Both builds share the one gb_dispatch, so start has to register a context
 * before it executes code. The exit code is 0 for the expected outcome, 1 for an unexpected one or
 * a stepped frame, and 2 for bad options or setup.
 */
#include "exact_oracle.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "differential.h"
#include "exact_run.h"
#include "exact_state.h"
#include "gb.h"
#include "random_script.h"

namespace {

// The two contexts and the material each one runs.
GBContext* g_contexts[2];
// Indexed by the same slot as g_contexts and filled together with it in start; neither array owns
// what it points to.
const GBGameDispatch* g_dispatch[2];

// Frames are counted from 1, so 0 in inject_frame or step_frame means that the feature is off, and
// 0 in frames means that the required option is absent.
struct Options {
    uint64_t frames = 0;
    std::string script;
    bool random = false;
    uint64_t seed = 0;
    unsigned tokens = 400;
    bool rtc_given = false;
    uint64_t rtc_unix_time = 0;
    bool expect_mismatch = false;
    uint64_t inject_frame = 0;
    uint64_t step_frame = 0;
    uint64_t step_budget = 1;
};

// Accepts decimal digits only. The check comes before strtoull because that function would also
// take leading blanks and a sign, turning "-1" into a huge number.
bool read_u64(const char* text, uint64_t* out) {
    if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    *out = std::strtoull(text, nullptr, 10);
    return true;
}

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--expect-mismatch") {
            o->expect_mismatch = true;
            continue;
        }
        // Every option from here on takes a value, so the next argument is consumed before the
        // name is known. A name at the very end gets null, which leaves ok false and is reported
        // as a bad option.
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        uint64_t tokens = 0;
        bool ok = value != nullptr;
        if (arg == "--frames") {
            ok = ok && read_u64(value, &o->frames);
        } else if (arg == "--input") {
            o->script = value ? value : "";
        } else if (arg == "--random-input") {
            o->random = true;
            ok = ok && read_u64(value, &o->seed);
        } else if (arg == "--tokens") {
            // The range is checked on the 64-bit value before it is narrowed: 4294967297 is
            // refused here instead of turning into 1.
            ok = ok && read_u64(value, &tokens) && tokens > 0 && tokens <= 2048;
            o->tokens = unsigned(tokens);
        } else if (arg == "--rtc-unix-time") {
            o->rtc_given = true;
            ok = ok && read_u64(value, &o->rtc_unix_time);
        } else if (arg == "--inject") {
            ok = ok && read_u64(value, &o->inject_frame);
        } else if (arg == "--step-budget") {
            ok = ok && read_u64(value, &o->step_budget) && o->step_budget > 0;
        } else if (arg == "--step-frame") {
            ok = ok && read_u64(value, &o->step_frame);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "[EXACT] bad option %s\n", arg.c_str());
            return false;
        }
    }
    if (o->frames == 0) std::fprintf(stderr, "[EXACT] --frames N is required\n");
    return o->frames != 0;
}

// An empty text is valid and leaves the list empty, which means a run without input. Parser errors
// go to stderr, and the caller ends with code 2.
bool parse_script(const std::string& text, std::vector<ExactInputEntry>* out) {
    if (text.empty()) return true;
    auto script = std::make_unique<GBDiffInputScript>();
    char error[GB_DIFF_MESSAGE_SIZE];
    if (!gb_diff_parse_input_script(text.c_str(), script.get(), error)) {
        std::fprintf(stderr, "[EXACT] %s\n", error);
        return false;
    }
    for (uint64_t i = 0; i < script->count; ++i) {
        const GBDiffInputEntry& e = script->entries[i];
        out->push_back(
            {e.anchor == GB_DIFF_ANCHOR_CYCLE, e.start, e.duration, e.dpad_mask, e.button_mask});
    }
    return true;
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

ContextPtr start(const ExactBuild* build, const Options& o, int slot) {
    // A copy, so that setting the clock leaves the build's own default configuration alone. Both
    // contexts get the same clock settings.
    GBConfig config = *build->default_config();
    config.rtc_time_override = o.rtc_given ? 1 : 0;
    config.rtc_unix_time = o.rtc_unix_time;
    ContextPtr ctx(gb_context_create(&config));
    if (!ctx) return ctx;
    // Registered before init, because gb_dispatch recognises a context by its pointer alone.
    g_contexts[slot] = ctx.get();
    g_dispatch[slot] = build->dispatch;
    build->init(ctx.get());
    return ctx;
}

void print_position(const char* label, const GBContext* ctx, const ExactRun& run) {
    std::fprintf(stderr,
                 "[EXACT]   %s: pc=%04X bank=%u sp=%04X ime=%u halted=%u lcdc=%02X "
                 "presented=%" PRIu64 " total_cycles=%" PRIu64 "\n",
                 label, unsigned(ctx->pc), unsigned(ctx->rom_bank), unsigned(ctx->sp),
                 unsigned(ctx->ime), unsigned(ctx->halted), unsigned(ctx->io[0x40]), run.presented,
                 ctx->total_cycles);
}

// Gives the exit code as well as the report: a difference is success under --expect-mismatch and
// failure otherwise. Frame 0 stands for a difference present before any frame ran.
int report_mismatch(const Options& o, uint64_t frame, const std::string& difference,
                    const ExactRun runs[2], const ExactBuild* builds[2]) {
    std::fprintf(stderr, "[EXACT] Mismatch at frame %" PRIu64 ": %s (%s != %s)\n", frame,
                 difference.c_str(), builds[0]->name, builds[1]->name);
    for (int i = 0; i < 2; ++i)
        print_position(builds[i]->name, runs[i].ctx, runs[i]);
    // A generated script is printed in full, so the same run can be repeated through --input
    // without the seed.
    if (o.random) std::fprintf(stderr, "[EXACT]   input: %s\n", o.script.c_str());
    return o.expect_mismatch ? 0 : 1;
}

// Pairs read translated/reference. The cycle count is the reference's alone, counted from the
// start of the stepped frame.
std::string pass_line(const ExactRun runs[2], uint64_t pass, uint32_t start) {
    const GBContext* x = runs[0].ctx;
    const GBContext* y = runs[1].ctx;
    char line[160];
    std::snprintf(line, sizeof line,
                  "pass %" PRIu64 ": pc %04X/%04X bank %u/%u ime %u/%u halted %u/%u IF %02X/%02X "
                  "cycles %u",
                  pass, unsigned(x->pc), unsigned(y->pc), unsigned(x->rom_bank),
                  unsigned(y->rom_bank), unsigned(x->ime), unsigned(y->ime), unsigned(x->halted),
                  unsigned(y->halted), unsigned(x->io[0x0F]), unsigned(y->io[0x0F]),
                  unsigned(y->cycles - start));
    return line;
}

void print_machine(const ExactBuild* build, const GBContext* c, uint32_t start) {
    std::fprintf(
        stderr,
        "[EXACT]   %s: pc=%04X a=%02X sp=%04X cycles=%u dma=%u/%u/%u/%u ime=%u IF=%02X "
        "IE=%02X\n",
        build->name, unsigned(c->pc), unsigned(c->a), unsigned(c->sp), unsigned(c->cycles - start),
        unsigned(c->dma.active), unsigned(c->dma.start_pending), unsigned(c->dma.start_delay),
        unsigned(c->dma.progress), unsigned(c->ime), unsigned(c->io[0x0F]), unsigned(c->io[0x80]));
}

// Runs one frame's cycles on both machines in calls of `budget` cycles (1: each call ends after
// one instruction or one interrupt dispatch) and reports the first call after which they differ,
// with the calls before it.
void step_frame(ExactRun runs[2], const ExactBuild* builds[2], uint32_t budget) {
    // A ring of the latest passes: pass p lives in entry p % 12, so pass 12 overwrites pass 0.
    constexpr uint64_t kHistory = 12;
    std::string history[kHistory];
    for (int i = 0; i < 2; ++i) {
        gb_reset_frame(runs[i].ctx);
        runs[i].ctx->stopped = 0;
    }
    const uint32_t start = runs[1].ctx->cycles;
    for (uint64_t pass = 0; runs[1].ctx->cycles - start < GB_FRAME_CYCLES; ++pass) {
        // Recorded before the calls, so the last line printed shows the state from which the
        // differing pass began; print_machine then shows where it ended.
        history[pass % kHistory] = pass_line(runs, pass, start);
        for (int i = 0; i < 2; ++i)
            gb_run_cycles(runs[i].ctx, budget);
        const std::string difference = exact_state_difference(runs[0].ctx, runs[1].ctx);
        if (difference.empty()) continue;
        // Prints oldest first. A difference at pass 15 prints passes 4 to 15, and one at pass 5
        // prints 0 to 5, since the subtraction would wrap below zero.
        for (uint64_t p = pass >= kHistory - 1 ? pass - (kHistory - 1) : 0; p <= pass; ++p)
            std::fprintf(stderr, "[EXACT]   %s\n", history[p % kHistory].c_str());
        std::fprintf(stderr, "[EXACT]   after pass %" PRIu64 ": %s\n", pass, difference.c_str());
        for (int i = 0; i < 2; ++i)
            print_machine(builds[i], runs[i].ctx, start);
        return;
    }
    std::fprintf(stderr, "[EXACT]   no difference pass by pass\n");
}

int run(const Options& o, const ExactBuild* translated, const ExactBuild* reference) {
    std::vector<ExactInputEntry> script;
    if (!parse_script(o.script, &script)) return 2;
    const ExactBuild* builds[2] = {translated, reference};
    // These own the contexts until run returns; the ExactRun entries and g_contexts only refer to
    // them.
    ContextPtr contexts[2] = {start(translated, o, 0), start(reference, o, 1)};
    if (!contexts[0] || !contexts[1]) {
        std::fprintf(stderr, "[EXACT] cannot create the contexts\n");
        return 2;
    }
    ExactRun runs[2];
    for (int i = 0; i < 2; ++i)
        exact_run_attach(&runs[i], contexts[i].get());
    // Compared once before any frame, so that a difference left by init is not blamed on the first
    // frame.
    std::string difference = exact_state_difference(runs[0].ctx, runs[1].ctx);
    if (!difference.empty()) return report_mismatch(o, 0, difference, runs, builds);
    for (uint64_t frame = 1; frame <= o.frames; ++frame) {
        // Earlier frames have already compared equal, so stepping begins from matching states. It
        // replaces the normal frame and ends the run with 1, whatever it finds.
        if (frame == o.step_frame) {
            step_frame(runs, builds, uint32_t(o.step_budget));
            return 1;
        }
        for (ExactRun& r : runs)
            exact_run_frame(&r, script);
        // Placed between running and comparing so that the change shows up in this same frame.
        // Flipping a bit alters the byte whatever it held.
        if (frame == o.inject_frame) runs[0].ctx->wram[0x123] ^= 0x01;
        difference = exact_state_difference(runs[0].ctx, runs[1].ctx);
        if (!difference.empty()) return report_mismatch(o, frame, difference, runs, builds);
    }
    std::printf("[EXACT] %" PRIu64 " frames identical (%" PRIu64
                " presented), state digest %016" PRIx64 "\n",
                o.frames, runs[1].presented, exact_state_digest(runs[1].ctx));
    if (!o.expect_mismatch) return 0;
    std::fprintf(stderr, "[EXACT] expected a mismatch, found none\n");
    return 1;
}

} // namespace

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    // Any context other than the one in slot 0 gets the reference's dispatch material.
    quarn_run_dispatch(ctx, pc, ctx == g_contexts[0] ? g_dispatch[0] : g_dispatch[1]);
}

int exact_oracle_main(int argc, char** argv, const ExactBuild* translated,
                      const ExactBuild* reference) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;
    if (o.random) {
        // Done after all options are read, since the script depends on --frames and --tokens in
        // whatever order they came. It replaces any --input script.
        o.script = random_input_script(o.seed, o.frames, o.tokens);
        std::printf("[EXACT] random input, seed %" PRIu64 ", %u presses\n", o.seed, o.tokens);
    }
    return run(o, translated, reference);
}
