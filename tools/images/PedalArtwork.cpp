/*
 * Renders the pedal face in layers from the back forwards: plain margin, shaded enclosure, printed
 * scales and lettering, then the knobs, footswitch, LED and screws. The enclosure is computed per
 * pixel from a signed distance to a rounded box, which gives both its edge coverage and its rim
 * shading, while the print goes through juce::Graphics. The controls take their positions from the
 * shared layout constants. A larger knob on a transparent image comes from the same knob routine.
 */
#include "PedalArtwork.h"

#include "PedalLayout.h"
#include "PedalParts.h"
#include "PixelShading.h"

#include <cmath>

namespace pedalart {
namespace {
const juce::Colour margin{0xFF2A2A2C}; // the editor's own surround
const juce::Colour paint{26, 92, 122}; // anodised deep teal-blue
const juce::Colour ink{0xFFEFE7D2};    // cream screen print
constexpr float inkAlpha = 0.94f;

// Leaves 3 px of margin on each side of the 606 x 1092 picture: 3 + 600 = 603 and 3 + 1086 = 1089.
const juce::Rectangle<float> enclosure{3.0f, 3.0f, 600.0f, 1086.0f};
constexpr float cornerRadius = 22.0f;
constexpr float rimWidth = 16.0f;

// Signed distance to the enclosure's outline: negative inside, zero on the edge, positive outside.
// At the centre qx is -278 and qy is -521, so the result is -278 - 22 = -300, half the width.
float roundedBoxDistance(float x, float y)
{
    const auto c = enclosure.getCentre();
    const float qx = std::abs(x - c.x) - (enclosure.getWidth() * 0.5f - cornerRadius);
    const float qy = std::abs(y - c.y) - (enclosure.getHeight() * 0.5f - cornerRadius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - cornerRadius;
}

// Anodised aluminium brushed lengthwise: streaks that change across the face
// but hardly along it, so the footswitch cap, which the editor slides down a
// few pixels, shows no seam. The light falls from the upper left, and the
// rounded rim of the cast box catches it on two sides.
juce::Colour enclosureColour(float x, float y)
{
    const float streak =
        0.45f * noise1(x * 0.9f, 1) + 0.35f * noise1(x * 0.21f, 2) + 0.2f * hashUnit((int) x, 0, 3) - 0.5f;
    const float patch = 0.6f + 0.4f * noise2(x / 37.0f, y / 290.0f, 4);
    const float fleck = 0.012f * (hashUnit((int) x, (int) y, 5) - 0.5f);
    // Falls from 1.1 at the top left corner to 0.9 at the bottom right, mostly down the length of
    // the face.
    float light = 1.1f - 0.2f * (0.3f * x / (float) faceWidth + 0.7f * y / (float) faceHeight);
    light += 0.07f * std::pow(std::max(0.0f, 1.0f - std::hypot(x - 190.0f, y - 330.0f) / 620.0f), 2.0f);
    light *= 1.0f + 0.07f * streak * patch + fleck;

    const float inside = -roundedBoxDistance(x, y);
    if (inside < rimWidth)
    {
        const float e = 0.5f;
        // Samples one pixel apart give the outward direction of the nearest edge. The floor on its
        // length avoids a division by zero where the distance does not change.
        const float gx = roundedBoxDistance(x + e, y) - roundedBoxDistance(x - e, y);
        const float gy = roundedBoxDistance(x, y + e) - roundedBoxDistance(x, y - e);
        const float length = std::max(1.0e-6f, std::hypot(gx, gy));
        // The light vector has length 1, so this runs from -1 to 1: the left side gets 0.6, the
        // top 0.8, and the right and bottom the same values negated.
        const float facing = (gx * -0.6f + gy * -0.8f) / length;
        // Is 1 at the outline and 0 at 16 px inside, so the rim joins the flat face without a
        // visible step. The inner clamp holds it at 1 for pixels beyond the outline.
        const float slope = std::pow(1.0f - std::max(0.0f, inside) / rimWidth, 1.6f);
        light *= 1.0f + 0.5f * facing * slope;
        // A thin highlight centred 4.5 px inside the outline, on the lit sides only because facing
        // is cut off at zero.
        light += 0.35f * std::max(0.0f, facing) * std::exp(-std::pow((inside - 4.5f) / 1.6f, 2.0f));
        light *= 1.0f - 0.55f * (1.0f - smoothstep(inside / 2.2f));
    }
    return scaled(paint, light);
}

void drawEnclosure(juce::Image& image)
{
    shadePixels(image, image.getBounds(), [](float x, float y) {
        return Shade{enclosureColour(x, y), coverageFromDistance(roundedBoxDistance(x, y))};
    });
}

juce::Font fontOf(const juce::Typeface::Ptr& typeface, float height, float kerning = 0.0f)
{
    juce::Font font(typeface);
    font.setHeight(height);
    font.setExtraKerningFactor(kerning);
    return font;
}

// Zero degrees points straight up and angles grow clockwise. Image y runs downwards, hence sine
// for x and a subtracted cosine for y.
juce::Point<float> onDial(Spot centre, float radius, float degrees)
{
    const float a = juce::degreesToRadians(degrees);
    return {centre.x + radius * std::sin(a), centre.y - radius * std::cos(a)};
}

void printKnobScale(juce::Graphics& g, Spot knob)
{
    for (int i = 0; i <= 10; ++i)
    {
        // Eleven marks, 28.8 degrees apart: the first is at 216, the sixth at 360, which is
        // straight up, and the last at 504. The first, sixth and last are the long ones.
        const float degrees = scaleStartDegrees + (float) i * (scaleEndDegrees - scaleStartDegrees) / 10.0f;
        const bool major = i % 5 == 0;
        const float inner = knobRadius + 7.0f, outer = knobRadius + (major ? 18.0f : 13.0f);
        g.drawLine(juce::Line<float>(onDial(knob, inner, degrees), onDial(knob, outer, degrees)), major ? 3.4f : 2.2f);
    }
}

void printLabel(juce::Graphics& g, const juce::Font& font, const juce::String& text, float centreX, float y)
{
    g.setFont(font);
    g.drawText(text, juce::Rectangle<float>(centreX - 150.0f, y, 300.0f, font.getHeight()),
               juce::Justification::centred, false);
}

// Two voices drifting against each other: what a chorus does, printed.
void printWaves(juce::Graphics& g, float top, float height)
{
    const float left = 74.0f, right = (float) faceWidth - 74.0f;
    for (int voice = 0; voice < 2; ++voice)
    {
        juce::Path wave;
        const float cycles = voice == 0 ? 4.0f : 4.6f;
        for (float x = left; x <= right + 0.01f; x += 1.0f)
        {
            const float t = (x - left) / (right - left);
            // Zero at both ends and 1 in the middle, so both waves start and finish on the centre
            // line whatever their cycle count or phase.
            const float envelope = std::sin(juce::MathConstants<float>::pi * t);
            const float y = top + height * 0.5f -
                            0.5f * height * envelope *
                                std::sin(juce::MathConstants<float>::twoPi * cycles * t + (float) voice * 0.9f);
            // Holds on the first pass alone, since x starts as a copy of left.
            if (x == left)
                wave.startNewSubPath(x, y);
            else
                wave.lineTo(x, y);
        }
        g.setColour(ink.withMultipliedAlpha(voice == 0 ? inkAlpha : 0.55f));
        g.strokePath(wave, juce::PathStrokeType(voice == 0 ? 3.2f : 2.4f, juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
    }
}

// The jacks sit in the sides: input on the right, the two outputs on the
// left, as on most stomp boxes. A small arrow shows the way the signal goes.
void printJacks(juce::Graphics& g, const juce::Font& font)
{
    // The tip is the leftmost point, so both arrows point left, along the signal's way from the
    // input to the outputs.
    auto arrow = [&g](float tipX, float y) {
        juce::Path p;
        p.addTriangle(tipX, y, tipX + 9.0f, y - 5.5f, tipX + 9.0f, y + 5.5f);
        g.fillPath(p);
    };
    const float y = 760.0f, h = font.getHeight();
    g.setFont(font);
    g.drawText("IN", juce::Rectangle<float>(492.0f, y - h * 0.5f, 50.0f, h), juce::Justification::centredRight, false);
    arrow(548.0f, y);
    arrow(26.0f, y);
    g.drawText("OUT A", juce::Rectangle<float>(42.0f, y - h * 0.5f, 90.0f, h), juce::Justification::centredLeft, false);
    g.drawText("OUT B", juce::Rectangle<float>(42.0f, y + h * 0.9f, 90.0f, h), juce::Justification::centredLeft, false);
}

void printFace(juce::Graphics& g, const Fonts& fonts)
{
    g.setColour(ink.withMultipliedAlpha(inkAlpha));
    printKnobScale(g, speedKnob);
    printKnobScale(g, depthKnob);

    const auto label = fontOf(fonts.lettering, 23.0f, 0.2f);
    printLabel(g, label, "SPEED", speedKnob.x, 262.0f);
    printLabel(g, label, "DEPTH", depthKnob.x, 262.0f);

    // The name, with a darker print offset behind it as on old enamel signs.
    const auto logo = fontOf(fonts.logo, 168.0f);
    const juce::Rectangle<float> logoBox{0.0f, 318.0f, (float) faceWidth, 190.0f};
    g.setFont(logo);
    // The dark copy is drawn first so that the cream lettering covers all but its shifted edge.
    g.setColour(juce::Colour(8, 36, 52).withAlpha(0.55f));
    g.drawText("Plovan", logoBox.translated(4.0f, 5.0f), juce::Justification::centred, false);
    g.setColour(ink.withMultipliedAlpha(inkAlpha));
    g.drawText("Plovan", logoBox, juce::Justification::centred, false);

    printLabel(g, fontOf(fonts.lettering, 21.0f, 0.42f), "STEREO CHORUS", (float) faceWidth * 0.5f, 512.0f);
    printWaves(g, 566.0f, 86.0f);
    printJacks(g, fontOf(fonts.lettering, 15.0f, 0.12f));

    // The maker, between two rules, below the switch's travel.
    const auto maker = fontOf(fonts.lettering, 30.0f, 0.14f);
    const float makerY = 996.0f, makerWidth = maker.getStringWidthFloat("Tarnwick");
    g.setColour(ink.withMultipliedAlpha(inkAlpha));
    printLabel(g, maker, "Tarnwick", (float) faceWidth * 0.5f, makerY);
    const float ruleY = makerY + maker.getHeight() * 0.52f;
    // Measured from the real text width, so the rules keep 18 px clear of the name if its font or
    // wording changes.
    const float gap = makerWidth * 0.5f + 18.0f;
    g.fillRect(juce::Rectangle<float>(120.0f, ruleY - 1.0f, (float) faceWidth * 0.5f - gap - 120.0f, 2.2f));
    g.fillRect(juce::Rectangle<float>((float) faceWidth * 0.5f + gap, ruleY - 1.0f,
                                      (float) faceWidth - 120.0f - ((float) faceWidth * 0.5f + gap), 2.2f));
}
} // namespace

juce::Image drawPedalFace(const Fonts& fonts, bool ledLit)
{
    juce::Image image(juce::Image::RGB, faceWidth, faceHeight, true);
    {
        // Each Graphics lives in its own block, so its drawing is finished before the functions
        // that take the image itself work on it.
        juce::Graphics g(image);
        g.fillAll(margin);
    }
    drawEnclosure(image);
    {
        juce::Graphics g(image);
        printFace(g, fonts);
    }

    drawKnob(image, {speedKnob.x, speedKnob.y}, knobRadius);
    drawKnob(image, {depthKnob.x, depthKnob.y}, knobRadius);
    drawFootswitch(image, {footswitch.x, footswitch.y});
    // The only use of ledLit, which keeps the lit and dark pictures identical away from the LED.
    drawLed(image, {led.x, led.y}, ledLit);

    for (const auto screw : {juce::Point<float>(30.0f, 96.0f), juce::Point<float>(576.0f, 96.0f),
                             juce::Point<float>(30.0f, 1040.0f), juce::Point<float>(576.0f, 1040.0f)})
        drawScrew(image, screw);
    return image;
}

juce::Image drawIsolatedKnob()
{
    juce::Image image(juce::Image::ARGB, 400, 400, true);
    // The centre sits 6 px above the middle to leave room for the shadow, which is shifted down by
    // 14.4 and reaches 185.6 px out: 194 + 14.4 + 185.6 = 394, inside the 400 px image.
    drawKnob(image, {200.0f, 194.0f}, 160.0f);
    return image;
}
} // namespace pedalart
