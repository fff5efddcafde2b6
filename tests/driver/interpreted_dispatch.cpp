// The driver's tests run their programs in the interpreter.
#include "gb.h"

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    quarn_run_dispatch(ctx, pc, &quarn_null_game_dispatch);
}
