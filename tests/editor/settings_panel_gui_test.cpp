// The settings panel on a real desktop: the device menu shown and answered,
// the result applied and confirmed in a message box, and a menu that answers
// after its panel has gone.
#include "settings_panel_test_support.h"

#include "plugin/CalibrationTable.h"

using namespace settingstest;

namespace {
// Gives the panel a native window of its own. Showing it also starts its refresh timer, and the
// pumped 50 ms let the first window events arrive before a test clicks anything.
void putOnDesktop(SettingsPanel& panel)
{
    panel.setSize(360, 649);
    panel.setVisible(true);
    panel.addToDesktop(0);
    editortest::pumpMessages(50);
}

// Looks for a top-level AlertWindow in steps of 20 ms, for up to 2000 ms of pumping. Each look
// comes before the pumping, so a box already open is returned without delay. Null means that none
// came, so callers assert on the pointer before they use it.
juce::AlertWindow* waitForMessageBox()
{
    for (int waited = 0; waited < 2000; waited += 20)
    {
        if (auto* box = editortest::findTopLevel<juce::AlertWindow>())
            return box;
        editortest::pumpMessages(20);
    }
    return nullptr;
}

// The shown message box's text (the window's description is title + ". " + message).
juce::String messageOf(juce::AlertWindow& box)
{
    // With the name "Calibration", the description "Calibration. Calibration set to 12.5 dBu."
    // loses everything through the first "Calibration. " and the sentence remains. The match is
    // case-sensitive, and a description without that prefix gives an empty string.
    return box.getDescription().fromFirstOccurrenceOf(box.getName() + ". ", false, false);
}

// Ends the modal state with result 1, then pumps messages because the dismissal is completed by
// the message loop, not inside exitModalState. Treat the reference as dead afterwards: the box is
// expected to be gone by then.
void closeMessageBox(juce::AlertWindow& box)
{
    box.exitModalState(1);
    editortest::pumpMessages(50);
}

TEST(SettingsPanelOnDesktop, AutoCalibrateFromTheMenu)
{
    PanelRig rig;
    putOnDesktop(*rig.panel);

    click(buttonNamed(*rig.panel, "Auto-Calibrate"));
    // A menu shown here closes itself once it sees no focused window: answer at once.
    auto* menuWindow = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menuWindow, nullptr);
    // The modal component must be the menu. A message box would be modal too, and the exit code
    // below would then dismiss the wrong window.
    EXPECT_EQ(dynamic_cast<juce::AlertWindow*>(menuWindow), nullptr);
    EXPECT_TRUE(menuWindow->isOnDesktop());
    menuWindow->exitModalState(1000); // Focusrite Scarlett 2i2 (3rd Gen)

    auto* box = waitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Calibration");
    EXPECT_EQ(messageOf(*box), "Calibration set to 12.5 dBu.");
    EXPECT_EQ(box->getNumButtons(), 1);

    EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), 1.0f);
    EXPECT_NEAR(plainOf(rig.processor, params::calibrationLevel), 12.5f, 1e-5);
    EXPECT_EQ(rig.processor.calibrationDevice.get(), "Focusrite Scarlett 2i2 (3rd Gen)");
    EXPECT_EQ(resultLabelOf(*rig.panel).getText(), "Focusrite Scarlett 2i2 (3rd Gen): 12.5 dBu");
    const auto saved = savedCalibration(rig.processor);
    EXPECT_EQ((int) saved["source"], 1);
    EXPECT_NEAR((double) saved["level"], 12.5, 1e-5);
    EXPECT_EQ(saved["device"].toString(), "Focusrite Scarlett 2i2 (3rd Gen)");
    EXPECT_TRUE(buttonNamed(*rig.panel, "DI").getToggleState());
    EXPECT_TRUE(levelSliderOf(*rig.panel).isEnabled());

    closeMessageBox(*box);
    // Modal components are tracked for the whole process, so one left over here could be taken for
    // the menu by the next test.
    EXPECT_EQ(editortest::findTopLevel<juce::AlertWindow>(), nullptr);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

// The menu's answer can arrive once the panel is destroyed, and must then do nothing. The device
// name "Before" would reveal a late write, as would the source and level, which stay at their
// defaults of 0 and 12.2.
TEST(SettingsPanelOnDesktop, MenuAnsweringAfterThePanelHasGone)
{
    PanelRig rig;
    putOnDesktop(*rig.panel);
    rig.processor.calibrationDevice.set("Before");

    rig.panel->showCalibrationMenu();
    ASSERT_NE(juce::Component::getCurrentlyModalComponent(), nullptr);

    // The editor closes with the menu open; the menu then delivers a choice.
    rig.panel.reset();
    // Either the menu went with the panel or it is still modal and can answer. Both are accepted,
    // since the effects checked below are what matters.
    if (auto* menuWindow = juce::Component::getCurrentlyModalComponent())
        menuWindow->exitModalState(1000);
    editortest::pumpMessages(200);

    EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), 0.0f);
    EXPECT_NEAR(plainOf(rig.processor, params::calibrationLevel), 12.2f, 1e-5);
    EXPECT_EQ(rig.processor.calibrationDevice.get(), "Before");
    EXPECT_TRUE(savedCalibration(rig.processor).isVoid());
    EXPECT_EQ(editortest::findTopLevel<juce::AlertWindow>(), nullptr);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

