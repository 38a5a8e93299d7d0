// The hidden game without a display: serves, paddle hits, walls and scoring,
// the input rules, the computer's paddle, resizing during play, and that every
// tick asks for a repaint. Ticks are stepped with a chosen mouse height; the
// real timer callback only steps while the game is on screen.
#include "pong_game_test_access.h"

#include "editor_test_harness.h"

#include <cmath>

using chorusplovan::PongGame;
using A = chorusplovan::PongGameTestAccess;

namespace {
// An absolute margin for results of multiplications and square roots. Values a float holds
// exactly, such as the field centre 180, 324.5 of a 360 x 649 game, are compared with EXPECT_EQ
// instead.
constexpr float tolerance = 1.0e-4f;

const juce::KeyPress space(juce::KeyPress::spaceKey);

// The game as its owner opens it: visible, on the intro, timer stopped.
void openOnIntro(PongGame& game, int width, int height)
{
    // Both screen flags are written directly, so the starting screen does not depend on what the
    // constructor or setVisible left behind.
    game.setSize(width, height);
    game.setVisible(true);
    game.gameOver = false;
    game.showIntro = true;
    game.stopTimer();
}

// A rally in progress: ball in flight, no serve pause.
void startRally(PongGame& game, int width, int height)
{
    // The space bar takes the same path as a real new game, so scores, paddles and timer are set
    // up by the game itself. ASSERT_TRUE needs a function returning void, and when it fails it
    // leaves only this helper, not the test that called it.
    openOnIntro(game, width, height);
    ASSERT_TRUE(game.keyPressed(space));
    // Skips the 60-tick serve pause by hand. The ball still has the centre position and the
    // randomly chosen direction of the serve, so a test that depends on either sets its own values
    // afterwards.
    A::serving(game) = false;
    A::serveTicks(game) = 0;
}

// The accessors return references into the game, but these members are copies, so a snapshot keeps
// the old values while the game plays on. A new piece of game state has to be added to the
// members, to of() and to operator==, or the "nothing changed" checks overlook it.
struct Snapshot
{
    juce::Point<float> ballPos, ballVel;
    float playerY, aiY, paddleHalf;
    int playerScore, aiScore, serveTicks;
    bool serving, gameOver, showIntro, timerRunning;

    static Snapshot of(PongGame& g)
    {
        // Filled by position, so the order must match the declarations above. Swapping two
        // neighbours of one type, such as playerY and aiY, would still compile.
        return {A::ballPos(g), A::ballVel(g),    A::playerY(g), A::aiY(g),  A::paddleHalf(g), A::playerScore(g),
                A::aiScore(g), A::serveTicks(g), A::serving(g), g.gameOver, g.showIntro,      g.isTimerRunning()};
    }

    bool operator==(const Snapshot& o) const
    {
        // Floats are compared exactly on purpose: the question is whether anything was touched at
        // all, not whether it came out close.
        return ballPos == o.ballPos && ballVel == o.ballVel && playerY == o.playerY && aiY == o.aiY &&
               paddleHalf == o.paddleHalf && playerScore == o.playerScore && aiScore == o.aiScore &&
               serveTicks == o.serveTicks && serving == o.serving && gameOver == o.gameOver &&
               showIntro == o.showIntro && timerRunning == o.timerRunning;
    }
};

// Counts the repaints asked of a component: without a window nothing else
// would see them. The component owns and deletes it.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    // Keeps a reference, so the counted int must live until the component has dropped this object.
    explicit RepaintCounter(int& countToUse)
        : count(countToUse)
    {
    }
    void paint(juce::Graphics&) override {}
    // Returning false tells JUCE that the repaint needs no further handling, so the request ends
    // here after being counted.
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

private:
    int& count;
};
} // namespace

