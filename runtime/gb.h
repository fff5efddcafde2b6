// Palewick runtime: the one public header of translated code, the interpreter and the front end.
#pragma once

#include "context.h"
#include "switches.h"
#include "bus.h"
#include "mapper.h"
#include "clock.h"
#include "scheduler.h"
#include "cpu_ops.h"
#include "timed.h"
#include "ram_executors.h"
#include "fallback.h"
#include "dispatch.h"
