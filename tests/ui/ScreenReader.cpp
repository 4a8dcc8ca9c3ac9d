/*
 * Opens its own X connection, asks the server for a window's size and map state, and copies its
 * pixels into an opaque RGBA image. Capture goes through the viewable check first, so a missing
 * connection or an unmapped window yields an empty image. The destructor closes the connection.
 */
#include "ScreenReader.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::test
{

namespace
{

// One colour channel of a pixel, scaled to 0..255 whatever the server's depth.
uint8_t channel(unsigned long pixel, unsigned long mask)
{
    // An empty mask would keep the shift loop below running forever.
    if (mask == 0)
        return 0;
    int shift = 0;
    while ((mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    // With mask 0xF800 and pixel 0x8000 the shift is 11 and the mask becomes 31, so 16 * 255 / 31
    // gives 131; a full 31 gives 255.
    return uint8_t(((pixel >> shift) & mask) * 255 / mask);
}

} // namespace

ScreenReader::ScreenReader() : display(XOpenDisplay(nullptr)) {}

ScreenReader::~ScreenReader()
{
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}

bool ScreenReader::viewable(uintptr_t window, uint32_t& width, uint32_t& height)
{
    XWindowAttributes attributes{};
    if (display == nullptr ||
        XGetWindowAttributes(static_cast<Display*>(display), Window(window), &attributes) == 0)
        return false;
    width = uint32_t(attributes.width);
    height = uint32_t(attributes.height);
    return attributes.map_state == IsViewable;
}

RgbaImage ScreenReader::capture(uintptr_t window)
{
    RgbaImage image;
    uint32_t width = 0, height = 0;
    if (!viewable(window, width, height))
        return image;
    auto* d = static_cast<Display*>(display);
    XSync(d, False);
    XImage* shot = XGetImage(d, Window(window), 0, 0, width, height, AllPlanes, ZPixmap);
    if (shot == nullptr)
        return image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const unsigned long pixel = XGetPixel(shot, int(x), int(y));
            uint8_t* p = image.pixels.data() + (size_t(y) * width + x) * 4;
            p[0] = channel(pixel, shot->red_mask);
            p[1] = channel(pixel, shot->green_mask);
            p[2] = channel(pixel, shot->blue_mask);
            p[3] = 255;
        }
    // Frees the pixel data too, so it must follow the last XGetPixel.
    XDestroyImage(shot);
    return image;
}

} // namespace velmora::test
