#pragma once

// Where things sit on the pedal face, in pixels of the 606 x 1092 picture.
// The editor lays its knobs, footswitch and buttons over these places, so
// they must not move.
namespace pedalart {
constexpr int faceWidth = 606;
constexpr int faceHeight = 1092;

struct Spot
{
    float x, y;
};

constexpr Spot speedKnob{148.0f, 153.0f};
constexpr Spot depthKnob{456.0f, 153.0f};
constexpr float knobRadius = 88.0f;

// The knob's travel, clockwise from twelve o'clock.
constexpr float scaleStartDegrees = 216.0f;
constexpr float scaleEndDegrees = 504.0f;

// The editor slides this rectangle down by up to 7 px to show a press, so
// the switch and its shadow stay inside it with a plain margin around them.
constexpr int capX = 155, capY = 709, capWidth = 296, capHeight = 236;
constexpr Spot footswitch{303.0f, 827.0f};

// Between the knobs, clear of their scales and of the footswitch cap; the
// only place where the on and off pictures differ.
constexpr Spot led{303.0f, 200.0f};
constexpr float ledAreaRadius = 46.0f;

// The band at the top holds the editor's PRESETS and gear buttons, the
// bottom-right corner its resizer: nothing is printed there.
constexpr int plainTopBand = 70;
} // namespace pedalart
