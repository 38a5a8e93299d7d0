#pragma once

#include <juce_core/juce_core.h>

namespace hosttest {
// The plug-in's footswitch/bypass link answers on the plug-in's own message
// thread, and the host learns of the linked switch from a later block, so the
// delay is wall-clock time that a loaded machine stretches. Repeats `step`
// (blocks and the host's message loop) until `condition` holds, within a bound
// far above any delay a working link shows.
template <typename Condition, typename Step>
bool stepUntil(Condition&& condition, Step&& step, double limitMs = 10000.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        step();
    }
    return true;
}
} // namespace hosttest
