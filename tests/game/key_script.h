// Keys held over ranges of frames: one line "FIRST LAST KEY..." (frames FIRST to LAST, both
// included; keys right left up down a b select start), '#' comments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KeyRange {
    uint64_t first, last;
    uint8_t dpad, buttons; // bits pressed (1 = held), as the joypad lines number them
};

bool parse_key_script(const std::string& text, std::vector<KeyRange>* out, std::string* error);
// The joypad bytes (active low) for a frame.
void keys_for_frame(const std::vector<KeyRange>& script, uint64_t frame, uint8_t* dpad,
                    uint8_t* buttons);
