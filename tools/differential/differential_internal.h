// The comparison steps a run takes after the context fields and the picture unit.
#pragma once

struct GBContext;

// The audio units' presence and current samples.
bool gb_diff_compare_audio(const GBContext* generated, const GBContext* interpreted, char* message);
// eram_size, then WRAM, VRAM, OAM, HRAM, IO and (with external RAM) ERAM.
bool gb_diff_compare_memories(const GBContext* generated, const GBContext* interpreted,
                              char* message);
