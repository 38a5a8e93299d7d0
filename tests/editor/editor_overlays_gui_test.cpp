// The pedal editor in a real window, typed at and resized the way a musician
// does: the Save Preset dialog takes the keyboard as soon as it shows, every
// overlay keeps covering the editor whatever its size, and the settings
// panel's calibration line and file follow changes made by hand. Keys go
// through the X server (xdotool), so a window manager's focus rules apply
// when one runs.
#include "desktop_input_support.h"
#include "pedal_editor_support.h"
#include "preset_test_support.h"
#include "settings_panel_test_support.h"

#include "editor/PresetMenu.h"
#include "editor/PresetNameDialog.h"

using namespace editortest;

namespace {
// Runs xdotool with the given arguments and waits for it; false when it is
// missing or fails.
bool xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish(10000) && process.getExitCode() == 0;
}

class EditorOverlays : public PedalEditorTest
{
protected:
    void SetUp() override
    {
        if (!juce::File("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "xdotool is not installed";
        parkPointer();
        PedalEditorTest::SetUp();
        if (HasFatalFailure())
            return;
        // A window the window manager (when one runs) manages and focuses,
        // as the host's window round a plug-in editor is.
        editor->setTopLeftPosition(60, 40);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->toFront(true);
        pumpMessages(300);
        ASSERT_TRUE(editor->isShowing());
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        PedalEditorTest::TearDown();
    }

    // Clicks PRESETS with the real pointer, as a musician does (the click
    // also gives the window and the button the keyboard focus), and answers
    // its menu with `id` as soon as it shows: without a window manager
    // nothing focuses the menu and it soon closes itself.
    void choosePresetMenuItem(int id)
    {
        const auto at = Access::presetButton(*editor).getScreenBounds().getCentre();
        ASSERT_TRUE(xdotool({"mousemove", juce::String(at.x), juce::String(at.y), "click", "1"}));
        juce::Component* menu = nullptr;
        for (int i = 0; i < 400 && menu == nullptr; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            menu = juce::Component::getCurrentlyModalComponent();
        }
        ASSERT_NE(menu, nullptr) << "a click on PRESETS opens a menu";
        ASSERT_FALSE(editor->isParentOf(menu));
        // Picked from the menu with the pointer, the menu's window holds the
        // keyboard focus while the choice is handled and hands it back to
        // the editor's window as it closes.
        auto* peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleFocusLoss();
        menu->exitModalState(id);
        pumpMessages(100);
        peer->handleFocusGain();
        pumpMessages(300);
        parkPointer();
    }

    chorusplovan::PresetBrowser::NameDialog* dialog() { return Access::presetBrowser(*editor).getNameDialog(); }

    juce::File presetFile(const juce::String& name)
    {
        return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
            .getChildFile("Plovan/Presets")
            .getChildFile(name + ".preset");
    }

    // Whatever is in front of the editor: an open menu or other modal window.
    static bool menuIsOpen() { return juce::Component::getCurrentlyModalComponent() != nullptr; }
};

TEST_F(EditorOverlays, KeysTypedAsTheSaveDialogOpensLandInTheNameAndNowhereElse)
{
    // A current preset, so the dialog opens with a name selected.
    Access::presetBrowser(*editor).loadPreset(Access::presetBrowser(*editor).getFactoryPresets()[1]);
    ASSERT_EQ(Access::presetBrowser(*editor).getCurrentPresetName(), "Deep Warble");

    choosePresetMenuItem(chorusplovan::presetmenu::save);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->nameEditor.getText(), "Deep Warble");

    ASSERT_TRUE(xdotool({"type", "--delay", "20", "Shimmer 2"}));
    pumpMessages(300);
    EXPECT_EQ(dialog()->nameEditor.getText(), "Shimmer 2") << "typing replaces the selected name";

    // Space goes into the name, not to the PRESETS button beneath; the
    // dialog, open and modal, is all that takes the keys.
    ASSERT_TRUE(xdotool({"key", "space"}));
    pumpMessages(300);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), dialog()) << "space opened something beneath the dialog";
    ASSERT_NE(dialog(), nullptr) << "space closed the dialog";
    EXPECT_EQ(dialog()->nameEditor.getText(), "Shimmer 2 ");
    EXPECT_FALSE(presetFile("Shimmer 2").exists());

    // Return saves the name, trimmed.
    ASSERT_TRUE(xdotool({"key", "Return"}));
    pumpMessages(300);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(menuIsOpen()) << "Return reached the PRESETS button";
    const auto saved = presetFile("Shimmer 2");
    ASSERT_TRUE(saved.existsAsFile());
    EXPECT_EQ(juce::JSON::parse(saved.loadFileAsString()).getProperty("name", {}).toString(), "Shimmer 2");
    EXPECT_EQ(Access::presetBrowser(*editor).getCurrentPresetName(), "Shimmer 2");
}

