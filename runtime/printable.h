// Text from the user or a file, made safe to print on a terminal.
#pragma once

#include <string>

// Control characters (below 0x20, and 0x7F) as "\xNN" and the backslash as "\\", so that a
// quoted bad value can neither move the cursor nor pass for an escape of its own. Other bytes,
// UTF-8 included, are kept.
std::string quarn_printable(const char* text);
