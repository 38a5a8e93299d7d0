#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan {
// Draws the pedal's controls over the pedal picture. The knob bodies and the
// footswitch are printed in the picture, so a knob gets only its pointer line
// and a button draws nothing at all: it is an invisible hit area.
class ChorusPlovanLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ChorusPlovanLookAndFeel() = default;
    ~ChorusPlovanLookAndFeel() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                              bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    // A menu opened from a scaled pedal face keeps its normal size.
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override;

    // The pointer: a square-ended line from 0.30 r to 0.58 r of the knob's
    // radius, angle 0 straight up and growing clockwise.
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;

    // The pointer's colour: a warm off-white that reads on the dark knob caps.
    static constexpr juce::uint32 pointerColour = 0xFFF2EEE6;
};
} // namespace chorusplovan
