#include "editor/SettingsPanel.h"

#include "plugin/PluginProcessor.h"

namespace chorusplovan
{
SettingsPanel::SettingsPanel(ChorusPlovanProcessor& processorToUse)
    : processor(processorToUse)
{
    settingsManualButton.setComponentID("settingsManualButton");
    settingsManualButton.onStateChange = [this] { manualButtonStateChanged(); };
    settingsManualButton.onClick = [this] { manualButtonClicked(); };
    addAndMakeVisible(settingsManualButton);
}

SettingsPanel::~SettingsPanel() = default;

void SettingsPanel::showCalibrationMenu()
{
    ++calibrationMenuRequests;
}

juce::uint32 SettingsPanel::manualButtonHeldMs() const
{
    if (! pressActive || settingsManualButton.getState() != juce::Button::buttonDown)
        return 0;
    return millisecondCounter() - pressStartMs;
}

void SettingsPanel::manualButtonStateChanged()
{
    if (settingsManualButton.getState() == juce::Button::buttonDown)
    {
        pressStartMs = millisecondCounter();
        pressActive = true;
    }
}

void SettingsPanel::manualButtonClicked()
{
    if (! pressActive)
        return;
    const auto held = millisecondCounter() - pressStartMs;
    pressActive = false;
    // A long press has opened (or is about to open) the game instead.
    if (held >= longPressMs)
        return;
    if (onShowManual)
        onShowManual();
}

void SettingsPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF1E1E20));
}

void SettingsPanel::resized()
{
}

void SettingsPanel::timerCallback()
{
}
} // namespace chorusplovan
