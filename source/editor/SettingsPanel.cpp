#include "editor/SettingsPanel.h"
#include "editor/PanelColours.h"

#include "editor/CalibrationMenu.h"
#include "editor/CentredBox.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "shared/LinkOpener.h"

#include <cmath>

namespace chorusplovan {
namespace {
const juce::Colour panelFill = panelcolours::pageFill;
const juce::Colour panelOutline = panelcolours::pageOutline;
const juce::Colour toggleOff{0xff202026};
const juce::Colour toggleOn{0xfff2eee6};
const juce::Colour toggleTextOff{0x99ffffff};
const juce::Colour toggleTextOn{0xff000000};
const juce::Colour linkColour{0xffc8a96e};
const juce::Colour dimText{0x99ffffff};

constexpr int refreshIntervalMs = 100;
// A wheel turn has ended once no notch has come for this long.
constexpr juce::uint32 wheelTurnEndMs = 300;

const char* const bufferedExplanation =
    "Off: the footswitch bypasses the plugin, same as your DAW's bypass button.\n"
    "On: the footswitch switches to the pedal's own buffered bypass tone, and the plugin stays active in "
    "your DAW. Your DAW's bypass button still bypasses it completely.";

void styleToggle(juce::TextButton& button)
{
    // The parameters decide the highlight (refreshEnablement), never the click.
    button.setClickingTogglesState(false);
    button.setColour(juce::TextButton::buttonColourId, toggleOff);
    button.setColour(juce::TextButton::buttonOnColourId, toggleOn);
    button.setColour(juce::TextButton::textColourOffId, toggleTextOff);
    button.setColour(juce::TextButton::textColourOnId, toggleTextOn);
}

void setTextLabel(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
}

void styleWrappingLabel(juce::Label& label, float fontHeight)
{
    label.setFont(juce::Font(fontHeight));
    label.setJustificationType(juce::Justification::topLeft);
    // Long device names wrap onto the next line instead of being squeezed.
    label.setMinimumHorizontalScale(1.0f);
}

// Splits a row into a left half (integer half of the width) and the rest.
void layOutHalves(juce::Rectangle<int> row, juce::Component& left, juce::Component& right)
{
    left.setBounds(row.removeFromLeft(row.getWidth() / 2));
    right.setBounds(row);
}
} // namespace

bool SettingsPanel::LevelSlider::keyPressed(const juce::KeyPress& key)
{
    const auto before = getValue();
    const bool used = juce::Slider::keyPressed(key);
    if (getValue() != before && !std::exchange(keyboardChangePending, true) && onKeyboardChangeStart)
        onKeyboardChangeStart();
    return used;
}

void SettingsPanel::LevelSlider::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const juce::ScopedValueSetter<bool> turning(turningWheel, true);
    juce::Slider::mouseWheelMove(event, wheel);
}

bool SettingsPanel::LevelSlider::keyStateChanged(bool isKeyDown)
{
    const bool used = juce::Slider::keyStateChanged(isKeyDown);
    if (!isKeyDown)
        reportKeyboardChange();
    return used;
}

void SettingsPanel::LevelSlider::focusLost(FocusChangeType cause)
{
    // The release of a key held while focus moves away never reaches us.
    reportKeyboardChange();
    juce::Slider::focusLost(cause);
}

void SettingsPanel::LevelSlider::reportKeyboardChange()
{
    if (!std::exchange(keyboardChangePending, false))
        return;
    if (onKeyboardChange)
        onKeyboardChange();
}

void SettingsPanel::UpdateLink::clicked()
{
    const auto url = getURL();
    if (!url.isEmpty())
        tarnwick::openLinkInBrowser(url.toString(true));
}

SettingsPanel::SettingsPanel(ChorusPlovanProcessor& processorToUse)
    : SettingsPanel(processorToUse, processorToUse.calibrationTable)
{
}

