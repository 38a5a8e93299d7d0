// The help overlay and the hidden game through the pedal editor in a real
// window: the gear opens the settings panel, a short press of its "?" shows
// the help over it, a 5-second hold shows the game over everything on its
// intro, and each panel's "Close" leaves the settings panel in place.
#include "desktop_input_support.h"
#include "pedal_editor_support.h"

using namespace editortest;
using chorusplovan::SettingsPanel;

namespace {
class EditorHelpAndGame : public PedalEditorTest
{
protected:
    void SetUp() override
    {
        // Parked before the window exists, so no real pointer event reaches
        // it and ends a press early.
        parkPointer();
        PedalEditorTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Access::welcomeBox(*editor), nullptr);
        editor->setTopLeftPosition(100, 100);
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        pumpMessages(100);
        ASSERT_TRUE(editor->isShowing());
        EXPECT_EQ(findTopLevel<juce::AlertWindow>(), nullptr) << "no welcome box once first_run.json exists";

        // The "?" press is timed on this clock; a test may move it ahead
        // while the button is held instead of waiting the whole hold.
        Access::settingsPanel(*editor).millisecondClock = [this] {
            return juce::Time::getMillisecondCounter() + clockAhead;
        };
    }

    juce::Component& child(const char* componentID)
    {
        auto* c = editor->findChildWithID(componentID);
        EXPECT_NE(c, nullptr) << componentID;
        return c != nullptr ? *c : *editor;
    }

    juce::Component& button(juce::Component& panel, const char* componentID)
    {
        auto* c = panel.findChildWithID(componentID);
        EXPECT_NE(c, nullptr) << componentID;
        return c != nullptr ? *c : panel;
    }

    // Whether a click in the middle of the editor would reach the panel: it
    // is in front of everything else there.
    bool inFront(juce::Component& panel)
    {
        auto* hit = editor->getComponentAt(editor->getLocalBounds().getCentre());
        return hit == &panel || panel.isParentOf(hit);
    }

    int depthOf(juce::Component& c) { return editor->getIndexOfChildComponent(&c); }

    void holdQuestion(int realMs, juce::uint32 clockJumpMs)
    {
        press(*editor, Access::settingsPanel(*editor).settingsManualButton, realMs, 50,
              [this, clockJumpMs] { clockAhead += clockJumpMs; });
    }

    juce::uint32 clockAhead = 0;
};

TEST_F(EditorHelpAndGame, ShortPressShowsHelpLongHoldShowsTheGameEachTime)
{
    auto& settings = child("settingsPanel");
    auto& manual = child("manualPanel");
    auto& game = child("pongGame");
    auto& pong = Access::pongGame(*editor);
    ASSERT_EQ(&settings, &Access::settingsPanel(*editor));
    ASSERT_EQ(&game, &pong);
    ASSERT_FALSE(settings.isVisible());

    press(*editor, child("settingsButton"), 30);
    ASSERT_TRUE(settings.isShowing());
    EXPECT_TRUE(inFront(settings));

    // A short press, and one released just before the long-press limit: the
    // help, over the settings panel, which stays open beneath it.
    for (const juce::uint32 clockJumpMs : {0u, 4500u})
    {
        SCOPED_TRACE(clockJumpMs);
        holdQuestion(100, clockJumpMs);
        ASSERT_TRUE(manual.isShowing());
        EXPECT_TRUE(inFront(manual));
        EXPECT_GT(depthOf(manual), depthOf(settings));
        EXPECT_TRUE(settings.isVisible());
        EXPECT_FALSE(game.isVisible());

        press(*editor, button(manual, "manualCloseButton"), 30);
        EXPECT_FALSE(manual.isVisible());
        EXPECT_TRUE(settings.isShowing());
        EXPECT_TRUE(inFront(settings));
    }

    // Held past 5 seconds, really the first time and on the moved clock the
    // second: the game, over the help and the settings, on its intro and
    // waiting; the release opens no help as well. After its "Close" the
    // next hold opens it again.
    for (const int round : {1, 2})
    {
        SCOPED_TRACE(round);
        if (round == 1)
            holdQuestion((int) SettingsPanel::longPressMs + 200, 0);
        else
            holdQuestion(200, SettingsPanel::longPressMs);

        ASSERT_TRUE(game.isShowing());
        EXPECT_TRUE(Access::pongShown(*editor));
        EXPECT_TRUE(inFront(game));
        EXPECT_GT(depthOf(game), depthOf(manual));
        EXPECT_GT(depthOf(game), depthOf(settings));
        EXPECT_TRUE(pong.showIntro);
        EXPECT_FALSE(pong.gameOver);
        EXPECT_FALSE(pong.isTimerRunning());
        EXPECT_FALSE(manual.isVisible());
        EXPECT_TRUE(settings.isVisible());

        press(*editor, button(game, "pongCloseButton"), 30);
        EXPECT_FALSE(game.isVisible());
        EXPECT_FALSE(Access::pongShown(*editor));
        EXPECT_FALSE(manual.isVisible());
        EXPECT_TRUE(settings.isShowing());
        EXPECT_TRUE(inFront(settings));
    }
}
} // namespace
