// The help overlay: its layout at the editor's sizes, the manual's text runs
// (words, fonts, colours), the invisible scroll bar, "Close", and the scroll
// position across hiding and showing.
#include "editor/ManualPanel.h"
#include "editor/ManualText.h"

#include "editor_test_harness.h"

#include <cmath>

using chorusplovan::ManualPanel;

namespace {
// Searches direct children only, in child order, and returns the first that casts to T. A second
// Label or Viewport added ahead of the expected one would therefore be picked up instead. A
// nullptr result means no direct child has that type.
template <typename T>
T* childOfType(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<T*>(child))
            return found;
    return nullptr;
}

// Non-owning pointers into a panel. They stay usable as long as the panel and its children live,
// which is why the tests can read a member straight off the temporary that partsOf returns. A null
// member means that part was not found, so each test asserts the ones it needs before using them.
struct PanelParts
{
    juce::Button* close = nullptr;
    juce::Label* title = nullptr;
    juce::Viewport* viewport = nullptr;
    ManualPanel::Content* content = nullptr;
};

PanelParts partsOf(ManualPanel& panel)
{
    PanelParts parts;
    // The button is found by its component ID, so the ID set in the panel must stay in step with
    // this string. Casting a null result is harmless and leaves close null.
    parts.close = dynamic_cast<juce::Button*>(panel.findChildWithID("manualCloseButton"));
    parts.title = childOfType<juce::Label>(panel);
    parts.viewport = childOfType<juce::Viewport>(panel);
    // The content is the viewport's viewed component, not a direct child of the panel, so it can
    // only be reached once the viewport has been found. Otherwise content keeps its null default.
    if (parts.viewport != nullptr)
        parts.content = dynamic_cast<ManualPanel::Content*>(parts.viewport->getViewedComponent());
    return parts;
}

// The manual as a user reads it, section by section.
struct Section
{
    const char* heading;
    const char* body;
};

// Order matters: section i is compared with text runs 2i and 2i + 1. The bodies carry no line
// breaks, because the test appends them, and the split literals join without a separator, so each
// piece must hold its own space at the join.
const Section expectedSections[] = {
    {"The Pedal",
     "Plovan is an analog-style stereo chorus: it blends your signal with a slightly delayed copy whose delay "
     "slowly sweeps back and forth, for a wide, moving sound. Two knobs shape it."},
    {"SPEED",
     "How fast the chorus sweeps, from a slow 0.3 Hz drift to a quick 3 Hz shimmer. Noon is about one sweep per "
     "second."},
    {"DEPTH",
     "How far the sweep moves (0-100%). Low settings gently thicken and double; high settings give a deep, seasick "
     "warble."},
    {"Footswitch",
     "Click the footswitch to turn the effect on or off; the LED is lit when it's on. In VST3 the footswitch is "
     "also your DAW's bypass button: either one bypasses Plovan completely and they always agree. In LV2 your "
     "host's on/off switch for the plugin is separate from the footswitch: switching the plugin off there "
     "bypasses Plovan completely, whatever the footswitch shows. The footswitch fades smoothly, so it never "
     "clicks."},
    {"Buffered Bypass",
     "The real pedal doesn't just disconnect when you switch it off: your signal still passes through its buffer, "
     "which has a sound of its own. Turn on Buffered Bypass in Settings and the footswitch gives you that real "
     "buffered bypass instead, with Plovan staying active in your DAW. In stereo the right side stays on the dry "
     "output, just like the pedal. Your DAW's bypass button (in LV2, the host's on/off switch for the plugin) "
     "still bypasses the plugin completely. The setting is saved with your session."},
    {"Mono and Stereo",
     "On a mono track you get the pedal's single output: the chorus blended with your dry signal. On a stereo "
     "track, or taking a mono track to stereo, you get the pedal's two outputs: the chorus on the left and the dry "
     "signal on the right, for a wide, moving stereo image."},
    {"Sound Ideas",
     "Subtle doubling: SPEED low, DEPTH around a third, for a thicker track without an obvious wobble. Classic "
     "chorus: SPEED a little left of noon, DEPTH a bit past noon. Deep warble: SPEED past noon, DEPTH fully "
     "right."},
    {"Presets",
     "Click PRESETS to load a factory sound or save your own. A preset stores SPEED and DEPTH. Your presets are "
     "shared across LV2, VST3 and Standalone, so a preset saved in one format loads in the others. Default resets "
     "both knobs to noon. To remove one of your presets, use Delete User Preset and confirm."},
    {"Calibration",
     "Plovan sounds best when its input level matches your gear. Open Settings (gear button) and choose LINE for "
     "line-level signals from a console or interface output, or DI for a guitar or bass plugged straight into an "
     "instrument input. In DI mode, set the Calibration Level yourself with the slider, or let Auto-Calibrate do "
     "it. Calibration sets how hard the pedal is driven, not how loud it is."},
    {"Auto-Calibrate",
     "Click Auto-Calibrate, pick your audio interface or preamp from the list, and Plovan sets the right level for "
     "it. If your gear isn't listed, choose \"Not listed - use average\". Your choice is remembered on this "
     "computer."},
};

