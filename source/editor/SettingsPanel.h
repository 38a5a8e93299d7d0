#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan
{
class ChorusPlovanProcessor;

// The editor's settings page: calibration, buffered bypass, help and the
// update notice. Laid over the whole editor and shown by the gear button.
class SettingsPanel : public juce::Component, private juce::Timer
{
public:
    explicit SettingsPanel(ChorusPlovanProcessor& processorToUse);
    ~SettingsPanel() override;

    std::function<void()> onClose;
    std::function<void()> onShowManual;

    // Opens the device menu against the "Auto-Calibrate" button.
    void showCalibrationMenu();

    // A press of "?" held this long opens the hidden game instead of the help.
    static constexpr juce::uint32 longPressMs = 5000;

    // How long the current press of "?" has lasted on the monotonic clock, in
    // milliseconds; 0 while it is not held. The press is timed here only, so
    // the editor (which opens the game) and this panel (which opens the help
    // on a shorter press) can never disagree about one press.
    juce::uint32 manualButtonHeldMs() const;

    // The monotonic clock the press is timed on, in milliseconds. Tests put a
    // fake clock here to time a press of several seconds without waiting.
    std::function<juce::uint32()> millisecondCounter = [] { return juce::Time::getMillisecondCounter(); };

    // How often the device menu has been asked for; the owner's tests read it.
    int calibrationMenuRequests = 0;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    ChorusPlovanProcessor& processor;

public:
    // The editor polls its down state to time a long press.
    juce::TextButton settingsManualButton { "?" };

private:
    juce::uint32 pressStartMs = 0;
    bool pressActive = false;

    void manualButtonStateChanged();
    void manualButtonClicked();
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsPanel)
};
} // namespace chorusplovan
