#include "cpu_ops.h"
