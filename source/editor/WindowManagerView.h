#pragma once

// What the window manager says about one of the program's own top-level
// windows, read from the window's properties on the X server. JUCE 7 reads
// neither the frame round a window that draws its own title bar nor whether
// the window manager has maximised the window or made it full screen, and the
// Standalone window needs both: the one to measure the room the screen leaves,
// the other to take the size it is held at.
//
// Kept apart from the JUCE headers, whose names Xlib's macros would clash with.
namespace chorusplovan {
struct WindowManagerView
{
    // Maximised (either way) or full screen: the window manager holds the
    // window's size and position, and a request for another one would only be
    // remembered as the size to return to.
    bool holdsSize = false;

    // The frame the window manager draws round the window (_NET_FRAME_EXTENTS),
    // in pixels; 0 where it reports none.
    int frameLeft = 0, frameRight = 0, frameTop = 0, frameBottom = 0;

    // Mapped and shown by the server (and the window manager, if any): until
    // then no user or other program can have resized it.
    bool viewable = false;
};

// Reads the view of X11 windows given by their native handles over a
// connection of its own, opened at the first reading and kept with the atoms
// it needs: JUCE's is not reachable from outside, and properties live on the
// server, the same for every client. Without an X library already loaded, a
// display or the window, everything is left as "nothing known". Message
// thread only.
class WindowManagerReader
{
public:
    WindowManagerReader() = default;
    ~WindowManagerReader();
    WindowManagerReader(const WindowManagerReader&) = delete;
    WindowManagerReader& operator=(const WindowManagerReader&) = delete;

    WindowManagerView read(void* nativeWindowHandle);

private:
    void* display = nullptr;
    // Interned once with the connection; 0 where the server has none.
    unsigned long frameExtentsAtom = 0, stateAtom = 0;
    unsigned long heldStateAtoms[3] = {};
};
} // namespace chorusplovan
