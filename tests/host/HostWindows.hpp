// The host's own windows on the X server, into which an editor embeds its window, and the
// pointer events a user's hand would send to that editor. Kept apart from the plug-in
// interface headers, whose names clash with Xlib's; windows travel as plain integers.
//
// Threads: the test's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::host::x11
{

class HostWindows
{
public:
    HostWindows(); // connects to $DISPLAY
    ~HostWindows();
    HostWindows(const HostWindows&) = delete;
    HostWindows& operator=(const HostWindows&) = delete;

    bool connected() const { return display_ != nullptr; }

    // A top-level window of the host's, mapped at the screen's top-left corner.
    uintptr_t create(uint32_t width, uint32_t height);
    void resize(uintptr_t window, uint32_t width, uint32_t height);
    void destroy(uintptr_t window);

    // The window's children, bottom first.
    std::vector<uintptr_t> children(uintptr_t window);
    // Every window on the server, the root's descendants.
    size_t countWindows();

    // The left button pressed, the pointer moved with it held, and released, at pixel
    // positions in `window`, delivered to the window as the server delivers a user's.
    void press(uintptr_t window, int x, int y);
    void drag(uintptr_t window, int x, int y);
    void release(uintptr_t window, int x, int y);

private:
    void sendButton(uintptr_t window, int x, int y, bool press);

    void* display_ = nullptr;
};

} // namespace velmora::host::x11
