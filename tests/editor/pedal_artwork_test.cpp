// The embedded pedal pictures fit the editor that lays its controls over
// them: knobs, footswitch cap, LED and the buttons' places at the top.
#include "editor_test_harness.h"

#include "BinaryData.h"

#include <cmath>
#include <cstring>

namespace {
// Placement on the face, in picture pixels, as the editor uses it.
constexpr int faceWidth = 606, faceHeight = 1092;
const juce::Rectangle<int> capArea{155, 709, 296, 236};
constexpr int capTravel = 7; // the editor draws the cap up to 7 px lower at full press
const juce::Point<float> knobCentres[] = {{148.0f, 153.0f}, {456.0f, 153.0f}};
constexpr float knobRadius = 88.0f;
const juce::Rectangle<int> presetButtonArea{248, 8, 110, 26};
const juce::Rectangle<int> gearButtonArea{572, 8, 26, 26};
const juce::Colour pointerColour{0xFFF2EEE6};

juce::Image load(const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, (size_t) size);
}

// WCAG relative luminance and contrast: how well the pointer reads.
double luminance(juce::Colour c)
{
    auto linear = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

double contrast(juce::Colour a, juce::Colour b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int largestChannelDifference(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

class PedalArtwork : public ::testing::Test
{
protected:
    const juce::Image on = load(BinaryData::PedalBackground_png, BinaryData::PedalBackground_pngSize);
    const juce::Image off = load(BinaryData::PedalBackgroundOff_png, BinaryData::PedalBackgroundOff_pngSize);

    void SetUp() override
    {
        ASSERT_TRUE(on.isValid());
        ASSERT_TRUE(off.isValid());
        ASSERT_EQ(on.getBounds(), juce::Rectangle<int>(faceWidth, faceHeight));
        ASSERT_EQ(off.getBounds(), on.getBounds());
    }
};

// The PNG header itself: 8 bits per channel, RGB for the faces, RGBA for the knob.
TEST(PedalArtworkFiles, PngHeadersDeclareTheirPixelFormats)
{
    struct Row
    {
        const char* data;
        int size, width, height, colourType;
    };
    const Row rows[] = {
        {BinaryData::PedalBackground_png, BinaryData::PedalBackground_pngSize, 606, 1092, 2},
        {BinaryData::PedalBackgroundOff_png, BinaryData::PedalBackgroundOff_pngSize, 606, 1092, 2},
        {BinaryData::KnobIsolated_png, BinaryData::KnobIsolated_pngSize, 400, 400, 6},
    };
    for (const auto& row : rows)
    {
        ASSERT_GT(row.size, 33);
        const auto* bytes = reinterpret_cast<const unsigned char*>(row.data);
        EXPECT_EQ(std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ(std::memcmp(bytes + 12, "IHDR", 4), 0);
        auto be32 = [bytes](int at) {
            return (int) ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
        };
        EXPECT_EQ(be32(16), row.width);
        EXPECT_EQ(be32(20), row.height);
        EXPECT_EQ(bytes[24], 8) << "bits per channel";
        EXPECT_EQ(bytes[25], row.colourType) << "2 is RGB, 6 is RGBA";
        EXPECT_EQ(bytes[28], 0) << "not interlaced";
    }
}

// The two faces differ only in one small patch, the LED, which is lit red on
// one and dark on the other; the cap (which the editor always takes from the
// effect-on face) and the knobs are the same on both.
TEST_F(PedalArtwork, OnAndOffDifferOnlyAtTheLed)
{
    juce::Rectangle<int> differing;
    bool anyDifference = false;
    for (int y = 0; y < faceHeight; ++y)
        for (int x = 0; x < faceWidth; ++x)
            if (on.getPixelAt(x, y) != off.getPixelAt(x, y))
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                differing = anyDifference ? differing.getUnion(pixel) : pixel;
                anyDifference = true;
            }
    ASSERT_TRUE(anyDifference);
    EXPECT_LE(differing.getWidth(), 100) << differing.toString();
    EXPECT_LE(differing.getHeight(), 100) << differing.toString();
    EXPECT_FALSE(differing.intersects(capArea.withHeight(capArea.getHeight() + capTravel))) << differing.toString();
    for (const auto& knob : knobCentres)
        EXPECT_FALSE(
            differing.toFloat().intersects(juce::Rectangle<float>(2 * knobRadius, 2 * knobRadius).withCentre(knob)))
            << differing.toString();

    // The lens at the patch's centre: red and bright when on, dark when off.
    const auto centre = differing.getCentre();
    const auto lit = on.getPixelAt(centre.x, centre.y);
    const auto dark = off.getPixelAt(centre.x, centre.y);
    EXPECT_GT(lit.getRed(), 200);
    EXPECT_GT(lit.getRed(), lit.getGreen() + 60);
    EXPECT_LT(luminance(dark), 0.05);
    EXPECT_GT(luminance(lit), 4.0 * luminance(dark) + 0.05);

    // The glow spreads well beyond the lens on the lit face.
    const auto beside = on.getPixelAt(centre.x + 24, centre.y);
    const auto besideOff = off.getPixelAt(centre.x + 24, centre.y);
    EXPECT_GT(beside.getRed() - besideOff.getRed(), 20) << "no glow around the lit LED";
}

// Where the pointer turns (0.30 r to 0.58 r, plus its thickness), the knob is
// dark enough that the off-white pointer reads at any position.
TEST_F(PedalArtwork, KnobBodiesAreDarkWhereThePointerIsDrawn)
{
    for (const auto* face : {&on, &off})
        for (const auto& knob : knobCentres)
        {
            double worst = 1.0e9;
            for (int y = (int) (knob.y - knobRadius); y <= (int) (knob.y + knobRadius); ++y)
                for (int x = (int) (knob.x - knobRadius); x <= (int) (knob.x + knobRadius); ++x)
                {
                    const float d = knob.getDistanceFrom({(float) x + 0.5f, (float) y + 0.5f});
                    if (d < 0.30f * knobRadius - 4.0f || d > 0.58f * knobRadius + 4.0f)
                        continue;
                    worst = std::min(worst, contrast(face->getPixelAt(x, y), pointerColour));
                }
            EXPECT_GE(worst, 7.0) << "knob at " << knob.toString();
        }
}

// The knob body fills its circle: dark out to nearly 88 px all round, so the
// slider's hit area and the printed knob coincide.
TEST_F(PedalArtwork, KnobBodiesAreDarkCirclesOfTheKnobsRadius)
{
    for (const auto& knob : knobCentres)
        for (int step = 0; step < 72; ++step)
        {
            const float a = (float) step * juce::MathConstants<float>::twoPi / 72.0f;
            const float d = knobRadius - 4.0f;
            const auto c = on.getPixelAt((int) (knob.x + d * std::sin(a)), (int) (knob.y - d * std::cos(a)));
            EXPECT_LT(luminance(c), 0.03) << "knob at " << knob.toString() << ", step " << step;
        }
}

// The printed scale follows the knob's travel: marks at both ends (216 and
// 144 degrees clockwise from twelve o'clock) and at the top, none in the gap
// at the bottom; the knob's name is printed under it.
TEST_F(PedalArtwork, ScalesSpanTheKnobsTravelAndNamesSitBelow)
{
    auto brightestAlong = [this](juce::Point<float> knob, float degrees) {
        double brightest = 0.0;
        const float a = juce::degreesToRadians(degrees);
        for (float d = knobRadius + 4.0f; d <= knobRadius + 20.0f; d += 0.5f)
            brightest =
                std::max(brightest,
                         luminance(on.getPixelAt((int) (knob.x + d * std::sin(a)), (int) (knob.y - d * std::cos(a)))));
        return brightest;
    };
    for (const auto& knob : knobCentres)
    {
        SCOPED_TRACE(knob.toString());
        EXPECT_GT(brightestAlong(knob, 216.0f), 0.5) << "no mark at the start of the travel";
        EXPECT_GT(brightestAlong(knob, 0.0f), 0.5) << "no mark at the top";
        EXPECT_GT(brightestAlong(knob, 144.0f), 0.5) << "no mark at the end of the travel";
        for (const float degrees : {160.0f, 180.0f, 200.0f})
            EXPECT_LT(brightestAlong(knob, degrees), 0.3) << "a mark beyond the travel at " << degrees;

        int inked = 0;
        for (int y = 255; y < 295; ++y)
            for (int x = (int) knob.x - 70; x < (int) knob.x + 70; ++x)
                inked += luminance(on.getPixelAt(x, y)) > 0.5 ? 1 : 0;
        EXPECT_GT(inked, 200) << "no name printed under the knob";
    }
}

// The cap rectangle moves as a whole: its outer rows and columns are plain
// enclosure, like the rows just below it that the moved cap covers, so the
// press shows no edge.
TEST_F(PedalArtwork, CapRectangleHasAPlainBorderAndMovesWithoutASeam)
{
    constexpr int border = 6;
    const auto inner = capArea.reduced(border);
    std::vector<juce::Colour> ring;
    for (int y = capArea.getY(); y < capArea.getBottom() + capTravel; ++y)
        for (int x = capArea.getX(); x < capArea.getRight(); ++x)
            if (!inner.contains(x, y))
                ring.push_back(on.getPixelAt(x, y));
    double r = 0, g = 0, b = 0;
    for (const auto& c : ring)
    {
        r += c.getRed();
        g += c.getGreen();
        b += c.getBlue();
    }
    const auto n = (double) ring.size();
    const auto mean = juce::Colour((juce::uint8)(r / n), (juce::uint8)(g / n), (juce::uint8)(b / n));
    for (int y = capArea.getY(); y < capArea.getBottom() + capTravel; ++y)
        for (int x = capArea.getX(); x < capArea.getRight(); ++x)
            if (!inner.contains(x, y))
            {
                ASSERT_LE(largestChannelDifference(on.getPixelAt(x, y), mean), 24)
                    << "border pixel " << x << "," << y << " is not plain enclosure";
            }

    // Full press: every pixel of the moved cap's edge lands on one very like it.
    for (int y = capArea.getY(); y < capArea.getBottom(); ++y)
        for (int x = capArea.getX(); x < capArea.getRight(); ++x)
            if (!inner.contains(x, y))
            {
                ASSERT_LE(largestChannelDifference(on.getPixelAt(x, y), on.getPixelAt(x, y + capTravel)), 16)
                    << "seam at " << x << "," << y;
            }

    // And the switch itself is there: bright metal at the centre.
    EXPECT_GT(luminance(on.getPixelAt(303, 827)), 0.3);
}

// Nothing is printed where the editor's PRESETS and gear buttons sit, nor
// under the corner resizer (which covers more of the picture at small sizes).
TEST_F(PedalArtwork, ButtonPlacesAndResizerCornerArePlain)
{
    const auto resizerCorner = juce::Rectangle<int>(faceWidth - 36, faceHeight - 36, 36, 36);
    for (const auto area : {presetButtonArea, gearButtonArea, resizerCorner})
    {
        double brightest = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                brightest = std::max(brightest, luminance(on.getPixelAt(x, y)));
        // Cream ink and chrome are far brighter than the painted box and its lit rim.
        EXPECT_LT(brightest, 0.3) << "printing or metal in " << area.toString();
    }

    // The band under the PRESETS button has no edges at all.
    for (int y = presetButtonArea.getY(); y < presetButtonArea.getBottom(); ++y)
        for (int x = presetButtonArea.getX() + 1; x < presetButtonArea.getRight(); ++x)
            ASSERT_LE(largestChannelDifference(on.getPixelAt(x, y), on.getPixelAt(x - 1, y)), 12) << x << "," << y;
}
} // namespace
