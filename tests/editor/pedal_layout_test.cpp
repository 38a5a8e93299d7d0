// The pedal editor's size rules and layout: the controls sit on the printed
// knobs and footswitch at every size the host may choose, the face keeps its
// aspect ratio, and an editor without pictures still lays out on the face.
#include "pedal_editor_support.h"

using namespace editortest;

namespace {
using R = juce::Rectangle<int>;

struct LayoutCase
{
    int width, height;
    R rate, depth, footswitch, gear, presets;
};

// Worked out by hand from the face's geometry (knobs of radius 88 at (148, 153)
// and (456, 153), a 300-pixel footswitch at (303, 827) on the 606 x 1092
// picture), in single precision with halves rounded to even.
const LayoutCase layoutCases[] = {
    {606, 1092, {60, 65, 176, 176}, {368, 65, 176, 176}, {153, 677, 300, 300}, {572, 8, 26, 26}, {248, 8, 110, 26}},
    {360, 649, {36, 39, 105, 105}, {219, 39, 105, 105}, {91, 402, 178, 178}, {326, 8, 26, 26}, {125, 8, 110, 26}},
    {270, 487, {27, 29, 78, 78}, {164, 29, 78, 78}, {68, 302, 134, 134}, {236, 8, 26, 26}, {80, 8, 110, 26}},
    // A host forcing a wider window: the face is centred 100.27 px from the left.
    {700, 900, {150, 54, 145, 145}, {404, 54, 145, 145}, {226, 558, 247, 247}, {666, 8, 26, 26}, {295, 8, 110, 26}},
    // A taller one: the face is centred 79.70 px from the top.
    {300, 700, {30, 112, 87, 87}, {182, 112, 87, 87}, {76, 415, 149, 149}, {266, 8, 26, 26}, {95, 8, 110, 26}},
};

class PedalLayout : public PedalEditorTest
{
};
} // namespace

TEST_F(PedalLayout, ControlsFollowThePrintedFaceAtEverySize)
{
    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        editor->setSize(c.width, c.height);

        EXPECT_EQ(Access::rateKnob(*editor).getBounds(), c.rate);
        EXPECT_EQ(Access::depthKnob(*editor).getBounds(), c.depth);
        EXPECT_EQ(Access::footswitch(*editor).getBounds(), c.footswitch);
        EXPECT_EQ(Access::settingsButton(*editor).getBounds(), c.gear);
        EXPECT_EQ(Access::presetButton(*editor).getBounds(), c.presets);

        const R whole{0, 0, c.width, c.height};
        EXPECT_EQ(Access::settingsPanel(*editor).getBounds(), whole);
        EXPECT_EQ(Access::manualPanel(*editor).getBounds(), whole);
        EXPECT_EQ(Access::pongGame(*editor).getBounds(), whole);
    }
}

TEST_F(PedalLayout, OpensAtTheDefaultSizeWithFixedAspectAndLimits)
{
    EXPECT_EQ(editor->getWidth(), 360);
    EXPECT_EQ(editor->getHeight(), 649);
    EXPECT_TRUE(editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 270);
    EXPECT_EQ(constrainer->getMinimumHeight(), 487);
    EXPECT_EQ(constrainer->getMaximumWidth(), 900);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1622);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), (double) (606.0f / 1092.0f));

    // A drag of the corner keeps the face's ratio and stays inside the limits.
    for (auto asked : {R{0, 0, 500, 600}, R{0, 0, 100, 100}, R{0, 0, 2000, 3000}})
    {
        editor->setBoundsConstrained(asked);
        const double ratio = (double) editor->getWidth() / editor->getHeight();
        EXPECT_NEAR(ratio, 606.0 / 1092.0, 0.003) << asked.toString();
        EXPECT_GE(editor->getWidth(), 270);
        EXPECT_LE(editor->getWidth(), 900);
    }
}

TEST_F(PedalLayout, KnobsAreBareRotaryControlsSweepingFromDownLeftToDownRight)
{
    for (auto* knob : {&Access::rateKnob(*editor), &Access::depthKnob(*editor)})
    {
        EXPECT_TRUE(knob->isRotary());
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ(knob->getTextBoxWidth(), 0);
        EXPECT_EQ(knob->getTextBoxHeight(), 0);

        const auto rotary = knob->getRotaryParameters();
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, 3.7699115f);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, 8.796459f);
        EXPECT_TRUE(rotary.stopAtEnd);
        EXPECT_FALSE(knob->getWantsKeyboardFocus());
    }
    EXPECT_TRUE(Access::footswitch(*editor).getClickingTogglesState());
    EXPECT_TRUE(Access::footswitch(*editor).getButtonText().isEmpty());
    EXPECT_EQ(Access::settingsButton(*editor).getButtonText(), juce::String::charToString(0x2699));
    EXPECT_EQ(Access::presetButton(*editor).getButtonText(), "PRESETS");
}

