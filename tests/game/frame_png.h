// PNG files of the picture unit's frames (160x144, 0xAARRGGBB), with stored deflate blocks.
#pragma once

#include <cstdint>
#include <string>

bool write_frame_png(const std::string& path, const uint32_t* pixels, int width, int height);