SettingsPanel::SettingsPanel(ChorusPlovanProcessor& processorToUse, const CalibrationTable& deviceTable)
    : millisecondClock([] { return juce::Time::getMillisecondCounter(); })
    , processor(processorToUse)
    , calibrationTable(deviceTable)
{
    setTextLabel(titleLabel, "Settings");
    titleLabel.setFont(juce::Font(18.0f, juce::Font::bold));
    titleLabel.setJustificationType(juce::Justification::centred);

    settingsManualButton.setComponentID("settingsManualButton");
    settingsManualButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0x66000000));
    settingsManualButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xccffffff));

    updateLink.setFont(juce::Font(13.0f), false, juce::Justification::centredLeft);
    updateLink.setColour(juce::HyperlinkButton::textColourId, linkColour);

    setTextLabel(sourceLabel, "Calibration Source");
    setTextLabel(levelLabel, "Calibration Level (DI only)");
    setTextLabel(autoCalibrateLabel, "Auto-Calibrate From Device");
    setTextLabel(bufferedLabel, "Buffered Bypass");

    for (auto* toggle : {&lineButton, &diButton, &bufferedOffButton, &bufferedOnButton})
        styleToggle(*toggle);
    bufferedOffButton.setComponentID("bufferedOffButton");
    bufferedOnButton.setComponentID("bufferedOnButton");
    autoCalibrateButton.setComponentID("autoCalibrateButton");

    for (auto* toggle : {&lineButton, &diButton, &bufferedOffButton, &bufferedOnButton})
        // Screen readers then hear which of the two is selected.
        toggle->setToggleable(true);

    levelSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    // Clicked or tabbed to, the arrow keys step the level.
    levelSlider.setWantsKeyboardFocus(true);
    levelSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 70, 24);

    styleWrappingLabel(resultLabel, 13.0f);
    styleWrappingLabel(bufferedDescription, 12.5f);
    bufferedDescription.setColour(juce::Label::textColourId, dimText);
    setTextLabel(bufferedDescription, bufferedExplanation);

    for (auto* child : std::initializer_list<juce::Component*>{
             &titleLabel, &closeButton, &settingsManualButton, &sourceLabel, &lineButton, &diButton, &levelLabel,
             &levelSlider, &autoCalibrateLabel, &autoCalibrateButton, &resultLabel, &bufferedLabel, &bufferedOffButton,
             &bufferedOnButton, &bufferedDescription})
        addAndMakeVisible(child);
    addChildComponent(updateLink);

    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    settingsManualButton.onStateChange = [this] { manualButtonStateChanged(); };
    settingsManualButton.onClick = [this] { manualButtonClicked(); };
    settingsManualButton.addMouseListener(this, false);
    lineButton.onClick = [this] { setSource(0); };
    diButton.onClick = [this] { setSource(1); };
    bufferedOffButton.onClick = [this] { setBufferedBypass(false); };
    bufferedOnButton.onClick = [this] { setBufferedBypass(true); };
    // A value typed into the text box, or stepped with the keys, also ends in
    // a drag-end notification, so every way of setting the level is saved.
    levelSlider.onDragStart = [this] {
        if (levelSlider.isTurningWheel())
            wheelNotch();
        else
            beginLevelGesture();
    };
    levelSlider.onDragEnd = [this] {
        if (levelSlider.isTurningWheel())
            return; // the turn goes on until its notches stop
        endLevelGesture();
        levelChangedByHand();
    };
    levelSlider.onKeyboardChangeStart = [this] { beginLevelGesture(); };
    levelSlider.onKeyboardChange = [this] {
        endLevelGesture();
        levelChangedByHand();
    };
    autoCalibrateButton.onClick = [this] { showCalibrationMenu(); };

    levelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        processor.valueTreeState, params::calibrationLevel, levelSlider);

    const auto device = processor.calibrationDevice.get();
    if (device.isNotEmpty())
    {
        setTextLabel(resultLabel, "Last calibrated from: " + device);
        claimedCalibration = currentCalibration();
    }

    refreshEnablement();
}

SettingsPanel::~SettingsPanel()
{
    // A gesture cut short by closing the editor: the processor takes the
    // level it was left at, and it is saved.
    levelSlider.onDragStart = nullptr;
    levelSlider.onDragEnd = nullptr;
    levelSlider.onKeyboardChangeStart = nullptr;
    levelSlider.onKeyboardChange = nullptr;
    if (openLevelGestures > 0)
    {
        wheelTurnOpen = false;
        while (openLevelGestures > 0)
            endLevelGesture();
        processor.persistCalibration();
    }
    resultBox.reset();
    settingsManualButton.removeMouseListener(this);
    stopTimer();
}

//==============================================================================
void SettingsPanel::refreshEnablement()
{
    const auto* source = processor.valueTreeState.getRawParameterValue(params::calibrationSource);
    const bool isDI = source != nullptr && juce::roundToInt(source->load()) == 1;
    levelSlider.setEnabled(isDI);
    levelLabel.setAlpha(isDI ? 1.0f : 0.5f);
    lineButton.setToggleState(!isDI, juce::dontSendNotification);
    diButton.setToggleState(isDI, juce::dontSendNotification);

    const bool bufferedOn = params::isOn(processor.valueTreeState.getRawParameterValue(params::bufferedBypass));
    bufferedOffButton.setToggleState(!bufferedOn, juce::dontSendNotification);
    bufferedOnButton.setToggleState(bufferedOn, juce::dontSendNotification);

    refreshUpdateNotice();
}