// Checks the serve's speed, direction and pause at two sizes, reached once by a new game and once
// by a lost point. Both ways must centre the ball and paddles, but they serve to opposite sides.
TEST(PongGame, ServeAtTwoSizes)
{
    struct Case
    {
        int w, h;
        bool byNewGame; // else the player just lost a point
        juce::int64 seed;
        float across, down, paddleHalf;
    };
    // Worked values: the paddle half is 0.16 of the height (0.16 x 649 = 103.84) and the vertical
    // speed 0.0025 of it (0.0025 x 1092 = 2.73). The horizontal speed 2.121 is 0.0035 x 606; the
    // same share of 360 would be only 1.26, yet 2.0 is expected there, so narrow games have a
    // minimum.
    const Case cases[] = {
        {360, 649, true, 1, 2.0f, 1.6225f, 103.84f},        {360, 649, true, 987654321, 2.0f, 1.6225f, 103.84f},
        {360, 649, false, 55555, 2.0f, 1.6225f, 103.84f},   {606, 1092, true, 314159265, 2.121f, 2.73f, 174.72f},
        {606, 1092, false, 600000, 2.121f, 2.73f, 174.72f}, {606, 1092, false, 2718281828, 2.121f, 2.73f, 174.72f},
    };

    bool sawUp = false, sawDown = false;
    for (const auto& c : cases)
    {
        PongGame game;
        const auto row = juce::String(c.w) + " x " + juce::String(c.h) + (c.byNewGame ? " new game" : " lost point") +
                         " seed " + juce::String(c.seed);
        // A second generator with the same seed gives the same first nextBool, which predicts the
        // serve. This holds only while the direction is the first value the game draws after being
        // seeded, and true means up.
        const bool expectUp = juce::Random(c.seed).nextBool();
        (expectUp ? sawUp : sawDown) = true;

        openOnIntro(game, c.w, c.h);
        int direction = +1;
        if (c.byNewGame)
        {
            // Seeded before the key press, because the key press itself serves.
            A::serveRandom(game).setSeed(c.seed);
            ASSERT_TRUE(game.keyPressed(space)) << row;
        }
        else
        {
            ASSERT_TRUE(game.keyPressed(space)) << row;
            // Here the key press has already served once and used the generator, so the seed is
            // set afterwards, right before the serve under test. pointScored(-1) is a point for
            // the computer, whose serve goes left.
            A::serveRandom(game).setSeed(c.seed);
            game.pointScored(-1);
            direction = -1;
        }

        const float centreX = (float) c.w / 2.0f, centreY = (float) c.h / 2.0f;
        EXPECT_EQ(A::ballPos(game), juce::Point<float>(centreX, centreY)) << row;
        EXPECT_NEAR(A::ballVel(game).x, c.across * (float) direction, tolerance) << row;
        EXPECT_NEAR(A::ballVel(game).y, expectUp ? -c.down : c.down, tolerance) << row;
        EXPECT_NEAR(A::paddleHalf(game), c.paddleHalf, tolerance) << row;
        EXPECT_EQ(A::playerY(game), centreY) << row;
        EXPECT_EQ(A::aiY(game), centreY) << row;
        EXPECT_TRUE(A::serving(game)) << row;
        EXPECT_EQ(A::serveTicks(game), 60) << row;
        EXPECT_TRUE(game.isTimerRunning()) << row;
        EXPECT_EQ(game.getTimerInterval(), 10) << row;

        // Still for 59 ticks, then it moves on the 60th (600 ms).
        const auto velocity = A::ballVel(game);
        // Runs ticks 1 to 59. The ball must not move by even a rounding error, hence the exact
        // comparison.
        for (int tick = 1; tick < 60; ++tick)
        {
            A::step(game, centreY);
            ASSERT_EQ(A::ballPos(game), juce::Point<float>(centreX, centreY)) << row << " tick " << tick;
        }
        // The tick that ends the pause also moves the ball, so one velocity has already been added
        // after this call. The second move below is compared with a margin, since adding twice can
        // round differently from multiplying by two.
        A::step(game, centreY);
        EXPECT_FALSE(A::serving(game)) << row;
        EXPECT_EQ(A::ballPos(game), juce::Point<float>(centreX, centreY) + velocity) << row;
        A::step(game, centreY);
        EXPECT_NEAR(A::ballPos(game).x, centreX + 2.0f * velocity.x, tolerance) << row;
        EXPECT_NEAR(A::ballPos(game).y, centreY + 2.0f * velocity.y, tolerance) << row;
    }
    // Checked after the loop because it concerns the table: if the seeds were changed so that all
    // serves went one way, the other sign would go untested.
    EXPECT_TRUE(sawUp && sawDown) << "the seeds must cover both serve directions";
}

