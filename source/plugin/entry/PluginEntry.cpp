// The plug-in's entry point, compiled into the plug-in target itself.
#include "plugin/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new chorusplovan::ChorusPlovanProcessor();
}

// Called by the VST3 and LV2 wrappers (JUCE's, with our patch under
// cmake/juce-patches/, which declares it) when the framing of their own around
// a state the host hands over is damaged and they refuse the state before the
// processor sees it.
void wrapperRefusedHostState(juce::AudioProcessor& processor, const char* reason)
{
    if (auto* plovan = dynamic_cast<chorusplovan::ChorusPlovanProcessor*>(&processor))
        plovan->noteRefusedState(reason);
}
