// The save dialog and the delete question, without a display: the dialog is
// a child of a plain parent component standing in for the editor, and the
// delete question is answered by the test.
#include "preset_test_support.h"

#include "editor/PresetNameDialog.h"

namespace {
using chorusplovan::PresetBrowser;
using chorusplovan::PresetInfo;
using namespace presettest;
using NameDialog = PresetBrowser::NameDialog;

class PresetDialogTest : public PresetFixture
{
protected:
    juce::Component editor;
    juce::TextButton presetsButton{"PRESETS"};

    void SetUp() override
    {
        editor.setSize(400, 300);
        editor.setVisible(true);
        editor.addAndMakeVisible(presetsButton);
        presetsButton.setBounds(150, 10, 100, 24);
    }

    NameDialog* dialog() { return browser->getNameDialog(); }

    static void click(juce::Button& button)
    {
        editortest::mouseDown(button, editortest::centreOf(button));
        editortest::mouseUp(button, editortest::centreOf(button));
    }

    int dialogsInEditor()
    {
        int n = 0;
        for (auto* child : editor.getChildren())
            n += child->getComponentID() == "presetNameDialog" ? 1 : 0;
        return n;
    }
};

TEST_F(PresetDialogTest, OpensOverTheWholeEditorWithTheNameSelected)
{
    ASSERT_TRUE(browser->savePreset("Lead Tone"));
    browser->showSaveDialog(nullptr);
    EXPECT_EQ(dialog(), nullptr);
    juce::TextButton orphan;
    browser->showSaveDialog(&orphan);
    EXPECT_EQ(dialog(), nullptr);

    browser->handleMenuResult(3000, &presetsButton);
    auto* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getParentComponent(), &editor);
    EXPECT_EQ(d->getComponentID(), "presetNameDialog");
    EXPECT_EQ(d->getBounds(), editor.getLocalBounds());
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->isAlwaysOnTop());
    EXPECT_EQ(editor.getChildren().getLast(), d);
    EXPECT_EQ(d->titleLabel.getText(), "Save Preset");
    EXPECT_EQ(d->saveButton.getButtonText(), "Save");
    EXPECT_EQ(d->cancelButton.getButtonText(), "Cancel");
    EXPECT_EQ(d->nameEditor.getText(), "Lead Tone");
    EXPECT_EQ(d->nameEditor.getHighlightedRegion(), juce::Range<int>(0, 9));

    // One at a time.
    browser->showSaveDialog(&presetsButton);
    browser->handleMenuResult(3000, &presetsButton);
    EXPECT_EQ(dialog(), d);
    EXPECT_EQ(dialogsInEditor(), 1);

    // The backdrop takes every click meant for the editor beneath.
    EXPECT_TRUE(d->isParentOf(editor.getComponentAt(presetsButton.getBounds().getCentre())) ||
                editor.getComponentAt(presetsButton.getBounds().getCentre()) == d);
    bool self = false, children = false;
    d->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);

    const auto picture = editortest::snapshot(editor);
    savePictureIfAsked(picture, "preset_name_dialog.png");
    // The dimmed backdrop away from the box; the box's own fill at its left edge.
    EXPECT_EQ(picture.getPixelAt(5, 5).getARGB(), 0xcc000000u);
    const auto layout = NameDialog::layoutFor(400, 300);
    EXPECT_EQ(picture.getPixelAt(layout.box.getX() + 4, layout.box.getCentreY()).getARGB(), 0xff1e1e20u);
}

TEST(PresetNameDialogLayout, BoxAndControls)
{
    // 400 x 300: box 320 wide at x 40, y 94; controls 304 wide from x 48.
    const auto wide = NameDialog::layoutFor(400, 300);
    EXPECT_EQ(wide.box, juce::Rectangle<int>(40, 94, 320, 112));
    EXPECT_EQ(wide.title, juce::Rectangle<int>(48, 96, 304, 24));
    EXPECT_EQ(wide.nameEntry, juce::Rectangle<int>(48, 122, 304, 28));
    EXPECT_EQ(wide.save, juce::Rectangle<int>(262, 153, 90, 26));
    EXPECT_EQ(wide.cancel, juce::Rectangle<int>(164, 153, 90, 26));

    // Narrower than 360: the box follows the width; odd sizes truncate.
    const auto narrow = NameDialog::layoutFor(201, 101);
    EXPECT_EQ(narrow.box, juce::Rectangle<int>(20, -6, 161, 112));
    EXPECT_EQ(narrow.title, juce::Rectangle<int>(28, -4, 145, 24));
    EXPECT_EQ(narrow.save, juce::Rectangle<int>(83, 53, 90, 26));
    EXPECT_EQ(narrow.cancel, juce::Rectangle<int>(28, 53, 47, 26));

    // Too small for anything: nothing gets a negative size.
    const auto tiny = NameDialog::layoutFor(30, 20);
    for (const auto& r : {tiny.box, tiny.title, tiny.nameEntry, tiny.save, tiny.cancel})
        EXPECT_GE(r.getWidth(), 0);
}