const juce::Colour headingColour{0xFFF2EEE6};
// White at alpha 0xC7, 199 of 255 or about 78%. The run must store this translucent colour itself,
// not the result of blending it over the fill.
const juce::Colour bodyColour{0xC7FFFFFF};
} // namespace

// Checks the geometry and the text wrapping together, from normal editor sizes down to sizes where
// the margins leave no room at all.
TEST(ManualPanel, LayoutAtEditorSizesAndBelowTheMargins)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> close, title, viewport;
        // The width the text wraps at, which is narrower than contentWidth, the width of the
        // component holding it.
        float layoutWidth;
        int contentWidth;
    };
    // A 16 pixel margin surrounds everything. For 360 x 649 that leaves 328 x 617: Close takes 100
    // x 30 at the right (x = 344 - 100 = 244), the title the other 228, and the viewport the
    // remaining 587 below y = 46. Text wraps at 328 - 24 = 304. In the small cases the row shrinks
    // to what is left, and the two widths stop at 1 instead of reaching zero or below: at 40 x 40,
    // 8 - 24 becomes 1.
    const Case cases[] = {
        {360, 649, {244, 16, 100, 30}, {16, 16, 228, 30}, {16, 46, 328, 587}, 304.0f, 328},
        {606, 1092, {490, 16, 100, 30}, {16, 16, 474, 30}, {16, 46, 574, 1030}, 550.0f, 574},
        {270, 487, {154, 16, 100, 30}, {16, 16, 138, 30}, {16, 46, 238, 425}, 214.0f, 238},
        {100, 50, {16, 16, 68, 18}, {16, 16, 0, 18}, {16, 34, 68, 0}, 44.0f, 68},
        {40, 40, {16, 16, 8, 8}, {16, 16, 0, 8}, {16, 24, 8, 0}, 1.0f, 8},
        {32, 32, {16, 16, 0, 0}, {16, 16, 0, 0}, {16, 16, 0, 0}, 1.0f, 1},
    };

    for (const auto& c : cases)
    {
        ManualPanel panel;
        // Lays the panel out at a size none of the cases use, so the next call is a real resize
        // and anything left over from the first layout shows up as a mismatch.
        panel.setSize(500, 500);
        panel.setSize(c.w, c.h);
        const auto parts = partsOf(panel);
        // A failed ASSERT leaves the whole test, not just this case, so the pointers below are
        // never dereferenced when null.
        ASSERT_NE(parts.close, nullptr);
        ASSERT_NE(parts.title, nullptr);
        ASSERT_NE(parts.viewport, nullptr);
        ASSERT_NE(parts.content, nullptr);
        const auto row = juce::String(c.w) + " x " + juce::String(c.h);

        EXPECT_EQ(parts.close->getBounds(), c.close) << row;
        EXPECT_EQ(parts.title->getBounds(), c.title) << row;
        EXPECT_EQ(parts.viewport->getBounds(), c.viewport) << row;
        EXPECT_EQ(parts.content->getWidth(), c.contentWidth) << row;

        // The text is wrapped at the layout width (24 pixels left free under
        // the scroll bar), and 16 pixels stay free below its last, empty line.
        juce::TextLayout reference;
        reference.createLayout(chorusplovan::buildManualText(), c.layoutWidth);
        const auto& layout = parts.content->layout;
        EXPECT_EQ(layout.getNumLines(), reference.getNumLines()) << row;
        EXPECT_FLOAT_EQ(layout.getWidth(), reference.getWidth()) << row;
        EXPECT_FLOAT_EQ(layout.getHeight(), reference.getHeight()) << row;
        // Rounded up after adding the space, so a fractional height never cuts into it: a 700.2
        // pixel layout needs 717.
        EXPECT_EQ(parts.content->getHeight(), (int) std::ceil(reference.getHeight() + 16.0f)) << row;
        // Skips the 44 and 1 pixel layouts, where a single word can be wider than the line and so
        // cannot be kept inside it. The half pixel below allows for fractional glyph bounds.
        if (c.layoutWidth > 100.0f)
        {
            for (int i = 0; i < layout.getNumLines(); ++i)
                ASSERT_LE(layout.getLine(i).getLineBoundsX().getEnd(), c.layoutWidth + 0.5f) << row << " line " << i;
        }
    }
}

