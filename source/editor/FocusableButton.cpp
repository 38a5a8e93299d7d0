/*
 * Adds a focus ring and the Space key to JUCE's text button, leaving the rest to the base class.
 */
#include "editor/FocusableButton.h"

namespace chorusplovan {
namespace {
constexpr float ringRadius = 4.0f;
constexpr float ringThickness = 2.0f;
} // namespace

void FocusableButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    juce::TextButton::paintButton(g, highlighted, down);
    if (hasKeyboardFocus(false))
    {
        g.setColour(juce::Colour(ringColour));
        // Insetting by 1, half the ring's thickness, keeps the stroke inside the button's bounds,
        // where it isn't clipped.
        g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(1.0f), ringRadius, ringThickness);
    }
}

bool FocusableButton::keyPressed(const juce::KeyPress& key)
{
    if (isEnabled() && key.isKeyCode(juce::KeyPress::spaceKey))
    {
        triggerClick();
        return true;
    }
    // Return is handled here, by the base class.
    return juce::TextButton::keyPressed(key);
}
} // namespace chorusplovan
