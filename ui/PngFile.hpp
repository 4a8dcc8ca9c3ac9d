// PNG files of RgbaImage pictures, through the system's PNG library.
#pragma once

#include "RgbaImage.hpp"

#include <string>

namespace velmora
{

// Both throw std::runtime_error naming the file when it cannot be written or read.
void writePng(const std::string& path, const RgbaImage& image);
RgbaImage readPng(const std::string& path);

} // namespace velmora
