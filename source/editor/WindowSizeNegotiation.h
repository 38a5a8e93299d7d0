#pragma once

#include <optional>

namespace chorusplovan {
// What the Standalone program asks of the window manager about its window's
// size, and when. It knows the size it last asked for, the outside size it
// last answered, the size the window was last given and whether a mouse
// button is held; the window code tells it what happens and makes the
// requests it returns (a size only, never a place).
//
// - A size the window is given is always taken (the pedal drawn at the
//   largest size that fits, centred). Given from outside, it is answered once
//   with the window round the pedal; the same size given again is the window
//   manager's decision and is kept.
// - While a mouse button is held nothing is asked for the program's own
//   sake; once it is let go, the window round the pedal may be asked for
//   once.
// - The pedal's corner asks for sizes while it is dragged, one request at a
//   time (the newest wish follows once the last one is answered); a window
//   manager that answers one with another size has decided, and nothing more
//   is asked until the button is let go.
// Every request is answered by the window manager or the server, so no
// outside size ever gets more than one answer and no loop can start.
class WindowSizeNegotiation
{
public:
    struct Size
    {
        int width = 0, height = 0;

        bool operator==(const Size& o) const { return width == o.width && height == o.height; }
        bool operator!=(const Size& o) const { return !(*this == o); }
    };

    // The window has been given this size (by the window manager, the
    // server carrying out a request, or another program); roundPedal is the
    // window round the pedal that fits it. The size to ask for, if any.
    std::optional<Size> given(Size size, Size roundPedal);

    // The pedal's corner wants the window at this size.
    std::optional<Size> wanted(Size size);

    // A mouse button went down, or was found held.
    void buttonPressed();
    // The button was let go; roundPedal is the window round the pedal that
    // fits the size the window has now.
    std::optional<Size> buttonReleased(Size roundPedal);

    bool isButtonHeld() const { return held; }
    // The size the window was last given.
    Size currentSize() const { return current; }

private:
    Size current;
    // Asked for and not yet answered.
    std::optional<Size> asked;
    // The corner's newest wish while a request is under way.
    std::optional<Size> nextWish;
    // The outside size last answered with a request.
    std::optional<Size> answered;
    bool held = false;
    // The window manager answered one of this hold's requests otherwise.
    bool refusedWhileHeld = false;

    std::optional<Size> answer(Size roundPedal);
    std::optional<Size> ask(Size size);
};
} // namespace chorusplovan
