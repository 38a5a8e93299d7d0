#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan {
// Keeps a box that is a window of its own (a message box) centred on the
// component it belongs to for as long as the box lives, however that
// component is moved or resized: its own bounds, a parent's, or the window
// round it dragged across the screen. The box is centred at once. Nothing to
// keep: the follower goes with the box, and stops when the component goes.
// Once the box has closed, the keyboard focus goes to the pedal (the plug-in's
// editor round the component).
void keepCentredOn(juce::TopLevelWindow& box, juce::Component& anchor);
} // namespace chorusplovan
