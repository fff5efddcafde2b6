// Stand-ins for the units that are not built yet. Each block goes when its unit lands; they keep
// the core linkable and behave as the simplest machine that has no such unit.

#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "context.h"
#include "dma.h"
#include "mapper.h"
#include "persistence.h"
#include "ppu/ppu.h"
#include "timer.h"
