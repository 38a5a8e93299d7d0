#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan {
// The editor's size rules (limits and a fixed aspect ratio) with what the
// window round it allows, where the plug-in owns that window (the Standalone
// program). Sizes the program picks itself stay on the screen by being
// smaller. A size given from outside (a window manager, a user's drag of the
// frame, another program) is answered once with a size of the editor's own;
// when the same outside size comes straight back, the window manager has
// decided (a tile, a forced size), and the editor takes it and draws the face
// centred in it rather than asking again.
class ScreenFitConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    // What the window allows at the moment of one resize.
    struct Surroundings
    {
        // The largest editor the screen has room for; empty: no limit beyond
        // the fixed ones. May be smaller than the minimum on a small screen.
        juce::Rectangle<int> room;
        // The window manager holds the window's size (maximised or full
        // screen), or a mouse button is held on the window: the editor takes
        // whatever it is given.
        bool takesAnySize = false;
        // The window is not on the screen yet: the wrapper's setting up, and a
        // window manager's late answers to it, must not change the pedal's
        // size beyond what the room asks for.
        bool keepsItsSize = false;
        // The size comes from outside the program (a window manager, another
        // program), not from the editor's corner.
        bool resizedFromOutside = false;
    };

    // Asked once for each resize that reaches the rules; no function means a
    // window that allows anything.
    std::function<Surroundings()> surroundings;

    // How long after asking for a size of its own an outside size that comes
    // back again counts as the window manager's answer.
    static constexpr juce::uint32 answerWaitMs = 3000;

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                     const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;

    // The largest size within `room` that keeps the ratio and, where the room
    // allows, the limits; never larger than `size`.
    juce::Rectangle<int> fitInto(juce::Rectangle<int> size, juce::Rectangle<int> room) const;

private:
    // The outside size last answered with another one, and when.
    juce::Rectangle<int> answeredSize;
    juce::uint32 answeredAtMs = 0;
};
} // namespace chorusplovan
