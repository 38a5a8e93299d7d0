#pragma once

// A small Xlib client for tests that look at another program's windows: find
// a top-level window by name, read its pixels and ask it to close as a window
// manager would. Kept apart from the JUCE headers, whose names Xlib's macros
// would clash with.

#include <cstdint>
#include <string>
#include <vector>

namespace x11test {
// A window's pixels as 0xRRGGBB, row by row.
struct Grab
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;

    std::uint32_t at(int x, int y) const { return rgb[(size_t) (y * width + x)]; }
};

struct Box
{
    int x = 0, y = 0, width = 0, height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Box& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

struct Frame
{
    int left = 0, right = 0, top = 0, bottom = 0;
};

class Connection
{
public:
    Connection(); // the display named by DISPLAY
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return display != nullptr; }

    // A mapped top-level window with this title, or 0.
    unsigned long findWindow(const std::string& title) const;

    // The window's size; false if it is gone.
    bool size(unsigned long window, int& width, int& height) const;

    // Where the window is on the screen (top-left corner of its content,
    // frame not included) and its size; false if it is gone.
    bool geometry(unsigned long window, Box& box) const;

    // The frame a window manager draws round the window, as it reports it
    // (_NET_FRAME_EXTENTS); all 0 where it reports none.
    Frame frame(unsigned long window) const;

    // Whether a window manager runs on this display (it names itself on the
    // root window).
    bool hasWindowManager() const;

    // The name the running window manager gives itself ("Openbox", "i3"),
    // or an empty string without one.
    std::string windowManagerName() const;

    // The screen's size.
    Box screen() const;

    // From now on, counts the configure notices the window gets (each
    // change of its place or size, and each answer a window manager sends to
    // a request it did not carry out).
    void watchConfigures(unsigned long window);
    // The notices counted since the last call.
    int takeConfigureCount();

    // The window's content as the server holds it (empty if it is gone).
    Grab grab(unsigned long window) const;

    // Sends WM_DELETE_WINDOW, the window manager's "close" request.
    bool requestClose(unsigned long window) const;

    // Opens a plain window of another program (this connection's), as a
    // user opening something beside the program would; 0 if it failed.
    unsigned long openOtherWindow(const std::string& title);
    void closeOtherWindow(unsigned long window);

private:
    void* display = nullptr;
};
} // namespace x11test
