// The settings panel without a display: layout, following the parameters,
// the buttons' effects on parameters and calibration.json, the "?" press
// timing, the update notice and its link.
#include "settings_panel_test_support.h"

#include "plugin/CalibrationTable.h"

#include <cmath>
#include <cstdlib>

using namespace settingstest;

namespace {
using Rect = juce::Rectangle<int>;

// The panel's controls by what they show.
struct Controls
{
    // Finds most controls by the text they show, so changing a caption in the panel breaks the
    // lookup here. The references point into one panel: build Controls after the panel that will
    // be tested, and do not use it once that panel is replaced or reset.
    explicit Controls(SettingsPanel& p)
        : title(labelStartingWith(p, "Settings"))
        , close(buttonNamed(p, "Close"))
        , help(p.settingsManualButton)
        , link(updateLinkOf(p))
        , sourceLabel(labelStartingWith(p, "Calibration Source"))
        , line(buttonNamed(p, "Line"))
        , di(buttonNamed(p, "DI"))
        , levelLabel(labelStartingWith(p, "Calibration Level (DI only)"))
        , slider(levelSliderOf(p))
        , autoLabel(labelStartingWith(p, "Auto-Calibrate From Device"))
        , autoButton(buttonNamed(p, "Auto-Calibrate"))
        , result(resultLabelOf(p))
        , bufferedLabel(labelStartingWith(p, "Buffered Bypass"))
        , off(buttonNamed(p, "Off"))
        , on(buttonNamed(p, "On"))
        , description(labelStartingWith(p, "Off: the footswitch"))
    {
    }

    juce::Label& title;
    juce::TextButton& close;
    juce::TextButton& help;
    juce::HyperlinkButton& link;
    juce::Label& sourceLabel;
    juce::TextButton& line;
    juce::TextButton& di;
    juce::Label& levelLabel;
    juce::Slider& slider;
    juce::Label& autoLabel;
    juce::TextButton& autoButton;
    juce::Label& result;
    juce::Label& bufferedLabel;
    juce::TextButton& off;
    juce::TextButton& on;
    juce::Label& description;

