#include "editor/ManualPanel.h"

namespace chorusplovan
{
ManualPanel::ManualPanel() = default;
ManualPanel::~ManualPanel() = default;

void ManualPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF1E1E20));
}

void ManualPanel::resized()
{
}
} // namespace chorusplovan
