// The frame loops and the ends of a normal run.

#include <SDL2/SDL_timer.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_internal.h"
#include "fallback.h"
#include "file_open.h"
#include "fingerprint.h"
#include "gb.h"
#include "io_regs.h"
#include "platform_sdl.h"
#include "savestate.h"
#include "serial_echo.h"
#include "snapshot.h"
#include "trace.h"

namespace {

using ull = unsigned long long;

// The budget for one gb_run_cycles call. It also decides how long the LCD must stay off before a
// call counts as a frame.
constexpr uint32_t CHUNK_CYCLES = GB_FRAME_CYCLES;

// Bit 7 of LCDC is the LCD enable bit. Either sign is enough: the context's own flag or the
// cleared register bit.
bool lcd_is_off(const GBContext* ctx) {
    return ctx->lcd_off || !(ctx->io[IO_LCDC] & 0x80);
}

// What a call of gb_run_cycles needs to know afterwards whether the LCD stayed off throughout.
struct CallWatch {
    // The state before the call is compared with the state after it. The transition count is
    // needed as well, since an LCD that went on and off again in between would look unchanged at
    // both ends.
    bool off_before;
    uint64_t transitions;
};

// Take this immediately before gb_run_cycles and hand it to lcd_off_for_whole_call straight after;
// anything that changes the LCD in between would spoil the comparison.
CallWatch watch_call(const GBContext* ctx) {
    return {lcd_is_off(ctx), ctx->total_lcd_transitions};
}

// A call that ran with the LCD off from start to end and finished no frame.
bool lcd_off_for_whole_call(const GBContext* ctx, const CallWatch& w) {
    return !ctx->frame_done && w.off_before && lcd_is_off(ctx) &&
           ctx->total_lcd_transitions == w.transitions;
}

// The verdict flag is a global set by the serial side, so it is polled after each call. Without
// the option a verdict is ignored and the run goes on.
bool verdict_ends_run(const GBDriverOptions* o) {
    return o->stop_on_verdict && quarn_serial_verdict_seen;
}

// Every `state_hash_interval` frames, the run's fingerprint on standard output.
void print_fingerprint(const GBContext* ctx, const GBDriverOptions* o, uint64_t frame) {
    // The interval is tested first, which also avoids a modulo by zero. An interval of 60 prints
    // at frames 60, 120 and so on.
    if (o->state_hash_interval && frame % o->state_hash_interval == 0)
        quarn_fingerprint_print(stdout, ctx, frame);
}

void start_frame(GBContext* ctx) {
    gb_reset_frame(ctx);
    ctx->stopped = 0;
}

// For example, 5000 ticks at a frequency of 1000000 are 5000 * 1000 / 1000000 = 5 ms. A frequency
// of 0 gives 0 instead of a division by zero.
double elapsed_ms(uint64_t from, uint64_t to, uint64_t frequency) {
    return frequency == 0 ? 0.0 : double(to - from) * 1000.0 / double(frequency);
}

// What one interactive frame gathers over its chunks. paced holds the cycles already waited for in
// the middle of the frame, so finish_frame waits for the remainder only. The two LCD flags tell
// present_frame whether a blank frame is due or has been shown already.
struct Frame {
    double emu_ms = 0;
    uint32_t paced = 0;
    GBPlatformTimingInfo sums{};
    bool lcd_off_frame = false;
    bool lcd_off_presented = false;
};

// The vsync time is left out on purpose: finish_frame reads it by itself for the vsync log.
void add_presentation_times(GBPlatformTimingInfo* sums, const GBPlatformTimingInfo& t) {
    sums->upload_ms += t.upload_ms;
    sums->compose_ms += t.compose_ms;
    sums->present_ms += t.present_ms;
    sums->render_ms += t.render_ms;
}

// Shows the unfinished picture, or a blank one while the LCD is off, then waits for the chunk's
// share of real time. Timing is read after presenting and before gb_platform_vsync, so these sums
// come from the presentation.
void present_mid_frame(GBContext* ctx, Frame* f, uint32_t chunk_cycles) {
    if (!ctx->lcd_off && (ctx->io[IO_LCDC] & 0x80)) {
        if (const uint32_t* fb = gb_get_framebuffer(ctx)) gb_platform_present_framebuffer(fb);
    } else {
        gb_platform_render_lcd_off_frame();
    }
    GBPlatformTimingInfo t{};
    gb_platform_get_timing_info(&t);
    add_presentation_times(&f->sums, t);
    gb_platform_vsync(chunk_cycles);
    f->paced += chunk_cycles;
}

// A verdict or a quit leaves the loop at once, so the frame in progress is neither presented by
// finish_frame nor counted.
enum ChunkEnd { CHUNK_CONTINUE, CHUNK_FRAME_END, CHUNK_VERDICT, CHUNK_QUIT };

// With smooth transitions off, a call that neither finishes a frame nor spends itself with the
// LCD off is followed by the next at once: no events, presentation or pacing in between.
ChunkEnd run_chunk(GBContext* ctx, const GBDriverOptions* o, Frame* f) {
    // Read once per chunk, before events are polled, so a change made while handling them takes
    // effect from the next chunk.
    const bool smooth = gb_platform_get_smooth_lcd_transitions();
    const CallWatch w = watch_call(ctx);
    const uint32_t before = ctx->frame_cycles;
    const uint64_t c0 = SDL_GetPerformanceCounter(), f0 = SDL_GetPerformanceFrequency();
    gb_run_cycles(ctx, CHUNK_CYCLES);
    const uint64_t c1 = SDL_GetPerformanceCounter(), f1 = SDL_GetPerformanceFrequency();
    f->emu_ms += f0 == 0 || f1 == 0 ? 0.0 : elapsed_ms(c0, c1, f1);
    if (verdict_ends_run(o)) return CHUNK_VERDICT;

    const bool off_frame = lcd_off_for_whole_call(ctx, w);
    // Cycles run by this call alone; frame_cycles also holds those of earlier chunks in the same
    // frame.
    const uint32_t advanced = ctx->frame_cycles - before;
    // With smooth transitions, events are polled after every chunk. Without them it happens at a
    // finished frame or after a call with the LCD off throughout, which keeps the window
    // responsive while a game holds the LCD off.
    if ((smooth || ctx->frame_done || off_frame) && !gb_platform_poll_events(ctx))
        return CHUNK_QUIT;
    // A finished frame is left to present_frame, and a call that stopped short of its full budget
    // is not shown either.
    const bool presented = smooth && !ctx->frame_done && advanced >= CHUNK_CYCLES;
    if (presented) present_mid_frame(ctx, f, advanced);
    if (ctx->frame_done) return CHUNK_FRAME_END;
    if (!off_frame) return CHUNK_CONTINUE;
    f->lcd_off_frame = true;
    // Tells present_frame that the blank picture is already on screen, so that it is not drawn
    // twice.
    f->lcd_off_presented = presented;
    return CHUNK_FRAME_END;
}

void print_frame_line(const GBContext* ctx, uint64_t number, const Frame& f,
                      const GBPlatformTimingInfo& t) {
    std::fprintf(stderr,
                 "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms "
                 "present=%.3fms cycles=%u fallbacks=%u interp_instr=%llu interp_cycles=%llu "
                 "first=%03X:%04X last=%03X:%04X total_fallbacks=%llu lcd_off_cycles=%u "
                 "lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                 ull(number), f.emu_ms, t.render_ms, t.upload_ms, t.compose_ms, t.present_ms,
                 ctx->frame_cycles, ctx->frame_fallbacks, ull(ctx->interp_instr),
                 ull(ctx->interp_cycles), unsigned(ctx->first_fallback_bank),
                 unsigned(ctx->first_fallback_address), unsigned(ctx->last_fallback_bank),
                 unsigned(ctx->last_fallback_address), ull(ctx->total_fallbacks),
                 ctx->lcd_off_cycles, ctx->lcd_transitions, ctx->lcd_spans, ctx->last_lcd_off_span);
}

// Presents the finished frame; returns the frame's presentation times.
GBPlatformTimingInfo present_frame(GBContext* ctx, const Frame& f) {
    GBPlatformTimingInfo times = f.sums;
    // The chunk has already shown this blank frame, and its times are in the sums.
    if (f.lcd_off_frame && f.lcd_off_presented) return times;
    if (f.lcd_off_frame) {
        gb_platform_render_lcd_off_frame();
    } else if (!gb_platform_frame_pixels_wanted()) {
        // Nobody needs the pixels of this frame, so the framebuffer is not fetched at all.
        gb_platform_render_unseen_frame();
    } else if (const uint32_t* fb = gb_get_framebuffer(ctx)) {
        gb_platform_render_frame(fb);
    }
    GBPlatformTimingInfo t{};
    gb_platform_get_timing_info(&t);
    add_presentation_times(&times, t);
    return times;
}

// The end of one interactive frame; true when it reached the frame limit.
bool finish_frame(GBContext* ctx, const GBDriverOptions* o, const Frame& f, uint64_t* number) {
    const uint32_t cycles = ctx->frame_cycles;
    // The unsigned subtraction is guarded against wrapping. With 100000 cycles run and 70000
    // already paced, 30000 remain; with 70000 run and paced, nothing does.
    const uint32_t to_pace = cycles > f.paced ? cycles - f.paced : 0;
    const GBPlatformTimingInfo times = present_frame(ctx, f);
    ++*number;
    print_fingerprint(ctx, o, *number);
    // Emulation and rendering count together: with a limit of 1.0 ms, 0.7 + 0.4 logs the frame.
    // Waiting for vsync is not included, and a limit of 0 switches the test off.
    const bool slow = o->slow_frame_ms > 0 && f.emu_ms + times.render_ms >= o->slow_frame_ms;
    if (slow || (o->log_frame_fallbacks && ctx->frame_fallbacks != 0))
        print_frame_line(ctx, *number, f, times);
    double wait = 0;
    // If the chunks have paced everything, there is no further wait and wait stays 0, so no vsync
    // line is printed for a positive limit.
    if (cycles > f.paced) {
        gb_platform_vsync(to_pace);
        GBPlatformTimingInfo t{};
        gb_platform_get_timing_info(&t);
        wait = t.vsync_ms;
    }
    if (o->slow_vsync_ms > 0 && wait >= o->slow_vsync_ms)
        std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", ull(*number), wait, to_pace);
    // A limit of 0 means no limit. The number was raised above, so a limit of 3 ends the run after
    // the third frame.
    if (o->frame_limit == 0 || *number < o->frame_limit) return false;
    std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(o->frame_limit));
    return true;
}