    // Pairs each control with the key that the layout cases use for it. A control added here needs
    // a rectangle in every case of RowsAtEachSize, or the assertion on its count fails.
    std::vector<std::pair<const char*, juce::Component*>> all()
    {
        return {{"title", &title},
                {"close", &close},
                {"help", &help},
                {"link", &link},
                {"sourceLabel", &sourceLabel},
                {"line", &line},
                {"di", &di},
                {"levelLabel", &levelLabel},
                {"slider", &slider},
                {"autoLabel", &autoLabel},
                {"autoButton", &autoButton},
                {"result", &result},
                {"bufferedLabel", &bufferedLabel},
                {"off", &off},
                {"on", &on},
                {"description", &description}};
    }
};

// A parameter's gestures and value changes, in the order the host sees them.
struct HostRecorder : juce::AudioProcessorParameter::Listener
{
    // One click on a toggle reads "begin v1.0 end ", with a space after each event. Values are the
    // normalised ones, to one decimal place.
    juce::String events;
    void parameterValueChanged(int, float value) override { events << "v" << juce::String(value, 1) << " "; }
    void parameterGestureChanged(int, bool starting) override { events << (starting ? "begin " : "end "); }
};

// Puts a folder first on PATH for the lifetime of the object.
class ScopedPathPrefix
{
public:
    explicit ScopedPathPrefix(const juce::File& folder)
    {
        // The old value is copied into a String straight away, because the pointer from getenv may
        // stop being valid once setenv changes the variable. The folder goes in front, so a
        // program there is found before one of the same name elsewhere on PATH, also by child
        // processes started while the object lives.
        if (const char* old = std::getenv("PATH"))
            previous = old;
        ::setenv("PATH", (folder.getFullPathName() + ":" + previous).toRawUTF8(), 1);
    }
    ~ScopedPathPrefix() { ::setenv("PATH", previous.toRawUTF8(), 1); }

private:
    juce::String previous;
};

TEST(SettingsPanelLayout, RowsAtEachSize)
{
    PanelRig rig;
    rig.processor.calibrationDevice.set("Zoom U-22");
    // The rig's first panel was built before the device was set, and the device line is filled in
    // when a panel is constructed, so the panel is built again. Controls comes after that, as its
    // references must point into the new one.
    rig.panel = std::make_unique<SettingsPanel>(rig.processor);
    Controls c(*rig.panel);

    struct Case
    {
        int width, height;
        std::map<juce::String, Rect> expected;
    };
    // The numbers follow from a margin of 16 on every side. At width 360 the rows are 360 - 32 =
    // 328 wide, and a pair of buttons shares that as 164 each. Close takes 70 at the right, from
    // 344 - 70 = 274, help takes 40 at the left, and the title gets the 218 between them. At 100 x
    // 150 the content ends at y = 134, so the Line and DI row, which starts at 120, keeps 14 of
    // its 28.
    const Case cases[] = {
        {360,
         649,
         {{"close", {274, 16, 70, 32}},
          {"help", {16, 16, 40, 32}},
          {"title", {56, 16, 218, 32}},
          {"link", {16, 64, 328, 20}},
          {"sourceLabel", {16, 100, 328, 20}},
          {"line", {16, 120, 164, 28}},
          {"di", {180, 120, 164, 28}},
          {"levelLabel", {16, 164, 328, 20}},
          {"slider", {16, 184, 328, 28}},
          {"autoLabel", {16, 228, 328, 20}},
          {"autoButton", {16, 248, 328, 28}},
          {"result", {16, 282, 328, 34}},
          {"bufferedLabel", {16, 326, 328, 20}},
          {"off", {16, 346, 164, 28}},
          {"on", {180, 346, 164, 28}},
          {"description", {16, 380, 328, 80}}}},
        {270,
         487,
         {{"close", {184, 16, 70, 32}},
          {"help", {16, 16, 40, 32}},
          {"title", {56, 16, 128, 32}},
          {"link", {16, 64, 238, 20}},
          {"sourceLabel", {16, 100, 238, 20}},
          {"line", {16, 120, 119, 28}},
          {"di", {135, 120, 119, 28}},
          {"levelLabel", {16, 164, 238, 20}},
          {"slider", {16, 184, 238, 28}},
          {"autoLabel", {16, 228, 238, 20}},
          {"autoButton", {16, 248, 238, 28}},
          {"result", {16, 282, 238, 34}},
          {"bufferedLabel", {16, 326, 238, 20}},
          {"off", {16, 346, 119, 28}},
          {"on", {135, 346, 119, 28}},
          {"description", {16, 380, 238, 80}}}},
        // Too small for every row: the fourth row gets what is left, later rows nothing.
        {100,
         150,
         {{"close", {16, 16, 68, 32}},
          {"help", {16, 16, 0, 32}},
          {"title", {16, 16, 0, 32}},
          {"link", {16, 64, 68, 20}},
          {"sourceLabel", {16, 100, 68, 20}},
          {"line", {16, 120, 34, 14}},
          {"di", {50, 120, 34, 14}},
          {"levelLabel", {16, 134, 68, 0}},
          {"slider", {16, 134, 68, 0}},
          {"autoLabel", {16, 134, 68, 0}},
          {"autoButton", {16, 134, 68, 0}},
          {"result", {16, 134, 68, 0}},
          {"bufferedLabel", {16, 134, 68, 0}},
          {"off", {16, 134, 34, 0}},
          {"on", {50, 134, 34, 0}},
          {"description", {16, 134, 68, 0}}}},
        // Smaller than the margins: nothing gets a negative size.
        {20,
         10,
         {{"close", {16, 16, 0, 0}},
          {"help", {16, 16, 0, 0}},
          {"title", {16, 16, 0, 0}},
          {"link", {16, 16, 0, 0}},
          {"sourceLabel", {16, 16, 0, 0}},
          {"line", {16, 16, 0, 0}},
          {"di", {16, 16, 0, 0}},
          {"levelLabel", {16, 16, 0, 0}},
          {"slider", {16, 16, 0, 0}},
          {"autoLabel", {16, 16, 0, 0}},
          {"autoButton", {16, 16, 0, 0}},
          {"result", {16, 16, 0, 0}},
          {"bufferedLabel", {16, 16, 0, 0}},
          {"off", {16, 16, 0, 0}},
          {"on", {16, 16, 0, 0}},
          {"description", {16, 16, 0, 0}}}},
    };

    for (const auto& size : cases)
    {
        rig.panel->setSize(size.width, size.height);
        for (const auto& [name, component] : c.all())
        {
            ASSERT_EQ(size.expected.count(name), 1u) << name;
            EXPECT_EQ(component->getBounds(), size.expected.at(name))
                << size.width << " x " << size.height << ", " << name << ": " << component->getBounds().toString();
            EXPECT_GE(component->getWidth(), 0);
            EXPECT_GE(component->getHeight(), 0);
        }
    }
}

TEST(SettingsPanel, StartsFromTheProcessor)
{
    PanelRig rig;
    Controls c(*rig.panel);
    EXPECT_TRUE(c.result.getText().isEmpty());
    EXPECT_FALSE(c.link.isVisible());
    EXPECT_TRUE(c.autoButton.isEnabled());
    EXPECT_TRUE(c.line.getToggleState());
    EXPECT_FALSE(c.slider.isEnabled());
    EXPECT_NEAR(c.slider.getValue(), 12.2, 1e-6); // the parameter's default through the attachment
    EXPECT_EQ(c.description.getText(),
              "Off: the footswitch bypasses the plugin, same as your DAW's bypass button.\nOn: the footswitch "
              "switches to the pedal's own buffered bypass tone, and the plugin stays active in your DAW. Your "
              "DAW's bypass button still bypasses it completely.");

    PanelRig named;
    // The rig's own panel was built before this name was set, hence the second one. A panel built
    // from a stored name writes "Last calibrated from", while a device just chosen from the menu
    // is shown with its level.
    named.processor.calibrationDevice.set("Apogee Duet 2 (2nd gen)");
    named.panel = std::make_unique<SettingsPanel>(named.processor);
    EXPECT_EQ(resultLabelOf(*named.panel).getText(), "Last calibrated from: Apogee Duet 2 (2nd gen)");
}

// The parameters are set on the processor, not through the panel's controls. The panel is not
// shown here, so its timer does not run and tick does the refresh in its place.
TEST(SettingsPanel, FollowsParametersSetElsewhere)
{
    PanelRig rig;
    Controls c(*rig.panel);

    struct Case
    {
        float source;
        float buffered;
    };
    // Each step changes what the previous one showed.
    const Case cases[] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& step : cases)
    {
        setPlain(rig.processor, params::calibrationSource, step.source);
        setPlain(rig.processor, params::bufferedBypass, step.buffered);
        editortest::tick(*rig.panel);

        const bool isDI = step.source == 1;
        const bool bufferedOn = step.buffered == 1;
        SCOPED_TRACE(juce::String("source ") + (isDI ? "DI" : "Line") + ", buffered " + (bufferedOn ? "on" : "off"));
        EXPECT_EQ(c.line.getToggleState(), !isDI);
        EXPECT_EQ(c.di.getToggleState(), isDI);
        EXPECT_EQ(c.slider.isEnabled(), isDI);
        EXPECT_NEAR(c.levelLabel.getAlpha(), isDI ? 1.0f : 0.5f, 0.01f); // alpha is kept in 8 bits
        EXPECT_EQ(c.off.getToggleState(), !bufferedOn);
        EXPECT_EQ(c.on.getToggleState(), bufferedOn);
    }
}

