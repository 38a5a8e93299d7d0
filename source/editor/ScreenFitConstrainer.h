#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan {
// The editor's size rules (limits and a fixed aspect ratio) with what the
// window round it allows, where the plug-in owns that window (the Standalone
// program). Sizes the program picks itself (the corner) stay on the screen
// by being smaller; there the corner asks the window for its size rather
// than resizing the editor inside it. Once the window is shown, a size the
// window gives the editor is taken as it is (the face is drawn at the
// largest size that fits, centred): what to ask of the window manager in
// return is for the window code to decide.
class ScreenFitConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    // What the window allows at the moment of one resize.
    struct Surroundings
    {
        // The largest editor the screen has room for; empty: no limit beyond
        // the fixed ones. May be smaller than the minimum on a small screen.
        juce::Rectangle<int> room;
        // The window is on the screen and is the program's own: a size it
        // gives the editor is taken as it is.
        bool takesGivenSize = false;
        // The editor's area in the window as the window is now.
        juce::Rectangle<int> givenArea;
        // The window is not on the screen yet: the wrapper's setting up, and a
        // window manager's late answers to it, must not change the pedal's
        // size beyond what the room asks for.
        bool keepsItsSize = false;
    };

    // Asked once for each resize that reaches the rules; no function means a
    // window that allows anything.
    std::function<Surroundings()> surroundings;

    // Hands the editor size the corner chose to the window; true when the
    // window takes the request (the editor then follows the window's size).
    // No function, or false: the editor is resized at once.
    std::function<bool(juce::Rectangle<int>)> askWindowForEditorSize;

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                     const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;
    void resizeStart() override;
    void resizeEnd() override;
    void applyBoundsToComponent(juce::Component& component, juce::Rectangle<int> bounds) override;

    // The largest size within `room` that keeps the ratio and, where the room
    // allows, the limits; never larger than `size`.
    juce::Rectangle<int> fitInto(juce::Rectangle<int> size, juce::Rectangle<int> room) const;

    // The pedal the rules draw in an editor area of this size: the largest
    // size of the fixed ratio within it, within the limits and the room.
    juce::Rectangle<int> pedalSizeFor(juce::Rectangle<int> area, juce::Rectangle<int> room) const;

private:
    // The corner is being dragged (between resizeStart and resizeEnd).
    bool draggingCorner = false;
    // The size just checked is the corner's pick, to be asked of the window.
    bool cornerPick = false;
};
} // namespace chorusplovan
