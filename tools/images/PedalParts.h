#pragma once

#include <juce_graphics/juce_graphics.h>

// The hardware on the pedal's face, each drawn at a given centre. They shade
// pixels directly (metal, knurling, lenses), so they work on RGB and ARGB
// images alike.
namespace pedalart {
// A dark knob with a knurled skirt and a satin top, and its shadow. It has no
// pointer: the editor draws that.
void drawKnob(juce::Image& image, juce::Point<float> centre, float radius);

// A chrome stomp switch: washer, hex nut and domed cap, with its shadow,
// all within 108 px of the centre.
void drawFootswitch(juce::Image& image, juce::Point<float> centre);

// A red LED in a chrome bezel; lit, it glows.
void drawLed(juce::Image& image, juce::Point<float> centre, bool lit);

// A pan-head cross screw.
void drawScrew(juce::Image& image, juce::Point<float> centre);
} // namespace pedalart
