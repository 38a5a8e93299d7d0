// The plug-in's entry point, compiled into the plug-in target itself.
#include "plugin/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new chorusplovan::ChorusPlovanProcessor();
}
