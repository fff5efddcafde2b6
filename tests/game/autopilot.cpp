/*
 * Turns the map's text into one list of neighbouring cells, then into keys that follow it, one
 * call per frame. Planning joins breadth-first walks end to end. Steering keeps its progress in
 * the Autopilot itself: next moves forward through the route, while waited and bold decide when a
 * creature is dodged and when it is ignored. The same object must therefore be planned once and
 * then passed to each call. Keys come out with a pressed key as a 1 bit.
 */
#include "autopilot.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

// Map characters Pimlo cannot walk through (cartridge/src/map.c holds the same list by name).
const std::string kSolid = "~oT#byA!";

struct MapText {
    std::vector<std::string> rows;
    std::map<char, char> spawn_under; // spawn character -> the metatile character under it
    std::vector<Cell> lights;
    Cell start{0, 0}, beacon{0, 0};
};

// Once the size is known, that many lines are taken as rows whatever they begin with. Spawn
// characters are replaced only after the whole file is read, so spawn lines may stand before or
// after the rows.
bool read_map(const std::string& path, MapText* m, std::string* error) {
    std::ifstream in(path);
    std::string line;
    int width = 0, height = 0;
    std::map<char, std::string> kinds;
    while (std::getline(in, line)) {
        if (height && int(m->rows.size()) < height)
            m->rows.push_back(line);
        else if (line.rfind("spawn ", 0) == 0) {
            std::istringstream words(line.substr(8));
            std::string kind, under;
            words >> kind >> under;
            m->spawn_under[line[6]] = under[0];
            kinds[line[6]] = kind;
        } else if (line.rfind("map ", 0) == 0)
            std::sscanf(line.c_str() + 4, "%dx%d", &width, &height);
    }
    if (!height || int(m->rows.size()) != height) return *error = "no map in " + path, false;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            char& c = m->rows[y][x];
            if (kinds.count(c)) {
                if (kinds[c] == "light") m->lights.push_back({x, y});
                if (kinds[c] == "player") m->start = {x, y};
                c = m->spawn_under[c];
            }
            // Tested after the replacement, so an 'A' under a spawn character counts too; with
            // several, the last in reading order stays.
            if (c == 'A') m->beacon = {x, y};
        }
    return true;
}

bool walkable(const MapText& m, Cell c) {
    return c.y >= 0 && c.y < int(m.rows.size()) && c.x >= 0 && c.x < int(m.rows[c.y].size()) &&
           kSolid.find(m.rows[c.y][c.x]) == std::string::npos;
}

// Shortest walk from `from` to `to` (both included), or empty.
std::vector<Cell> walk(const MapText& m, Cell from, Cell to) {
    const int w = int(m.rows[0].size());
    // Maps the key of each reached cell, y * w + x, to the key of the cell it was reached from; -1
    // marks the start. With w = 20, cell (3, 2) has key 43, and 43 % 20 and 43 / 20 give back 3
    // and 2.
    std::map<int, int> came;
    std::deque<Cell> queue{from};
    came[from.y * w + from.x] = -1;
    const Cell steps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (!queue.empty() && !came.count(to.y * w + to.x)) {
        Cell c = queue.front();
        queue.pop_front();
        for (Cell d : steps) {
            Cell n{c.x + d.x, c.y + d.y};
            if (walkable(m, n) && !came.count(n.y * w + n.x))
                came[n.y * w + n.x] = c.y * w + c.x, queue.push_back(n);
        }
    }
    std::vector<Cell> path;
    if (!came.count(to.y * w + to.x)) return path;
    for (int k = to.y * w + to.x; k != -1; k = came[k])
        path.insert(path.begin(), Cell{k % w, k / w});
    return path;
}

} // namespace

bool autopilot_plan(const std::string& map_path, Autopilot* pilot, std::string* error) {
    MapText m;
    if (!read_map(map_path, &m, error)) return false;
    Cell at = m.start;
    std::vector<Cell> left = m.lights;
    pilot->route = {at};
    while (!left.empty()) {
        size_t best = 0;
        std::vector<Cell> best_path;
        for (size_t i = 0; i < left.size(); i++) {
            std::vector<Cell> p = walk(m, at, left[i]);
            if (!p.empty() && (best_path.empty() || p.size() < best_path.size()))
                best = i, best_path = p;
        }
        if (best_path.empty()) return *error = "a light cannot be reached", false;
        // A walk includes its first cell, which the route already ends with, so that one is
        // skipped.
        pilot->route.insert(pilot->route.end(), best_path.begin() + 1, best_path.end());
        at = left[best];
        left.erase(left.begin() + long(best));
    }
    // The beacon's own cell is solid, so the walk ends one cell below it.
    std::vector<Cell> home = walk(m, at, {m.beacon.x, m.beacon.y + 1});
    if (home.empty()) return *error = "the beacon cannot be reached from below", false;
    pilot->route.insert(pilot->route.end(), home.begin() + 1, home.end());
    return true;
}