void clear_summary_registration() {
    quarn_interpreter_summary_ctx = nullptr;
    quarn_interpreter_summary_enabled = 0;
    // The callback is a shared slot, so it is cleared only while it still holds the summary's own
    // function.
    if (quarn_instruction_limit_callback == quarn_flush_interpreter_summary)
        quarn_instruction_limit_callback = nullptr;
}

// Must run before the context is destroyed: the summary keeps a pointer to it, and the atexit
// handler may still be called later. Clearing the registration removes that pointer.
void flush_summary(const GBDriverOptions* o) {
    if (o->report_hotspots) quarn_flush_interpreter_summary();
    clear_summary_registration();
}

// A run ended by a "Failed" verdict is a failed run.
int verdict_exit_code(const GBDriverOptions* o) {
    return o->stop_on_verdict && quarn_serial_verdict_seen && quarn_serial_verdict_failed ? 1 : 0;
}

// The JSON snapshot, then the savestate; a failure of either makes the exit code 1.
int write_state_files(GBContext* ctx, const GBDriverOptions* o, int code) {
    if (o->dump_state_path && !gb_context_write_state_json(ctx, o->dump_state_path)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s: %s\n", o->dump_state_path,
                     gb_output_problem(errno));
        code = 1;
    }
    if (o->save_state_path && !gb_context_save_state_file(ctx, o->save_state_path)) {
        std::fprintf(stderr, "Failed to write savestate: %s: %s\n", o->save_state_path,
                     gb_output_problem(errno));
        code = 1;
    }
    return code;
}