// Every overlay covers the whole editor at every size it is given while it
// is open, so nothing beneath stays clickable beside it and none of its own
// controls is cut off. Pictures of each at the sizes musicians use go to
// PLOVAN_SCREENSHOT_DIR when that is set.
TEST_F(EditorOverlays, EveryOverlayCoversTheEditorAfterResizes)
{
    choosePresetMenuItem(chorusplovan::presetmenu::save);
    ASSERT_NE(dialog(), nullptr);
    auto& dialogBox = *dialog();

    struct Overlay
    {
        const char* name;
        juce::Component* component;
    };
    const Overlay overlays[] = {
        {"save-dialog", &dialogBox},
        {"settings", &Access::settingsPanel(*editor)},
        {"help", &Access::manualPanel(*editor)},
        {"game", &Access::pongGame(*editor)},
    };
    const juce::Rectangle<int> sizes[] = {{0, 0, 900, 1622}, {0, 0, 270, 487}, {0, 0, 360, 649}, {0, 0, 501, 903}};

    // The game as it opens: on its intro screen.
    Access::pongGame(*editor).showIntro = true;
    const auto* folder = std::getenv("PLOVAN_SCREENSHOT_DIR");
    for (const auto& overlay : overlays)
    {
        overlay.component->setVisible(true);
        overlay.component->toFront(false);
        for (const auto& size : sizes)
        {
            editor->setSize(size.getWidth(), size.getHeight());
            pumpMessages(50);
            const auto area = editor->getLocalBounds();
            EXPECT_EQ(overlay.component->getBounds(), area) << overlay.name << " at " << size.toString();
            // The corner farthest from where the editor started is the
            // overlay's too.
            for (auto corner : {area.getBottomRight() - juce::Point<int>(25, 25), juce::Point<int>(2, 2)})
            {
                auto* hit = editor->getComponentAt(corner);
                EXPECT_TRUE(hit == overlay.component || overlay.component->isParentOf(hit))
                    << overlay.name << " at " << size.toString() << ": " << corner.toString() << " reaches "
                    << (hit != nullptr ? hit->getComponentID() : juce::String("nothing"));
            }
            if (overlay.component == &dialogBox)
            {
                for (auto* button : {&dialogBox.saveButton, &dialogBox.cancelButton})
                {
                    EXPECT_TRUE(area.contains(button->getBoundsInParent() + dialogBox.getPosition()))
                        << button->getButtonText() << " cut off at " << size.toString();
                }
            }

            if (folder != nullptr && size.getWidth() != 501)
            {
                const auto file =
                    juce::File(folder).getChildFile(juce::String(overlay.name) + "-" + juce::String(size.getWidth()) +
                                                    "x" + juce::String(size.getHeight()) + ".png");
                file.deleteFile();
                if (auto out = file.createOutputStream())
                    juce::PNGImageFormat().writeImageToStream(snapshot(*editor), *out);
            }
        }
        if (overlay.component == &dialogBox)
        {
            // The dialog stays in front of everything: closed before the
            // panels' turn.
            press(*editor, dialogBox.cancelButton, 30, 300);
            ASSERT_EQ(dialog(), nullptr);
        }
        else
            overlay.component->setVisible(false);
    }
}

