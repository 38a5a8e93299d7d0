// The keyboard in the built Standalone program, with its "Audio input is
// muted" notice showing (the default) and driven as a person drives it: the
// pedal keeps the keyboard focus after the Save dialog closes, after a click
// on its face and after its menu closes, so Return opens nothing (not the
// menu again, not the notice's "Settings..." window); Tab walks the pedal's
// controls and no further, and Space presses the one it reaches.
#include "standalone_program_support.h"

namespace {
class StandaloneKeyboard : public StandaloneWindow
{
protected:
    x11test::Box shown;

    void SetUp() override
    {
        StandaloneWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!toolInstalled("xdotool"))
            GTEST_SKIP() << "xdotool is not installed";
        if (x.screen().height < 1024 || (managerName != "" && managerName != "openbox" && managerName != "i3"))
            GTEST_SKIP() << "run on a large screen without a window manager, under openbox and under i3";
        ASSERT_NO_FATAL_FAILURE(start());
        int bad = -1;
        ASSERT_TRUE(pedalFillsWindow("keyboard", shown, bad)) << bad << " face points differ in " << describe(shown);
    }

    juce::Point<int> onScreen(juce::Rectangle<int> inEditor) const
    {
        return editorOrigin(shown) + inEditor.getCentre();
    }

    chorusplovan::pedalface::Fit face() const
    {
        return chorusplovan::pedalface::fit(editorWidth(shown), editorHeight(shown), 606, 1092);
    }

    // The server moves the pointer before it clicks: no need to wait for the
    // move (which never comes when the pointer is there already).
    void click(juce::Point<int> p) const { xdotool({"mousemove", juce::String(p.x), juce::String(p.y), "click", "1"}); }

    // On the face between the knobs and the footswitch, where nothing is.
    void clickFace() const
    {
        const auto f = face();
        click(editorOrigin(shown) + juce::Point<int>((int) (f.x + f.width / 2), (int) (f.y + f.height * 0.4f)));
    }

    void keys(const juce::StringArray& names) const
    {
        juce::StringArray command{"key", "--delay", "60"};
        command.addArray(names);
        xdotool(command);
    }

    // The program shows only its window, a while after the last key (a menu
    // or a window it opens takes a moment).
    bool opensNothing() const
    {
        return !waitFor(1200, [&] { return shownWindows() != 1; });
    }

    bool menuOpens() const
    {
        return waitFor(settleDeadlineMs, [&] { return shownWindows() == 2; });
    }

    bool menuCloses() const
    {
        return waitFor(settleDeadlineMs, [&] { return shownWindows() == 1; });
    }

    juce::File presets() const { return home.library().getChildFile("Plovan/Presets"); }

    // PRESETS, then "Save Preset" (the menu's last line without user
    // presets) from the keyboard, and the name typed.
    void openSaveDialogAndType(const juce::String& name)
    {
        presets().deleteRecursively();
        click(onScreen(chorusplovan::pedalface::presetButtonBounds(face())));
        ASSERT_TRUE(menuOpens()) << "a click on PRESETS opens the menu";
        keys({"Up", "Return"});
        ASSERT_TRUE(menuCloses());
        xdotool({"type", "--delay", "40", name});
    }
};
} // namespace

TEST_F(StandaloneKeyboard, ReturnOpensNothingOnThePedal)
{
    struct Case
    {
        const char* what;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"the Save dialog closed by Return",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openSaveDialogAndType("Saved By Return"));
             keys({"Return"});
             ASSERT_TRUE(waitFor(settleDeadlineMs, [&] {
                 return presets().getChildFile("Saved By Return.preset").existsAsFile();
             })) << "Return saves";
         }},
        {"the Save dialog closed by Escape",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openSaveDialogAndType("Dropped"));
             keys({"Escape"});
             juce::Thread::sleep(500);
             EXPECT_FALSE(presets().getChildFile("Dropped.preset").exists());
         }},
        {"a click on the face", [&] { clickFace(); }},
        {"PRESETS, Escape and a click on the face",
         [&] {
             click(onScreen(chorusplovan::pedalface::presetButtonBounds(face())));
             ASSERT_TRUE(menuOpens());
             keys({"Escape"});
             ASSERT_TRUE(menuCloses()) << "Escape closes the menu";
             clickFace();
         }},
        {"PRESETS and Escape",
         [&] {
             click(onScreen(chorusplovan::pedalface::presetButtonBounds(face())));
             ASSERT_TRUE(menuOpens());
             keys({"Escape"});
             ASSERT_TRUE(menuCloses()) << "Escape closes the menu";
         }},
        {"a box from the PRESETS menu (the delete question) closed by Escape",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openSaveDialogAndType("Kept"));
             keys({"Return"});
             const auto kept = presets().getChildFile("Kept.preset");
             ASSERT_TRUE(waitFor(settleDeadlineMs, [&] { return kept.existsAsFile(); }));
             click(onScreen(chorusplovan::pedalface::presetButtonBounds(face())));
             ASSERT_TRUE(menuOpens());
             // The menu's last line is now "Delete User Preset...": its first
             // line asks about "Kept".
             keys({"Up", "Right", "Return"});
             juce::Thread::sleep(800);
             ASSERT_TRUE(menuOpens()) << "the question shows";
             keys({"Escape"});
             ASSERT_TRUE(menuCloses()) << "Escape closes the question";
             EXPECT_TRUE(kept.existsAsFile()) << "Escape deleted the preset";
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        if (HasFatalFailure())
            return;
        keys({"Return"});
        EXPECT_TRUE(opensNothing()) << "Return after " << c.what << " opened a window";
        // Whatever opened is closed again, so the next case starts alike.
        for (int i = 0; i < 3 && shownWindows() > 1; ++i)
        {
            keys({"Escape"});
            menuCloses();
        }
        ASSERT_EQ(shownWindows(), 1);
    }
}

// From the pedal, Tab reaches PRESETS and then the gear, and then PRESETS
// again: never the notice's "Settings..." button or the options button.
// Space presses the button it is on.
TEST_F(StandaloneKeyboard, TabWalksThePedalsControlsAndSpacePressesThem)
{
    struct Case
    {
        const char* what;
        juce::StringArray tabs;
    };
    const Case toPresets[] = {{"Tab", {"Tab"}},
                              {"Tab three times, round the pedal", {"Tab", "Tab", "Tab"}},
                              {"Shift+Tab twice", {"shift+Tab", "shift+Tab"}}};
    for (const auto& c : toPresets)
    {
        SCOPED_TRACE(c.what);
        clickFace();
        keys(c.tabs);
        keys({"space"});
        EXPECT_TRUE(menuOpens()) << "Space on PRESETS opens the menu";
        keys({"Escape"});
        ASSERT_TRUE(menuCloses());
    }

    // The gear opens the settings page over the face.
    clickFace();
    const auto before = toImage(x.grab(window));
    keys({"Tab", "Tab", "space"});
    const auto f = face();
    const auto origin = juce::Point<int>(partsBorder, shown.height - partsBorder - editorHeight(shown));
    EXPECT_TRUE(waitFor(settleDeadlineMs, [&] {
        const auto now = toImage(x.grab(window));
        return now.getBounds() == before.getBounds() &&
               channelDistance(
                   now.getPixelAt(origin.x + (int) (f.x + f.width / 2), origin.y + (int) (f.y + f.height / 2)),
                   before.getPixelAt(origin.x + (int) (f.x + f.width / 2), origin.y + (int) (f.y + f.height / 2))) > 16;
    })) << "Space on the gear shows the settings page";
    EXPECT_TRUE(opensNothing());
}
