// A picture in memory: 8-bit red, green, blue and alpha per pixel, top row first. What the
// off-screen renderer produces and the PNG files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora
{

struct RgbaImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // width * height * 4 bytes

    const uint8_t* at(uint32_t x, uint32_t y) const
    {
        return pixels.data() + (std::size_t(y) * width + x) * 4;
    }
};

} // namespace velmora
