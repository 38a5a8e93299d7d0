#pragma once

#include <juce_graphics/juce_graphics.h>

namespace pedalart {
// The typefaces the face is printed with, loaded from font files.
struct Fonts
{
    juce::Typeface::Ptr lettering; // labels, maker
    juce::Typeface::Ptr logo;      // the product name
};

// The pedal seen from above, 606 x 1092 RGB: with the LED lit (effect on) or
// dark (effect off). The two differ only around the LED.
juce::Image drawPedalFace(const Fonts& fonts, bool ledLit);

// The knob on its own, 400 x 400 with a transparent surround.
juce::Image drawIsolatedKnob();
} // namespace pedalart