TEST(ManualPanel, TextRunsAreTheTenSectionsWithTheirFontsAndColours)
{
    ManualPanel panel;
    panel.setSize(360, 649);
    const auto* content = partsOf(panel).content;
    ASSERT_NE(content, nullptr);
    const auto& text = content->text;

    ASSERT_EQ(std::size(expectedSections), 10u);
    // One heading run and one body run per section. It has to be an ASSERT because the loop
    // indexes attributes up to 19.
    ASSERT_EQ(text.getNumAttributes(), 20);

    juce::String whole;
    // Running character offset where the next run must begin. Since each expected range starts
    // where the last ended, a gap or overlap fails. The first heading, "The Pedal" plus its line
    // break, covers 0 to 10, and its body starts at 10.
    int start = 0;
    for (int i = 0; i < 10; ++i)
    {
        const auto heading = juce::String::fromUTF8(expectedSections[i].heading) + "\n";
        const auto body = juce::String::fromUTF8(expectedSections[i].body) + "\n\n";
        whole << heading << body;

        const auto& headingRun = text.getAttribute(2 * i);
        EXPECT_EQ(headingRun.range, juce::Range<int>(start, start + heading.length())) << "heading " << i + 1;
        EXPECT_FLOAT_EQ(headingRun.font.getHeight(), 15.0f) << "heading " << i + 1;
        EXPECT_TRUE(headingRun.font.isBold()) << "heading " << i + 1;
        EXPECT_EQ(headingRun.colour, headingColour) << "heading " << i + 1;
        start += heading.length();

        const auto& bodyRun = text.getAttribute(2 * i + 1);
        EXPECT_EQ(bodyRun.range, juce::Range<int>(start, start + body.length())) << "body " << i + 1;
        EXPECT_FLOAT_EQ(bodyRun.font.getHeight(), 13.0f) << "body " << i + 1;
        EXPECT_FALSE(bodyRun.font.isBold()) << "body " << i + 1;
        EXPECT_FALSE(bodyRun.font.isItalic()) << "body " << i + 1;
        EXPECT_EQ(bodyRun.colour, bodyColour) << "body " << i + 1;
        start += body.length();
    }
    // The ranges only prove lengths, so the words themselves are compared here.
    EXPECT_EQ(text.getText(), whole);
    EXPECT_TRUE(text.getText().endsWith(".\n\n"));

    EXPECT_EQ(text.getJustification(), juce::Justification(juce::Justification::left));
    EXPECT_EQ(text.getWordWrap(), juce::AttributedString::byWord);
    EXPECT_EQ(text.getReadingDirection(), juce::AttributedString::natural);
    EXPECT_FLOAT_EQ(text.getLineSpacing(), 0.0f);
}

TEST(ManualPanel, TitleAndCloseButtonLookLikeTheOtherPanels)
{
    ManualPanel panel;
    const auto parts = partsOf(panel);
    ASSERT_NE(parts.title, nullptr);
    ASSERT_NE(parts.close, nullptr);
    EXPECT_EQ(parts.title->getText(), "Plovan Manual");
    EXPECT_FLOAT_EQ(parts.title->getFont().getHeight(), 17.0f);
    EXPECT_TRUE(parts.title->getFont().isBold());
    EXPECT_EQ(parts.title->findColour(juce::Label::textColourId), headingColour);
    EXPECT_EQ(parts.close->getButtonText(), "Close");
    EXPECT_EQ(parts.close->findColour(juce::TextButton::buttonColourId), juce::Colour(0xFF202026));
    EXPECT_EQ(parts.close->findColour(juce::TextButton::textColourOffId), juce::Colour(0xD9FFFFFF));
}