// Each row puts the ball at a chosen spot after one tick and checks whether the paddle there
// returns it, at what slope and at what speed.
TEST(PongGame, PaddleHitsAtDefaultSize)
{
    // 360 x 649: paddles 103.84 px from centre to end, faces at x 40 and 320,
    // top speed 12.6 px per tick. Both paddles are centred at y 300.
    enum Paddle
    {
        player,
        computer
    };
    struct Case
    {
        const char* name;
        Paddle near;
        float x, dy; // ball centre after the tick's move, relative to the paddle's centre in y
        juce::Point<float> velocity;
        bool hit;
        float slope, speed; // expected when hit: vertical share of the new velocity, and its length
    };
    // A hit multiplies the speed by 1.06: (-2, 1.6225) has length 2.5754 and leaves with 2.7299.
    // (-12, 3) would reach 13.11 and is held at 12.6. The slope is half the offset as a share of
    // the paddle half, kept between 0.2 and 0.5 in size: 62.304 / 103.84 = 0.6 gives 0.3, 0.1
    // would give 0.05 and is raised to 0.2. Vertically the reach is 103.84 plus the ball's 8, or
    // 111.84, so 110 hits and 111.9 misses.
    const Case cases[] = {
        {"player, dead centre: never flat", player, 45.0f, 0.0f, {-2.0f, 1.6225f}, true, 0.2f, 2.7298872f},
        {"player, 0.6 down", player, 45.0f, 62.304f, {-2.0f, 1.6225f}, true, 0.3f, 2.7298872f},
        {"player, 0.6 up", player, 45.0f, -62.304f, {-2.0f, 1.6225f}, true, -0.3f, 2.7298872f},
        {"player, 0.1 down: raised", player, 45.0f, 10.384f, {-2.0f, 1.6225f}, true, 0.2f, 2.7298872f},
        {"player, 0.1 up: raised", player, 45.0f, -10.384f, {-2.0f, 1.6225f}, true, -0.2f, 2.7298872f},
        {"player, past the lower end", player, 45.0f, 110.0f, {-2.0f, 1.6225f}, true, 0.5f, 2.7298872f},
        {"player, past the upper end", player, 45.0f, -110.0f, {-2.0f, 1.6225f}, true, -0.5f, 2.7298872f},
        {"player, just beyond the end", player, 45.0f, 111.9f, {-2.0f, 1.6225f}, false, 0.0f, 0.0f},
        {"player, reach 21.9 in front", player, 61.9f, 0.0f, {-2.0f, 1.6225f}, true, 0.2f, 2.7298872f},
        {"player, reach 22 in front", player, 62.0f, 0.0f, {-2.0f, 1.6225f}, false, 0.0f, 0.0f},
        {"player, behind the face", player, 19.0f, 0.0f, {-2.0f, 1.6225f}, true, 0.2f, 2.7298872f},
        {"player, grows 6 %", player, 45.0f, 0.0f, {-10.0f, 5.0f}, true, 0.2f, 11.85116f},
        {"player, capped", player, 45.0f, 0.0f, {-12.0f, 3.0f}, true, 0.2f, 12.6f},
        {"player, ball leaving it", player, 45.0f, 0.0f, {2.0f, 1.6225f}, false, 0.0f, 0.0f},
        {"computer, near centre", computer, 315.0f, 1.6225f, {2.0f, 1.6225f}, true, 0.2f, 2.7298872f},
        {"computer, end and capped", computer, 315.0f, 107.84f, {3.0f, 107.84f}, true, 0.5f, 12.6f},
        {"computer, ball leaving it", computer, 315.0f, 1.6225f, {-2.0f, 1.6225f}, false, 0.0f, 0.0f},
    };

    for (const auto& c : cases)
    {
        PongGame game;
        startRally(game, 360, 649);
        const float centre = 300.0f;
        // A height of 300 is well inside the paddle range of 103.84 to 545.16, so the limits do
        // not shift either paddle during the tick.
        A::playerY(game) = centre;
        A::aiY(game) = centre;
        // The computer's paddle chases the ball's height before the move: a
        // ball level with it leaves it where it is.
        const juce::Point<float> after(c.x, centre + c.dy);
        // Starts one velocity back, so that the tick's own move lands the ball on the position
        // named in the row.
        A::ballPos(game) = after - c.velocity;
        if (c.near == computer)
        {
            // Guards the table: a computer row must have dy equal to its vertical velocity,
            // otherwise the paddle would move during the tick and the offset would no longer be
            // the one written down.
            ASSERT_FLOAT_EQ(A::ballPos(game).y, centre) << c.name;
        }
        A::ballVel(game) = c.velocity;

        A::step(game, centre);

        if (c.near == computer)
        {
            ASSERT_EQ(A::aiY(game), centre) << c.name;
        }
        EXPECT_NEAR(A::ballPos(game).x, after.x, tolerance) << c.name << ": the ball is not pushed out";
        EXPECT_NEAR(A::ballPos(game).y, after.y, tolerance) << c.name;
        if (!c.hit)
        {
            // A miss must leave the velocity exactly as it was. The slope and speed of such a row
            // are only fillers, so the checks below are skipped.
            EXPECT_EQ(A::ballVel(game), c.velocity) << c.name;
            continue;
        }
        // The ball always leaves toward the opposite side: right from the player, left from the
        // computer.
        const float away = c.near == player ? 1.0f : -1.0f;
        // The slope is the vertical share of the speed, which leaves sqrt(1 - slope squared) for
        // the horizontal part. With slope 0.3 and speed 2.7299 that is about 2.604 across and
        // 0.819 down.
        EXPECT_NEAR(A::ballVel(game).x, away * c.speed * std::sqrt(1.0f - c.slope * c.slope), tolerance) << c.name;
        EXPECT_NEAR(A::ballVel(game).y, c.speed * c.slope, tolerance) << c.name;
    }
}

