// Text helpers for the emitted sources and the files they go to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The first lines of every emitted file.
std::string generated_banner(const std::string& what);

// Indents lines by their brace depth (a line ending in '{' opens, one starting with '}' closes),
// four spaces a level, case labels one level out.
std::string indent_block(const std::vector<std::string>& lines);

// A C++ string literal holding `text`.
std::string string_literal(const std::string& text);

// The bytes as a comma-separated initializer list, `per_line` to a line.
std::string byte_list(const uint8_t* bytes, size_t count, size_t per_line);

// Writes `content` to `path` unless the file already holds exactly that (so that an unchanged
// output keeps its time stamp); false with a message on standard error when writing fails.
bool write_if_changed(const std::string& path, const std::string& content);
