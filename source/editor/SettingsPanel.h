#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <memory>
#include <optional>

namespace chorusplovan {
class ChorusPlovanProcessor;
struct CalibrationTable;

// The editor's settings page: calibration (Line or DI, the DI level and
// auto-calibration from the device table), buffered bypass, help and the
// update notice. Laid over the whole editor and shown by the gear button;
// while shown it follows the parameters every 100 ms. Message thread only.
class SettingsPanel : public juce::Component, public juce::Timer
{
public:
    explicit SettingsPanel(ChorusPlovanProcessor& processorToUse);
    // The same with another device table in place of the processor's own
    // (which must outlive the panel).
    SettingsPanel(ChorusPlovanProcessor& processorToUse, const CalibrationTable& deviceTable);
    ~SettingsPanel() override;

    std::function<void()> onClose;
    std::function<void()> onShowManual;

    // Brings the toggles, the level slider and the update notice in line with
    // the parameters and the update check.
    void refreshEnablement();

    // Shows the update notice once a newer version is known; never rewrites it.
    void refreshUpdateNotice();

    // Opens the device menu against the "Auto-Calibrate" button and returns at
    // once. With no devices in the table the button is disabled instead.
    void showCalibrationMenu();

    // Applies one result of the device menu (0 or "Cancel": nothing).
    void applyCalibrationMenuResult(int menuResult);

    // DI source at `levelDbu` (limited to the parameter's -20 to 40 dBu; a
    // non-finite level changes nothing), remembered as `deviceName` and saved.
    void setCalibration(float levelDbu, const juce::String& deviceName);

    // Writes the result line and shows the "Calibration" box for a level in
    // dBu and a result kind (0 published, 1 mic estimate, 2 average).
    void showCalibrationResult(double levelDbu, int kind);

    // A press of "?" held this long opens the hidden game instead of the help.
    static constexpr juce::uint32 longPressMs = 5000;

    // How long the current press of "?" has lasted on the monotonic clock, in
    // milliseconds; 0 while it is not held. The press is timed here only, so
    // the editor (which opens the game) and this panel (which opens the help
    // on a shorter press) can never disagree about one press.
    juce::uint32 manualButtonHeldMs() const;

    // True once after a press of "?" reached longPressMs and was released on
    // the button: the owner opens the game for it even when no tick of its
    // timer saw the press that long (a release in the last milliseconds).
    bool takeFinishedLongPress() noexcept { return std::exchange(finishedLongPress, false); }

    // The monotonic millisecond counter the "?" press and the end of a wheel
    // turn are timed on (it wraps after 49 days; differences stay right).
    // Tests replace it.
    std::function<juce::uint32()> millisecondClock;

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    // Opens its link through the shell-free opener, never through the
    // framework's own launcher.
    class UpdateLink : public juce::HyperlinkButton
    {
    public:
        void clicked() override;
    };

    ChorusPlovanProcessor& processor;
    const CalibrationTable& calibrationTable;

    juce::Label titleLabel;
    juce::TextButton closeButton{"Close"};

public:
    // The editor polls its down state to time a long press.
    juce::TextButton settingsManualButton{"?"};

private:
    juce::uint32 pressStartMs = 0;
    bool pressActive = false;
    bool finishedLongPress = false;

    UpdateLink updateLink;
    juce::Label sourceLabel;
    juce::TextButton lineButton{"Line"};
    juce::TextButton diButton{"DI"};
    // Reports a value stepped with the keys, which the plain slider changes
    // without the drag notifications that drags, the wheel and typed values
    // send. A held key repeats its step many times a second: the change
    // starts with the first step and is reported once, when the key is
    // released (or the slider loses focus while it is held), like a drag.
    // Each notch of the wheel sends a drag of its own; isTurningWheel tells
    // them apart, so that a turn of many notches can count as one gesture.
    class LevelSlider : public juce::Slider
    {
    public:
        std::function<void()> onKeyboardChangeStart;
        std::function<void()> onKeyboardChange;
        bool keyPressed(const juce::KeyPress& key) override;
        bool keyStateChanged(bool isKeyDown) override;
        void focusLost(FocusChangeType cause) override;
        void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
        bool isTurningWheel() const noexcept { return turningWheel; }

    private:
        void reportKeyboardChange();
        bool keyboardChangePending = false;
        bool turningWheel = false;
    };

    juce::Label levelLabel;
    LevelSlider levelSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> levelAttachment;
    juce::Label autoCalibrateLabel;
    juce::TextButton autoCalibrateButton{"Auto-Calibrate"};
    juce::Label resultLabel;
    juce::Label bufferedLabel;
    juce::TextButton bufferedOffButton{"Off"};
    juce::TextButton bufferedOnButton{"On"};
    juce::Label bufferedDescription;

    // The source and level the result line speaks of: set with the line from
    // a calibration (or the device remembered at construction) and dropped,
    // with the line and the remembered device, once either is changed here
    // by hand.
    struct ClaimedCalibration
    {
        bool isDI = false;
        float level = 0.0f;
    };
    std::optional<ClaimedCalibration> claimedCalibration;

    // The "Calibration" result box, while it is open.
    std::unique_ptr<juce::AlertWindow> resultBox;

    void manualButtonStateChanged();
    void manualButtonClicked();
    void setSource(int index);
    ClaimedCalibration currentCalibration() const;
    void levelChangedByHand();
    // A hand on the level (drag, held key, typed value, wheel turn): the
    // processor holds the calibration it plays at until the hand lets go.
    void beginLevelGesture();
    void endLevelGesture();
    // The wheel has no release: a turn ends once its notches stop coming.
    void wheelNotch();
    void finishWheelTurn();
    int openLevelGestures = 0;
    bool wheelTurnOpen = false;
    juce::uint32 lastWheelNotchMs = 0;
    void forgetCalibrationIfChangedByHand();
    void setBufferedBypass(bool on);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsPanel)
};
} // namespace chorusplovan