void SettingsPanel::refreshUpdateNotice()
{
    const auto& checker = processor.updateChecker;
    if (checker.latestVersion.isEmpty() || updateLink.isVisible())
        return;

    updateLink.setButtonText("Update available: v" + checker.latestVersion + " (you have v" + checker.currentVersion +
                             ") - download");
    // Kept exactly as the update check gave it: parsing would re-encode its
    // query.
    const auto url = juce::URL::createWithoutParsing(checker.downloadUrl);
    updateLink.setURL(url);
    updateLink.setTooltip(url.toString(true));
    updateLink.setVisible(true);
}

void SettingsPanel::setSource(int index)
{
    if (auto* parameter = processor.valueTreeState.getParameter(params::calibrationSource))
        parameter->setValueNotifyingHost(parameter->convertTo0to1((float) index));
    forgetCalibrationIfChangedByHand();
    processor.persistCalibration();
}

void SettingsPanel::levelChangedByHand()
{
    forgetCalibrationIfChangedByHand();
    processor.persistCalibration();
}

void SettingsPanel::beginLevelGesture()
{
    ++openLevelGestures;
    processor.beginCalibrationGesture();
}

void SettingsPanel::endLevelGesture()
{
    if (openLevelGestures == 0)
        return;
    --openLevelGestures;
    processor.endCalibrationGesture();
}

void SettingsPanel::wheelNotch()
{
    if (!std::exchange(wheelTurnOpen, true))
        beginLevelGesture();
    lastWheelNotchMs = millisecondClock();
}

void SettingsPanel::finishWheelTurn()
{
    if (!std::exchange(wheelTurnOpen, false))
        return;
    endLevelGesture();
    levelChangedByHand();
}

SettingsPanel::ClaimedCalibration SettingsPanel::currentCalibration() const
{
    const auto* source = processor.valueTreeState.getRawParameterValue(params::calibrationSource);
    const auto* level = processor.valueTreeState.getRawParameterValue(params::calibrationLevel);
    return {source != nullptr && juce::roundToInt(source->load()) == 1, level != nullptr ? level->load() : 0.0f};
}

// A result line naming a device and its level must not outlive the settings
// it describes: once the source or the level differs from them, the line and
// the remembered device go (the device is saved with calibration.json).
void SettingsPanel::forgetCalibrationIfChangedByHand()
{
    if (!claimedCalibration)
        return;
    const auto now = currentCalibration();
    if (now.isDI == claimedCalibration->isDI && now.level == claimedCalibration->level)
        return;

    claimedCalibration.reset();
    resultLabel.setText({}, juce::dontSendNotification);
    processor.calibrationDevice.set({});
}

void SettingsPanel::setBufferedBypass(bool on)
{
    if (auto* parameter = processor.valueTreeState.getParameter(params::bufferedBypass))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }
    refreshEnablement();
}

//==============================================================================
void SettingsPanel::showCalibrationMenu()
{
    const auto& table = calibrationTable;
    if (calibrationmenu::hasNoDevices(table))
    {
        autoCalibrateButton.setEnabled(false);
        return;
    }

    // The menu may answer after the editor (and this panel) has gone.
    juce::Component::SafePointer<SettingsPanel> panel(this);
    calibrationmenu::build(table).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&autoCalibrateButton),
                                                [panel](int result) {
                                                    if (auto* live = panel.getComponent())
                                                        live->applyCalibrationMenuResult(result);
                                                });
}

void SettingsPanel::applyCalibrationMenuResult(int menuResult)
{
    const auto choice = calibrationmenu::choiceFor(calibrationTable, menuResult);
    if (!choice)
        return;

    auto* level = processor.valueTreeState.getParameter(params::calibrationLevel);
    if (level == nullptr)
        return;

    // Limited before the narrowing to float, which would turn a huge level
    // into infinity.
    const auto& range = level->getNormalisableRange();
    setCalibration((float) juce::jlimit((double) range.start, (double) range.end, choice->level), choice->deviceName);

    // The line and the box report what the parameter now holds, not the
    // table's number: the two differ where the table lies outside the range.
    showCalibrationResult(level->convertFrom0to1(level->getValue()), (int) choice->kind);
}

void SettingsPanel::setCalibration(float levelDbu, const juce::String& deviceName)
{
    if (!std::isfinite(levelDbu))
        return;

    if (auto* level = processor.valueTreeState.getParameter(params::calibrationLevel))
    {
        const auto& range = level->getNormalisableRange();
        level->setValueNotifyingHost(level->convertTo0to1(juce::jlimit(range.start, range.end, levelDbu)));
    }
    if (auto* source = processor.valueTreeState.getParameter(params::calibrationSource))
        source->setValueNotifyingHost(source->convertTo0to1(1.0f));

    processor.calibrationDevice.set(deviceName);
    processor.persistCalibration();
    claimedCalibration = currentCalibration();
    refreshEnablement();
}

