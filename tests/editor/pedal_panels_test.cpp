// The editor's panels: the gear opens the settings, the help and the hidden
// game open over them and each close hides only its own panel; a press of the
// settings panel's "?" opens the help when short and the game when held for
// 5 s, judged on one clock so that a press never opens both.
#include "pedal_editor_support.h"

#include <vector>

using namespace editortest;

namespace {
class PedalPanels : public PedalEditorTest
{
protected:
    void SetUp() override
    {
        PedalEditorTest::SetUp();
        settings().millisecondClock = [this] { return now; };
        auto& gear = Access::settingsButton(*editor);
        mouseDown(gear, centreOf(gear));
        mouseUp(gear, centreOf(gear));
        ASSERT_TRUE(settings().isVisible());
        // Where the panel puts its "?" (top left of its first row), in case
        // its own layout is not there yet.
        if (helpButton().getBounds().isEmpty())
            helpButton().setBounds(16, 16, 40, 32);
    }

    chorusplovan::SettingsPanel& settings() { return Access::settingsPanel(*editor); }
    chorusplovan::ManualPanel& manual() { return Access::manualPanel(*editor); }
    chorusplovan::PongGame& game() { return Access::pongGame(*editor); }
    juce::Button& helpButton() { return settings().settingsManualButton; }

    void pressHelp(juce::uint32 at)
    {
        now = at;
        mouseDown(helpButton(), centreOf(helpButton()));
        // The screen shows the button down while it is held. (A button never
        // drawn down flashes down once more on release, which starts the
        // press anew: right for a quick click, wrong for a test of a hold.)
        snapshot(helpButton());
    }

    void tickAt(juce::uint32 at)
    {
        now = at;
        tick(*editor);
    }

    void releaseHelp(juce::uint32 at)
    {
        now = at;
        mouseUp(helpButton(), centreOf(helpButton()));
    }

    // Back to the settings panel alone, as the user would get there.
    void closeOverlays()
    {
        if (game().isVisible())
            game().onClose();
        if (manual().isVisible())
            manual().onClose();
    }

    int zOrderOf(juce::Component& c) { return editor->getIndexOfChildComponent(&c); }

    // The fake monotonic clock, started far from 0 so that a press is never
    // measured from the counter's origin.
    juce::uint32 now = 1'000'000;
};

struct LongPressCase
{
    const char* name;
    // The editor's timer ticks every tickPeriodMs from the press until lastTickMs.
    juce::uint32 tickPeriodMs, lastTickMs;
    juce::uint32 releaseAtMs;
    bool gameOpens, helpOpens;
};

const LongPressCase longPressCases[] = {
    {"short click", 16, 96, 100, false, true},
    // Counting 300 ticks of 1/60 s would have opened the game at 4.8 s here,
    // and the release the help as well.
    {"held just under 5 s at 16 ms a tick", 16, 4992, 4999, false, true},
    {"held to 5 s", 1000, 5000, 5000, true, false},
    // No tick saw the press reach 5 s: the release itself still counts.
    {"released at 5003 ms, between two ticks", 16, 4992, 5003, true, false},
    // A slow timer: 300 ticks would take 7.5 s, yet the game opens at 5 s.
    {"held 6 s on a 25 ms timer", 25, 6000, 6000, true, false},
    {"held long", 16, 20000, 20000, true, false},
};
} // namespace

TEST_F(PedalPanels, LongPressOpensTheGameAndShortPressTheHelp)
{
    for (const auto& c : longPressCases)
    {
        SCOPED_TRACE(c.name);
        closeOverlays();
        const juce::uint32 start = now + 10'000;

        pressHelp(start);
        for (juce::uint32 t = c.tickPeriodMs; t <= c.lastTickMs; t += c.tickPeriodMs)
        {
            tickAt(start + t);
            ASSERT_EQ(game().isVisible(), c.gameOpens && t >= 5000) << "tick at " << t << " ms";
        }
        releaseHelp(start + c.releaseAtMs);
        tick(*editor);

        EXPECT_EQ(game().isVisible(), c.gameOpens);
        EXPECT_EQ(Access::pongShown(*editor), c.gameOpens);
        EXPECT_EQ(manual().isVisible(), c.helpOpens);
        EXPECT_TRUE(settings().isVisible()) << "the settings panel stays under the overlays";
    }
}

TEST_F(PedalPanels, GameOpensOnItsIntroScreenInFrontOnlyOncePerHold)
{
    game().gameOver = true;
    game().showIntro = false;
    game().startTimer(10);

    const juce::uint32 start = now;
    pressHelp(start);
    tickAt(start + 5000);
    ASSERT_TRUE(game().isVisible());
    EXPECT_TRUE(game().showIntro);
    EXPECT_FALSE(game().gameOver);
    EXPECT_FALSE(game().isTimerRunning()) << "the game waits on its intro screen";
    EXPECT_GT(zOrderOf(game()), zOrderOf(settings()));
    EXPECT_GT(zOrderOf(game()), zOrderOf(manual()));

    // Hidden some other way during the same hold: the hold does not reopen it.
    game().setVisible(false);
    tickAt(start + 8000);
    EXPECT_FALSE(game().isVisible());
    releaseHelp(start + 8000);
    EXPECT_FALSE(manual().isVisible());

    // Closed by its own button, the next long hold opens it again.
    game().onClose();
    EXPECT_FALSE(Access::pongShown(*editor));
    pressHelp(start + 10000);
    tickAt(start + 15000);
    EXPECT_TRUE(game().isVisible());
    releaseHelp(start + 15000);
}

TEST_F(PedalPanels, EachPressIsTimedFromItsOwnStart)
{
    const juce::uint32 first = now;
    pressHelp(first);
    tickAt(first + 3000);
    releaseHelp(first + 3000);
    EXPECT_TRUE(manual().isVisible());
    manual().onClose();

    // 6 s after the first press but only 4 s into the second.
    pressHelp(first + 2000);
    tickAt(first + 6000);
    EXPECT_FALSE(game().isVisible());
    tickAt(first + 7000);
    EXPECT_TRUE(game().isVisible());
    releaseHelp(first + 7000);
}

TEST_F(PedalPanels, OverlaysOpenOverSettingsAndEachCloseHidesOnlyItsOwn)
{
    auto visible = [this] {
        return juce::String(settings().isVisible() ? "S" : "-") + (manual().isVisible() ? "M" : "-") +
               (game().isVisible() ? "G" : "-");
    };
    EXPECT_EQ(visible(), "S--");
    EXPECT_GT(zOrderOf(settings()), zOrderOf(Access::settingsButton(*editor)));

    settings().onShowManual();
    EXPECT_EQ(visible(), "SM-");
    EXPECT_GT(zOrderOf(manual()), zOrderOf(settings()));

    pressHelp(now);
    tickAt(now + 5000);
    releaseHelp(now);
    EXPECT_EQ(visible(), "SMG");

    game().onClose();
    EXPECT_EQ(visible(), "SM-");
    manual().onClose();
    EXPECT_EQ(visible(), "S--");
    settings().onClose();
    EXPECT_EQ(visible(), "---");
}
