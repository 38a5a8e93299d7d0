#pragma once

// Shared by the editor and panel tests: the JUCE GUI environment for the
// whole program, a temporary home, deterministic timer ticks, synthetic mouse
// events and snapshots.

#include "plugin/processor_test_support.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace editortest {
using processortest::ScopedTemporaryHome;

// Runs a timer's callback n times at once instead of waiting for it.
inline void tick(juce::Timer& timer, int n = 1)
{
    for (int i = 0; i < n; ++i)
        timer.timerCallback();
}

// Lets queued messages (async calls, repaints, modal results) run for a while.
inline void pumpMessages(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// A mouse event on `target` at `position` (target's own pixels), as the main
// mouse source would deliver it.
inline juce::MouseEvent mouseEventAt(juce::Component& target, juce::Point<float> position,
                                     juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                                     bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                            position, now, 1, dragged);
}

inline void mouseDown(juce::Component& c, juce::Point<float> p)
{
    c.mouseDown(mouseEventAt(c, p));
}

inline void mouseDrag(juce::Component& c, juce::Point<float> p)
{
    c.mouseDrag(mouseEventAt(c, p, juce::ModifierKeys::leftButtonModifier, true));
}

// Like JUCE's own, the release carries the button that went up.
inline void mouseUp(juce::Component& c, juce::Point<float> p,
                    juce::ModifierKeys released = juce::ModifierKeys::leftButtonModifier)
{
    c.mouseUp(mouseEventAt(c, p, released));
}

inline juce::Point<float> centreOf(const juce::Component& c)
{
    return c.getLocalBounds().getCentre().toFloat();
}

// The component drawn by the software renderer at scale 1.
inline juce::Image snapshot(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

// Finds the first visible top-level window of type T (message boxes, dialogs).
template <typename T>
T* findTopLevel()
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* w = dynamic_cast<T*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            return w;
    return nullptr;
}
} // namespace editortest