// One game runs through all the steps, so their order matters: the scores add up from 0:0 to 1:1,
// and each point starts a serve pause that the next step has to end.
TEST(PongGame, WallsReflectAndEachSideScores)
{
    PongGame game;
    startRally(game, 360, 649);

    // Top wall: the ball is put back on the wall and sent down.
    A::ballPos(game) = {180.0f, 9.0f};
    // The move would take the ball from y 9 to 7, above the limit of 8, the ball's radius. It is
    // set to 8 and only the vertical sign changes; unlike a paddle, a wall adds no speed.
    A::ballVel(game) = {2.0f, -2.0f};
    A::step(game, 300.0f);
    EXPECT_EQ(A::ballPos(game), juce::Point<float>(182.0f, 8.0f));
    EXPECT_EQ(A::ballVel(game), juce::Point<float>(2.0f, 2.0f));

    // Bottom wall.
    A::ballPos(game) = {180.0f, 640.0f};
    // The mirror case: 640 + 2 = 642 lies past 649 - 8 = 641.
    A::ballVel(game) = {2.0f, 2.0f};
    A::step(game, 300.0f);
    EXPECT_EQ(A::ballPos(game), juce::Point<float>(182.0f, 641.0f));
    EXPECT_EQ(A::ballVel(game), juce::Point<float>(2.0f, -2.0f));

    // Touching the wall exactly is not a bounce.
    A::ballPos(game) = {180.0f, 10.0f};
    // 10 - 2 lands exactly on 8, so the comparison with the limit has to be strict.
    A::ballVel(game) = {2.0f, -2.0f};
    A::step(game, 300.0f);
    EXPECT_EQ(A::ballVel(game), juce::Point<float>(2.0f, -2.0f));

    // Past the player's paddle: the computer scores and serves toward the player.
    A::ballPos(game) = {9.0f, 600.0f};
    // The ball moves from x 9 to 7 at height 600.5. With the mouse at 0 the paddle is centred at
    // 103.84 and reaches down to about 216 including the ball's radius, so it cannot save the
    // point.
    A::ballVel(game) = {-2.0f, 0.5f};
    A::step(game, 0.0f); // paddle up at the top, far from the ball
    EXPECT_EQ(A::aiScore(game), 1);
    EXPECT_EQ(A::playerScore(game), 0);
    EXPECT_EQ(A::ballPos(game), juce::Point<float>(180.0f, 324.5f));
    // The serve replaces the rally's velocity rather than turning it round; its sign shows who
    // receives.
    EXPECT_FLOAT_EQ(A::ballVel(game).x, -2.0f);
    EXPECT_TRUE(A::serving(game));
    EXPECT_EQ(A::serveTicks(game), 60);

    // Past the computer's paddle: the player scores and serves toward the computer.
    A::serving(game) = false;
    // The preceding point began a new pause, in which the ball would not move, so serving is
    // cleared first. From 200 the computer's paddle can climb down only 7.788 px in this tick,
    // which leaves it far from a ball at 600.
    A::aiY(game) = 200.0f;
    A::ballPos(game) = {351.0f, 600.0f};
    A::ballVel(game) = {2.0f, 0.5f};
    A::step(game, 300.0f);
    EXPECT_EQ(A::aiScore(game), 1);
    EXPECT_EQ(A::playerScore(game), 1);
    EXPECT_FLOAT_EQ(A::ballVel(game).x, 2.0f);
    EXPECT_TRUE(A::serving(game));
    EXPECT_TRUE(game.isTimerRunning());
    // At 1:1 the game has to go on, with the timer still running for the next serve.
    EXPECT_FALSE(game.gameOver);
}

