#pragma once

// Reaches the hidden game's state and its one-tick step, so tests can set up
// a rally and play it deterministically with a chosen mouse height.

#include "editor/PongGame.h"

namespace chorusplovan {
struct PongGameTestAccess
{
    static juce::Point<float>& ballPos(PongGame& g) { return g.ballPos; }
    static juce::Point<float>& ballVel(PongGame& g) { return g.ballVel; }
    static float& paddleHalf(PongGame& g) { return g.paddleHalf; }
    static float& playerY(PongGame& g) { return g.playerY; }
    static float& aiY(PongGame& g) { return g.aiY; }
    static int& playerScore(PongGame& g) { return g.playerScore; }
    static int& aiScore(PongGame& g) { return g.aiScore; }
    static bool& serving(PongGame& g) { return g.serving; }
    static int& serveTicks(PongGame& g) { return g.serveTicks; }
    static juce::Random& serveRandom(PongGame& g) { return g.serveRandom; }
    static void step(PongGame& g, float mouseY) { g.step(mouseY); }
    static juce::String resultHeadline(const PongGame& g) { return g.resultHeadline(); }
};
} // namespace chorusplovan
