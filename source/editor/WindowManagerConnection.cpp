/*
 * Talks to the X server about a window over a private connection, through Xlib functions looked up
 * at run time. The connection opens the first time a call has to reach the server; the two calls
 * that look at waiting notices use only one already open and report nothing before that. Notices
 * arrive once the window has been watched, and wait in the socket or in Xlib's own queue. A call
 * that waits for a server reply can move them from the first to the second, so watching the socket
 * alone does not show them all.
 */
#include "editor/WindowManagerConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace chorusplovan {
namespace {
// The few Xlib calls needed, looked up in the copy of the library that JUCE
// has already loaded: the plug-in itself never links to X, so hosts without
// a display load it as before.
struct XCalls
{
    decltype(&::XOpenDisplay) openDisplay = nullptr;
    decltype(&::XCloseDisplay) closeDisplay = nullptr;
    decltype(&::XInternAtom) internAtom = nullptr;
    decltype(&::XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&::XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&::XFree) free = nullptr;
    decltype(&::XConnectionNumber) connectionNumber = nullptr;
    decltype(&::XSelectInput) selectInput = nullptr;
    decltype(&::XPending) pending = nullptr;
    decltype(&::XEventsQueued) eventsQueued = nullptr;
    decltype(&::XNextEvent) nextEvent = nullptr;
    decltype(&::XQueryPointer) queryPointer = nullptr;
    decltype(&::XResizeWindow) resizeWindow = nullptr;
    decltype(&::XFlush) flush = nullptr;

    // open() makes this test before it sets display, so code holding a non-null display may call
    // the pointers without checking them. One missing function rules out the whole connection.
    bool complete() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr &&
               getWindowProperty != nullptr && getWindowAttributes != nullptr && free != nullptr &&
               connectionNumber != nullptr && selectInput != nullptr && pending != nullptr && eventsQueued != nullptr &&
               nextEvent != nullptr && queryPointer != nullptr && resizeWindow != nullptr && flush != nullptr;
    }
};

template <typename Function>
void lookUp(void* library, const char* name, Function& function)
{
    // dlsym gives null for a name the library lacks, which complete() finds later.
    function = reinterpret_cast<Function>(dlsym(library, name));
}

const XCalls& xCalls()
{
    // Filled on the first call and kept: if the library is not loaded by then, the pointers stay
    // null for the rest of the process.
    static const XCalls calls = [] {
        XCalls c;
        // RTLD_NOLOAD returns a handle only if the library is already in the process, but still
        // adds a reference, which the dlclose below gives back.
        if (void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        {
            lookUp(library, "XOpenDisplay", c.openDisplay);
            lookUp(library, "XCloseDisplay", c.closeDisplay);
            lookUp(library, "XInternAtom", c.internAtom);
            lookUp(library, "XGetWindowProperty", c.getWindowProperty);
            lookUp(library, "XGetWindowAttributes", c.getWindowAttributes);
            lookUp(library, "XFree", c.free);
            lookUp(library, "XConnectionNumber", c.connectionNumber);
            lookUp(library, "XSelectInput", c.selectInput);
            lookUp(library, "XPending", c.pending);
            lookUp(library, "XEventsQueued", c.eventsQueued);
            lookUp(library, "XNextEvent", c.nextEvent);
            lookUp(library, "XQueryPointer", c.queryPointer);
            lookUp(library, "XResizeWindow", c.resizeWindow);
            lookUp(library, "XFlush", c.flush);
            // The library stays loaded: JUCE holds it for the process's life.
            dlclose(library);
        }
        return c;
    }();
    return calls;
}

// A property of 32-bit items (atoms or cardinals), as Xlib returns them: one
// long per item.
std::vector<long> readProperty(const XCalls& x, Display* display, Window window, Atom property, Atom type)
{
    std::vector<long> items;
    if (property == None)
        return items;

    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length of 64 counts 32-bit units, so at most 64 items are read and the rest of a longer
    // property is left out. False keeps the property on the window.
    if (x.getWindowProperty(display, window, property, 0, 64, False, type, &actualType, &actualFormat, &count,
                            &remaining, &data) == Success &&
        data != nullptr)
    {
        // With another type stored, Xlib still reports success but hands over no items, so the
        // type has to be compared here.
        if (actualType == type && actualFormat == 32)
        {
            // Where long has 8 bytes, four frame widths fill 32 bytes, not 16, although the format
            // says 32 bits.
            items.resize(count);
            std::memcpy(items.data(), data, count * sizeof(long));
        }
        x.free(data);
    }
    return items;
}

Window windowOf(void* nativeWindowHandle)
{
    // The handle carries the window's id itself, not an address to follow; null becomes 0, which
    // callers take as no window.
    return (Window) reinterpret_cast<unsigned long>(nativeWindowHandle);
}
} // namespace

WindowManagerConnection::~WindowManagerConnection()
{
    if (display != nullptr)
        xCalls().closeDisplay(static_cast<Display*>(display));
}