// Plays the deciding point from scores just short of the end, then checks that the game freezes,
// names the winner and ignores later ticks.
TEST(PongGame, FifthPointEndsTheGameWithTheRightWinner)
{
    struct Case
    {
        int player, ai;
        bool playerWinsPoint;
        const char* headline;
    };
    // The first two numbers are the scores before the point. They include a close game and a clear
    // one for each winner, so the headline must follow the score and not merely the last edge
    // crossed or a fixed margin.
    const Case cases[] = {
        {3, 4, false, "AI WINS"}, {4, 4, true, "YOU WIN"}, {4, 0, true, "YOU WIN"}, {0, 4, false, "AI WINS"}};

    for (const auto& c : cases)
    {
        PongGame game;
        startRally(game, 360, 649);
        A::playerScore(game) = c.player;
        A::aiScore(game) = c.ai;
        // The ball crosses an edge, clear of both paddles.
        A::playerY(game) = 110.0f;
        // Even after this tick's step of 7.788 px the computer's paddle reaches only to about 230
        // including the ball's radius, and the player's no further than about 216. The ball
        // crosses at 600.
        A::aiY(game) = 110.0f;
        const juce::Point<float> crossing(c.playerWinsPoint ? 355.0f : 5.0f, 600.0f);
        // Set before the position, which is derived from it. The vertical part is zero, so the
        // ball arrives exactly on the crossing point and can be compared without a margin.
        A::ballVel(game) = {c.playerWinsPoint ? 2.0f : -2.0f, 0.0f};
        A::ballPos(game) = crossing - A::ballVel(game);

        A::step(game, 0.0f);

        const auto row = juce::String(c.player) + ":" + juce::String(c.ai);
        EXPECT_TRUE(game.gameOver) << row;
        EXPECT_FALSE(game.isTimerRunning()) << row;
        EXPECT_EQ(A::playerScore(game), c.player + (c.playerWinsPoint ? 1 : 0)) << row;
        EXPECT_EQ(A::aiScore(game), c.ai + (c.playerWinsPoint ? 0 : 1)) << row;
        // An ordinary point puts the ball back in the centre for a serve; the last one must not.
        EXPECT_EQ(A::ballPos(game), crossing) << row << ": the ball stays where it left";
        EXPECT_EQ(A::resultHeadline(game), c.headline) << row;

        // The result screen is still: further ticks change nothing.
        const auto before = Snapshot::of(game);
        // A mouse height of 500 would visibly move the player's paddle if the step still did
        // anything.
        A::step(game, 500.0f);
        EXPECT_TRUE(Snapshot::of(game) == before) << row;
    }

    // Four points are not enough.
    PongGame game;
    startRally(game, 360, 649);
    // Points are awarded directly, without playing them, to find the exact threshold: open after
    // four, over after the fifth.
    for (int i = 0; i < 4; ++i)
        game.pointScored(+1);
    EXPECT_FALSE(game.gameOver);
    game.pointScored(+1);
    EXPECT_TRUE(game.gameOver);
}