// Destroying the context saves the player's progress; a save that failed or was suppressed
// fails the run (its line is already printed).
int destroy_context(GBContext* ctx, int code) {
    return gb_context_destroy(ctx) ? code : 1;
}

// Only a run that ended well leaves the entries for the next translation.
int write_fallback_entries(const GBDriverOptions* o, int code) {
    if (!o->fallback_entries_path || code != 0) return code;
    const char* cause = nullptr;
    if (quarn_write_fallback_entries(o->fallback_entries_path, &cause)) return code;
    std::fprintf(stderr, "Failed to write fallback entries: %s: %s\n", o->fallback_entries_path,
                 cause);
    return 1;
}

} // namespace

GBLoopEnd quarn_run_benchmark_loop(GBContext* ctx, const GBDriverOptions* o) {
    // A verdict seen before the loop starts ends the run without emulating a frame.
    if (verdict_ends_run(o)) return GB_LOOP_VERDICT;
    for (uint64_t frames = 1;; ++frames) {
        start_frame(ctx);
        while (!ctx->frame_done) {
            const CallWatch w = watch_call(ctx);
            gb_run_cycles(ctx, CHUNK_CYCLES);
            if (verdict_ends_run(o)) return GB_LOOP_VERDICT;
            // Without this a game that leaves the LCD off would never set frame_done, and the
            // frame limit would not be reached.
            if (lcd_off_for_whole_call(ctx, w)) break;
        }
        print_fingerprint(ctx, o, frames);
        if (o->frame_limit != 0 && frames >= o->frame_limit) return GB_LOOP_FRAME_LIMIT;
    }
}

