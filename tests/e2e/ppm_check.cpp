// Checks screenshots of the program's window (binary PPM, 8 bits per channel) against the
// program's own frame dumps. Exit code 0 when the check holds, 1 when it does not, 2 on bad use
// or an unreadable file; one line on standard output says what was found.
//
//   ppm_check scaled SHOT FRAME X Y K [WX WY WW WH]
//       SHOT holds FRAME scaled K times (each pixel a K x K block) with its top-left corner at
//       (X, Y); with a window rectangle, every other pixel of the window is black.
//   ppm_check colours SHOT X Y W H MIN MAX FRAME...
//       The percentage of pixels of the rectangle whose colour occurs in one of the frames is
//       between MIN and MAX: a menu drawn over the game leaves few of the game's colours.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

int read_header_number(FILE* f) {
    int c = std::fgetc(f);
    while (c == '#' || (c != EOF && std::strchr(" \t\r\n", c))) {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(f);
        c = std::fgetc(f);
    }
    int value = -1;
    for (; c >= '0' && c <= '9'; c = std::fgetc(f))
        value = (value < 0 ? 0 : value * 10) + c - '0';
    return value; // the one white-space character after the number is consumed
}

bool read_ppm(const char* path, Image* image) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fgetc(f) == 'P' && std::fgetc(f) == '6';
    image->width = ok ? read_header_number(f) : -1;
    image->height = ok ? read_header_number(f) : -1;
    ok = ok && image->width > 0 && image->height > 0 && read_header_number(f) == 255;
    if (ok) {
        image->rgb.resize(size_t(image->width) * image->height * 3);
        ok = std::fread(image->rgb.data(), 1, image->rgb.size(), f) == image->rgb.size();
    }
    std::fclose(f);
    if (!ok) std::printf("cannot read %s as an 8-bit binary PPM\n", path);
    return ok;
}

struct Rect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

bool inside(const Image& image, const Rect& r) {
    return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= image.width &&
           r.y + r.h <= image.height;
}

int check_scaled(const Image& shot, const Image& frame, int x0, int y0, int k, Rect window) {
    const Rect picture = {x0, y0, frame.width * k, frame.height * k};
    if (k <= 0 || !inside(shot, picture) || !inside(shot, window)) {
        std::printf("the %dx picture at (%d, %d) or the window does not fit the %d x %d shot\n", k,
                    x0, y0, shot.width, shot.height);
        return 1;
    }
    long wrong = 0, border = 0;
    for (int y = 0; y < picture.h; ++y)
        for (int x = 0; x < picture.w; ++x)
            wrong += shot.at(x0 + x, y0 + y) != frame.at(x / k, y / k);
    for (int y = window.y; y < window.y + window.h; ++y)
        for (int x = window.x; x < window.x + window.w; ++x)
            border += !picture.contains(x, y) && shot.at(x, y) != 0;
    std::printf("%ld of %d picture pixels differ, %ld border pixels are not black\n", wrong,
                picture.w * picture.h, border);
    return wrong == 0 && border == 0 ? 0 : 1;
}

int check_colours(const Image& shot, Rect r, double min, double max,
                  const std::vector<Image>& frames) {
    if (!inside(shot, r)) {
        std::printf("the rectangle does not fit the %d x %d shot\n", shot.width, shot.height);
        return 1;
    }
    std::set<uint32_t> colours;
    for (const Image& frame : frames)
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                colours.insert(frame.at(x, y));
    long found = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            found += colours.count(shot.at(x, y)) != 0;
    const double percent = 100.0 * double(found) / (double(r.w) * r.h);
    std::printf("%.1f%% of the rectangle has the game's colours (expected %.0f..%.0f)\n", percent,
                min, max);
    return percent >= min && percent <= max ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: ppm_check scaled SHOT FRAME X Y K [WX WY WW WH]\n"
                         "       ppm_check colours SHOT X Y W H MIN MAX FRAME...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    auto num = [&](int i) { return std::atoi(argv[i]); };
    Image shot;
    if (std::strcmp(argv[1], "scaled") == 0 && (argc == 7 || argc == 11)) {
        Image frame;
        if (!read_ppm(argv[2], &shot) || !read_ppm(argv[3], &frame)) return 2;
        const Rect picture = {num(4), num(5), frame.width * num(6), frame.height * num(6)};
        const Rect window = argc == 11 ? Rect{num(7), num(8), num(9), num(10)} : picture;
        return check_scaled(shot, frame, num(4), num(5), num(6), window);
    }
    if (std::strcmp(argv[1], "colours") == 0 && argc >= 10) {
        std::vector<Image> frames(size_t(argc - 9));
        if (!read_ppm(argv[2], &shot)) return 2;
        for (int i = 9; i < argc; ++i)
            if (!read_ppm(argv[i], &frames[size_t(i - 9)])) return 2;
        return check_colours(shot, {num(3), num(4), num(5), num(6)}, std::atof(argv[7]),
                             std::atof(argv[8]), frames);
    }
    return usage();
}
