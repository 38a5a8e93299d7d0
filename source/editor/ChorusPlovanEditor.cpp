// The pedal editor: building the face and its controls, the size rules, the
// face drawing, the 16 ms timer and the first-run offer.
#include "editor/ChorusPlovanEditor.h"

#include "editor/CentredBox.h"
#include "editor/PedalFaceLayout.h"
#include "plugin/AtomicFile.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace chorusplovan {
namespace {
const juce::Colour editorBackground{0xFF2A2A2C};
const juce::Colour capHoleColour{0xFFC8B48A};
const juce::Colour topButtonColour{0x66000000};
const juce::Colour topButtonTextColour{0xCCFFFFFF};

// The knobs sweep 288 degrees clockwise from 216 degrees (down-left) to 144
// degrees (down-right), as printed on the face.
constexpr float knobStartAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float knobEndAngle = juce::MathConstants<float>::pi * 2.8f;

// Press animation: each tick moves the cap 38 % of the way to its target.
// A held cap stops once a step would be too small to see; a released one
// snaps home once it is nearly there, so the timer goes quiet either way.
constexpr float pressEasing = 0.38f;
constexpr float pressStepWorthDrawing = 0.004f;
constexpr float pressReleasedBelow = 0.02f;

constexpr int faceTimerMs = 16;

juce::Image imageFromResource(const char* data, int size)
{
    return juce::ImageCache::getFromMemory(data, size);
}

bool anyWindowAlwaysOnTop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != nullptr && c->isAlwaysOnTop())
            return true;
    return false;
}

juce::String firstRunMarkerText()
{
    auto* content = new juce::DynamicObject();
    content->setProperty("autoCalibrateAsked", true);
    return juce::JSON::toString(juce::var(content), true);
}
} // namespace

ChorusPlovanEditor::ChorusPlovanEditor(ChorusPlovanProcessor& p)
    : juce::AudioProcessorEditor(p)
    , processorRef(p)
    , background(imageFromResource(BinaryData::PedalBackground_png, BinaryData::PedalBackground_pngSize))
    , backgroundOff(imageFromResource(BinaryData::PedalBackgroundOff_png, BinaryData::PedalBackgroundOff_pngSize))
    , footswitchCap(
          background.getClippedImage({pedalface::capX, pedalface::capY, pedalface::capWidth, pedalface::capHeight}))
    , settingsPanel(p)
    , presetBrowser(p)
{
    auto& state = processorRef.valueTreeState;

    setUpKnob(rateKnob);
    setUpKnob(depthKnob);
    rateAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, params::rate, rateKnob);
    depthAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, params::depth, depthKnob);
    updateKnobTooltips();

    setUpFootswitch();
    footswitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        state, params::footswitch, footswitchButton);

    setUpTopButton(presetButton, "presetButton");
    presetButton.onClick = [this] { presetBrowser.showMenu(&presetButton); };

    settingsButton.setButtonText(juce::String::charToString(0x2699)); // the gear sign
    setUpTopButton(settingsButton, "settingsButton");
    settingsButton.onClick = [this] {
        settingsPanel.setVisible(true);
        settingsPanel.toFront(true);
    };

    setUpPanels();

    // The pedal keeps the keyboard focus (a click on its face, a dialog,
    // box, panel or menu closing) where Return and Space do nothing: left to
    // JUCE, the focus would go on to the first control that takes it, in the
    // Standalone program the "Settings..." button of its notice. Tab walks
    // the pedal's controls and stays among them.
    focusHolder.setWantsKeyboardFocus(true);
    focusHolder.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(focusHolder);
    addMouseListener(this, true);
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    juce::Desktop::getInstance().addFocusChangeListener(this);

    rateKnob.onValueChange = depthKnob.onValueChange = [this] {
        updateKnobTooltips();
        repaint();
    };
    updateKnobTooltips();

    applySizeRules();
    startTimer(faceTimerMs);

    offerAutoCalibrationOnFirstRun();
}

ChorusPlovanEditor::~ChorusPlovanEditor()
{
    // The box must never outlive the editor (its answer refers to it), nor
    // the plug-in code that would run that answer.
    welcomeBox.reset();
    juce::Desktop::getInstance().removeFocusChangeListener(this);

    rateKnob.setLookAndFeel(nullptr);
    depthKnob.setLookAndFeel(nullptr);
    footswitchButton.setLookAndFeel(nullptr);
    setConstrainer(nullptr);
    windowKeeper.reset();
}

