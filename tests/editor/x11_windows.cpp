/*
 * Finds, measures, captures and closes windows through one Xlib connection, which the constructor
 * opens and the methods share. Window ids pass in and out as plain numbers and may go stale at any
 * time, so lookups report failure as false, 0 or an empty result. Callers check isOpen() first,
 * because the other methods use the display without testing it. Configure notices collect in the
 * connection's event queue: watchConfigures starts them and takeConfigureCount empties the queue.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11test {
namespace {
::Display* dpy(void* d)
{
    // The header holds the display as void* so that it needs no Xlib types; this is the one place
    // that casts it back.
    return static_cast<::Display*>(d);
}

// Errors for a window that went away between two calls are expected here.
int ignoreErrors(::Display*, XErrorEvent*)
{
    // Xlib's default handler ends the process on a protocol error. With this one the failing call
    // returns its zero status or null instead, which the callers test.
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

// Counts the zero bits below the mask's lowest set bit: 0xFF00 gives 8. The test for 0 ends the
// loop for an empty mask.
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
    // The handler applies to the whole process, not just to this display.
    XSetErrorHandler(ignoreErrors);
}

Connection::~Connection()
{
    // Closing the connection also destroys the windows openOtherWindow made on it.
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
        // Nothing below an unmapped window can be viewable, so its whole subtree is skipped.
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
    // Depth 2 searches three levels: the root's children, their children and one level more.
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

bool Connection::geometry(unsigned long window, Box& box) const
{
    auto* d = dpy(display);
    Window root = 0, child = 0;
    int x = 0, y = 0, rootX = 0, rootY = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    // XGetGeometry gives a position relative to the parent, which may be a frame. Translating the
    // window's own (0, 0) to the root gives the screen position: without borders, a window at (4,
    // 24) in a frame at (100, 50) is at (104, 74).
    if (XGetGeometry(d, window, &root, &x, &y, &w, &h, &border, &depth) == 0 ||
        XTranslateCoordinates(d, window, root, 0, 0, &rootX, &rootY, &child) == 0)
        return false;
    box = {rootX, rootY, (int) w, (int) h};
    return true;
}

namespace {
// A property of 32-bit items, one long each as Xlib returns them.
std::vector<long> longsOf(::Display* d, Window w, const char* name, Atom type)
{
    std::vector<long> items;
    // True looks the atom up without creating it; if no client ever named it, no window can have
    // the property.
    const Atom property = XInternAtom(d, name, True);
    if (property == None)
        return items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 64, False, type, &actualType, &format, &count, &remaining, &data) ==
            Success &&
        data != nullptr)
    {
        // On a type mismatch the call still succeeds but delivers no items, so type and format are
        // checked here. The buffer is freed either way.
        if (actualType == type && format == 32)
            items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
    }
    return items;
}
} // namespace

Frame Connection::frame(unsigned long window) const
{
    const auto extents = longsOf(dpy(display), window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // The property lists left, right, top, bottom, the order of Frame's fields.
    if (extents.size() != 4)
        return {};
    return {(int) extents[0], (int) extents[1], (int) extents[2], (int) extents[3]};
}

bool Connection::hasWindowManager() const
{
    auto* d = dpy(display);
    return !longsOf(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::string Connection::windowManagerName() const
{
    auto* d = dpy(display);
    const auto check = longsOf(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty())
        return {};
    const Atom nameAtom = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The root's property holds the id of a window that carries the manager's name. The length 64
    // counts 32-bit units, so up to 256 bytes are read.
    if (XGetWindowProperty(d, (Window) check[0], nameAtom, 0, 64, False, utf8, &actualType, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr)
    {
        name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    // An empty result means no manager, so one that runs without a name needs a placeholder.
    return name.empty() ? std::string("unnamed") : name;
}

void Connection::watchConfigures(unsigned long window)
{
    XSelectInput(dpy(display), window, StructureNotifyMask);
    // Once the server has taken the selection, events already queued are dropped, so counting
    // starts at zero.
    XSync(dpy(display), False);
    takeConfigureCount();
}

int Connection::takeConfigureCount()
{
    auto* d = dpy(display);
    XSync(d, False);
    int count = 0;
    while (XPending(d) > 0)
    {
        // Takes every event off the queue, whatever its type; notices of all watched windows add
        // up in one count.
        XEvent event{};
        XNextEvent(d, &event);
        count += event.type == ConfigureNotify ? 1 : 0;
    }
    return count;
}

Box Connection::screen() const
{
    auto* d = dpy(display);
    return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

Grab Connection::grab(unsigned long window) const
{
    Grab g;
    int w = 0, h = 0;
    if (!size(window, w, h) || w <= 0 || h <= 0)
        return g;

    // Null if the window vanished after size() or is not viewable; the grab then stays empty.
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
            // The masks say where the server keeps each channel: with a red mask of 0xFF0000,
            // pixel 0x123456 gives red 0x12. Packing them again makes the result 0xRRGGBB whatever
            // the server's order.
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
    // With an empty event mask the event goes to the client that created the window. Success means
    // only that it was sent, not that the program closed.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XFlush(d);
    return sent;
}

unsigned long Connection::openOtherWindow(const std::string& title)
{
    auto* d = dpy(display);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, BlackPixel(d, DefaultScreen(d)),
                                         WhitePixel(d, DefaultScreen(d)));
    if (w == 0)
        return 0;
    XStoreName(d, w, title.c_str());
    XMapWindow(d, w);
    // Makes the server process the requests before the id is returned; a window manager may still
    // map the window later.
    XSync(d, False);
    return w;
}

void Connection::closeOtherWindow(unsigned long window)
{
    XDestroyWindow(dpy(display), window);
    XSync(dpy(display), False);
}
} // namespace x11test
