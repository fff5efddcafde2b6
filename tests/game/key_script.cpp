/*
 * Turns key script text into frame ranges and tells which joypad bits are down on a given frame.
 * Parsing gathers held keys as 1 bits; the lookup ORs the ranges that cover the frame and inverts
 * only at the end, so right alone gives dpad FE and buttons FF.
 */
#include "key_script.h"

#include <sstream>

namespace {

// A name's index in its table is its bit: down is dpad bit 3, start is buttons bit 3.
bool add_key(const std::string& name, KeyRange* range) {
    static const char* const dpad[] = {"right", "left", "up", "down"};
    static const char* const buttons[] = {"a", "b", "select", "start"};
    for (int i = 0; i < 4; i++) {
        if (name == dpad[i])
            range->dpad |= uint8_t(1 << i);
        else if (name == buttons[i])
            range->buttons |= uint8_t(1 << i);
        else
            continue;
        return true;
    }
    return false;
}

} // namespace

bool parse_key_script(const std::string& text, std::vector<KeyRange>* out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        KeyRange range{0, 0, 0, 0};
        // Blank and comment-only lines hold no number and are skipped, but they are still counted,
        // so an error names the right line.
        if (!(in >> range.first)) continue;
        std::string key;
        bool ok = bool(in >> range.last) && range.last >= range.first;
        while (ok && in >> key)
            ok = add_key(key, &range);
        if (!ok) {
            *error = "key script line " + std::to_string(number) + ": " + line;
            return false;
        }
        out->push_back(range);
    }
    return true;
}

void keys_for_frame(const std::vector<KeyRange>& script, uint64_t frame, uint8_t* dpad,
                    uint8_t* buttons) {
    uint8_t d = 0, b = 0;
    for (const KeyRange& r : script)
        if (frame >= r.first && frame <= r.last) {
            d |= r.dpad;
            b |= r.buttons;
        }
    *dpad = uint8_t(~d);
    *buttons = uint8_t(~b);
}