TEST(SettingsPanel, RefreshesEvery100MsOnlyWhileShown)
{
    PanelRig rig;
    EXPECT_FALSE(rig.panel->isTimerRunning());
    // Changed while the panel is hidden, so the DI button can be on right after setVisible only if
    // showing the panel refreshes it at once; no message is pumped in between for the timer to
    // fire.
    setPlain(rig.processor, params::calibrationSource, 1);
    rig.panel->setVisible(true);
    // Shown: refreshed at once, then every 100 ms.
    EXPECT_TRUE(buttonNamed(*rig.panel, "DI").getToggleState());
    EXPECT_TRUE(rig.panel->isTimerRunning());
    EXPECT_EQ(rig.panel->getTimerInterval(), 100);
    rig.panel->setVisible(false);
    EXPECT_FALSE(rig.panel->isTimerRunning());
}

// Each click writes calibration.json straight away. The void value before the first click shows
// that building the panel saves nothing, and the last check shows that a change of source saves
// the current level, 12.2, along with it.
TEST(SettingsPanel, LineAndDiSetTheSourceAndSaveAtOnce)
{
    PanelRig rig;
    Controls c(*rig.panel);
    ASSERT_TRUE(savedCalibration(rig.processor).isVoid());

    click(c.di);
    EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), 1.0f);
    EXPECT_EQ((int) savedCalibration(rig.processor)["source"], 1);

    click(c.line);
    EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), 0.0f);
    EXPECT_EQ((int) savedCalibration(rig.processor)["source"], 0);
    EXPECT_NEAR((double) savedCalibration(rig.processor)["level"], 12.2, 1e-5);
}

