// The PRESETS menu and the delete question shown on a desktop: a menu item
// picked in the real menu moves the knobs, the real alert box decides about
// a deletion. A plain component stands in for the editor: it holds the
// PRESETS button and two knobs attached to the parameters.
#include "preset_test_support.h"

#include "editor/PresetNameDialog.h"

namespace {
using chorusplovan::PresetBrowser;
using namespace presettest;

class PresetMenuGuiTest : public PresetFixture
{
protected:
    juce::Component editor;
    juce::TextButton presetsButton{"PRESETS"};
    juce::Slider speedKnob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
    juce::Slider depthKnob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> speedAttachment, depthAttachment;

    void SetUp() override
    {
        editor.setSize(400, 300);
        editor.addAndMakeVisible(presetsButton);
        editor.addAndMakeVisible(speedKnob);
        editor.addAndMakeVisible(depthKnob);
        presetsButton.setBounds(150, 10, 100, 24);
        speedKnob.setBounds(40, 100, 120, 120);
        depthKnob.setBounds(240, 100, 120, 120);
        speedAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            processor.valueTreeState, params::rate, speedKnob);
        depthAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            processor.valueTreeState, params::depth, depthKnob);
        editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        editor.setVisible(true);
        editortest::pumpMessages(50);
    }

    void TearDown() override
    {
        speedAttachment.reset();
        depthAttachment.reset();
        editor.removeFromDesktop();
    }

    // Opens the menu as a click on PRESETS would and picks an item at once:
    // without a window manager nothing focuses the menu, and it would soon
    // dismiss itself.
    void chooseFromMenu(int itemId, const juce::String& pictureName = {})
    {
        browser->showMenu(&presetsButton);
        auto* menu = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->isOnDesktop());
        if (pictureName.isNotEmpty())
            savePictureIfAsked(editortest::snapshot(*menu), pictureName);
        menu->exitModalState(itemId);
        editortest::pumpMessages(100);
    }
};

TEST_F(PresetMenuGuiTest, AChosenPresetMovesTheKnobs)
{
    ASSERT_NEAR(speedKnob.getValue(), 0.975, 1e-6);
    chooseFromMenu(1001, "preset_menu.png"); // Factory / Deep Warble
    EXPECT_NEAR(speedKnob.getValue(), 1.700, 1e-5);
    EXPECT_NEAR(depthKnob.getValue(), 1.0, 1e-6);
    EXPECT_EQ(browser->getCurrentPresetName(), "Deep Warble");

    chooseFromMenu(4500); // Default
    EXPECT_NEAR(speedKnob.getValue(), 0.975, 1e-6);
    EXPECT_NEAR(depthKnob.getValue(), 0.5, 1e-6);

    // Dismissed without a choice: nothing happens.
    chooseFromMenu(0);
    EXPECT_NEAR(depthKnob.getValue(), 0.5, 1e-6);
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
}

TEST_F(PresetMenuGuiTest, SaveThroughTheMenuAndTheDialog)
{
    depthKnob.setValue(0.8);
    chooseFromMenu(3000);
    auto* dialog = browser->getNameDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isShowing());
    EXPECT_TRUE(dialog->nameEditor.hasKeyboardFocus(false));
    savePictureIfAsked(editortest::snapshot(editor), "preset_save_dialog.png");

    dialog->nameEditor.setText("Wide Eighty");
    dialog->saveButton.triggerClick();
    editortest::pumpMessages(100);
    EXPECT_EQ(browser->getNameDialog(), nullptr);
    EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), "Wide Eighty.preset");

    chooseFromMenu(4500);
    chooseFromMenu(2000); // User / Wide Eighty
    EXPECT_NEAR(depthKnob.getValue(), 0.8, 1e-6);
    EXPECT_EQ(browser->getCurrentPresetName(), "Wide Eighty");
}

TEST_F(PresetMenuGuiTest, TheAlertBoxDecidesAboutDeleting)
{
    ASSERT_TRUE(browser->savePreset("Doomed"));
    const auto file = folder().getChildFile("Doomed.preset");

    for (const int answer : {0, 1})
    {
        SCOPED_TRACE(answer);
        chooseFromMenu(4000); // Delete User Preset... / Doomed
        auto* box = editortest::findTopLevel<juce::AlertWindow>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getName(), "Delete Preset");
        ASSERT_EQ(box->getNumButtons(), 2);
        juce::StringArray buttons;
        for (auto* child : box->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*>(child))
                buttons.add(b->getButtonText());
        EXPECT_EQ(buttons.joinIntoString("|"), "Delete|Cancel");
        if (answer == 0)
            savePictureIfAsked(editortest::snapshot(*box), "preset_delete_box.png");

        box->exitModalState(answer);
        editortest::pumpMessages(100);
        EXPECT_EQ(editortest::findTopLevel<juce::AlertWindow>(), nullptr);
        EXPECT_EQ(file.existsAsFile(), answer == 0);
    }
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
}

// Files saved or deleted elsewhere (another instance of the plug-in) while
// the real menu is open: the picked line's preset is the one loaded or
// offered for deletion, and a preset whose file went away does nothing.
TEST_F(PresetMenuGuiTest, FilesChangingWhileTheMenuIsOpenDoNotShiftTheChoice)
{
    const auto write = [this](const juce::String& name, double depth) {
        return writeUserFile(name + ".preset",
                             R"({"name": ")" + name + R"(", "params": {"depth": )" + juce::String(depth) + "}}");
    };
    write("Bright", 0.2);
    const auto calm = write("Calm", 0.4);

    // User / Calm is the second user line while the menu is open.
    browser->showMenu(&presetsButton);
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr);
    write("Airy", 0.1);
    menu->exitModalState(2001);
    editortest::pumpMessages(100);
    EXPECT_EQ(browser->getCurrentPresetName(), "Calm");
    EXPECT_NEAR(depthKnob.getValue(), 0.4, 1e-6);

    // Delete User Preset... / Calm, now the third line, with Airy gone again.
    juce::Array<juce::File> asked;
    browser->askToConfirmDelete = [&asked](const chorusplovan::PresetInfo& preset, std::function<void(int)>) {
        asked.add(preset.file);
    };
    browser->showMenu(&presetsButton);
    menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr);
    folder().getChildFile("Airy.preset").deleteFile();
    menu->exitModalState(4002);
    editortest::pumpMessages(100);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], calm);

    // The picked file is gone by the time the choice arrives, and another
    // has taken its place in the list.
    browser->showMenu(&presetsButton);
    menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr);
    calm.deleteFile();
    write("Clear", 0.7);
    menu->exitModalState(2001);
    editortest::pumpMessages(100);
    EXPECT_EQ(browser->getCurrentPresetName(), "Calm");
    EXPECT_NEAR(depthKnob.getValue(), 0.4, 1e-6);
    EXPECT_EQ(asked.size(), 1);
}

// The editor may close while its menu is still open.
TEST_F(PresetMenuGuiTest, AMenuAnsweredAfterTheBrowserIsGoneDoesNothing)
{
    browser->showMenu(&presetsButton);
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE(menu, nullptr);
    browser.reset();
    menu->exitModalState(1001);
    editortest::pumpMessages(100);
    EXPECT_NEAR(speedKnob.getValue(), 0.975, 1e-6);
    EXPECT_NEAR(depthKnob.getValue(), 0.5, 1e-6);
}
} // namespace
