#include "printable.h"

#include <cstdio>

std::string quarn_printable(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\x%02X", unsigned(c));
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out;
}