bool linker_map_symbol(const std::string& map_path, const std::string& name, uint16_t* address) {
    std::ifstream in(map_path);
    // The cut keeps the leading underscore and eight characters. The space after the name stops
    // _cam_x from matching a longer name that begins the same way. The low four digits are the
    // address: 0000C0A0 gives 0xC0A0.
    const std::regex entry("([0-9A-F]{8})  " + name.substr(0, 9) + " ");
    std::string line;
    std::smatch match;
    while (std::getline(in, line))
        if (std::regex_search(line, match, entry)) {
            *address = uint16_t(std::strtoul(match[1].str().c_str(), nullptr, 16));
            return true;
        }
    return false;
}

namespace {

// kRun shares its value with kLeft but goes into the buttons byte, not the D-pad byte.
constexpr uint8_t kRight = 0x01, kLeft = 0x02, kUp = 0x04, kDown = 0x08, kRun = 0x02;

// Toward the next cell: line up across the way first, then go along it.
uint8_t route_step(Autopilot* pilot, int x, int y, bool* run) {
    const Cell target = pilot->route[pilot->next];
    const int dx = target.x * 16 - x, dy = target.y * 16 - y;
    const Cell from = pilot->route[pilot->next ? pilot->next - 1 : 0];
    const bool along_x = target.x != from.x;
    // Going from cell (2, 3) to (3, 3) with Pimlo at (32, 51), dy is -3, so he walks up; at y = 49
    // dy is -1, within the margin, and he runs right with dx = 16.
    const bool fix_y = along_x ? std::abs(dy) > 1 : std::abs(dx) <= 1;
    *run = std::abs(fix_y ? dy : dx) > 3;
    if (fix_y) return dy < 0 ? kUp : kDown;
    return dx < 0 ? kLeft : kRight;
}

// The nearest biter's offset from Pimlo (object centre to body centre), or false.
bool nearest_biter(const View& view, int* ox, int* oy) {
    // Without biters this start value stays, and ox and oy are left unwritten.
    int best = 1 << 30;
    for (const Cell& b : view.biters) {
        const int dx = b.x + 4 - (view.x + 8), dy = b.y + 8 - (view.y + 9);
        const int d = std::max(std::abs(dx), std::abs(dy));
        if (d < best) best = d, *ox = dx, *oy = dy;
    }
    return best < (1 << 30);
}

// Away from a biter that is very close; none (wait) for one close ahead.
bool dodge(const View& view, uint8_t step, uint8_t* keys) {
    int ox = 0, oy = 0;
    if (!nearest_biter(view, &ox, &oy)) return false;
    const int reach = std::max(std::abs(ox), std::abs(oy));
    if (reach < 18) {
        if (std::abs(ox) > std::abs(oy))
            *keys = ox > 0 ? kLeft : kRight;
        else
            *keys = oy > 0 ? kUp : kDown;
        return true;
    }
    // Only the side counts, not how far off the line the biter is: one at offset (20, 5) holds up
    // a step right or down, but not left or up.
    const bool ahead = (step == kRight && ox > 0) || (step == kLeft && ox < 0) ||
                       (step == kDown && oy > 0) || (step == kUp && oy < 0);
    if (reach < 30 && ahead) {
        *keys = 0;
        return true;
    }
    return false;
}

} // namespace

// At the end of the route, push up into the beacon.
void autopilot_keys(Autopilot* pilot, const View& view, uint8_t* dpad, uint8_t* buttons) {
    *dpad = 0;
    *buttons = 0;
    if (pilot->next >= pilot->route.size()) {
        *dpad = kUp;
        return;
    }
    const Cell target = pilot->route[pilot->next];
    if (std::abs(target.x * 16 - view.x) <= 1 && std::abs(target.y * 16 - view.y) <= 1) {
        pilot->next++;
        return;
    }
    bool run;
    const uint8_t step = route_step(pilot, view.x, view.y, &run);
    if (pilot->bold)
        pilot->bold--;
    else if (dodge(view, step, dpad)) {
        // Only this line resets waited, so clear frames in between do not restart the count. The
        // 61st dodging frame still dodges; the next 48 skip the check.
        if (++pilot->waited > 60) pilot->waited = 0, pilot->bold = 48;
        return;
    }
    *dpad = step;
    if (run || pilot->bold) *buttons = kRun;
}
