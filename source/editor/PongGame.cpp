// The hidden game: serve, paddles, walls, hits and scoring on a 10 ms timer,
// and the intro, field and result screens.
#include "editor/PongGame.h"
#include "editor/PanelColours.h"

#include <cmath>

namespace chorusplovan {
namespace {
const juce::Colour background{0xFF121216};
const juce::Colour figures = panelcolours::cream;
const juce::Colour introRules{0xBFFFFFFF};
const juce::Colour centreLine{0x59FFFFFF};
const juce::Colour resultHints{0xB2FFFFFF};

// Paddle height as a share of the field's height, both halves together: 0.32.
constexpr float paddleHalfPerHeight = 0.16f;
// Each hit speeds the ball up by 6 %, up to 3.5 % of the field's width per tick.
constexpr float speedGrowthPerHit = 1.06f;
constexpr float speedCapPerWidth = 0.035f;
// A paddle catches the ball within this horizontal distance of its face.
constexpr float hitReach = 22.0f;

// Like jlimit, but a range that a tiny field turns inside out gives its middle
// instead of a value outside the field.
float clampInto(float value, float low, float high)
{
    if (low > high)
        return 0.5f * (low + high);
    return juce::jlimit(low, high, value);
}
} // namespace

PongGame::PongGame()
{
    closeButton.setComponentID("pongCloseButton");
    panelcolours::styleCloseButton(closeButton);
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);
    setWantsKeyboardFocus(true);
}

PongGame::~PongGame()
{
    stopTimer();
}

void PongGame::serve(int direction)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const float across = 0.0035f * width > 2.0f ? 0.0035f * width : 2.0f;
    const float down = juce::jmax(0.0025f * height, 1.4f);
    const bool upward = serveRandom.nextBool();

    ballPos = {width / 2.0f, height / 2.0f};
    ballVel = {across * (float) direction, upward ? -down : down};
    paddleHalf = paddleHalfPerHeight * height;
    playerY = aiY = 0.5f * height;
    serving = true;
    serveTicks = serveTicksTotal;
}

void PongGame::startNewGame()
{
    gameOver = false;
    showIntro = false;
    playerScore = 0;
    aiScore = 0;
    serve(+1);
    startTimer(tickMs);
    repaint();
}

void PongGame::pointScored(int side)
{
    if (side >= 0)
        ++playerScore;
    else
        ++aiScore;

    if (playerScore >= winningScore || aiScore >= winningScore)
    {
        gameOver = true;
        stopTimer();
        repaint();
        return;
    }
    serve(side >= 0 ? +1 : -1);
}

bool PongGame::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::spaceKey)
        return false;

    if (showIntro || gameOver)
    {
        startNewGame();
        return true;
    }
    serve(ballVel.x < 0.0f ? +1 : -1);
    repaint();
    return true;
}

void PongGame::mouseDown(const juce::MouseEvent&)
{
    // Plug-in windows often get no keys from their host, so a click has to be
    // able to leave the result screen as well as the intro.
    if (showIntro || gameOver)
        startNewGame();
}

void PongGame::visibilityChanged()
{
    if (!isVisible())
        stopTimer();
}

void PongGame::resized()
{
    closeButton.setBounds(getWidth() - 108, 8, 100, 26);
    keepInsideField();
}

void PongGame::keepInsideField()
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    // Paddles sized at the serve would no longer fit a shrunk field.
    paddleHalf = paddleHalfPerHeight * height;
    playerY = clampInto(playerY, paddleHalf, height - paddleHalf);
    aiY = clampInto(aiY, paddleHalf, height - paddleHalf);
    ballPos.x = clampInto(ballPos.x, ballRadius, width - ballRadius);
    ballPos.y = clampInto(ballPos.y, ballRadius, height - ballRadius);
}

void PongGame::timerCallback()
{
    if (!isShowing())
        return;
    step((float) getMouseXYRelative().y);
}