// Each menu result applied through the panel's handler: what the parameters,
// the device, the result line, calibration.json and the message box show.
TEST(SettingsPanelOnDesktop, MenuResults)
{
    // Two invented devices outside the level range of -20 to 40 dBu. The table is declared before
    // the rigs because they are handed a pointer to it. The second entry is a copy of the first,
    // so it keeps the brand and becomes "Loud Whisper".
    chorusplovan::CalibrationTable outOfRange;
    auto loud = chorusplovan::CalibrationEntry();
    loud.brand = "Loud";
    loud.model = "Box";
    loud.hasLevel = true;
    loud.level = 55.0;
    auto quiet = loud;
    quiet.model = "Whisper";
    quiet.level = -35.0;
    outOfRange.interfaces = {loud, quiet};

    struct Case
    {
        const char* name;
        const chorusplovan::CalibrationTable* table; // the processor's own when null
        // 0 is a dismissed menu, 10 and 11 are the two "not listed" choices, and the interfaces
        // count up from 1000, so with the table above 1001 is its second entry, "Loud Whisper".
        // 2022 lies among the preamps.
        int id;
        float level;
        const char* device;
        const char* line;
        // Null means that the id must change nothing; applied, below, picks the expectations from
        // it.
        const char* message;
    };
    const Case cases[] = {
        {"published level", nullptr, 1000, 12.5f, "Focusrite Scarlett 2i2 (3rd Gen)",
         "Focusrite Scarlett 2i2 (3rd Gen): 12.5 dBu", "Calibration set to 12.5 dBu."},
        {"estimate from the mic input", nullptr, 1016, -4.0f, "Behringer UMC22 / UMC-series (all)",
         "Behringer UMC22 / UMC-series (all): -4.0 dBu (estimated from mic input)",
         "Calibration set to -4.0 dBu (estimated from mic input).\nThis device doesn't publish an instrument "
         "input spec."},
        {"preamp not listed", nullptr, 11, 23.2f, "Not listed", "Not listed: 23.2 dBu (typical average)",
         "Calibration set to 23.2 dBu (typical average).\nNo data found for this model."},
        {"interface not listed", nullptr, 10, 13.0f, "Not listed", "Not listed: 13.0 dBu (typical average)",
         "Calibration set to 13.0 dBu (typical average).\nNo data found for this model."},
        // 11.218 dBu lands on the parameter's 0.1 dB grid.
        {"level between steps", nullptr, 1015, 11.2f, "Steinberg UR22C (all)", "Steinberg UR22C (all): 11.2 dBu",
         "Calibration set to 11.2 dBu."},
        {"preamp", nullptr, 2022, 40.0f, "Manley VoxBox", "Manley VoxBox: 40.0 dBu", "Calibration set to 40.0 dBu."},
        // The line and the box show what was applied, not the table's number.
        {"above the range", &outOfRange, 1000, 40.0f, "Loud Box", "Loud Box: 40.0 dBu", "Calibration set to 40.0 dBu."},
        {"below the range", &outOfRange, 1001, -20.0f, "Loud Whisper", "Loud Whisper: -20.0 dBu",
         "Calibration set to -20.0 dBu."},
        {"dismissed", nullptr, 0, 12.2f, "", "", nullptr},
        {"cancel", nullptr, 4095, 12.2f, "", "", nullptr},
        {"beyond the table", nullptr, 1054, 12.2f, "", "", nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rig per case brings back the defaults, so a level or device left by the previous
        // id cannot make this one pass.
        PanelRig rig(c.table);
        putOnDesktop(*rig.panel);
        rig.panel->applyCalibrationMenuResult(c.id);

        const bool applied = c.message != nullptr;
        EXPECT_EQ(plainOf(rig.processor, params::calibrationSource), applied ? 1.0f : 0.0f);
        EXPECT_NEAR(plainOf(rig.processor, params::calibrationLevel), c.level, 1e-5);
        EXPECT_EQ(rig.processor.calibrationDevice.get(), juce::String(c.device));
        EXPECT_EQ(resultLabelOf(*rig.panel).getText(), juce::String(c.line));

        const auto saved = savedCalibration(rig.processor);
        if (!applied)
        {
            EXPECT_TRUE(saved.isVoid());
            editortest::pumpMessages(50);
            EXPECT_EQ(editortest::findTopLevel<juce::AlertWindow>(), nullptr);
            continue;
        }
        EXPECT_EQ((int) saved["source"], 1);
        EXPECT_NEAR((double) saved["level"], c.level, 1e-5);
        EXPECT_EQ(saved["device"].toString(), juce::String(c.device));

        auto* box = waitForMessageBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getName(), "Calibration");
        EXPECT_EQ(messageOf(*box), juce::String(c.message));
        // Left open, this box would be found by the next case's waitForMessageBox and compared
        // with the wrong text.
        closeMessageBox(*box);
    }
}
} // namespace
