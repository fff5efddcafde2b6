// The status bar (window rows 0-1) and the pause panel under it (rows 2-17).
#pragma once
#include <stdint.h>
