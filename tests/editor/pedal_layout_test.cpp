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
    // Smaller than the default pedal: the gear and PRESETS shrink with the
    // face (to 0.75 of their size here), clear of the knobs' scales.
    {270, 487, {27, 29, 78, 78}, {164, 29, 78, 78}, {68, 302, 134, 134}, {244, 6, 20, 20}, {94, 6, 82, 20}},
    // A host forcing a wider window: the face is centred 100.27 px from the
    // left, and the gear sits at its top right, not the window's.
    {700, 900, {150, 54, 145, 145}, {404, 54, 145, 145}, {226, 558, 247, 247}, {566, 8, 26, 26}, {295, 8, 110, 26}},
    // A taller one: the face is centred 79.70 px from the top, and the header
    // with it.
    {300, 700, {30, 112, 87, 87}, {182, 112, 87, 87}, {76, 415, 149, 149}, {272, 86, 21, 22}, {104, 86, 92, 22}},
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

// Wherever the face is drawn (centred in a wide or tall window, maximised,
// below its minimum on a small screen), PRESETS sits at its top centre and
// the gear at its top right, on the face and clear of the knobs' printed
// scales (ticks reach 110 picture pixels from a knob's centre).
TEST_F(PedalLayout, HeaderSitsOnTheFaceClearOfTheKnobs)
{
    const juce::Point<int> sizes[] = {{606, 1092}, {360, 649}, {270, 487}, {1272, 960}, {426, 960},   {632, 1360},
                                      {900, 1622}, {228, 410}, {166, 300}, {700, 900},  {1900, 1000}, {300, 700}};
    for (const auto size : sizes)
    {
        SCOPED_TRACE(juce::String(size.x) + " x " + juce::String(size.y));
        editor->setSize(size.x, size.y);
        const auto fit = chorusplovan::pedalface::fit(size.x, size.y, 606, 1092);
        const auto face = fit.area();
        const auto presets = Access::presetButton(*editor).getBounds().toFloat();
        const auto gear = Access::settingsButton(*editor).getBounds().toFloat();

        EXPECT_TRUE(face.expanded(1.0f).contains(presets)) << presets.toString() << " on " << face.toString();
        EXPECT_TRUE(face.expanded(1.0f).contains(gear)) << gear.toString() << " on " << face.toString();
        EXPECT_NEAR(presets.getCentreX(), face.getCentreX(), 1.0f);
        EXPECT_NEAR(presets.getY() - face.getY(), gear.getY() - face.getY(), 0.5f);
        EXPECT_NEAR(face.getRight() - gear.getRight(), gear.getY() - face.getY(), 1.5f) << "as far from the edges";
        EXPECT_LT(gear.getY() - face.getY(), 9.0f) << "at the face's top";
        EXPECT_LT(presets.getBottom(), face.getY() + 60.0f * fit.scale + 1.0f) << "above the knobs";

        for (const float knobX : {chorusplovan::pedalface::rateKnobCentreX, chorusplovan::pedalface::depthKnobCentreX})
        {
            const juce::Point<float> centre{face.getX() + knobX * fit.scale, face.getY() + 153.0f * fit.scale};
            const float scaleRadius = 110.0f * fit.scale;
            for (const auto& button : {presets, gear})
            {
                const juce::Point<float> nearest{juce::jlimit(button.getX(), button.getRight(), centre.x),
                                                 juce::jlimit(button.getY(), button.getBottom(), centre.y)};
                EXPECT_GT(nearest.getDistanceFrom(centre), scaleRadius)
                    << button.toString() << " covers the scale round " << centre.toString();
            }
        }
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