TEST_F(PresetDialogTest, CancelTouchesNoFile)
{
    browser->showSaveDialog(&presetsButton);
    ASSERT_NE(dialog(), nullptr);
    dialog()->nameEditor.setText("Never Saved");
    click(dialog()->cancelButton);

    // Closed from a posted message, not inside the button's own click.
    EXPECT_NE(dialog(), nullptr);
    editortest::pumpMessages();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(dialogsInEditor(), 0);
    EXPECT_FALSE(folder().exists());
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
}

TEST_F(PresetDialogTest, SaveWritesTheTrimmedNameAndCloses)
{
    setNormalised(params::depth, 0.75f);
    browser->showSaveDialog(&presetsButton);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->nameEditor.getText().isEmpty());
    dialog()->nameEditor.setText("  My Lead  ");
    click(dialog()->saveButton);

    // A second click before the dialog has gone saves nothing more.
    dialog()->nameEditor.setText("Other");
    click(dialog()->saveButton);
    click(dialog()->cancelButton);

    EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), "My Lead.preset");
    EXPECT_EQ(browser->getCurrentPresetName(), "My Lead");
    editortest::pumpMessages();
    EXPECT_EQ(dialog(), nullptr);

    // The next dialog starts with the saved name, selected.
    browser->showSaveDialog(&presetsButton);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->nameEditor.getText(), "My Lead");
    EXPECT_EQ(dialog()->nameEditor.getHighlightedRegion(), juce::Range<int>(0, 7));
    click(dialog()->cancelButton);
    editortest::pumpMessages();

    browser->handleMenuResult(4500, nullptr);
    browser->handleMenuResult(2000, nullptr);
    EXPECT_NEAR(normalised(params::depth), 0.75f, 1e-6f);
}

TEST_F(PresetDialogTest, DeletingTheBrowserWithACloseQueuedIsSafe)
{
    browser->showSaveDialog(&presetsButton);
    click(browser->getNameDialog()->cancelButton);
    browser.reset();
    EXPECT_EQ(dialogsInEditor(), 0);
    editortest::pumpMessages();
    EXPECT_EQ(editor.getNumChildComponents(), 1);

    // And with the dialog simply open when the editor closes.
    browser = std::make_unique<PresetBrowser>(processor);
    browser->showSaveDialog(&presetsButton);
    EXPECT_EQ(dialogsInEditor(), 1);
    browser.reset();
    EXPECT_EQ(dialogsInEditor(), 0);
    editortest::pumpMessages();
}

TEST_F(PresetDialogTest, DeleteAsksAndRemovesOnlyOnYes)
{
    struct Question
    {
        PresetInfo preset;
        std::function<void(int)> answer;
    };
    std::vector<Question> asked;
    browser->askToConfirmDelete = [&asked](const PresetInfo& p, std::function<void(int)> answer) {
        asked.push_back({p, std::move(answer)});
    };

    ASSERT_TRUE(browser->savePreset("Other"));
    ASSERT_TRUE(browser->savePreset("Doomed"));
    const auto file = folder().getChildFile("Doomed.preset");

    // A factory preset is never offered, neither directly nor in the menu.
    for (const auto& factory : browser->getFactoryPresets())
        browser->confirmAndDeleteUserPreset(factory);
    EXPECT_TRUE(asked.empty());
    for (const auto& line : linesOf(browser->buildMenu()))
        if (line.path == "Delete User Preset...")
        {
            EXPECT_TRUE(line.text == "Doomed" || line.text == "Other") << line.text;
        }

    browser->handleMenuResult(4000, nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].preset.name, "Doomed");
    EXPECT_EQ(asked[0].preset.file, file);
    asked[0].answer(0);
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(browser->getCurrentPresetName(), "Doomed");

    // Deleting another preset keeps the current name.
    browser->handleMenuResult(4001, nullptr);
    ASSERT_EQ(asked.size(), 2u);
    asked[1].answer(1);
    EXPECT_FALSE(folder().getChildFile("Other.preset").exists());
    EXPECT_EQ(browser->getCurrentPresetName(), "Doomed");

    browser->handleMenuResult(4000, nullptr);
    ASSERT_EQ(asked.size(), 3u);
    asked[2].answer(1);
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(linesOf(browser->buildMenu())[0].text, "No preset selected");
    EXPECT_TRUE(folder().isDirectory());

    // An answer given after the editor closed does nothing.
    ASSERT_TRUE(browser->savePreset("Late"));
    const auto late = folder().getChildFile("Late.preset");
    browser->handleMenuResult(4000, nullptr);
    ASSERT_EQ(asked.size(), 4u);
    browser.reset();
    asked[3].answer(1);
    EXPECT_TRUE(late.existsAsFile());
}
} // namespace