// Every row sends one key or click to one screen and expects a new game, a repeated serve or no
// change at all.
TEST(PongGame, InputByScreen)
{
    enum Screen
    {
        intro,
        play,
        result
    };
    enum Expect
    {
        newGame,
        reserve,
        nothing
    };
    struct Case
    {
        Screen screen;
        juce::KeyPress key; // an invalid key stands for a mouse press
        Expect expect;
    };
    // A default-constructed KeyPress is not valid, which lets the table mark mouse rows without a
    // further field.
    const juce::KeyPress click;
    const juce::KeyPress shiftSpace(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, ' ');
    const juce::KeyPress letter('a');
    const juce::KeyPress enter(juce::KeyPress::returnKey);
    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    const juce::KeyPress up(juce::KeyPress::upKey);
    const Case cases[] = {
        {intro, space, newGame},  {intro, shiftSpace, newGame}, {intro, click, newGame},   {intro, letter, nothing},
        {intro, enter, nothing},  {intro, escape, nothing},     {play, space, reserve},    {play, shiftSpace, reserve},
        {play, click, nothing},   {play, letter, nothing},      {play, up, nothing},       {result, space, newGame},
        {result, click, newGame}, {result, enter, nothing},     {result, escape, nothing}, {result, letter, nothing},
    };
    const char* screenNames[] = {"intro", "play", "result"};

    for (const auto& c : cases)
    {
        PongGame game;
        openOnIntro(game, 360, 649);
        // The result rows need a started game too, so they share this setup. Scores of 2:1 and a
        // ball off the centre make the outcomes distinguishable: a new game clears the scores, a
        // re-serve keeps them but centres the ball.
        if (c.screen != intro)
        {
            startRally(game, 360, 649);
            A::playerScore(game) = 2;
            A::aiScore(game) = 1;
            A::ballPos(game) = {100.0f, 200.0f};
            A::ballVel(game) = {-3.0f, 1.0f};
        }
        // The finished state is put together by hand, so this test does not rely on the scoring
        // code.
        if (c.screen == result)
        {
            A::playerScore(game) = 5;
            game.gameOver = true;
            game.stopTimer();
        }
        const auto row = juce::String(screenNames[c.screen]) + " " +
                         (c.key.isValid() ? c.key.getTextDescription() : juce::String("click"));
        // Taken after all the setup and directly before the input, so any difference comes from
        // the input alone.
        const auto before = Snapshot::of(game);

        bool consumed = false;
        if (c.key.isValid())
            consumed = game.keyPressed(c.key);
        else
            game.mouseDown(editortest::mouseEventAt(game, {180.0f, 400.0f}));

        // mouseDown returns nothing, so only key presses can be checked for being consumed. In
        // JUCE a key that returns false is offered to other components, which matters for keys the
        // game does not use.
        if (c.key.isValid())
        {
            EXPECT_EQ(consumed, c.expect != nothing) << row << ": only the space bar is used";
        }

        switch (c.expect)
        {
        case nothing:
            // The snapshot includes the timer, so an ignored input may neither start nor stop it.
            EXPECT_TRUE(Snapshot::of(game) == before) << row;
            break;
        case newGame:
            EXPECT_FALSE(game.showIntro) << row;
            EXPECT_FALSE(game.gameOver) << row;
            EXPECT_EQ(A::playerScore(game), 0) << row;
            EXPECT_EQ(A::aiScore(game), 0) << row;
            EXPECT_TRUE(A::serving(game)) << row;
            EXPECT_GT(A::ballVel(game).x, 0.0f) << row << ": the first serve goes to the computer";
            EXPECT_TRUE(game.isTimerRunning()) << row;
            break;
        case reserve:
            EXPECT_EQ(A::playerScore(game), 2) << row;
            EXPECT_EQ(A::aiScore(game), 1) << row;
            EXPECT_EQ(A::ballPos(game), juce::Point<float>(180.0f, 324.5f)) << row;
            EXPECT_EQ(A::playerY(game), 324.5f) << row;
            EXPECT_EQ(A::aiY(game), 324.5f) << row;
            // The ball was moving at -3, so the new serve goes right. Only the direction is
            // turned; the speed is the serve's own 2.0 and not 3.
            EXPECT_FLOAT_EQ(A::ballVel(game).x, 2.0f) << row << ": the ball is sent the other way";
            EXPECT_TRUE(A::serving(game)) << row;
            EXPECT_TRUE(game.isTimerRunning()) << row;
            break;
        }
    }

    // A re-serve reverses a ball moving toward the computer as well.
    PongGame game;
    startRally(game, 360, 649);
    // From +2.5 to -2.0: the direction depends on where the ball was heading, not on a fixed
    // receiver.
    A::ballVel(game) = {2.5f, 1.0f};
    EXPECT_TRUE(game.keyPressed(space));
    EXPECT_FLOAT_EQ(A::ballVel(game).x, -2.0f);
}

// Hiding must stop the timer without losing the scores, and the close button must reach the
// owner's callback.
TEST(PongGame, HidingStopsTheTimerAndCloseRunsOnClose)
{
    PongGame game;
    startRally(game, 360, 649);
    A::playerScore(game) = 3;
    ASSERT_TRUE(game.isTimerRunning());

    game.setVisible(false);
    EXPECT_FALSE(game.isTimerRunning());
    game.setVisible(true);
    EXPECT_FALSE(game.isTimerRunning()) << "showing starts nothing";
    EXPECT_EQ(A::playerScore(game), 3) << "the scores survive until a new game";

    // Looked up by its component ID, which has to stay the same for this test to find the button.
    auto* close = dynamic_cast<juce::Button*>(game.findChildWithID("pongCloseButton"));
    ASSERT_NE(close, nullptr);
    // The left edge is 360 - 100 - 8 = 252, which leaves 8 px on the right as well as at the top.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(252, 8, 100, 26));
    int closes = 0;
    game.onClose = [&closes] { ++closes; };
    // triggerClick only posts the click, so the callback runs once messages are handled; checking
    // the count before pumping them would still find 0.
    close->triggerClick();
    editortest::pumpMessages(50);
    EXPECT_EQ(closes, 1);
}

TEST(PongGame, TimerStepsNothingWhileTheGameIsNotOnScreen)
{
    // Visible itself but in no window: as unseen as inside a hidden or
    // minimised editor.
    PongGame game;
    startRally(game, 360, 649);
    A::ballPos(game) = {100.0f, 200.0f};
    A::ballVel(game) = {-3.0f, 1.0f};
    // Without a window a component is never showing, even when its visible flag is set. The
    // assertion makes sure the test really meets that condition.
    ASSERT_FALSE(game.isShowing());

    const auto before = Snapshot::of(game);
    // The serve pause is over and the velocity is not zero, so a single step would move the ball
    // by (-3, 1) and show up in the snapshot.
    editortest::tick(game, 200);
    EXPECT_TRUE(Snapshot::of(game) == before);
}

