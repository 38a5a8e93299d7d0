#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan {
// A small Pong game hidden behind a long press on the settings panel's "?".
// The player's paddle on the left follows the mouse, the computer's on the
// right chases the ball, and the first side to 5 points wins. Everything runs
// on the message thread on the game's own 10 ms timer; geometry is in the
// component's pixels, arithmetic in single precision.
//
// The owner opens it by making it visible and frontmost, setting gameOver
// false and showIntro true, stopping its timer, repainting it and giving it
// the keyboard focus; it hides it again from onClose.
class PongGame : public juce::Component, public juce::Timer
{
public:
    PongGame();
    ~PongGame() override;

    // Run on every click of "Close"; the owner hides the game in it.
    std::function<void()> onClose;

    // A mouse press starts a game from the intro or the result screen.
    void mouseDown(const juce::MouseEvent& e) override;
    // Hiding the game stops its timer; showing it starts nothing.
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    // The space bar starts a game from the intro or result screen and
    // re-serves during play; every other key is left to the parent.
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    // One 10 ms step. Skipped while the game is not on screen (hidden itself,
    // or inside a hidden or minimised window), so it never plays unseen.
    void timerCallback() override;

    // side +1: the player won the point; -1: the computer did. The next serve
    // goes toward the side that lost; the fifth point ends the game.
    void pointScored(int side);

    // A side has reached the winning score: the result screen is shown.
    bool gameOver = false;
    // The intro screen is shown and the game waits for a start.
    bool showIntro = false;

    static constexpr int tickMs = 10;
    static constexpr int winningScore = 5;
    static constexpr int serveTicksTotal = 60;
    static constexpr float ballRadius = 8.0f;
    // Distance of each paddle's face from its side edge; paddles are 6 px wide
    // behind their face.
    static constexpr float paddleInset = 40.0f;
    static constexpr float paddleWidth = 6.0f;

private:
    friend struct PongGameTestAccess;

    juce::TextButton closeButton{"Close"};

    juce::Point<float> ballPos; // centre of the ball
    juce::Point<float> ballVel; // pixels per tick
    float paddleHalf = 0.0f;    // half the height of either paddle
    float playerY = 0.0f;       // centre of the player's paddle (left)
    float aiY = 0.0f;           // centre of the computer's paddle (right)
    int playerScore = 0;
    int aiScore = 0;
    bool serving = true; // the ball waits at the centre before moving
    int serveTicks = 0;  // ticks left in the serve pause

    // Chooses the vertical direction of each serve.
    juce::Random serveRandom;

    // direction +1 sends the ball toward the computer, -1 toward the player.
    void serve(int direction);
    void startNewGame();
    // One tick of play with the mouse at mouseY (this component's pixels).
    void step(float mouseY);
    void bounceOffPaddleIfHit();
    // After a size change: paddles sized for the new height, paddles and ball
    // back inside the field.
    void keepInsideField();

    // "YOU WIN" or "AI WINS" for the result screen; a tie cannot end a game.
    juce::String resultHeadline() const;

    void paintIntro(juce::Graphics& g, float width, float height);
    void paintField(juce::Graphics& g, float width, float height);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PongGame)
};
} // namespace chorusplovan
