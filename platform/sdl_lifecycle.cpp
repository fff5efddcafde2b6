#include "sdl_internal.h"
