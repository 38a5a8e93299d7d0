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
    decltype(&::XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&::XFree) free = nullptr;

    bool complete() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && internAtom != nullptr &&
               getWindowProperty != nullptr && getWindowAttributes != nullptr && free != nullptr;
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
std::vector<long> readProperty(const XCalls& x, Display* display, Window window, Atom property, Atom type)
{
    std::vector<long> items;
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
    {
        display = x.openDisplay(nullptr);
        if (display == nullptr)
            return view;
        auto* const d = static_cast<Display*>(display);
        frameExtentsAtom = x.internAtom(d, "_NET_FRAME_EXTENTS", True);
        stateAtom = x.internAtom(d, "_NET_WM_STATE", True);
        heldStateAtoms[0] = x.internAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
        heldStateAtoms[1] = x.internAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", True);
        heldStateAtoms[2] = x.internAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", True);
    }
    auto* const d = static_cast<Display*>(display);

    // A window that has just gone makes Xlib report an error; JUCE's handler,
    // which is the process's, only logs it.
    XWindowAttributes attributes{};
    view.viewable = x.getWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable;

    const auto extents = readProperty(x, d, window, frameExtentsAtom, XA_CARDINAL);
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
} // namespace chorusplovan
