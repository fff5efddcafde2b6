// The per-page dispatchers, the game's dispatch constants and gb_dispatch.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis.h"

// Entry functions by address, then by bank.
using EntryTable = std::map<uint16_t, std::map<uint16_t, std::string>>;

// Every translated instruction start, with the entry function its dispatcher calls.
EntryTable collect_entries(const Analysis& analysis);

constexpr int PAGE_UNIT_COUNT = 9; // eight of sixteen ROM pages each, then page FF

// True for the pages that get a dispatcher: those with at least one entry.
std::vector<bool> pages_with_dispatchers(const EntryTable& entries);

// The page dispatcher units, PAGE_UNIT_COUNT of them.
std::vector<std::string> emit_page_units(const EntryTable& entries, const std::string& prefix);

// The GBGameDispatch constant: high-RAM image, entry mask, offset table and page dispatchers.
std::string emit_game_dispatch(const EntryTable& entries, const std::vector<uint8_t>& hram_image,
                               const std::string& prefix);

// gb_dispatch in its fixed form.
std::string emit_gb_dispatch(const std::string& prefix);

// "<prefix>_dispatch_xx"
std::string page_dispatcher_name(const std::string& prefix, unsigned page);
