// The pedal's look-and-feel: a knob gets only its pointer, a button nothing.
#include "editor_test_harness.h"

#include "editor/ChorusPlovanLookAndFeel.h"

#include <cmath>

namespace {
constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;
const juce::Colour pointer{0xFFF2EEE6};

struct KnobCase
{
    int size;
    float position;
};

class KnobPointer : public ::testing::TestWithParam<KnobCase>
{
};

// Where a pixel centre lies relative to the pointer's axis: along it from the
// knob's centre, and across it.
struct AxisCoordinates
{
    float along, across;
};

AxisCoordinates relativeToAxis(float px, float py, float cx, float cy, float angle)
{
    const float ux = std::sin(angle), uy = -std::cos(angle);
    const float dx = px - cx, dy = py - cy;
    return {dx * ux + dy * uy, std::abs(-dx * uy + dy * ux)};
}

TEST_P(KnobPointer, SquareEndedBarFromThreeTenthsToFiftyEightHundredthsOfTheRadius)
{
    const auto [size, position] = GetParam();
    constexpr int offset = 5; // the knob does not sit at the image's origin
    juce::Image image(juce::Image::ARGB, size + 2 * offset, size + 2 * offset, true);
    {
        juce::Graphics g(image);
        chorusplovan::ChorusPlovanLookAndFeel lookAndFeel;
        juce::Slider slider;
        lookAndFeel.drawRotarySlider(g, offset, offset, size, size, position, startAngle, endAngle, slider);
    }

    const float r = (float) size * 0.5f;
    const float cx = (float) offset + r, cy = (float) offset + r;
    const float angle = startAngle + position * (endAngle - startAngle);
    const float inner = 0.30f * r, outer = 0.58f * r;
    const float thickness = std::max(0.07f * r, 2.2f);
    const float halfDiagonal = 0.7072f;

    double coverage = 0.0;
    int solidPixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            coverage += c.getFloatAlpha();
            const auto a = relativeToAxis((float) x + 0.5f, (float) y + 0.5f, cx, cy, angle);
            const bool wellInside = a.across + halfDiagonal < thickness * 0.5f && a.along - halfDiagonal > inner &&
                                    a.along + halfDiagonal < outer;
            const bool wellOutside = a.across - halfDiagonal > thickness * 0.5f || a.along + halfDiagonal < inner ||
                                     a.along - halfDiagonal > outer;
            if (wellInside)
            {
                ++solidPixels;
                EXPECT_EQ(c.getARGB(), pointer.getARGB()) << "inside the bar at " << x << "," << y;
            }
            if (wellOutside)
            {
                EXPECT_EQ(c.getAlpha(), 0) << "outside the bar at " << x << "," << y;
            }
        }

    // The middle of the segment, which lies in the bar however thin it is.
    const float middle = 0.5f * (inner + outer);
    const auto mid = image.getPixelAt((int) std::floor(cx + middle * std::sin(angle)),
                                      (int) std::floor(cy - middle * std::cos(angle)));
    EXPECT_GT(mid.getAlpha(), 0x80);
    EXPECT_EQ(mid.withAlpha((juce::uint8) 0xFF).getARGB(), pointer.getARGB()) << "colour at the segment's middle";
    if (size >= 78)
    {
        EXPECT_GT(solidPixels, 0);
    }

    // The covered area is the bar's length times its thickness; anti-aliasing
    // keeps the measure well within a pixel.
    EXPECT_NEAR(coverage / (outer - inner), thickness, 0.35);
}

std::string knobCaseName(const ::testing::TestParamInfo<KnobCase>& info)
{
    const auto percent = (int) std::lround(info.param.position * 100.0f);
    return "size" + std::to_string(info.param.size) + "_at" + std::to_string(percent);
}

INSTANTIATE_TEST_SUITE_P(SizesAndPositions, KnobPointer,
                         ::testing::Values(KnobCase{176, 0.0f}, KnobCase{176, 0.5f}, KnobCase{176, 1.0f},
                                           KnobCase{78, 0.0f}, KnobCase{78, 0.5f}, KnobCase{78, 1.0f},
                                           KnobCase{20, 0.0f}, KnobCase{20, 0.5f}, KnobCase{20, 1.0f}),
                         knobCaseName);

// Ends of the travel: 216 and 144 degrees clockwise from twelve o'clock, so
// the pointer's outer end lies below and left, then below and right, of the centre.
TEST(KnobPointerDirection, EndsOfTravelPointDownLeftAndDownRight)
{
    chorusplovan::ChorusPlovanLookAndFeel lookAndFeel;
    juce::Slider slider;
    for (const float position : {0.0f, 1.0f})
    {
        juce::Image image(juce::Image::ARGB, 176, 176, true);
        {
            juce::Graphics g(image);
            lookAndFeel.drawRotarySlider(g, 0, 0, 176, 176, position, startAngle, endAngle, slider);
        }
        // 0.5 r out at 216 degrees: (88 - 44 sin 36, 88 + 44 cos 36).
        const int x = position == 0.0f ? 62 : 113, y = 123;
        EXPECT_EQ(image.getPixelAt(x, y).getARGB(), pointer.getARGB()) << "position " << position;
        EXPECT_EQ(image.getPixelAt(176 - 1 - x, y).getAlpha(), 0) << "mirror of position " << position;
    }
}

// A text button in every state draws nothing over the pedal, whatever its
// colours, and still toggles on a click.
TEST(InvisibleButton, DrawsNothingInAnyStateAndTogglesOnClick)
{
    chorusplovan::ChorusPlovanLookAndFeel lookAndFeel;
    juce::TextButton button("Stomp");
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::red);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::green);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::blue);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::yellow);
    button.setClickingTogglesState(true);
    button.setSize(120, 60);
    button.setVisible(true); // a hidden button ignores the mouse

    auto drawnPixels = [&button] {
        const auto image = editortest::snapshot(button);
        int drawn = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                drawn += image.getPixelAt(x, y).getAlpha() != 0 ? 1 : 0;
        return drawn;
    };

    // The same button with JUCE's own look does draw, so the snapshot would
    // show a look-and-feel that painted.
    EXPECT_GT(drawnPixels(), 1000);

    button.setLookAndFeel(&lookAndFeel);
    for (const bool on : {false, true})
        for (const auto state : {juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown})
        {
            SCOPED_TRACE(testing::Message() << "toggled " << on << ", state " << (int) state);
            button.setToggleState(on, juce::dontSendNotification);
            button.setState(state);
            EXPECT_EQ(drawnPixels(), 0);
        }
    button.setState(juce::Button::buttonNormal);

    button.setToggleState(false, juce::dontSendNotification);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    for (const bool expected : {true, false})
    {
        editortest::mouseDown(button, editortest::centreOf(button));
        editortest::mouseUp(button, editortest::centreOf(button));
        EXPECT_EQ(button.getToggleState(), expected);
    }
    EXPECT_EQ(clicks, 2);
    button.setLookAndFeel(nullptr);
}

TEST(PopupMenus, KeepTheirSizeWhateverTheTargetsScale)
{
    chorusplovan::ChorusPlovanLookAndFeel lookAndFeel;
    EXPECT_FALSE(lookAndFeel.shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()));
    EXPECT_TRUE(juce::LookAndFeel_V4().shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()))
        << "JUCE's own default, which the pedal's look-and-feel changes";
}
} // namespace