TEST(SettingsPanel, BufferedBypassClicksAreOneGestureEach)
{
    PanelRig rig;
    Controls c(*rig.panel);
    auto* parameter = rig.processor.valueTreeState.getParameter(params::bufferedBypass);
    HostRecorder host;
    parameter->addListener(&host);

    click(c.on);
    // Exactly one begin, one value and one end, in that order. Without the end, the host would
    // take the gesture as still going on; a value outside the pair would not belong to any
    // gesture.
    EXPECT_EQ(host.events, "begin v1.0 end ");
    // The toggles follow at once, not at the next refresh.
    EXPECT_TRUE(c.on.getToggleState());
    EXPECT_FALSE(c.off.getToggleState());

    host.events.clear();
    click(c.off);
    EXPECT_EQ(host.events, "begin v0.0 end ");
    EXPECT_TRUE(c.off.getToggleState());
    EXPECT_FALSE(c.on.getToggleState());

    // The recorder is destroyed before the rig, and the parameter keeps a bare pointer to it, so
    // it must be removed while it still exists.
    parameter->removeListener(&host);
}

TEST(SettingsPanel, LevelIsSavedAfterADragAndAfterTyping)
{
    PanelRig rig;
    Controls c(*rig.panel);
    // The slider takes input only with a DI source, and its enabled state follows the parameter at
    // the refresh, so both steps are needed before the drag.
    setPlain(rig.processor, params::calibrationSource, 1);
    editortest::tick(*rig.panel);
    ASSERT_TRUE(c.slider.isEnabled());

    // A drag towards the right end of the track.
    const auto y = (float) c.slider.getHeight() / 2.0f;
    editortest::mouseDown(c.slider, {20.0f, y});
    editortest::mouseDrag(c.slider, {200.0f, y});
    ASSERT_TRUE(savedCalibration(rig.processor).isVoid()) << "saved before the drag ended";
    editortest::mouseUp(c.slider, {200.0f, y});
    const float dragged = plainOf(rig.processor, params::calibrationLevel);
    EXPECT_GT(dragged, 12.2f);
    // The file must hold the same value as the parameter, not one rounded for display, so the
    // tolerance is far below a step of 0.1 dB.
    EXPECT_NEAR((double) savedCalibration(rig.processor)["level"], (double) dragged, 1e-9);

    // A value typed into the text box and committed.
    auto* box = findChild<juce::Label>(c.slider, [](juce::Label&) { return true; });
    ASSERT_NE(box, nullptr);
    box->showEditor();
    ASSERT_NE(box->getCurrentTextEditor(), nullptr);
    box->getCurrentTextEditor()->setText("31.5", false);
    // Passing false keeps the edited text instead of discarding it, so hiding the editor commits
    // 31.5 to the slider, and from there to the parameter and the file.
    box->hideEditor(false);
    EXPECT_EQ(plainOf(rig.processor, params::calibrationLevel), 31.5f);
    EXPECT_EQ((double) savedCalibration(rig.processor)["level"], 31.5);
    EXPECT_EQ((int) savedCalibration(rig.processor)["source"], 1);
}

