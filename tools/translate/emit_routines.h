// The translation units of routines: each routine as a single-entry function or as a body with
// entry stubs, consecutive routines of one bank per unit.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"

// The name of the entry function that the dispatchers use for a node: the routine's stub at the
// node's address, else the stub of the routine's start.
std::string dispatch_entry_name(const Analysis& analysis, uint32_t node);

// Exactly `unit_count` units (some possibly empty), each a complete source file.
std::vector<std::string> emit_code_units(const Analysis& analysis, const std::string& prefix,
                                         uint32_t unit_count);