// The computer's paddle has a limited speed, while the player's follows the mouse at once and is
// limited only in range.
TEST(PongGame, ComputerPaddleStepLimitAndPlayerPaddleRange)
{
    struct Case
    {
        int w, h;
        float aiY, ballY, expectedAiY;
    };
    // Worked rows: a gap of 200 px allows only 0.012 x 649 = 7.788, while a gap of 5 gives 0.6 x 5
    // = 3. From 540 the step would end at 547.788, beyond 649 - 103.84 = 545.16. At height 2500
    // the share would be 30, so the fixed 26 applies.
    const Case cases[] = {
        {360, 649, 300.0f, 500.0f, 307.788f},   // limited to 0.012 x 649
        {360, 649, 300.0f, 100.0f, 292.212f},   // both ways
        {360, 649, 300.0f, 305.0f, 303.0f},     // 0.6 of a small gap
        {360, 649, 540.0f, 640.0f, 545.16f},    // stops at the bottom of its range
        {606, 1092, 500.0f, 900.0f, 513.104f},  // 0.012 x 1092
        {600, 2500, 1000.0f, 2000.0f, 1026.0f}, // never more than 26 px a tick
    };
    for (const auto& c : cases)
    {
        PongGame game;
        openOnIntro(game, c.w, c.h);
        ASSERT_TRUE(game.keyPressed(space)); // serving: the ball stays put
        A::aiY(game) = c.aiY;
        // Only the height is changed. As the pause holds the ball there, the paddle's target
        // cannot move during the tick.
        A::ballPos(game).y = c.ballY;
        A::step(game, (float) c.h / 2.0f);
        EXPECT_NEAR(A::aiY(game), c.expectedAiY, 1.0e-3f) << c.w << " x " << c.h << " from " << c.aiY;
    }

    PongGame game;
    openOnIntro(game, 360, 649);
    ASSERT_TRUE(game.keyPressed(space));
    const struct
    {
        float mouse, expected;
    } mouseCases[] = {{250.0f, 250.0f}, {0.0f, 103.84f}, {-500.0f, 103.84f}, {5000.0f, 545.16f}};
    // The same game is used for all rows, so the last one takes the paddle from 103.84 to 545.16
    // in a single tick.
    for (const auto& m : mouseCases)
    {
        A::step(game, m.mouse);
        EXPECT_NEAR(A::playerY(game), m.expected, 1.0e-3f) << "mouse at " << m.mouse;
    }
}

