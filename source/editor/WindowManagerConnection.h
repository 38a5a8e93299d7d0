#pragma once

// The Standalone program's own line to the X server about its top-level
// window: what the window manager says of it, the configure notices it gets
// (the window manager's answers included, even those that change nothing),
// whether a mouse button is held, and requests for a size alone. JUCE 7
// reads neither the frame round a window that draws its own title bar nor
// whether the window manager has maximised it, hands its code none of the
// notices that leave the window as it was, and asks for a new size only
// together with a place, which some window managers (twm) take as a move.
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

    // The window's size as the server has it.
    int width = 0, height = 0;
};

// A connection of its own, opened at first use and kept with the atoms it
// needs: JUCE's is not reachable from outside, and windows and their
// properties live on the server, the same for every client. Without an X
// library already loaded, a display or the window, everything is left as
// "nothing known" and nothing is done. Message thread only.
class WindowManagerConnection
{
public:
    WindowManagerConnection() = default;
    ~WindowManagerConnection();
    WindowManagerConnection(const WindowManagerConnection&) = delete;
    WindowManagerConnection& operator=(const WindowManagerConnection&) = delete;

    WindowManagerView read(void* nativeWindowHandle);

    // The connection's socket, to be watched for notices; -1 without one.
    int fileDescriptor();

    // From now on, the window's configure notices come to this connection.
    void watchConfigures(void* nativeWindowHandle);

    // The next configure notice of the watched window waiting on this
    // connection, read without blocking: the size it gives. False when none
    // is waiting; other notices are passed over. With alreadyRead, only
    // notices the library holds already, none from the socket.
    bool nextConfigure(void* nativeWindowHandle, int& width, int& height, bool alreadyRead = false);

    // Whether notices have already been read from the socket into the
    // library's queue, where the socket no longer shows them.
    bool hasQueuedNotices();

    // Whether any mouse button is held down, wherever the pointer is.
    bool isMouseButtonDown();

    // Asks for the window at this size, its place left to the window manager.
    void askForSize(void* nativeWindowHandle, int width, int height);

private:
    void* display = nullptr;
    bool opened = false;
    // Interned once with the connection; 0 where the server has none.
    unsigned long frameExtentsAtom = 0, stateAtom = 0;
    unsigned long heldStateAtoms[3] = {};

    void* open();
};
} // namespace chorusplovan
