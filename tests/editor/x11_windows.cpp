#include "x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11test {
namespace {
::Display* dpy(void* d)
{
    return static_cast<::Display*>(d);
}

// Errors for a window that went away between two calls are expected here.
int ignoreErrors(::Display*, XErrorEvent*)
{
    return 0;
}

// The window's name as stored, whatever its encoding (JUCE stores UTF-8,
// which XFetchName does not return).
std::string titleOf(::Display* d, Window w)
{
    XTextProperty property{};
    std::string title;
    if (XGetWMName(d, w, &property) != 0 && property.value != nullptr)
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    if (property.value != nullptr)
        XFree(property.value);
    return title;
}

int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
} // namespace

Connection::Connection()
    : display(XOpenDisplay(nullptr))
{
    XSetErrorHandler(ignoreErrors);
}

Connection::~Connection()
{
    if (display != nullptr)
        XCloseDisplay(dpy(display));
}

namespace {
// Depth first: under a window manager a program's window is the child of a
// frame the manager made, not of the root.
unsigned long findNamed(::Display* d, Window parentWindow, const std::string& title, int depth)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, parentWindow, &root, &parent, &children, &count) == 0)
        return 0;

    unsigned long found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        if (titleOf(d, children[i]) == title)
            found = children[i];
        else if (depth > 0)
            found = findNamed(d, children[i], title, depth - 1);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}
} // namespace

unsigned long Connection::findWindow(const std::string& title) const
{
    return findNamed(dpy(display), DefaultRootWindow(dpy(display)), title, 2);
}

bool Connection::size(unsigned long window, int& width, int& height) const
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(dpy(display), window, &attributes) == 0)
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

Grab Connection::grab(unsigned long window) const
{
    Grab g;
    int w = 0, h = 0;
    if (!size(window, w, h) || w <= 0 || h <= 0)
        return g;

    XImage* image = XGetImage(dpy(display), window, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    if (image == nullptr)
        return g;

    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    g.width = w;
    g.height = h;
    g.rgb.resize((size_t) (w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            const auto r = (std::uint32_t)((p & image->red_mask) >> rs) & 0xFF;
            const auto gr = (std::uint32_t)((p & image->green_mask) >> gs) & 0xFF;
            const auto b = (std::uint32_t)((p & image->blue_mask) >> bs) & 0xFF;
            g.rgb[(size_t) (y * w + x)] = (r << 16) | (gr << 8) | b;
        }
    XDestroyImage(image);
    return g;
}

bool Connection::requestClose(unsigned long window) const
{
    auto* d = dpy(display);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XFlush(d);
    return sent;
}
} // namespace x11test