TEST(ManualPanel, CloseRunsOnCloseOncePerClickAndNothingWhenUnset)
{
    ManualPanel panel;
    panel.setSize(360, 649);
    panel.setVisible(true);
    auto* close = partsOf(panel).close;
    ASSERT_NE(close, nullptr);

    close->triggerClick();
    // triggerClick delivers the click through the message queue, so the loop has to run before its
    // effect can be seen.
    editortest::pumpMessages(50); // nothing set: the click must simply do nothing

    int closes = 0;
    panel.onClose = [&closes] { ++closes; };
    close->triggerClick();
    editortest::pumpMessages(50);
    EXPECT_EQ(closes, 1);

    // Clicking again without setting onClose anew shows that the callback stays in place after it
    // has run.
    close->triggerClick();
    editortest::pumpMessages(50);
    EXPECT_EQ(closes, 2);
}

TEST(ManualPanel, ScrollPositionSurvivesHidingShowingAndRelayout)
{
    ManualPanel panel;
    panel.setSize(360, 649);
    auto* viewport = partsOf(panel).viewport;
    ASSERT_NE(viewport, nullptr);
    // A viewport limits its position to content height minus view height. With a view of 587, the
    // content must exceed 887 for position 300 to be reachable without being clamped.
    ASSERT_GT(viewport->getViewedComponent()->getHeight(), viewport->getHeight() + 300)
        << "the manual must be longer than its view for this test";

    panel.setVisible(true);
    viewport->setViewPosition(0, 300);
    ASSERT_EQ(viewport->getViewPositionY(), 300);

    panel.setVisible(false);
    panel.setVisible(true);
    EXPECT_EQ(viewport->getViewPositionY(), 300);

    // The editor lays its panels out again whenever it is resized.
    panel.setBounds(0, 0, 360, 649);
    // setBounds with unchanged bounds does not trigger a layout, so resized() is called directly
    // to force one.
    panel.resized();
    EXPECT_EQ(viewport->getViewPositionY(), 300);
    EXPECT_EQ(viewport->getViewPositionX(), 0);
}

TEST(ManualPanel, TextIsDrawnAndTheScrollBarIsNot)
{
    ManualPanel panel;
    panel.setSize(360, 649);
    panel.setVisible(true);
    auto* viewport = partsOf(panel).viewport;
    ASSERT_NE(viewport, nullptr);
    // Scrolls into the middle of the manual, so the picture is taken with the text away from its
    // starting position.
    viewport->setViewPosition(0, 200);

    const auto image = editortest::snapshot(panel);
    const juce::Colour fill(0xFF1E1E20);

    // The 24 pixels at the right of the view hold no text, and the scroll bar
    // (which sits there) is invisible: only the panel's fill shows.
    for (int y = 46; y < 633; ++y)
        for (int x = 320; x < 344; ++x)
            ASSERT_EQ(image.getPixelAt(x, y).getARGB(), fill.getARGB()) << x << ", " << y;

    // Text left of it: light pixels in the view.
    int lit = 0;
    for (int y = 46; y < 633; ++y)
        for (int x = 16; x < 320; ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.5f)
                ++lit;
    // Only a small share of the 304 x 587 text area has to be light. The fill's brightness is
    // about 0.13, so the 0.5 threshold counts glyph pixels and not background.
    EXPECT_GT(lit, 1000);

    // The frame: a one-pixel outline of white at low alpha over the fill.
    EXPECT_NE(image.getPixelAt(0, 300).getARGB(), fill.getARGB());
    // One pixel further in, the fill is back, which pins the outline's thickness. Row 300 is well
    // away from the corners, and x below 16 lies in the margin, clear of the panel's children.
    EXPECT_EQ(image.getPixelAt(1, 300).getARGB(), fill.getARGB());
}