TEST_F(PedalLayout, ChildrenStackWithPanelsAboveTheFaceAndTheResizerOnTop)
{
    const juce::StringArray expected{
        "", "", "", "presetButton", "settingsButton", "settingsPanel", "manualPanel", "pongGame"};
    ASSERT_GE(editor->getNumChildComponents(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(editor->getChildComponent(i)->getComponentID(), expected[i]) << "child " << i;
    EXPECT_EQ(editor->getChildComponent(0), &Access::rateKnob(*editor));
    EXPECT_EQ(editor->getChildComponent(1), &Access::depthKnob(*editor));
    EXPECT_EQ(editor->getChildComponent(2), &Access::footswitch(*editor));

    EXPECT_NE(
        dynamic_cast<juce::ResizableCornerComponent*>(editor->getChildComponent(editor->getNumChildComponents() - 1)),
        nullptr);
    for (auto* panel :
         {(juce::Component*) &Access::settingsPanel(*editor), (juce::Component*) &Access::manualPanel(*editor),
          (juce::Component*) &Access::pongGame(*editor)})
        EXPECT_FALSE(panel->isVisible()) << panel->getComponentID();
}

TEST_F(PedalLayout, OffRatioWindowShowsTheFaceCentredBetweenPlainMargins)
{
    const auto onPicture = pedalPictureOn();
    struct Case
    {
        int width, height;
        juce::Point<int> inMargin[2];
        juce::Point<int> onFace;
    };
    // Margin points stay clear of the top buttons and the resize corner.
    const Case cases[] = {
        {700, 900, {{50, 450}, {650, 450}}, {350, 450}},
        {300, 700, {{150, 50}, {150, 660}}, {150, 350}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        editor->setSize(c.width, c.height);
        const auto shot = snapshot(*editor);
        for (auto p : c.inMargin)
            EXPECT_EQ(shot.getPixelAt(p.x, p.y).getARGB(), editorBackground.getARGB()) << p.toString();

        const auto expected = faceAsShown(onPicture, c.width, c.height);
        EXPECT_EQ(shot.getPixelAt(c.onFace.x, c.onFace.y).getARGB(),
                  expected.getPixelAt(c.onFace.x, c.onFace.y).getARGB());
    }
}

// Without a usable picture the controls are laid out on the face the picture
// would have shown, not off the editor, and only the background is painted.
TEST_F(PedalLayout, WithoutPicturesControlsStayOnTheNominalFace)
{
    Access::background(*editor) = juce::Image();
    Access::backgroundOff(*editor) = juce::Image();
    Access::footswitchCap(*editor) = juce::Image();

    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        editor->setSize(c.width, c.height);
        EXPECT_EQ(Access::rateKnob(*editor).getBounds(), c.rate);
        EXPECT_EQ(Access::depthKnob(*editor).getBounds(), c.depth);
        EXPECT_EQ(Access::footswitch(*editor).getBounds(), c.footswitch);
    }

    editor->setSize(360, 649);
    Access::pressLevel(*editor) = 1.0f;
    const auto shot = snapshot(*editor);
    // Centre of the footswitch and a point between the knobs: background only,
    // no face and no pressed cap.
    for (auto p : {juce::Point<int>{180, 491}, juce::Point<int>{180, 250}})
        EXPECT_EQ(shot.getPixelAt(p.x, p.y).getARGB(), editorBackground.getARGB()) << p.toString();
}

TEST(PedalFaceFit, MissingPictureFitsAsTheNominalFace)
{
    using namespace chorusplovan::pedalface;
    const auto nominal = fit(360, 649, 606, 1092);
    for (auto [iw, ih] : {std::pair{0, 0}, std::pair{0, 1092}, std::pair{606, 0}})
    {
        const auto missing = fit(360, 649, iw, ih);
        EXPECT_EQ(missing.area(), nominal.area());
        EXPECT_FLOAT_EQ(missing.scale, nominal.scale);
    }
    EXPECT_NEAR(nominal.scale, 0.5940594f, 1e-7f);
    EXPECT_NEAR(nominal.y, 0.1435547f, 1e-6f);
    EXPECT_FLOAT_EQ(nominal.x, 0.0f);
}
