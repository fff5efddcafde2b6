// Fingerprints of a run for the golden table: the whole machine state, and the sample and serial
// streams so far. Speed work proves it changed nothing by reproducing them.
#pragma once

#include <cstdint>
#include <cstdio>

struct GBContext;

// FNV-1a (64-bit) over the saved core fields but the run's statistics (fallback and interpreter
// counts, hotspots), every memory and the raw unit records: builds of one image compare equal.
uint64_t quarn_state_hash(const GBContext* ctx);

// Routes the context's sample and serial callbacks through the process-wide stream hashes (the
// previous callbacks still run), and clears those hashes.
void quarn_fingerprint_attach(GBContext* ctx);

// One line: "frame N state H samples H COUNT serial H COUNT".
void quarn_fingerprint_print(FILE* out, const GBContext* ctx, uint64_t frame);
