#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan
{
// A small Pong game hidden behind a long press on the settings panel's "?".
class PongGame : public juce::Component, public juce::Timer
{
public:
    PongGame();
    ~PongGame() override;

    std::function<void()> onClose;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // A side has reached the winning score: the result screen is shown.
    bool gameOver = false;
    // The intro screen is shown and the game waits for a start.
    bool showIntro = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PongGame)
};
} // namespace chorusplovan
