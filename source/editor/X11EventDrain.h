#pragma once

#include <juce_events/juce_events.h>

namespace chorusplovan {

// JUCE 7 on Linux reads the X server's events only when its connection's
// socket turns readable. Xlib reads that socket too whenever JUCE waits for a
// reply (a repaint's completion, the pointer, the focus): events that arrive
// meanwhile are kept in Xlib's own queue and the socket looks idle, so a click
// or a key can sit there unseen until some later event wakes JUCE up, often
// not before the mouse moves again. On a busy machine that happens often.
// While one of these lives, events left in that queue are handed to their
// handler within a few milliseconds, for JUCE's connection and for any other
// X connection the program watches through JUCE's event loop. Does nothing
// elsewhere.
class X11EventDrain : private juce::Timer
{
public:
    X11EventDrain();
    ~X11EventDrain() override;

    // Hands any queued events to JUCE now (what the timer does).
    static void drainNow();

private:
    void timerCallback() override;
};

} // namespace chorusplovan
