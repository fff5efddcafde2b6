// The state that an exact-timing translated run and an interpreted run must share at every frame:
// the savestate's records (core fields, memories, picture and audio units) without the
// statistics, which count how each build ran.
#pragma once

#include <string>

struct GBContext;

// Brings both contexts' lazily kept units up to date and compares their state. Returns an empty
// text when they are the same, else the first differing field ("wram[0x0123]: 12 != 34").
std::string exact_state_difference(GBContext* translated, GBContext* reference);

// 64-bit FNV-1a over the compared state of one context, for the record of a run.
uint64_t exact_state_digest(GBContext* ctx);