// Resizes a running game several times and checks the limits both at once and during 400 further
// ticks at each size.
TEST(PongGame, ResizeDuringPlayKeepsEverythingInsideTheField)
{
    PongGame game;
    startRally(game, 360, 649);
    // Near the bottom right corner, with both paddles low, so that shrinking to 200 x 150 leaves
    // everything outside the new field unless the resize brings it back.
    A::ballPos(game) = {340.0f, 630.0f};
    A::ballVel(game) = {3.0f, 2.0f};
    A::playerY(game) = 540.0f;
    A::aiY(game) = 540.0f;

    // Reads the size from the game on every call, so one lambda serves all the sizes.
    const auto checkInside = [&game](const juce::String& when) {
        const auto w = (float) game.getWidth(), h = (float) game.getHeight();
        const auto half = A::paddleHalf(game);
        EXPECT_LE(2.0f * half, h) << when;
        EXPECT_GE(A::playerY(game) - half, 0.0f) << when;
        EXPECT_LE(A::playerY(game) + half, h) << when;
        EXPECT_GE(A::aiY(game) - half, 0.0f) << when;
        EXPECT_LE(A::aiY(game) + half, h) << when;
        const auto ball = A::ballPos(game);
        // A ball of radius 8 cannot fit into fewer than 16 px. At 12 x 10 only its centre has to
        // be inside.
        if (w >= 16.0f && h >= 16.0f)
        {
            EXPECT_GE(ball.x, 8.0f) << when;
            EXPECT_LE(ball.x, w - 8.0f) << when;
            EXPECT_GE(ball.y, 8.0f) << when;
            EXPECT_LE(ball.y, h - 8.0f) << when;
        }
        else
        {
            EXPECT_GE(ball.x, 0.0f) << when;
            EXPECT_LE(ball.x, w) << when;
            EXPECT_GE(ball.y, 0.0f) << when;
            EXPECT_LE(ball.y, h) << when;
        }
    };

    // The state carries over from one size to the next, so the order tests shrinking, growing, a
    // flat field, a tiny one and the return to the first size.
    const juce::Point<int> sizes[] = {{200, 150}, {606, 1092}, {270, 100}, {12, 10}, {360, 649}};
    juce::Random mouse(42);
    for (const auto size : sizes)
    {
        game.setSize(size.x, size.y);
        const auto row = juce::String(size.x) + " x " + juce::String(size.y);
        // Checked before any tick, because the resize itself has to move things back inside.
        checkInside("right after resizing to " + row);
        EXPECT_NEAR(A::paddleHalf(game), 0.16f * (float) size.y, tolerance) << row;

        // Play on at the new size with the mouse anywhere, even off the game.
        for (int i = 0; i < 400; ++i)
        {
            // Cleared before every tick so that nobody reaches five points; after that a step
            // would do nothing and the remaining ticks would test nothing.
            A::playerScore(game) = A::aiScore(game) = 0;
            A::step(game, (float) mouse.nextInt({-200, size.y + 200}));
            if (!A::serving(game))
                checkInside("tick " + juce::String(i) + " at " + row);
            // Stops at the first failure, since the same error would otherwise be reported on
            // hundreds of ticks.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(PongGame, EveryTickAsksForARepaintIncludingTheServePause)
{
    PongGame game;
    openOnIntro(game, 360, 649);
    int repaints = 0;
    // The component takes ownership of the counter, which only refers to the local int.
    game.setCachedComponentImage(new RepaintCounter(repaints));
    ASSERT_TRUE(game.keyPressed(space));

    for (int tick = 1; tick <= 80; ++tick)
    {
        // Compared tick by tick, so that several repaints in one tick cannot make up for none in
        // another. The 80 ticks cover the pause and the flight after it.
        const int before = repaints;
        A::step(game, (float) (100 + 3 * tick)); // the paddle moves on every tick
        ASSERT_GT(repaints, before) << "tick " << tick << (tick < 60 ? " (serve pause)" : "");
    }
    // Deletes the counter now. The int was declared after the game and is destroyed before it, so
    // the counter would otherwise outlive what it refers to.
    game.setCachedComponentImage(nullptr);
}

// Reads single pixels of the three screens; the positions follow from the 360 x 649 layout.
TEST(PongGame, ScreensDrawWhatTheyShow)
{
    const juce::Colour background(0xFF121216);
    const juce::Colour figures(0xFFF2EEE6);

    PongGame game;
    startRally(game, 360, 649);
    A::playerY(game) = 200.0f;
    A::aiY(game) = 450.0f;
    A::ballPos(game) = {120.0f, 500.0f};

    auto image = editortest::snapshot(game);
    // The paddles' faces are at x 40 and 320, so 37 and 323 lie just behind them. The upper end is
    // at 200 - 103.84 = 96.16: row 97 is still paddle, row 95 is background.
    EXPECT_EQ(image.getPixelAt(37, 200).getARGB(), figures.getARGB()) << "player's paddle";
    EXPECT_EQ(image.getPixelAt(37, 200 - 103).getARGB(), figures.getARGB()) << "player's paddle, upper end";
    EXPECT_EQ(image.getPixelAt(37, 200 - 105).getARGB(), background.getARGB()) << "above the player's paddle";
    EXPECT_EQ(image.getPixelAt(323, 450).getARGB(), figures.getARGB()) << "computer's paddle";
    EXPECT_EQ(image.getPixelAt(120, 500).getARGB(), figures.getARGB()) << "ball";
    const auto line = image.getPixelAt(180, 7);
    // The line is translucent white, so its expected colour is worked out over the background. A
    // difference of 1 allows for rounding in the blend.
    const auto expectedLine = background.overlaidWith(juce::Colour(0x59FFFFFF));
    EXPECT_NEAR(line.getRed(), expectedLine.getRed(), 1) << "centre line";
    EXPECT_NEAR(line.getBlue(), expectedLine.getBlue(), 1) << "centre line";
    EXPECT_EQ(image.getPixelAt(180, 20).getARGB(), background.getARGB()) << "gap in the centre line";

    // The result screen keeps the centre line and scores but drops paddles and ball.
    game.gameOver = true;
    // No step ran in between: the flag alone must change what is drawn, although paddles and ball
    // keep their positions.
    image = editortest::snapshot(game);
    EXPECT_EQ(image.getPixelAt(37, 200).getARGB(), background.getARGB());
    EXPECT_EQ(image.getPixelAt(323, 450).getARGB(), background.getARGB());
    EXPECT_EQ(image.getPixelAt(120, 500).getARGB(), background.getARGB());

    // The intro shows only its texts: no field.
    game.gameOver = false;
    // gameOver is cleared first so that only the intro flag decides the screen.
    game.showIntro = true;
    image = editortest::snapshot(game);
    EXPECT_EQ(image.getPixelAt(180, 7).getARGB(), background.getARGB());
    EXPECT_EQ(image.getPixelAt(37, 200).getARGB(), background.getARGB());
}
