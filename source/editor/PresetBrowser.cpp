#include "editor/PresetBrowser.h"

#include "plugin/PluginProcessor.h"

namespace chorusplovan
{
PresetBrowser::PresetBrowser(ChorusPlovanProcessor& processorToUse)
    : processor(processorToUse)
{
}

PresetBrowser::~PresetBrowser() = default;

void PresetBrowser::showMenu(juce::Component*)
{
}
} // namespace chorusplovan
