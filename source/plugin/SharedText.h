#pragma once

#include <juce_core/juce_core.h>

namespace chorusplovan {
// A string that one thread may replace while another reads it: the host may
// restore a state on any thread while the editor reads the same text on the
// message thread. Never used on the audio thread.
class SharedText
{
public:
    juce::String get() const
    {
        const juce::ScopedLock hold(lock);
        return text;
    }

    void set(const juce::String& newText)
    {
        const juce::ScopedLock hold(lock);
        text = newText;
    }

private:
    juce::CriticalSection lock;
    juce::String text;
};
} // namespace chorusplovan
