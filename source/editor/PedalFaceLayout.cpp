/*
 * Turns an editor size into the places of the face, the controls and the moving cap. fit() comes
 * first; its Fit is then handed to the other functions, which scale picture coordinates by it and
 * add the face's offset. Nothing is stored between calls, so the Fit has to be computed again
 * after a resize. Controls get whole-pixel bounds, while the cap and its hole stay fractional.
 */
#include "editor/PedalFaceLayout.h"

// All in single precision, so every editor places its controls on the same
// pixels whatever the platform.
namespace chorusplovan::pedalface {
namespace {
// From here to capTravel the values are picture pixels, to be multiplied by a Fit's scale before
// use.
constexpr float knobCentreY = 153.0f;
constexpr float knobRadius = 88.0f;
constexpr float footswitchCentreX = 303.0f;
constexpr float footswitchCentreY = 827.0f;
constexpr float footswitchHalfSide = 150.0f;
// Tied to the cap's rectangle in the header: 303 - 148 = 155 is capX, 827 - 118 = 709 is capY, and
// the doubled halves are capWidth and capHeight. Change them together, or the cap is drawn
// stretched or out of place.
constexpr float capHalfWidth = 148.0f;
constexpr float capHalfHeight = 118.0f;
constexpr float capTravel = 7.0f;

// The header buttons' size in editor pixels on a face at least as large as
// the default pedal (360 pixels wide), and their distance from its edges.
constexpr float headerButtonHeight = 26.0f;
constexpr float presetButtonWidth = 110.0f;
constexpr float headerInset = 8.0f;
constexpr float headerFullSizeScale = 360.0f / (float) nominalWidth;

// A face 180 pixels wide gives 0.5, so the gear shrinks from 26 to 13 pixels; from 360 upwards the
// result stays 1.
float headerScale(const Fit& f)
{
    return juce::jmin(1.0f, f.scale / headerFullSizeScale);
}

// Edges rounded one by one, so that a button sits on the same pixels as the
// face beneath it whatever its size.
juce::Rectangle<int> roundedEdges(float x, float y, float width, float height)
{
    // For x = 10.4 and width = 5.2 the edges round to 10 and 16, so the width is 6, where rounding
    // it alone would give 5.
    const int left = juce::roundToInt(x), top = juce::roundToInt(y);
    return {left, top, juce::roundToInt(x + width) - left, juce::roundToInt(y + height) - top};
}

juce::Point<float> capTopLeft(const Fit& f)
{
    const float cx = f.x + footswitchCentreX * f.scale;
    const float cy = f.y + footswitchCentreY * f.scale;
    return {cx - capHalfWidth * f.scale, cy - capHalfHeight * f.scale};
}
} // namespace

Fit fit(int editorWidth, int editorHeight, int imageWidth, int imageHeight)
{
    if (imageWidth <= 0 || imageHeight <= 0)
    {
        imageWidth = nominalWidth;
        imageHeight = nominalHeight;
    }

    const float w = (float) editorWidth;
    const float h = (float) editorHeight;
    const float iw = (float) imageWidth;
    const float ih = (float) imageHeight;
    // The smaller ratio lets the whole picture fit. In a 360 x 700 editor the width decides: scale
    // is about 0.594, the height about 648.7, and y about 25.6.
    const float scale = juce::jmin(w / iw, h / ih);

    Fit f;
    f.width = iw * scale;
    f.height = ih * scale;
    f.x = w / 2.0f - f.width / 2.0f;
    f.y = h / 2.0f - f.height / 2.0f;
    f.scale = f.width / iw;
    return f;
}

juce::Rectangle<int> knobBounds(const Fit& f, float centreX)
{
    const float r = knobRadius * f.scale;
    // One rounded side for both dimensions keeps the area square wherever it lands.
    const int side = juce::roundToInt(2.0f * r);
    return {juce::roundToInt(centreX * f.scale + f.x - r), juce::roundToInt(knobCentreY * f.scale + f.y - r), side,
            side};
}

juce::Rectangle<int> footswitchBounds(const Fit& f)
{
    const float half = footswitchHalfSide * f.scale;
    const int side = juce::roundToInt(2.0f * footswitchHalfSide * f.scale);
    return {juce::roundToInt(footswitchCentreX * f.scale + f.x - half),
            juce::roundToInt(footswitchCentreY * f.scale + f.y - half), side, side};
}

juce::Rectangle<int> settingsButtonBounds(const Fit& f)
{
    const float s = headerScale(f);
    const float side = headerButtonHeight * s;
    const float right = f.x + f.width - headerInset * s;
    return roundedEdges(right - side, f.y + headerInset * s, side, side);
}

juce::Rectangle<int> presetButtonBounds(const Fit& f)
{
    const float s = headerScale(f);
    const float width = presetButtonWidth * s;
    return roundedEdges(f.x + f.width / 2.0f - width / 2.0f, f.y + headerInset * s, width, headerButtonHeight * s);
}

juce::Rectangle<float> pressedCapBounds(const Fit& f, float pressLevel)
{
    const auto topLeft = capTopLeft(f);
    // Only y depends on pressLevel, linearly: fully down at scale 0.594 is about 4.2 editor
    // pixels.
    return {topLeft.x, topLeft.y + capTravel * f.scale * pressLevel, 2.0f * capHalfWidth * f.scale,
            2.0f * capHalfHeight * f.scale};
}

juce::Rectangle<float> capHoleBounds(const Fit& f)
{
    const auto topLeft = capTopLeft(f);
    const float hw = capHalfWidth * f.scale;
    const float hh = capHalfHeight * f.scale;
    // Measured from the cap's resting place, so the hole stays still while the cap sinks. At scale
    // 1 it is inset by 11.84 pixels left and right and 14.16 at top and bottom.
    return {topLeft.x + 0.08f * hw, topLeft.y + 0.12f * hh, juce::jmax(0.0f, 2.0f * hw - 0.16f * hw),
            juce::jmax(0.0f, 2.0f * hh - 0.24f * hh)};
}
} // namespace chorusplovan::pedalface
