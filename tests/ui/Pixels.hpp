// Probing rendered editor pictures in design units: a design rectangle maps to the pixels it
// covers at the picture's scale, shrunk by a pixel so that anti-aliased edges never decide a
// probe. Colours match within a small per-channel tolerance.
#pragma once

#include "EditorLayout.hpp"
#include "EditorPalette.hpp"
#include "RgbaImage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::test
{

// A rectangle of the design canvas by its edges.
struct Area
{
    float left, top, right, bottom;
};

// The pixels whose centres lie inside a design area, [x0, x1) x [y0, y1).
struct PixelBox
{
    int x0, y0, x1, y1;

    int count() const { return std::max(0, x1 - x0) * std::max(0, y1 - y0); }
};

inline float scaleX(const RgbaImage& image)
{
    return float(image.width) / kDesignWidth;
}
inline float scaleY(const RgbaImage& image)
{
    return float(image.height) / kDesignHeight;
}

// `inset` pixels fewer on each side, so that edges shared with a neighbour stay out.
inline PixelBox pixelsOf(const RgbaImage& image, const Area& a, int inset = 1)
{
    const int w = int(image.width), h = int(image.height);
    PixelBox box{int(std::ceil(a.left * scaleX(image) - 0.5f)) + inset,
                 int(std::ceil(a.top * scaleY(image) - 0.5f)) + inset,
                 int(std::floor(a.right * scaleX(image) - 0.5f)) + 1 - inset,
                 int(std::floor(a.bottom * scaleY(image) - 0.5f)) + 1 - inset};
    box.x0 = std::clamp(box.x0, 0, w);
    box.x1 = std::clamp(box.x1, 0, w);
    box.y0 = std::clamp(box.y0, 0, h);
    box.y1 = std::clamp(box.y1, 0, h);
    return box;
}

// Largest difference of one channel.
inline int colourDistance(const uint8_t* p, const Rgb& c)
{
    return std::max({std::abs(p[0] - c.r), std::abs(p[1] - c.g), std::abs(p[2] - c.b)});
}

// How far a pixel has moved from `from` towards `to`: 0 at `from`, 1 at `to`.
inline float towards(const uint8_t* p, const Rgb& from, const Rgb& to)
{
    const float d[3] = {float(to.r - from.r), float(to.g - from.g), float(to.b - from.b)};
    const float v[3] = {float(p[0] - from.r), float(p[1] - from.g), float(p[2] - from.b)};
    const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / dd;
}

// Pixels of the area at least `share` of the way from `from` to `to`: ink of thin lines and
// small text, whose anti-aliased pixels seldom reach their full colour at small sizes.
inline int countToward(const RgbaImage& image, const Area& a, const Rgb& from, const Rgb& to,
                       float share = 0.4f)
{
    const PixelBox box = pixelsOf(image, a, 0);
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (towards(image.at(uint32_t(x), uint32_t(y)), from, to) >= share)
                ++n;
    return n;
}

constexpr int kTolerance = 3;

// Pixels of the area within `tolerance` of the colour.
inline int countNear(const RgbaImage& image, const Area& a, const Rgb& colour,
                     int tolerance = kTolerance, int inset = 1)
{
    const PixelBox box = pixelsOf(image, a, inset);
    int n = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (colourDistance(image.at(uint32_t(x), uint32_t(y)), colour) <= tolerance)
                ++n;
    return n;
}

inline std::string describe(const Rgb& c)
{
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

inline std::string describe(const Area& a)
{
    char text[64];
    std::snprintf(text, sizeof text, "[%g..%g] x [%g..%g]", double(a.left), double(a.right),
                  double(a.top), double(a.bottom));
    return text;
}

// The whole area is the colour (the inset keeps edges out). An empty area is a broken probe.
inline ::testing::AssertionResult filledWith(const RgbaImage& image, const Area& a,
                                             const Rgb& colour, int inset = 1)
{
    const int total = pixelsOf(image, a, inset).count();
    const int near = countNear(image, a, colour, kTolerance, inset);
    if (total > 0 && near == total)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << describe(a) << ": " << near << " of " << total << " pixels are " << describe(colour);
}

// No pixel of the area comes near the colour.
inline ::testing::AssertionResult freeOf(const RgbaImage& image, const Area& a, const Rgb& colour,
                                         int tolerance = 40, int inset = 1)
{
    const int total = pixelsOf(image, a, inset).count();
    const int near = countNear(image, a, colour, tolerance, inset);
    if (total > 0 && near == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(a) << ": " << near << " of " << total
                                         << " pixels come near " << describe(colour);
}

} // namespace velmora::test
