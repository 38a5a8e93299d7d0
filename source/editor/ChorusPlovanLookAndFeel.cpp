/*
 * Paints a knob's pointer and nothing for a text button's background or label. The two button
 * overrides are empty on purpose: falling back to the base class would paint over the picture. No
 * drawing state is kept, so a pointer depends only on the arguments and the fixed colour.
 */
#include "editor/ChorusPlovanLookAndFeel.h"

#include <cmath>

namespace chorusplovan {
ChorusPlovanLookAndFeel::~ChorusPlovanLookAndFeel() = default;

void ChorusPlovanLookAndFeel::drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool)
{
}

void ChorusPlovanLookAndFeel::drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool)
{
}

bool ChorusPlovanLookAndFeel::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&)
{
    return false;
}

void ChorusPlovanLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float startAngle, float endAngle, juce::Slider&)
{
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const float radius = (float) juce::jmin(width, height) * 0.5f;
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;

    // Screen y grows downwards, hence the minus before the cosine. A 100 x 100 knob at 0, 0 with
    // angle 0 gets a line from (50, 35) up to (50, 21), 3.5 pixels thick.
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const juce::Line<float> pointer(cx + 0.30f * radius * s, cy - 0.30f * radius * c, cx + 0.58f * radius * s,
                                    cy - 0.58f * radius * c);

    // Thin enough to sit inside the printed scale at full size, never thinner
    // than a couple of pixels on the smallest editor.
    const float thickness = juce::jmax(0.07f * radius, 2.2f);

    juce::Path path;
    path.addLineSegment(pointer, thickness);
    g.setColour(juce::Colour(pointerColour));
    g.fillPath(path);
}
} // namespace chorusplovan
