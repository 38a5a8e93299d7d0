#include "editor/WindowManagerView.h"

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
    decltype(&::XGetGeometry) getGeometry = nullptr;
    decltype(&::XTranslateCoordinates) translateCoordinates = nullptr;
    decltype(&::XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&::XFree) free = nullptr;

    bool complete() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr &&
               getWindowProperty != nullptr && getGeometry != nullptr && translateCoordinates != nullptr &&
               getWindowAttributes != nullptr && free != nullptr;
    }
};

template <typename Function>
void lookUp(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
}

const XCalls& xCalls()
{
    static const XCalls calls = [] {
        XCalls c;
        if (void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        {
            lookUp(library, "XOpenDisplay", c.openDisplay);
            lookUp(library, "XCloseDisplay", c.closeDisplay);
            lookUp(library, "XInternAtom", c.internAtom);
            lookUp(library, "XGetWindowProperty", c.getWindowProperty);
            lookUp(library, "XGetGeometry", c.getGeometry);
            lookUp(library, "XTranslateCoordinates", c.translateCoordinates);
            lookUp(library, "XGetWindowAttributes", c.getWindowAttributes);
            lookUp(library, "XFree", c.free);
            // The library stays loaded: JUCE holds it for the process's life.
            dlclose(library);
        }
        return c;
    }();
    return calls;
}

// A property of 32-bit items (atoms or cardinals), as Xlib returns them: one
// long per item.
std::vector<long> readProperty(const XCalls& x, Display* display, Window window, const char* name, Atom type)
{
    std::vector<long> items;
    const Atom property = x.internAtom(display, name, True);
    if (property == None)
        return items;

    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (x.getWindowProperty(display, window, property, 0, 64, False, type, &actualType, &actualFormat, &count,
                            &remaining, &data) == Success &&
        data != nullptr)
    {
        if (actualType == type && actualFormat == 32)
        {
            items.resize(count);
            std::memcpy(items.data(), data, count * sizeof(long));
        }
        x.free(data);
    }
    return items;
}
} // namespace

WindowManagerReader::~WindowManagerReader()
{
    if (display != nullptr)
        xCalls().closeDisplay(static_cast<Display*>(display));
}

WindowManagerView WindowManagerReader::read(void* nativeWindowHandle)
{
    WindowManagerView view;
    const auto& x = xCalls();
    const auto window = (Window) reinterpret_cast<unsigned long>(nativeWindowHandle);
    if (!x.complete() || window == 0)
        return view;

    if (display == nullptr)
        display = x.openDisplay(nullptr);
    auto* const d = static_cast<Display*>(display);
    if (d == nullptr)
        return view;

    // A window that has just gone makes Xlib report an error; JUCE's handler,
    // which is the process's, only logs it.
    Window root = 0, child = 0;
    int localX = 0, localY = 0, rootX = 0, rootY = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (x.getGeometry(d, window, &root, &localX, &localY, &width, &height, &border, &depth) != 0 &&
        x.translateCoordinates(d, window, root, 0, 0, &rootX, &rootY, &child) != 0)
    {
        view.known = true;
        view.x = rootX;
        view.y = rootY;
        view.width = (int) width;
        view.height = (int) height;
    }

    XWindowAttributes attributes{};
    view.viewable = x.getWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable;

    const auto extents = readProperty(x, d, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() == 4)
    {
        view.frameLeft = (int) extents[0];
        view.frameRight = (int) extents[1];
        view.frameTop = (int) extents[2];
        view.frameBottom = (int) extents[3];
    }

    const Atom held[] = {x.internAtom(d, "_NET_WM_STATE_FULLSCREEN", True),
                         x.internAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", True),
                         x.internAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", True)};
    for (const long state : readProperty(x, d, window, "_NET_WM_STATE", XA_ATOM))
        for (const Atom atom : held)
            view.holdsSize = view.holdsSize || (atom != None && (Atom) state == atom);

    return view;
}
} // namespace chorusplovan