void ChorusPlovanEditor::setUpKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setOpaque(false);
    knob.setWantsKeyboardFocus(false);
    knob.setColour(juce::Slider::rotarySliderFillColourId, juce::Colours::transparentBlack);
    knob.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentBlack);
    knob.setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(knob);
}

void ChorusPlovanEditor::setUpFootswitch()
{
    // An invisible hit area over the printed footswitch: the look-and-feel
    // draws nothing for buttons.
    footswitchButton.setButtonText({});
    footswitchButton.setOpaque(false);
    footswitchButton.setWantsKeyboardFocus(false);
    footswitchButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    footswitchButton.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    footswitchButton.setLookAndFeel(&lookAndFeel);
    footswitchButton.setClickingTogglesState(true);
    addAndMakeVisible(footswitchButton);
}

void ChorusPlovanEditor::setUpTopButton(juce::TextButton& button, const juce::String& componentID)
{
    button.setComponentID(componentID);
    button.setColour(juce::TextButton::buttonColourId, topButtonColour);
    button.setColour(juce::TextButton::textColourOffId, topButtonTextColour);
    addAndMakeVisible(button);
}

void ChorusPlovanEditor::setUpPanels()
{
    settingsPanel.setComponentID("settingsPanel");
    settingsPanel.onClose = [this] { settingsPanel.setVisible(false); };
    settingsPanel.onShowManual = [this] {
        manualPanel.setVisible(true);
        manualPanel.toFront(true);
    };
    addChildComponent(settingsPanel);

    manualPanel.setComponentID("manualPanel");
    manualPanel.onClose = [this] { manualPanel.setVisible(false); };
    addChildComponent(manualPanel);

    pongGame.setComponentID("pongGame");
    pongGame.onClose = [this] {
        pongShown = false;
        pongGame.setVisible(false);
    };
    addChildComponent(pongGame);
}

void ChorusPlovanEditor::applySizeRules()
{
    const bool aax = processorRef.wrapperType == juce::AudioProcessor::wrapperType_AAX;
    const int defaultWidth = aax ? 450 : 360;
    const int minimumWidth = aax ? 450 : 270;
    const int minimumHeight = juce::roundToInt((float) minimumWidth * 1.8019803f);

    sizeConstrainer.setSizeLimits(minimumWidth, minimumHeight, 900, 1622);
    sizeConstrainer.setFixedAspectRatio((double) ((float) pedalface::nominalWidth / (float) pedalface::nominalHeight));
    if (processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        windowKeeper = std::make_unique<StandaloneWindowKeeper>(*this, sizeConstrainer);
    setConstrainer(&sizeConstrainer);
    setResizable(true, true);
    setSize(defaultWidth, juce::roundToInt((float) defaultWidth / (float) pedalface::nominalWidth *
                                           (float) pedalface::nominalHeight));
}

void ChorusPlovanEditor::parentSizeChanged()
{
    if (windowKeeper != nullptr)
        windowKeeper->editorMovedOrParentResized();
}

void ChorusPlovanEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    if (windowKeeper != nullptr)
        windowKeeper->editorMovedOrParentResized();
}

namespace {
// Tab from the pedal itself goes to its first control (Shift+Tab to its last),
// never to what lies round the pedal; from a control it goes round the
// pedal's controls as JUCE has it.
class PedalFocusTraverser final : public juce::KeyboardFocusTraverser
{
public:
    PedalFocusTraverser(juce::Component& pedalToUse, juce::Component& holderToUse)
        : pedal(pedalToUse)
        , holder(holderToUse)
    {
    }

    juce::Component* getDefaultComponent(juce::Component* parent) override
    {
        return parent == &pedal ? &holder : juce::KeyboardFocusTraverser::getDefaultComponent(parent);
    }

    juce::Component* getNextComponent(juce::Component* current) override { return step(current, true); }

    juce::Component* getPreviousComponent(juce::Component* current) override { return step(current, false); }

    std::vector<juce::Component*> getAllComponents(juce::Component* parent) override
    {
        auto all = juce::KeyboardFocusTraverser::getAllComponents(parent);
        all.erase(std::remove(all.begin(), all.end(), &holder), all.end());
        return all;
    }

private:
    juce::Component& pedal;
    juce::Component& holder;

