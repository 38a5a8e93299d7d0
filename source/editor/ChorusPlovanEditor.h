#pragma once

#include "editor/ChorusPlovanLookAndFeel.h"
#include "editor/FocusableButton.h"
#include "editor/ManualPanel.h"
#include "editor/PongGame.h"
#include "editor/ScreenFitConstrainer.h"
#include "editor/PresetBrowser.h"
#include "editor/SettingsPanel.h"
#include "editor/StandaloneWindowKeeper.h"
#include "editor/X11EventDrain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace chorusplovan {
class ChorusPlovanProcessor;

// The pedal: a picture of the chorus pedal (LED lit while the effect is on)
// with its SPEED and DEPTH knobs and its footswitch laid invisibly over the
// printed ones, a gear button for the settings panel and a PRESETS button.
// The settings panel, the help overlay and the hidden game are hidden
// children that cover the whole editor when shown; showing one never hides
// another. A 16 ms timer keeps the face in step with the footswitch however
// it was switched, animates the footswitch press and opens the game on a long
// press of the settings panel's "?". The first editor ever opened offers
// auto-calibration. Message thread only.
class ChorusPlovanEditor : public juce::AudioProcessorEditor, public juce::Timer, private juce::FocusChangeListener
{
public:
    explicit ChorusPlovanEditor(ChorusPlovanProcessor& p);
    ~ChorusPlovanEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentSizeChanged() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void globalFocusChanged(juce::Component* focusedComponent) override;

    // Each knob's tooltip shows its parameter's value as the host shows it.
    void updateKnobTooltips();

private:
    ChorusPlovanProcessor& processorRef;

    // Size limits and ratio; in the Standalone program also the screen.
    ScreenFitConstrainer sizeConstrainer;
    // Only in the Standalone program, where the window is the plug-in's own.
    std::unique_ptr<StandaloneWindowKeeper> windowKeeper;

    juce::TooltipWindow tooltipWindow{nullptr, 300};
    X11EventDrain xEventDrain;
    ChorusPlovanLookAndFeel lookAndFeel;

    // Effect on with the LED lit, and effect off; 606 x 1092 each.
    juce::Image background;
    juce::Image backgroundOff;
    // The footswitch cap cut from the effect-on picture: drawn moved down
    // while the footswitch is pressed.
    juce::Image footswitchCap;

    juce::Slider rateKnob;
    juce::Slider depthKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> rateAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> depthAttachment;

    // Toggled on = "footswitch" on = pedal switched off.
    juce::TextButton footswitchButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> footswitchAttachment;

    bool effectOn = true;
    // Footswitch press animation: 0 = up, 1 = fully pressed.
    float pressLevel = 0.0f;

    FocusableButton settingsButton;
    SettingsPanel settingsPanel;
    FocusableButton presetButton{"PRESETS"};
    PresetBrowser presetBrowser;
    ManualPanel manualPanel;
    PongGame pongGame;

    // How long the settings panel's "?" has been held, as the panel times it.
    float holdSeconds = 0.0f;
    // The game has been opened during the current hold of "?".
    bool pongShown = false;

    // Holds the keyboard focus for the pedal as a whole (a click on its face,
    // a dialog, panel or menu closing): an invisible child where Return and
    // Space do nothing, which Tab passes by. The pedal itself does not want
    // the focus, so JUCE never takes it from a control when the window is
    // activated.
    juce::Component focusHolder;

    // The first-run offer; owned here so that it never outlives the editor.
    std::unique_ptr<juce::AlertWindow> welcomeBox;

    void setUpKnob(juce::Slider& knob);
    void setUpFootswitch();
    void setUpTopButton(juce::TextButton& button, const juce::String& componentID);
    void setUpPanels();
    void applySizeRules();

    void followFootswitchParameter(bool& needsRepaint);
    void easePress(bool& needsRepaint);
    void openGameOnLongPress();
    void openGame();

    void offerAutoCalibrationOnFirstRun();
    void showWelcomeBox();
    void welcomeBoxAnswered(int result);

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChorusPlovanEditor)
};
} // namespace chorusplovan
