#include "dispatch.h"

const GBGameDispatch quarn_null_game_dispatch = {};

void quarn_run_dispatch(GBContext*, uint16_t, const GBGameDispatch*) {}