    // From the pedal itself to its first (or last) control; from a control
    // to the next one, round the pedal's controls.
    juce::Component* step(juce::Component* current, bool forwards)
    {
        const auto controls = getAllComponents(&pedal);
        if (controls.empty())
            return nullptr;
        const auto at = std::find(controls.begin(), controls.end(), current);
        if (at == controls.end())
            return forwards ? controls.front() : controls.back();
        if (forwards)
            return std::next(at) != controls.end() ? *std::next(at) : controls.front();
        return at != controls.begin() ? *std::prev(at) : controls.back();
    }
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> ChorusPlovanEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<PedalFocusTraverser>(*this, focusHolder);
}

// JUCE moves Tab on from a component only when it has a parent: the pedal
// shown as a window of its own (as hosts show it) walks its controls itself.
bool ChorusPlovanEditor::keyPressed(const juce::KeyPress& key)
{
    if (!key.isKeyCode(juce::KeyPress::tabKey) || !focusHolder.hasKeyboardFocus(false) ||
        getParentComponent() != nullptr)
        return false;
    PedalFocusTraverser traverser(*this, focusHolder);
    const bool forwards = !key.getModifiers().isShiftDown();
    if (auto* control =
            forwards ? traverser.getNextComponent(&focusHolder) : traverser.getPreviousComponent(&focusHolder))
        control->grabKeyboardFocus();
    return true;
}

// A click anywhere on the pedal but on a control that takes the focus (the
// face, a knob, the footswitch) leaves the focus with the pedal.
void ChorusPlovanEditor::mouseDown(const juce::MouseEvent& e)
{
    auto* clicked = e.eventComponent;
    if (clicked != nullptr && (clicked == this || clicked->getParentComponent() == this) &&
        !clicked->getWantsKeyboardFocus() && focusHolder.isShowing())
        focusHolder.grabKeyboardFocus();
}

// A window that gets the focus back with nothing of its own to restore (a
// box or a dialog has closed) hands it to its first control that takes it:
// in the Standalone program the notice's "Settings..." button. Focus that
// lands on the window round the pedal or on a control of its own comes to the
// pedal. A window that is the pedal (as hosts show it) has no such controls.
void ChorusPlovanEditor::globalFocusChanged(juce::Component* focusedComponent)
{
    auto* window = getTopLevelComponent();
    if (focusedComponent == nullptr || window == this || focusedComponent == this || isParentOf(focusedComponent) ||
        !(focusedComponent == window || window->isParentOf(focusedComponent)) || !focusHolder.isShowing() ||
        isCurrentlyBlockedByAnotherModalComponent())
        return;
    focusHolder.grabKeyboardFocus();
}

void ChorusPlovanEditor::updateKnobTooltips()
{
    auto& state = processorRef.valueTreeState;
    if (auto* rate = state.getParameter(params::rate))
        rateKnob.setTooltip(rate->getCurrentValueAsText());
    if (auto* depth = state.getParameter(params::depth))
        depthKnob.setTooltip(depth->getCurrentValueAsText());
}

void ChorusPlovanEditor::resized()
{
    const auto face = pedalface::fit(getWidth(), getHeight(), background.getWidth(), background.getHeight());

    rateKnob.setBounds(pedalface::knobBounds(face, pedalface::rateKnobCentreX));
    depthKnob.setBounds(pedalface::knobBounds(face, pedalface::depthKnobCentreX));
    for (auto* knob : {&rateKnob, &depthKnob})
        knob->setRotaryParameters(knobStartAngle, knobEndAngle, true);

    footswitchButton.setBounds(pedalface::footswitchBounds(face));
    settingsButton.setBounds(pedalface::settingsButtonBounds(face));
    presetButton.setBounds(pedalface::presetButtonBounds(face));

    for (auto* panel : std::initializer_list<juce::Component*>{&settingsPanel, &manualPanel, &pongGame})
        panel->setBounds(getLocalBounds());
}

void ChorusPlovanEditor::paint(juce::Graphics& g)
{
    g.fillAll(editorBackground);

    // Without a picture the margins' colour is all there is to draw.
    const juce::Image* face = nullptr;
    if (effectOn)
        face = &background;
    else
        face = backgroundOff.isValid() ? &backgroundOff : &background;
    if (!face->isValid())
        return;

    const auto fit = pedalface::fit(getWidth(), getHeight(), background.getWidth(), background.getHeight());
    g.drawImage(*face, fit.area());

    // The cap always comes from the effect-on picture, whichever face shows:
    // the footswitch itself looks the same either way.
    if (pressLevel > 0.001f && footswitchCap.isValid())
    {
        g.setColour(capHoleColour);
        g.fillEllipse(pedalface::capHoleBounds(fit));
        g.drawImage(footswitchCap, pedalface::pressedCapBounds(fit, pressLevel));
    }
}

void ChorusPlovanEditor::timerCallback()
{
    bool needsRepaint = false;
    followFootswitchParameter(needsRepaint);
    easePress(needsRepaint);
    openGameOnLongPress();

    if (needsRepaint)
        repaint();
}

void ChorusPlovanEditor::followFootswitchParameter(bool& needsRepaint)
{
    // Whoever switched it (this footswitch, the host's bypass through the
    // processor's link, a preset or automation), the face follows.
    const auto* raw = processorRef.valueTreeState.getRawParameterValue(params::footswitch);
    const bool on = !params::isOn(raw);
    if (on != effectOn)
    {
        effectOn = on;
        needsRepaint = true;
    }
}

void ChorusPlovanEditor::easePress(bool& needsRepaint)
{
    const float target = footswitchButton.getState() == juce::Button::buttonDown ? 1.0f : 0.0f;
    const float previous = pressLevel;
    const float next = previous + (target - previous) * pressEasing;
    const bool releasing = target == 0.0f && previous > 0.0f;

    if (std::abs(next - previous) > pressStepWorthDrawing || releasing)
    {
        pressLevel = (target == 0.0f && next < pressReleasedBelow) ? 0.0f : next;
        needsRepaint = true;
    }
}

void ChorusPlovanEditor::openGameOnLongPress()
{
    // The panel times the press on the monotonic clock and decides on release
    // whether it was short enough for the help; the same measurement decides
    // here, so one press can never open both the help and the game.
    const auto heldMs = settingsPanel.manualButtonHeldMs();
    holdSeconds = (float) heldMs / 1000.0f;
    // A press released between two ticks after reaching the limit still
    // opens the game, so a long press never opens nothing.
    const bool releasedLong = settingsPanel.takeFinishedLongPress();

    if ((heldMs >= SettingsPanel::longPressMs || releasedLong) && !pongShown)
        openGame();
}

void ChorusPlovanEditor::openGame()
{
    pongShown = true;
    pongGame.setVisible(true);
    pongGame.toFront(true);
    pongGame.gameOver = false;
    pongGame.showIntro = true;
    pongGame.stopTimer();
    pongGame.repaint();
    pongGame.grabKeyboardFocus();
}

void ChorusPlovanEditor::offerAutoCalibrationOnFirstRun()
{
    if (processorRef.getFirstRunFile().existsAsFile())
        return;

    // Asked once the editor is on screen; hosts often open and close editors
    // at once while scanning or restoring, and those must not use up the offer.
    juce::MessageManager::callAsync([editor = juce::Component::SafePointer<ChorusPlovanEditor>(this)] {
        if (editor != nullptr)
            editor->showWelcomeBox();
    });
}

void ChorusPlovanEditor::showWelcomeBox()
{
    const auto marker = processorRef.getFirstRunFile();
    // Another editor opened at the same time may have asked meanwhile.
    if (marker.existsAsFile() || welcomeBox != nullptr)
        return;

    // Written before asking, so that only this editor asks; when it cannot be
    // written the offer simply comes again with the next editor.
    replaceFileAtomically(marker, firstRunMarkerText());

    // Built the way JUCE builds its asynchronous message boxes, but owned
    // here rather than by the desktop, so it goes when the editor goes.
    welcomeBox.reset(getLookAndFeel().createAlertWindow(
        "Welcome to Plovan", "Auto-calibrate to ensure proper gain staging!", "Auto-Calibrate", "Not Now", {},
        juce::MessageBoxIconType::QuestionIcon, 2, this));
    if (welcomeBox == nullptr)
        return;

    welcomeBox->setAlwaysOnTop(anyWindowAlwaysOnTop());
    keepCentredOn(*welcomeBox, *this);
    welcomeBox->enterModalState(true,
                                juce::ModalCallbackFunction::create(
                                    [editor = juce::Component::SafePointer<ChorusPlovanEditor>(this)](int result) {
                                        if (editor != nullptr)
                                            editor->welcomeBoxAnswered(result);
                                    }),
                                false);
}

void ChorusPlovanEditor::welcomeBoxAnswered(int result)
{
    welcomeBox.reset();

    if (result != 1) // "Not Now", or dismissed
        return;

    settingsPanel.setVisible(true);
    settingsPanel.toFront(true);
    settingsPanel.showCalibrationMenu();
}
} // namespace chorusplovan