void PongGame::step(float mouseY)
{
    if (gameOver || getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    // The computer's paddle chases where the ball was before this tick's move,
    // at a limited speed, so it can be beaten.
    const float maxStep = juce::jmin(0.012f * height, 26.0f);
    const float aiStep = juce::jlimit(-maxStep, maxStep, (ballPos.y - aiY) * 0.6f);
    playerY = clampInto(mouseY, paddleHalf, height - paddleHalf);
    aiY = clampInto(aiY + aiStep, paddleHalf, height - paddleHalf);

    if (serving)
    {
        const int ticksBefore = serveTicks--;
        if (ticksBefore > 1)
        {
            // The paddles still move while the ball waits.
            repaint();
            return;
        }
        serving = false;
    }

    ballPos += ballVel;

    if (ballPos.y - ballRadius < 0.0f)
    {
        ballPos.y = ballRadius;
        ballVel.y = std::abs(ballVel.y);
    }
    else if (ballPos.y + ballRadius > height)
    {
        ballPos.y = height - ballRadius;
        ballVel.y = -std::abs(ballVel.y);
    }

    bounceOffPaddleIfHit();

    if (ballPos.x - ballRadius < 0.0f)
        pointScored(-1);
    else if (ballPos.x + ballRadius > width)
        pointScored(+1);

    repaint();
}

void PongGame::bounceOffPaddleIfHit()
{
    const auto width = (float) getWidth();
    // Only the paddle the ball moves toward can hit it, so a ball just sent
    // off a paddle is not caught by the same paddle again.
    const bool towardPlayer = ballVel.x < 0.0f;
    const float faceX = towardPlayer ? paddleInset : width - paddleInset;
    const float centreY = towardPlayer ? playerY : aiY;

    if (std::abs(ballPos.x - faceX) >= hitReach || std::abs(ballPos.y - centreY) >= paddleHalf + ballRadius)
        return;

    // Farther from the paddle's centre means a steeper return: between about
    // 11.5 and 30 degrees from the horizontal, never flat.
    const float rel = (ballPos.y - centreY) / juce::jmax(paddleHalf, 1.0f);
    float slope = rel < -1.0f ? -0.5f : juce::jmin(rel, 1.0f) * 0.5f;
    if (std::abs(slope) < 0.2f)
        slope = slope >= 0.0f ? 0.2f : -0.2f;

    const float speed = juce::jmin(std::hypot(ballVel.x, ballVel.y) * speedGrowthPerHit, speedCapPerWidth * width);
    const float across = speed * std::sqrt(juce::jmax(1.0f - slope * slope, 0.0f));
    ballVel = {towardPlayer ? across : -across, speed * slope};
}

juce::String PongGame::resultHeadline() const
{
    return playerScore < aiScore ? "AI WINS" : "YOU WIN";
}

void PongGame::paint(juce::Graphics& g)
{
    g.fillAll(background);
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    if (showIntro)
        paintIntro(g, width, height);
    else
        paintField(g, width, height);
}

void PongGame::paintIntro(juce::Graphics& g, float width, float height)
{
    const float top = 0.24f * height;

    g.setColour(figures);
    g.setFont(juce::Font(32.0f, juce::Font::bold));
    g.drawText("Congratulations!", juce::Rectangle<float>(0.0f, top, width, 40.0f), juce::Justification::centred, true);
    g.setFont(juce::Font(18.0f, juce::Font::plain));
    g.drawText("You found the hidden mini game: Pong", juce::Rectangle<float>(0.0f, top + 44.0f, width, 26.0f),
               juce::Justification::centred, true);

    const juce::String rules = juce::String("Move your mouse up and down to move your paddle.\n") +
                               "Return the ball. Miss it and the AI scores.\n" + "First to " +
                               juce::String(winningScore) + " points wins.\n" + "Space re-serves.";
    g.setColour(introRules);
    g.setFont(juce::Font(15.0f, juce::Font::plain));
    g.drawFittedText(rules, juce::Rectangle<int>(0, (int) (top + 90.0f), (int) width, 100),
                     juce::Justification::centredTop, 5);

    g.setColour(figures);
    g.setFont(juce::Font(16.0f, juce::Font::bold));
    g.drawText("Press Space or click to play", juce::Rectangle<float>(0.0f, top + 205.0f, width, 26.0f),
               juce::Justification::centred, true);
}

void PongGame::paintField(juce::Graphics& g, float width, float height)
{
    g.setColour(centreLine);
    if (getHeight() > 0)
        for (float y = 0.0f; y < height; y += 26.0f)
            g.fillRect(juce::Rectangle<float>(width / 2.0f - 2.0f, y, 4.0f, 14.0f));

    const float scoreWidth = juce::jmax(0.0f, width / 2.0f - 60.0f);
    g.setColour(figures);
    g.setFont(juce::Font(28.0f, juce::Font::bold));
    g.drawText(juce::String(playerScore), juce::Rectangle<float>(0.0f, 20.0f, scoreWidth, 40.0f),
               juce::Justification::centredRight, false);
    g.drawText(juce::String(aiScore), juce::Rectangle<float>(width / 2.0f + 60.0f, 20.0f, scoreWidth, 40.0f),
               juce::Justification::centredLeft, false);

    if (gameOver)
    {
        const float top = 0.45f * height;
        g.setFont(juce::Font(34.0f, juce::Font::bold));
        g.drawText(resultHeadline(), juce::Rectangle<float>(0.0f, top, width, 44.0f), juce::Justification::centred,
                   true);
        g.setColour(resultHints);
        g.setFont(juce::Font(14.0f, juce::Font::plain));
        g.drawText("You found the hidden game", juce::Rectangle<float>(0.0f, top + 48.0f, width, 22.0f),
                   juce::Justification::centred, true);
        g.drawText("Press Space or click to play again", juce::Rectangle<float>(0.0f, top + 72.0f, width, 22.0f),
                   juce::Justification::centred, true);
        return;
    }

    g.fillRect(juce::Rectangle<float>(paddleInset - paddleWidth, playerY - paddleHalf, paddleWidth, 2.0f * paddleHalf));
    g.fillRect(juce::Rectangle<float>(width - paddleInset, aiY - paddleHalf, paddleWidth, 2.0f * paddleHalf));
    g.fillEllipse(ballPos.x - ballRadius, ballPos.y - ballRadius, 2.0f * ballRadius, 2.0f * ballRadius);
}
} // namespace chorusplovan
