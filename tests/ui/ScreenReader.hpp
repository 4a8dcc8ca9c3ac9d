// Reads a window's pixels back from the X server over a connection of the test's own, as a
// screenshot tool would. Kept apart from the framework's headers, whose names clash with Xlib's.
#pragma once

#include "RgbaImage.hpp"

#include <cstdint>

namespace velmora::test
{

class ScreenReader
{
public:
    ScreenReader(); // connects to $DISPLAY
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool connected() const { return display != nullptr; }
    // Whether the window is mapped and viewable, and its size.
    bool viewable(uintptr_t window, uint32_t& width, uint32_t& height);
    // The window's pixels as the server holds them; empty when it cannot be read.
    RgbaImage capture(uintptr_t window);

private:
    void* display = nullptr;
};

} // namespace velmora::test
