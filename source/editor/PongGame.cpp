#include "editor/PongGame.h"

namespace chorusplovan
{
PongGame::PongGame() = default;
PongGame::~PongGame() = default;

void PongGame::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void PongGame::resized()
{
}

void PongGame::timerCallback()
{
}
} // namespace chorusplovan