TEST_F(EditorOverlays, CalibrationLineAndFileFollowChangesMadeByHand)
{
    using namespace settingstest;
    auto& panel = Access::settingsPanel(*editor);
    press(*editor, Access::settingsButton(*editor), 30, 200);
    ASSERT_TRUE(panel.isVisible());

    // A device from the menu: its name and level in the line and the file.
    panel.setCalibration(12.5f, "Focusrite Scarlett 2i2 (3rd Gen)");
    panel.showCalibrationResult(12.5, 0);
    if (auto* box = findTopLevel<juce::AlertWindow>())
        box->exitModalState(1);
    pumpMessages(200);
    auto& line = resultLabelOf(panel);
    EXPECT_EQ(line.getText(), "Focusrite Scarlett 2i2 (3rd Gen): 12.5 dBu");
    EXPECT_EQ(savedCalibration(*processor).getProperty("device", {}).toString(), "Focusrite Scarlett 2i2 (3rd Gen)");

    // Stepped with the arrow keys: the level is saved at once, and the line
    // no longer claims the device's calibration.
    auto& slider = levelSliderOf(panel);
    slider.grabKeyboardFocus();
    pumpMessages(200);
    ASSERT_TRUE(slider.hasKeyboardFocus(false));
    ASSERT_TRUE(xdotool({"key", "Right", "Right"}));
    pumpMessages(300);
    const auto stepped = plainOf(*processor, params::calibrationLevel);
    EXPECT_GT(stepped, 12.5f);
    EXPECT_NEAR((float) (double) savedCalibration(*processor).getProperty("level", {}), stepped, 1e-4f);
    EXPECT_EQ(line.getText(), "");
    EXPECT_EQ(savedCalibration(*processor).getProperty("device", {}).toString(), "");

    // Calibrated again, then switched to Line by hand: the same.
    panel.setCalibration(12.5f, "Focusrite Scarlett 2i2 (3rd Gen)");
    panel.showCalibrationResult(12.5, 0);
    if (auto* box = findTopLevel<juce::AlertWindow>())
        box->exitModalState(1);
    pumpMessages(200);
    ASSERT_EQ(line.getText(), "Focusrite Scarlett 2i2 (3rd Gen): 12.5 dBu");
    press(*editor, buttonNamed(panel, "Line"), 30, 200);
    EXPECT_EQ(plainOf(*processor, params::calibrationSource), 0.0f);
    EXPECT_EQ(line.getText(), "");
    EXPECT_EQ(savedCalibration(*processor).getProperty("device", {}).toString(), "");
    EXPECT_EQ(processor->calibrationDevice.get(), "");
}
} // namespace

namespace {
// What a screen reader is told of the panel's two-way choices: each button is
// checkable and says whether it is the selected one, and toggling one from
// the screen reader makes the same choice as a click.
TEST_F(EditorOverlays, ChoiceButtonsTellScreenReadersWhichIsSelected)
{
    using namespace settingstest;
    auto& panel = Access::settingsPanel(*editor);
    press(*editor, Access::settingsButton(*editor), 30, 200);
    ASSERT_TRUE(panel.isVisible());

    const auto checked = [&](const char* text) {
        auto* handler = buttonNamed(panel, text).getAccessibilityHandler();
        EXPECT_NE(handler, nullptr) << text;
        if (handler == nullptr)
            return -1;
        const auto state = handler->getCurrentState();
        EXPECT_TRUE(state.isCheckable()) << text;
        return state.isChecked() ? 1 : 0;
    };

    struct Row
    {
        float source;
        float buffered;
        int line, di, off, on;
    };
    for (const auto& row : {Row{0.0f, 0.0f, 1, 0, 1, 0}, Row{1.0f, 1.0f, 0, 1, 0, 1}})
    {
        setPlain(*processor, params::calibrationSource, row.source);
        setPlain(*processor, params::bufferedBypass, row.buffered);
        panel.refreshEnablement();
        EXPECT_EQ(checked("Line"), row.line);
        EXPECT_EQ(checked("DI"), row.di);
        EXPECT_EQ(checked("Off"), row.off);
        EXPECT_EQ(checked("On"), row.on);
    }

    auto* line = buttonNamed(panel, "Line").getAccessibilityHandler();
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->getActions().invoke(juce::AccessibilityActionType::toggle));
    pumpMessages(200);
    EXPECT_EQ(plainOf(*processor, params::calibrationSource), 0.0f);
    EXPECT_EQ(checked("Line"), 1);
    EXPECT_EQ(checked("DI"), 0);
}
} // namespace
