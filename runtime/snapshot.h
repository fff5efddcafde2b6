// The JSON state snapshot: registers, counters, the picture unit's position, the cartridge clock
// and a few memories, for tools that compare runs. Written, never read back.
#pragma once

struct GBContext;

// False at once for a null context or an empty path; false when any write fails (the previous
// file at `path` is then kept, and errno holds the cause). Prints nothing.
bool gb_context_write_state_json(const GBContext* ctx, const char* path);
