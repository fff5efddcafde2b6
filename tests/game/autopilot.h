// Plays an outing for a test: plans a walk over the moor (the map's text) that visits every
// wendle-light, nearest first, and ends below the beacon; then steers Pimlo along it from his
// position in work RAM, one frame at a time, and pushes into the beacon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Cell {
    int x, y;
};

struct Autopilot {
    std::vector<Cell> route; // metatile cells, each next to the one before
    size_t next = 0;
    uint16_t player_address = 0; // Player.x and Player.y, 16-bit little-endian
    uint16_t camera_x_address = 0, camera_y_address = 0; // the same
    int waited = 0; // frames spent waiting for a creature to move off the way
    int bold = 0;   // frames left of going on regardless, after waiting too long
};

// What the autopilot sees: Pimlo in moor pixels, and the creatures that bite (objects on
// palette 0 that are not Pimlo) as the top-left of each 8x16 object, in moor pixels too.
struct View {
    int x, y;
    std::vector<Cell> biters;
};

// Reads the map file and plans the route; false with a message when it cannot.
bool autopilot_plan(const std::string& map_path, Autopilot* pilot, std::string* error);
// The address of a global in the linker's map file (names as the linker cuts them: 8 characters).
bool linker_map_symbol(const std::string& map_path, const std::string& name, uint16_t* address);
// Keys for this frame (bits as KeyRange numbers them): along the route, but waiting while a
// creature is close ahead and stepping back from one that comes too close; after a second of
// waiting it runs past whatever is there.
void autopilot_keys(Autopilot* pilot, const View& view, uint8_t* dpad, uint8_t* buttons);