// Each key press moves the level by 0.1 dB, but the file is written once per hold. Forty steps
// take the level from 12.2 to 16.2 and twelve take it to 13.4, with no file until the key is
// released or the focus is lost.
TEST(SettingsPanel, AHeldArrowKeyIsSavedOnceWhenReleased)
{
    struct Case
    {
        const char* name;
        int steps;
        bool releaseByFocus; // focus moves away while the key is held
    };
    const Case cases[] = {{"one step", 1, false}, {"held for 40 repeats", 40, false}, {"focus lost", 12, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanelRig rig;
        Controls controls(*rig.panel);
        setPlain(rig.processor, params::calibrationSource, 1);
        editortest::tick(*rig.panel);
        const auto file = rig.processor.getCalibrationFile();

        for (int i = 0; i < c.steps; ++i)
        {
            ASSERT_TRUE(controls.slider.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
            controls.slider.keyStateChanged(true); // the auto-repeat: still down
        }
        EXPECT_NEAR(plainOf(rig.processor, params::calibrationLevel), 12.2f + 0.1f * float(c.steps), 1e-3f);
        EXPECT_FALSE(file.existsAsFile()) << "saved while the key was held";

        if (c.releaseByFocus)
            controls.slider.focusLost(juce::Component::focusChangedDirectly);
        else
            controls.slider.keyStateChanged(false);
        ASSERT_TRUE(file.existsAsFile());
        EXPECT_NEAR((double) savedCalibration(rig.processor)["level"],
                    (double) plainOf(rig.processor, params::calibrationLevel), 1e-9);

        // Nothing more to save: a later release or focus change writes nothing.
        ASSERT_TRUE(file.deleteFile());
        controls.slider.keyStateChanged(false);
        controls.slider.focusLost(juce::Component::focusChangedDirectly);
        EXPECT_FALSE(file.existsAsFile());
    }
}

// A hand on the level holds the processor's calibration from its first step
// until it lets go (see the processor's gesture tests), and the level is
// saved once, then. The wheel has no release: a turn ends once its notches
// have stopped for a while.
TEST(SettingsPanel, AHandOnTheLevelHoldsTheCalibrationUntilItLetsGo)
{
    // closedMidDrag makes the same moves as drag but ends with the panel destroyed instead of a
    // mouse-up, so the panel must close the gesture and save while it is being torn down.
    enum class Hand
    {
        drag,
        key,
        wheel,
        closedMidDrag
    };
    const std::pair<const char*, Hand> cases[] = {
        {"drag", Hand::drag}, {"held key", Hand::key}, {"wheel", Hand::wheel}, {"editor closed", Hand::closedMidDrag}};
    for (const auto& [name, hand] : cases)
    {
        SCOPED_TRACE(name);
        PanelRig rig;
        juce::uint32 now = 1000;
        // The panel reads the time through this function, so the test moves time by adding to now
        // instead of sleeping. The lambda holds now by reference, so an addition takes effect at
        // the next reading.
        rig.panel->millisecondClock = [&now] { return now; };
        rig.panel->setVisible(true);
        Controls c(*rig.panel);
        setPlain(rig.processor, params::calibrationSource, 1);
        editortest::tick(*rig.panel);
        const auto file = rig.processor.getCalibrationFile();
        const auto y = (float) c.slider.getHeight() / 2.0f;
        const auto wheelNotch = [&] {
            juce::MouseWheelDetails wheel{};
            wheel.deltaY = 0.1f;
            // No button down, and a time of its own: the slider skips a
            // notch that repeats the last one's time.
            const juce::Point<float> at{100.0f, y};
            const juce::Time time(static_cast<juce::int64>(now));
            c.slider.mouseWheelMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {},
                                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                                     &c.slider, &c.slider, time, at, time, 0, false),
                                    wheel);
        };

        // The hand's steps, a pause of half a second among them.
        switch (hand)
        {
        case Hand::drag:
        case Hand::closedMidDrag:
            editortest::mouseDown(c.slider, {20.0f, y});
            editortest::mouseDrag(c.slider, {100.0f, y});
            // Half a second passes with the mouse still. A drag or a held key must survive this,
            // although the same silence would end a wheel turn, which has no release event to wait
            // for.
            now += 500;
            editortest::tick(*rig.panel);
            editortest::mouseDrag(c.slider, {200.0f, y});
            break;
        case Hand::key:
            ASSERT_TRUE(c.slider.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
            now += 500;
            editortest::tick(*rig.panel);
            c.slider.keyStateChanged(true);
            ASSERT_TRUE(c.slider.keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
            break;
        case Hand::wheel:
            // The notches fall at 1000, 1100, 1200 and 1300 on the test's clock, which stands at
            // 1400 after the loop. The tick after each one gives the panel a chance to end the
            // turn too early.
            for (int notch = 0; notch < 4; ++notch)
            {
                wheelNotch();
                now += 100;
                editortest::tick(*rig.panel);
            }
            break;
        }
        // 12.25 lies half a step above the default of 12.2, so the level must have moved up by at
        // least one step of 0.1 dB.
        EXPECT_GT(plainOf(rig.processor, params::calibrationLevel), 12.25f);
        EXPECT_TRUE(rig.processor.isCalibrationGestureOpen());
        EXPECT_FALSE(file.existsAsFile()) << "saved before the hand let go";

        // Letting go.
        switch (hand)
        {
        case Hand::drag:
            editortest::mouseUp(c.slider, {200.0f, y});
            break;
        case Hand::key:
            c.slider.keyStateChanged(false);
            break;
        case Hand::wheel: // the last notch came 100 ms ago
            // The clock becomes 1550, which is 250 ms after the last notch at 1300, and the turn
            // must still be open. The next addition makes it 1650, 350 ms after that notch, and
            // the tick then ends the turn, closes the gesture and saves.
            now += 150;
            editortest::tick(*rig.panel);
            EXPECT_TRUE(rig.processor.isCalibrationGestureOpen()) << "a short stop between notches ended the turn";
            now += 100;
            editortest::tick(*rig.panel);
            break;
        case Hand::closedMidDrag:
            // The references in Controls are dead from here on. The checks after the switch go
            // through the processor and the file only, so they hold for this case too.
            rig.panel.reset();
            break;
        }
        EXPECT_FALSE(rig.processor.isCalibrationGestureOpen());
        ASSERT_TRUE(file.existsAsFile());
        EXPECT_NEAR((double) savedCalibration(rig.processor)["level"],
                    (double) plainOf(rig.processor, params::calibrationLevel), 1e-9);
    }
}

TEST(SettingsPanel, HelpOpensOnlyOnAShortPress)
{
    struct Case
    {
        const char* name;
        juce::uint32 pressedAt;
        juce::uint32 heldMs;
        bool opensHelp;
    };
    // The limit of 5000 ms belongs to the long press: 4999 opens help, 5000 does not. For the
    // wrap, 0xfffff000 lies 4096 below the end of the 32-bit range, so 4352 ms later the clock
    // reads 256. The unsigned difference 256 - 0xfffff000 is still 4352, whereas comparing the raw
    // times would put the release before the press.
    const Case cases[] = {
        {"click", 1000, 120, true},
        {"just short", 1000, 4999, true},
        {"long press", 1000, 5000, false},
        {"very long press", 1000, 60000, false},
        // The millisecond counter wraps every 49.7 days; a press across it is still short.
        {"short across the wrap", 0xfffff000u, 4352, true},
        {"long across the wrap", 0xfffff000u, 5000, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanelRig rig;
        juce::uint32 now = c.pressedAt;
        rig.panel->millisecondClock = [&now] { return now; };
        int helpOpened = 0;
        rig.panel->onShowManual = [&helpOpened] { ++helpOpened; };
        auto& help = rig.panel->settingsManualButton;

        // Zero stands for a button that is not pressed as well as for a press that has just begun,
        // so this value alone cannot tell the two apart.
        EXPECT_EQ(rig.panel->manualButtonHeldMs(), 0u);
        editortest::mouseDown(help, editortest::centreOf(help));
        EXPECT_EQ(rig.panel->manualButtonHeldMs(), 0u);
        now += c.heldMs;
        // What the editor sees while the button is held.
        EXPECT_EQ(rig.panel->manualButtonHeldMs(), c.heldMs);
        // Comparing the held time with the constant while the button is down must give a long
        // press in exactly the cases where the release will not open help. Both sides have to use
        // the same limit, with 5000 itself included.
        EXPECT_EQ(rig.panel->manualButtonHeldMs() >= SettingsPanel::longPressMs, !c.opensHelp);
        editortest::mouseUp(help, editortest::centreOf(help));

        EXPECT_EQ(helpOpened, c.opensHelp ? 1 : 0);
        EXPECT_EQ(rig.panel->manualButtonHeldMs(), 0u);

        // The next press is timed afresh.
        editortest::mouseDown(help, editortest::centreOf(help));
        now += 10;
        editortest::mouseUp(help, editortest::centreOf(help));
        EXPECT_EQ(helpOpened, c.opensHelp ? 2 : 1);
    }
}

TEST(SettingsPanel, APressReleasedAwayFromHelpDoesNotTimeTheNextOne)
{
    PanelRig rig;
    juce::uint32 now = 1000;
    rig.panel->millisecondClock = [&now] { return now; };
    int helpOpened = 0;
    rig.panel->onShowManual = [&helpOpened] { ++helpOpened; };
    auto& help = rig.panel->settingsManualButton;

    // Pressed, dragged off the button and released there: no click. The panel
    // hears the release as a listener of the button.
    const juce::Point<float> away{-50.0f, -50.0f};
    editortest::mouseDown(help, editortest::centreOf(help));
    editortest::mouseDrag(help, away);
    editortest::mouseUp(help, away);
    // The release is passed to the panel by hand, as an event on the button at a point outside it.
    // As no click fires there, the panel cannot rely on the click to learn that the press is over.
    rig.panel->mouseUp(editortest::mouseEventAt(help, away, juce::ModifierKeys()));
    EXPECT_EQ(helpOpened, 0);

    // Much later, a quick click.
    now += 60000;
    // The clock now reads 61000. If the first press at 1000 had kept its start time, this click,
    // released at 61100, would count as held for 60100 ms and be refused as a long press. Timed
    // afresh, it lasts 100 ms.
    editortest::mouseDown(help, editortest::centreOf(help));
    now += 100;
    EXPECT_EQ(rig.panel->manualButtonHeldMs(), 100u);
    editortest::mouseUp(help, editortest::centreOf(help));
    EXPECT_EQ(helpOpened, 1);
}

TEST(SettingsPanel, CloseRunsOnClose)
{
    PanelRig rig;
    int closed = 0;
    rig.panel->onClose = [&closed] { ++closed; };
    click(buttonNamed(*rig.panel, "Close"));
    EXPECT_EQ(closed, 1);
}

// Plays the update checker's answer by setting its fields directly, follows it through the refresh
// to the link, and then clicks the link with a substitute opener first on PATH.
TEST(SettingsPanel, UpdateNoticeAppearsOnceAndOpensThroughTheOpener)
{
    PanelRig rig;
    auto& link = updateLinkOf(*rig.panel);
    auto& checker = rig.processor.updateChecker;
    ASSERT_TRUE(checker.latestVersion.isEmpty());

    editortest::tick(*rig.panel);
    EXPECT_FALSE(link.isVisible());

    // A shell would act on the "&": the link must reach the opener untouched.
    const juce::String url = "https://example.com/plovan/download?from=1.0.9&to=1.2.0";
    checker.latestVersion = "1.2.0";
    checker.downloadUrl = url;
    editortest::tick(*rig.panel);
    ASSERT_TRUE(link.isVisible());
    const auto expectedText = "Update available: v1.2.0 (you have v" + checker.currentVersion + ") - download";
    EXPECT_EQ(link.getButtonText(), expectedText);
    // toString(false) leaves out parameters that a URL holds separately, so the full address comes
    // back only if the query was kept as part of the text and not split up.
    EXPECT_EQ(link.getURL().toString(false), url);
    EXPECT_EQ(link.getTooltip(), url);

    // A later answer never rewrites the notice.
    checker.latestVersion = "9.9.9";
    checker.downloadUrl = "https://example.com/other";
    editortest::tick(*rig.panel);
    EXPECT_EQ(link.getButtonText(), expectedText);
    EXPECT_EQ(link.getURL().toString(false), url);

    // A stand-in browser opener that records its arguments, one per line.
    const auto bin = rig.home.get().getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory());
    const auto record = rig.home.get().getChildFile("opened.txt");
    const auto opener = bin.getChildFile("xdg-open");
    // The script writes the number of its arguments, then each one on a line, to a .part file and
    // renames that at the end. The test waits for the final name to exist, so it does not read a
    // half-written record.
    ASSERT_TRUE(
        opener.replaceWithText("#!/bin/sh\n"
                               "out='" +
                                   record.getFullPathName() +
                                   "'\n"
                                   "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                                   "> \"$out.part\"\n"
                                   "mv \"$out.part\" \"$out\"\n",
                               false, false, "\n"));
    ASSERT_TRUE(opener.setExecutePermission(true));
    ScopedPathPrefix path(bin);

    click(link);
    // The opener runs as a process of its own and its record comes at an unknown moment, so the
    // loop looks every 10 ms and gives up after about 10 s.
    for (int waited = 0; waited < 10000 && !record.existsAsFile(); waited += 10)
        juce::Thread::sleep(10);
    ASSERT_TRUE(record.existsAsFile()) << "the opener was not run";
    juce::StringArray lines;
    lines.addLines(record.loadFileAsString());
    lines.removeEmptyStrings(false);
    // A "1" followed by the full address means that the opener got one argument. If a shell had
    // acted on the "&", the address would end at "from=1.0.9".
    EXPECT_EQ(lines, juce::StringArray(juce::String("1"), url));
}

TEST(SettingsPanel, SetCalibrationLimitsAndSaves)
{
    struct Case
    {
        const char* name;
        float level;
        bool applied;
        float expectedLevel;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Finite levels are limited to the range -20 to 40, so 55 becomes 40 and -30 becomes -20, and
    // they count as a calibration. NaN and the infinities are refused: limiting would turn plus
    // infinity into a plausible 40, so nothing may change, not even the source or the device.
    const Case cases[] = {
        {"in range", 12.5f, true, 12.5f},          {"above the range", 55.0f, true, 40.0f},
        {"below the range", -30.0f, true, -20.0f}, {"NaN", std::numeric_limits<float>::quiet_NaN(), false, 12.2f},
        {"infinite", inf, false, 12.2f},           {"minus infinite", -inf, false, 12.2f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PanelRig rig;
        rig.panel->setCalibration(c.level, "Device");
        EXPECT_NEAR(plainOf(rig.processor, params::calibrationLevel), c.expectedLevel, 1e-5);
        EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), c.applied ? 1.0f : 0.0f);
        EXPECT_EQ(rig.processor.calibrationDevice.get(), c.applied ? "Device" : "");
        // No tick comes before these checks, so setCalibration itself must bring the buttons and
        // the slider up to date.
        EXPECT_EQ(buttonNamed(*rig.panel, "DI").getToggleState(), c.applied);
        EXPECT_EQ(levelSliderOf(*rig.panel).isEnabled(), c.applied);
        const auto saved = savedCalibration(rig.processor);
        if (!c.applied)
        {
            EXPECT_TRUE(saved.isVoid());
            continue;
        }
        EXPECT_EQ((int) saved["source"], 1);
        EXPECT_NEAR((double) saved["level"], c.expectedLevel, 1e-5);
        EXPECT_EQ(saved["device"].toString(), "Device");
    }
}

TEST(SettingsPanel, MenuResultsThatChangeNothing)
{
    // Besides a dismissed menu (0) and cancel (4095), these are ids that stand for no device, such
    // as 999, one below the first interface at 1000, and -1. Each must be turned away before it is
    // used to look up an entry.
    for (const int id : {0, 4095, 1054, 2039, 999, 3000, 5, -1})
    {
        SCOPED_TRACE(id);
        PanelRig rig;
        rig.processor.calibrationDevice.set("Kept");
        rig.panel = std::make_unique<SettingsPanel>(rig.processor);
        rig.panel->setSize(360, 649);
        rig.panel->applyCalibrationMenuResult(id);
        EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), 0.0f);
        EXPECT_NEAR(plainOf(rig.processor, params::calibrationLevel), 12.2f, 1e-5);
        EXPECT_EQ(rig.processor.calibrationDevice.get(), "Kept");
        EXPECT_EQ(resultLabelOf(*rig.panel).getText(), "Last calibrated from: Kept");
        EXPECT_TRUE(savedCalibration(rig.processor).isVoid());
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    }
}

TEST(SettingsPanel, EmptyTableDisablesAutoCalibrate)
{
    const chorusplovan::CalibrationTable empty;
    // The rig gets a pointer to the table, so the table is declared first and outlives it.
    PanelRig rig(&empty);
    auto& autoButton = buttonNamed(*rig.panel, "Auto-Calibrate");
    click(autoButton);
    EXPECT_FALSE(autoButton.isEnabled());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    // Nothing enables it again.
    editortest::tick(*rig.panel);
    // Calling the method directly goes past the disabled button: with no devices to offer, it must
    // still open no menu.
    rig.panel->showCalibrationMenu();
    EXPECT_FALSE(autoButton.isEnabled());
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}
} // namespace
