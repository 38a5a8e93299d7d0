#pragma once

#include <juce_graphics/juce_graphics.h>

// Where the pedal face and the controls laid over it sit in an editor of any
// size. Face coordinates are pixels of the pedal pictures (606 x 1092); the
// face keeps its aspect ratio and is centred, so a host that forces another
// ratio gets equal margins and the controls still follow the printed knobs.
namespace chorusplovan::pedalface {
// The pictures' nominal size: the layout below is drawn against it.
constexpr int nominalWidth = 606;
constexpr int nominalHeight = 1092;

// The face's place in the editor, in editor pixels, and the picture-to-editor
// factor.
struct Fit
{
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    float scale = 1.0f;

    juce::Rectangle<float> area() const { return {x, y, width, height}; }
};

// Fits a picture of imageWidth x imageHeight into the editor. A missing
// picture (either side 0) is laid out as the nominal face, so the controls
// stay where the face would be even when nothing can be drawn.
Fit fit(int editorWidth, int editorHeight, int imageWidth, int imageHeight);

// The knob with its printed body centred at picture x (y is shared by both).
juce::Rectangle<int> knobBounds(const Fit& f, float centreX);
constexpr float rateKnobCentreX = 148.0f;
constexpr float depthKnobCentreX = 456.0f;

// The footswitch's click area: a 300-pixel square around the printed cap.
juce::Rectangle<int> footswitchBounds(const Fit& f);

// The gear (at the face's top right) and PRESETS (at its top centre) sit on
// the face wherever it is drawn. They keep their size on a face as large as
// the default pedal's or larger, and shrink with a smaller face, so that they
// never cover the knobs' scales.
juce::Rectangle<int> settingsButtonBounds(const Fit& f);
juce::Rectangle<int> presetButtonBounds(const Fit& f);

// The footswitch cap as cut from the effect-on picture, in picture pixels.
constexpr int capX = 155, capY = 709, capWidth = 296, capHeight = 236;

// Where the cap is drawn while pressed: it sinks by up to 7 picture pixels
// (pressLevel 0 = up, 1 = fully down).
juce::Rectangle<float> pressedCapBounds(const Fit& f, float pressLevel);

// The opening that shows behind the cap once it has moved.
juce::Rectangle<float> capHoleBounds(const Fit& f);
} // namespace chorusplovan::pedalface
