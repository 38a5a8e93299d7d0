#pragma once

// Shared by the tests that put a component in a real window: a plain window
// holding it, mouse input delivered through the window's peer as the window
// system delivers it, and a parked real pointer.

#include "editor_test_harness.h"

#include <functional>

namespace editortest {
// A plain window on the desktop holding the component under test.
struct DesktopWindow : juce::Component
{
    explicit DesktopWindow(juce::Component& child, int w = 360, int h = 649)
    {
        addAndMakeVisible(child);
        setBounds(100, 100, w, h);
        child.setBounds(getLocalBounds());
        addToDesktop(juce::ComponentPeer::windowIsTemporary);
        setVisible(true);
        pumpMessages(100);
    }
    ~DesktopWindow() override { removeFromDesktop(); }
};

// Mouse input as the window system delivers it: through the window's peer,
// so the component under the pointer gets it with its real over/down state.
// The real pointer stays parked outside the window (parkPointer), or its own
// events, with no button held, would end a long press early.
inline void mouseInput(juce::Component& window, juce::Point<int> positionInWindow, bool buttonDown)
{
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, positionInWindow.toFloat(),
                           buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}

inline void parkPointer()
{
    juce::Desktop::setMousePosition({1250, 1000});
    pumpMessages(50);
}

// A press on the target's centre held for holdMs, then messages run for
// afterReleaseMs (0 keeps whatever the release opened, such as a popup menu
// that would soon dismiss itself, for the caller to answer at once).
// whileHeld runs right after the button went down.
inline void press(juce::Component& window, juce::Component& target, int holdMs, int afterReleaseMs = 50,
                  const std::function<void()>& whileHeld = {})
{
    const auto at = window.getLocalPoint(&target, target.getLocalBounds().getCentre());
    mouseInput(window, at, false);
    mouseInput(window, at, true);
    if (whileHeld)
        whileHeld();
    pumpMessages(holdMs);
    mouseInput(window, at, false);
    if (afterReleaseMs > 0)
        pumpMessages(afterReleaseMs);
}
} // namespace editortest