GBLoopEnd quarn_run_interactive_loop(GBContext* ctx, const GBDriverOptions* o) {
    uint64_t number = 0;
    for (;;) {
        Frame f;
        start_frame(ctx);
        // A frame that is already done after the reset goes straight to finish_frame without
        // running a chunk.
        ChunkEnd end = ctx->frame_done ? CHUNK_FRAME_END : CHUNK_CONTINUE;
        while (end == CHUNK_CONTINUE)
            end = run_chunk(ctx, o, &f);
        if (end == CHUNK_VERDICT) return GB_LOOP_VERDICT;
        if (end == CHUNK_QUIT) return GB_LOOP_QUIT;
        if (finish_frame(ctx, o, f, &number)) return GB_LOOP_FRAME_LIMIT;
    }
}

int quarn_finish_benchmark_run(GBContext* ctx, const GBDriverOptions* o) {
    std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(o->frame_limit));
    // The inner call runs first: the verdict sets the starting code, the state files may raise it,
    // and the fallback entries are written only if it is still 0.
    const int code = write_fallback_entries(o, write_state_files(ctx, o, verdict_exit_code(o)));
    if (o->report_performance_counters) quarn_report_performance_counters(ctx);
    gb_platform_shutdown();
    // The summary and the counters read the context, so both come before destroy_context, whose
    // result has the last word on the exit code.
    flush_summary(o);
    return destroy_context(ctx, code);
}

int quarn_finish_interactive_run(GBContext* ctx, const GBDriverOptions* o) {
    gb_platform_get_exit_action(); // quitting is the only action there is: exit code 0
    gb_platform_shutdown();
    flush_summary(o);
    if (o->report_performance_counters) quarn_report_performance_counters(ctx);
    const int code = write_fallback_entries(o, write_state_files(ctx, o, verdict_exit_code(o)));
    return destroy_context(ctx, code);
}
