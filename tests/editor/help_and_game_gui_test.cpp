// The help overlay and the hidden game in a real window: the game steps only
// while it is on screen and follows the real mouse; and, with the real
// settings panel wired the way the editor wires it, a short press of "?"
// opens the help, a 5-second hold opens the game over everything, and the
// game opens again after its "Close".
#include "editor/ManualPanel.h"
#include "editor/PongGame.h"
#include "editor/SettingsPanel.h"
#include "plugin/PluginProcessor.h"

#include "desktop_input_support.h"
#include "pong_game_test_access.h"

using chorusplovan::ManualPanel;
using chorusplovan::PongGame;
using chorusplovan::SettingsPanel;
using A = chorusplovan::PongGameTestAccess;

namespace {
using editortest::parkPointer;
using editortest::press;
using Window = editortest::DesktopWindow;

// The editor's wiring of the three panels, and its long-press rule: the game
// opens once the "?" press has lasted SettingsPanel::longPressMs.
struct PanelHost : juce::Component, juce::Timer
{
    explicit PanelHost(chorusplovan::ChorusPlovanProcessor& processor)
        : settings(processor)
    {
        settings.onShowManual = [this] {
            manual.setVisible(true);
            manual.toFront(false);
        };
        manual.onClose = [this] { manual.setVisible(false); };
        game.onClose = [this] {
            gameShown = false;
            game.setVisible(false);
        };
        addAndMakeVisible(settings);
        addChildComponent(manual);
        addChildComponent(game);
        startTimer(16);
    }

    void resized() override
    {
        for (auto* panel : {(juce::Component*) &settings, (juce::Component*) &manual, (juce::Component*) &game})
            panel->setBounds(getLocalBounds());
        // A settings panel without a layout of its own leaves "?" unplaced;
        // put it where a pointer can reach it.
        if (settings.settingsManualButton.getBounds().isEmpty())
            settings.settingsManualButton.setBounds(20, 300, 40, 26);
    }

    void timerCallback() override
    {
        if (gameShown || settings.manualButtonHeldMs() < SettingsPanel::longPressMs)
            return;
        gameShown = true;
        game.setVisible(true);
        game.toFront(false);
        game.gameOver = false;
        game.showIntro = true;
        game.stopTimer();
        game.repaint();
        game.grabKeyboardFocus();
    }

    SettingsPanel settings;
    ManualPanel manual;
    PongGame game;
    bool gameShown = false;
};
} // namespace

TEST(GameOnScreen, StepsOnlyWhileItsWindowShows)
{
    PongGame game;
    Window window(game);
    ASSERT_TRUE(game.isShowing());

    game.showIntro = true;
    ASSERT_TRUE(game.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    ASSERT_TRUE(A::serving(game));

    // On screen the real 10 ms timer counts the serve pause down.
    editortest::pumpMessages(200);
    const int afterShowing = A::serveTicks(game);
    EXPECT_LT(afterShowing, 60);

    // The window hidden (the game itself still visible): nothing is played
    // unseen, though the timer stays ready for the window's return.
    window.setVisible(false);
    ASSERT_FALSE(game.isShowing());
    editortest::pumpMessages(300);
    editortest::tick(game, 100);
    EXPECT_EQ(A::serveTicks(game), afterShowing);
    EXPECT_TRUE(game.isTimerRunning());

    window.setVisible(true);
    editortest::pumpMessages(100);
    EXPECT_LT(A::serveTicks(game), afterShowing);
}

TEST(GameOnScreen, PlayerPaddleFollowsTheRealMouse)
{
    PongGame game;
    Window window(game);
    game.showIntro = true;
    ASSERT_TRUE(game.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    game.stopTimer(); // ticks by hand from here

    for (const int y : {200, 400, 5})
    {
        juce::Desktop::setMousePosition(game.localPointToGlobal(juce::Point<int>(150, y)));
        editortest::pumpMessages(30);
        editortest::tick(game);
        EXPECT_FLOAT_EQ(A::playerY(game), juce::jmax((float) y, 103.84f)) << "mouse at " << y;
    }
}

TEST(HelpAndGame, ShortPressOpensHelpLongHoldOpensTheGameAgainAfterClose)
{
    editortest::ScopedTemporaryHome home;
    chorusplovan::ChorusPlovanProcessor processor;
    PanelHost host(processor);
    parkPointer();
    Window window(host);
    auto& question = host.settings.settingsManualButton;

    // A short press: the help, over the settings panel.
    press(window, question, 100);
    EXPECT_TRUE(host.manual.isVisible());
    EXPECT_FALSE(host.game.isVisible());
    EXPECT_TRUE(host.settings.isVisible());

    auto* manualClose = host.manual.findChildWithID("manualCloseButton");
    ASSERT_NE(manualClose, nullptr);
    press(window, *manualClose, 50);
    EXPECT_FALSE(host.manual.isVisible());

    for (int round = 1; round <= 2; ++round)
    {
        // Held for 5 seconds: the game opens over everything on its intro,
        // and the release does not open the help as well.
        press(window, question, (int) SettingsPanel::longPressMs + 200);
        ASSERT_TRUE(host.game.isVisible()) << "round " << round;
        EXPECT_EQ(host.getChildren().getLast(), &host.game) << "round " << round;
        EXPECT_TRUE(host.game.isShowing()) << "round " << round;
        EXPECT_TRUE(host.game.showIntro) << "round " << round;
        EXPECT_FALSE(host.manual.isVisible()) << "round " << round;

        // A click starts play, with no key needed.
        press(window, host.game, 30);
        EXPECT_FALSE(host.game.showIntro) << "round " << round;
        EXPECT_TRUE(host.game.isTimerRunning()) << "round " << round;

        auto* gameClose = host.game.findChildWithID("pongCloseButton");
        ASSERT_NE(gameClose, nullptr);
        press(window, *gameClose, 30);
        EXPECT_FALSE(host.game.isVisible()) << "round " << round;
        EXPECT_FALSE(host.game.isTimerRunning()) << "round " << round;
        EXPECT_TRUE(host.settings.isVisible()) << "round " << round;
    }
}