// Opened once: a display that cannot be opened is not tried again.
void* WindowManagerConnection::open()
{
    if (opened)
        return display;
    // Set before the library check, so incomplete Xlib functions are as final as a display that
    // fails to open.
    opened = true;
    const auto& x = xCalls();
    if (!x.complete())
        return nullptr;
    display = x.openDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    auto* const d = static_cast<Display*>(display);
    // True looks the atom up without creating it; None comes back if it does not exist, and
    // readProperty then returns an empty list.
    frameExtentsAtom = x.internAtom(d, "_NET_FRAME_EXTENTS", True);
    stateAtom = x.internAtom(d, "_NET_WM_STATE", True);
    heldStateAtoms[0] = x.internAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    heldStateAtoms[1] = x.internAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", True);
    heldStateAtoms[2] = x.internAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", True);
    return display;
}

WindowManagerView WindowManagerConnection::read(void* nativeWindowHandle)
{
    WindowManagerView view;
    const auto window = windowOf(nativeWindowHandle);
    auto* const d = static_cast<Display*>(window != 0 ? open() : nullptr);
    if (d == nullptr)
        return view;
    const auto& x = xCalls();

    // A window that has just gone makes Xlib report an error; JUCE's handler,
    // which is the process's, only logs it.
    XWindowAttributes attributes{};
    if (x.getWindowAttributes(d, window, &attributes) != 0)
    {
        // IsViewable also needs every ancestor mapped, so a window mapped inside a frame that is
        // still hidden does not count.
        view.viewable = attributes.map_state == IsViewable;
        view.width = attributes.width;
        view.height = attributes.height;
    }

    const auto extents = readProperty(x, d, window, frameExtentsAtom, XA_CARDINAL);
    // The order is left, right, top, bottom: 4, 4, 28, 4 gives a top of 28. Any other number of
    // items leaves the frame at 0.
    if (extents.size() == 4)
    {
        view.frameLeft = (int) extents[0];
        view.frameRight = (int) extents[1];
        view.frameTop = (int) extents[2];
        view.frameBottom = (int) extents[3];
    }

    for (const long state : readProperty(x, d, window, stateAtom, XA_ATOM))
        for (const auto atom : heldStateAtoms)
            view.holdsSize = view.holdsSize || (atom != None && (unsigned long) state == atom);

    return view;
}

int WindowManagerConnection::fileDescriptor()
{
    auto* const d = static_cast<Display*>(open());
    return d != nullptr ? xCalls().connectionNumber(d) : -1;
}

void WindowManagerConnection::watchConfigures(void* nativeWindowHandle)
{
    const auto window = windowOf(nativeWindowHandle);
    auto* const d = static_cast<Display*>(window != 0 ? open() : nullptr);
    if (d == nullptr)
        return;
    // Event masks are kept per client, so this leaves JUCE's own selection on the window alone.
    // The mask also brings map, unmap and similar notices, which nextConfigure drops.
    xCalls().selectInput(d, window, StructureNotifyMask);
    // The selection has no reply to wait for and could otherwise sit in Xlib's output buffer.
    xCalls().flush(d);
}

bool WindowManagerConnection::nextConfigure(void* nativeWindowHandle, int& width, int& height, bool alreadyRead)
{
    auto* const d = static_cast<Display*>(display);
    if (d == nullptr)
        return false;
    const auto& x = xCalls();
    const auto window = windowOf(nativeWindowHandle);
    // XNextEvent blocks on an empty queue, so it is reached only with a count above zero. XPending
    // also reads what the socket holds; QueuedAlready does no input or output.
    while ((alreadyRead ? x.eventsQueued(d, QueuedAlready) : x.pending(d)) > 0)
    {
        XEvent event{};
        x.nextEvent(d, &event);
        // Whatever fails this test is already off the queue and lost, including notices of a
        // window watched earlier.
        if (event.type == ConfigureNotify && event.xconfigure.window == window)
        {
            width = event.xconfigure.width;
            height = event.xconfigure.height;
            return true;
        }
    }
    return false;
}

bool WindowManagerConnection::hasQueuedNotices()
{
    auto* const d = static_cast<Display*>(display);
    return d != nullptr && xCalls().eventsQueued(d, QueuedAlready) > 0;
}

bool WindowManagerConnection::isMouseButtonDown()
{
    auto* const d = static_cast<Display*>(open());
    if (d == nullptr)
        return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // Only the button mask is used; the other results are there because Xlib writes to them.
    if (xCalls().queryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &x, &y, &mask) == 0)
        return false;
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

void WindowManagerConnection::askForSize(void* nativeWindowHandle, int width, int height)
{
    const auto window = windowOf(nativeWindowHandle);
    auto* const d = static_cast<Display*>(window != 0 ? open() : nullptr);
    // X refuses a size of zero, and a negative one would turn huge in the unsigned cast: -1
    // becomes 4294967295.
    if (d == nullptr || width <= 0 || height <= 0)
        return;
    xCalls().resizeWindow(d, window, (unsigned int) width, (unsigned int) height);
    xCalls().flush(d);
}
} // namespace chorusplovan
