#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan {
// The editor's size rules (limits and a fixed aspect ratio) with one more:
// where its owner says how much room the screen leaves, the editor never
// grows past it, keeping the ratio and, before all, the minimum size. Used
// where the plug-in owns its window (the Standalone program): a window
// manager's resize must not push the pedal off the screen.
class ScreenFitConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    // The largest editor size the screen has room for; an empty rectangle
    // (or no function) sets no limit beyond the fixed ones.
    std::function<juce::Rectangle<int>()> roomOnScreen;

    // True while the window holding the editor has a size forced on it
    // (maximised or full screen): the editor then takes whatever it is given
    // and draws the face centred in it. No function means never.
    std::function<bool()> takesAnySize;

    // True while the window holding the editor is not on the screen yet: the
    // wrapper's setting up of it, and a window manager's late answers to
    // that, must not change the pedal's size. No function means never.
    std::function<bool()> keepsItsSize;

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                     const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;

    // The largest size within `room` that keeps the ratio and the limits.
    juce::Rectangle<int> fitInto(juce::Rectangle<int> size, juce::Rectangle<int> room) const;
};
} // namespace chorusplovan