void SettingsPanel::showCalibrationResult(double levelDbu, int kind)
{
    const auto levelKind = static_cast<calibrationmenu::LevelKind>(juce::jlimit(0, 2, kind));
    resultLabel.setText(calibrationmenu::resultLine(processor.calibrationDevice.get(), levelDbu, levelKind),
                        juce::dontSendNotification);

    // Owned here rather than by the desktop, so the box goes with the panel
    // and never outlives the plug-in code that draws it.
    resultBox.reset(getLookAndFeel().createAlertWindow("Calibration",
                                                       calibrationmenu::resultMessage(levelDbu, levelKind), TRANS("OK"),
                                                       {}, {}, juce::MessageBoxIconType::InfoIcon, 1, this));
    if (resultBox == nullptr)
        return;
    keepCentredOn(*resultBox, *this);
    // A box replaced unanswered still reports later: then it must not take
    // its successor along.
    auto* box = resultBox.get();
    box->enterModalState(
        true,
        juce::ModalCallbackFunction::create([panel = juce::Component::SafePointer<SettingsPanel>(this), box](int) {
            if (panel != nullptr && panel->resultBox.get() == box)
                panel->resultBox.reset();
        }),
        false);
}

//==============================================================================
juce::uint32 SettingsPanel::manualButtonHeldMs() const
{
    if (!pressActive || settingsManualButton.getState() != juce::Button::buttonDown)
        return 0;
    // Unsigned difference: right across the counter's wrap as well.
    return millisecondClock() - pressStartMs;
}

void SettingsPanel::manualButtonStateChanged()
{
    // The button also goes down again within one press: when the pointer
    // comes back over it, and in the short flash a click shows when the
    // press was never painted. Only the first "down" starts the timing.
    if (settingsManualButton.getState() == juce::Button::buttonDown && !pressActive)
    {
        pressStartMs = millisecondClock();
        pressActive = true;
    }
}

void SettingsPanel::mouseUp(const juce::MouseEvent& event)
{
    // A press released away from the button ends without a click; the next
    // press must be timed afresh.
    if (event.eventComponent == &settingsManualButton)
        pressActive = false;
}

void SettingsPanel::manualButtonClicked()
{
    if (pressActive)
    {
        const juce::uint32 held = millisecondClock() - pressStartMs;
        pressActive = false;
        // From this length on the press opens the game, never the help.
        if (held >= longPressMs)
        {
            finishedLongPress = true;
            return;
        }
    }
    if (onShowManual)
        onShowManual();
}

//==============================================================================
void SettingsPanel::visibilityChanged()
{
    if (isVisible())
    {
        refreshEnablement();
        startTimer(refreshIntervalMs);
    }
    else
    {
        stopTimer();
        // A press cut short by hiding the panel never gets its release.
        pressActive = false;
        finishWheelTurn();
    }
}

void SettingsPanel::timerCallback()
{
    refreshEnablement();
    if (wheelTurnOpen && millisecondClock() - lastWheelNotchMs >= wheelTurnEndMs)
        finishWheelTurn();
}

void SettingsPanel::paint(juce::Graphics& g)
{
    g.fillAll(panelFill);
    g.setColour(panelOutline);
    g.drawRect(getLocalBounds().toFloat(), 1.0f);
}

void SettingsPanel::resized()
{
    constexpr int margin = 16;
    const auto bounds = getLocalBounds();
    juce::Rectangle<int> area(bounds.getX() + margin, bounds.getY() + margin,
                              juce::jmax(0, bounds.getWidth() - 2 * margin),
                              juce::jmax(0, bounds.getHeight() - 2 * margin));

    // Each row takes its height or whatever is left; gaps only use space.
    const auto row = [&area](int height) { return area.removeFromTop(height); };
    const auto gap = [&area](int height) { area.removeFromTop(height); };

    auto header = row(32);
    closeButton.setBounds(header.removeFromRight(70));
    settingsManualButton.setBounds(header.removeFromLeft(40));
    titleLabel.setBounds(header);
    gap(16);
    updateLink.setBounds(row(20));
    gap(16);
    sourceLabel.setBounds(row(20));
    layOutHalves(row(28), lineButton, diButton);
    gap(16);
    levelLabel.setBounds(row(20));
    levelSlider.setBounds(row(28));
    gap(16);
    autoCalibrateLabel.setBounds(row(20));
    autoCalibrateButton.setBounds(row(28));
    gap(6);
    resultLabel.setBounds(row(34));
    gap(10);
    bufferedLabel.setBounds(row(20));
    layOutHalves(row(28), bufferedOffButton, bufferedOnButton);
    gap(6);
    bufferedDescription.setBounds(row(80));
}
} // namespace chorusplovan
