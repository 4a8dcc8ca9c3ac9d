/*
 * Creates plain X windows for an editor to be embedded in, inspects the window tree and sends
 * synthetic left-button and motion events. Callers get window ids as integers from create or
 * children and pass them back to the other methods, which share one display connection. That
 * connection must have opened, as connected() tells, before any of them is called. Requests that
 * change a window or send an event end in XSync, so the server has handled them on return.
 */
#include "HostWindows.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora::host::x11
{

namespace
{

::Display* xDisplay(void* display)
{
    return static_cast<::Display*>(display);
}

// Counts descendants without the window itself: two children, one of which has three of its own,
// make 5. A failed query adds nothing.
size_t countBelow(::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    size_t total = count;
    for (unsigned int i = 0; i < count; ++i)
        total += countBelow(display, children[i]);
    // Xlib allocates the list and the caller frees it; it is null for a window without children.
    if (children != nullptr)
        XFree(children);
    return total;
}

} // namespace

HostWindows::HostWindows() : display_(XOpenDisplay(nullptr)) {}

HostWindows::~HostWindows()
{
    // Closing the connection also destroys windows created through it that are still open.
    if (display_ != nullptr)
        XCloseDisplay(xDisplay(display_));
}

uintptr_t HostWindows::create(uint32_t width, uint32_t height)
{
    ::Display* d = xDisplay(display_);
    const int screen = DefaultScreen(d);
    const ::Window window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0,
                                                BlackPixel(d, screen), BlackPixel(d, screen));
    XMapWindow(d, window);
    // Xlib buffers requests; without the round trip, another connection could be given an id the
    // server does not know yet.
    XSync(d, False);
    return window;
}

void HostWindows::resize(uintptr_t window, uint32_t width, uint32_t height)
{
    // X leaves child windows at their old size, so an embedded editor has to be resized
    // separately.
    XResizeWindow(xDisplay(display_), ::Window(window), width, height);
    XSync(xDisplay(display_), False);
}

void HostWindows::destroy(uintptr_t window)
{
    // Takes the windows embedded in it along.
    XDestroyWindow(xDisplay(display_), ::Window(window));
    XSync(xDisplay(display_), False);
}

std::vector<uintptr_t> HostWindows::children(uintptr_t window)
{
    std::vector<uintptr_t> out;
    ::Window root = 0, parent = 0;
    ::Window* list = nullptr;
    unsigned int count = 0;
    XSync(xDisplay(display_), False);
    if (XQueryTree(xDisplay(display_), ::Window(window), &root, &parent, &list, &count) == 0)
        return out;
    for (unsigned int i = 0; i < count; ++i)
        out.push_back(list[i]);
    if (list != nullptr)
        XFree(list);
    return out;
}

size_t HostWindows::countWindows()
{
    ::Display* d = xDisplay(display_);
    XSync(d, False);
    return countBelow(d, DefaultRootWindow(d));
}

void HostWindows::sendButton(uintptr_t window, int x, int y, bool press)
{
    ::Display* d = xDisplay(display_);
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = d;
    event.xbutton.window = ::Window(window);
    event.xbutton.root = DefaultRootWindow(d);
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    // Equal to the window position only for a window at the screen's origin, where create asks for
    // it.
    event.xbutton.x_root = x;
    event.xbutton.y_root = y;
    // X reports the buttons as they were just before the event, so a press carries none and a
    // release carries button 1.
    event.xbutton.state = press ? 0 : Button1Mask;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(d, ::Window(window), True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    XSync(d, False);
}

void HostWindows::press(uintptr_t window, int x, int y)
{
    sendButton(window, x, y, true);
}

void HostWindows::release(uintptr_t window, int x, int y)
{
    sendButton(window, x, y, false);
}

void HostWindows::drag(uintptr_t window, int x, int y)
{
    ::Display* d = xDisplay(display_);
    XEvent event{};
    event.xmotion.type = MotionNotify;
    event.xmotion.display = d;
    event.xmotion.window = ::Window(window);
    event.xmotion.root = DefaultRootWindow(d);
    event.xmotion.time = CurrentTime;
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.x_root = x;
    event.xmotion.y_root = y;
    event.xmotion.state = Button1Mask;
    event.xmotion.is_hint = NotifyNormal;
    event.xmotion.same_screen = True;
    // Either mask is enough for a client to receive the motion; with propagation on, it passes to
    // an ancestor if none selected it on this window.
    XSendEvent(d, ::Window(window), True, PointerMotionMask | Button1MotionMask, &event);
    XSync(d, False);
}

} // namespace velmora::host::x11
