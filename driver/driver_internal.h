// The driver's steps, callable one at a time by tests.
#pragma once

#include <cstdint>

#include "driver.h"
#include "options.h"

struct GBConfig;
struct GBContext;

// Both streams into one unbuffered file when "--log-file" names one; 0 or the exit code.
int quarn_driver_redirect_log(int argc, char** argv);

// The model choice of "--model" on the configuration; 0 or the exit code after its message.
int quarn_driver_choose_model(const char* model, GBConfig* config);

// The start-up checks of the options, in order: "--save-dir" (which it also sets), the model,
// "--load-state-file" against differential mode. 0 or the exit code after the failure line.
int quarn_driver_check_startup(const GBDriverOptions* options, const GBGameMaterial* game);
// What follows the checks: switches, the performance-debugging defaults, the configuration
// and the model.
void quarn_driver_settle(GBDriverOptions* options, const GBGameMaterial* game, GBConfig* config);
// Everything between the option loop and context creation: the checks, then the settling.
// 0 or the exit code.
int quarn_driver_prepare(GBDriverOptions* options, const GBGameMaterial* game, GBConfig* config);

int quarn_driver_run_normal(const GBDriverOptions* options, const GBGameMaterial* game,
                            const GBConfig* config);
int quarn_driver_run_differential(const GBDriverOptions* options, const GBGameMaterial* game,
                                  const GBConfig* config);

enum GBLoopEnd : uint8_t {
    GB_LOOP_FRAME_LIMIT,
    GB_LOOP_VERDICT,
    GB_LOOP_QUIT,
};

// The loops run frames of at most one frame's cycles per call, so a game that holds the LCD off
// still reaches the frame limit: a call spent entirely with the LCD off counts as a frame.
GBLoopEnd quarn_run_benchmark_loop(GBContext* ctx, const GBDriverOptions* options);
GBLoopEnd quarn_run_interactive_loop(GBContext* ctx, const GBDriverOptions* options);

// The ends of a run, each destroying the context (which saves the player's progress); they
// return the exit code, 1 also when that save failed or was suppressed.
int quarn_finish_benchmark_run(GBContext* ctx, const GBDriverOptions* options);
int quarn_finish_interactive_run(GBContext* ctx, const GBDriverOptions* options);
