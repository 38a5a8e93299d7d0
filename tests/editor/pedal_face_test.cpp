// The pedal face at work: it follows the footswitch parameter whoever changes
// it, the footswitch sinks while pressed and switches the pedal, the knobs
// move their parameters inside one gesture and show their values as tips, and
// an idle editor costs no drawing.
#include "pedal_editor_support.h"

#include <thread>

using namespace editortest;

namespace {
class PedalFace : public PedalEditorTest
{
protected:
    chorusplovan::ChorusPlovanEditor& ed() { return *editor; }
    juce::Timer& timer() { return *editor; }

    void setFootswitch(bool on) { parameter("footswitch").setValueNotifyingHost(on ? 1.0f : 0.0f); }

    // The point of the face where the on and off pictures differ most (the
    // LED), away from everything drawn over the face at full size.
    juce::Point<int> ledPoint()
    {
        const juce::Array<juce::Rectangle<int>> excluded{
            Access::rateKnob(ed()).getBounds(),
            Access::depthKnob(ed()).getBounds(),
            {0, 0, 606, 40},               // the gear and PRESETS buttons
            {155, 709, 296, 236 + 7},      // the cap and where it moves
            {606 - 20, 1092 - 20, 20, 20}, // the resize corner
        };
        return mostChangedPoint(pedalPictureOn(), pedalPictureOff(), excluded);
    }
};

struct RepaintCounter : juce::CachedComponentImage
{
    int requests = 0;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++requests;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++requests;
        return true;
    }
    void releaseResources() override {}
};

struct GestureLog : juce::AudioProcessorParameter::Listener
{
    juce::StringArray events;
    void parameterValueChanged(int, float) override
    {
        if (events.isEmpty() || events[events.size() - 1] != "value")
            events.add("value");
    }
    void parameterGestureChanged(int, bool starting) override { events.add(starting ? "begin" : "end"); }
};
} // namespace

TEST_F(PedalFace, FaceFollowsTheFootswitchParameterWithinOneTick)
{
    editor->setSize(606, 1092);
    const auto led = ledPoint();
    const auto on = pedalPictureOn().getPixelAt(led.x, led.y).getARGB();
    const auto off = pedalPictureOff().getPixelAt(led.x, led.y).getARGB();
    ASSERT_NE(on, off) << "the two pictures must differ at the LED";

    EXPECT_EQ(snapshot(ed()).getPixelAt(led.x, led.y).getARGB(), on);

    // Switched by the host or a preset, not by this footswitch.
    setFootswitch(true);
    tick(timer());
    EXPECT_FALSE(Access::effectOn(ed()));
    EXPECT_EQ(snapshot(ed()).getPixelAt(led.x, led.y).getARGB(), off) << "at " << led.toString();

    setFootswitch(false);
    tick(timer());
    EXPECT_TRUE(Access::effectOn(ed()));
    EXPECT_EQ(snapshot(ed()).getPixelAt(led.x, led.y).getARGB(), on);
}

TEST_F(PedalFace, FootswitchClickSinksTheCapAndSwitchesThePedal)
{
    auto& button = Access::footswitch(ed());
    auto& level = Access::pressLevel(ed());
    ASSERT_FALSE(parameter("footswitch").getValue() >= 0.5f);

    mouseDown(button, centreOf(button));
    const float whileHeld[] = {0.38f, 0.6156f, 0.7617f, 0.8522f, 0.9084f, 0.9432f, 0.9648f, 0.9782f};
    for (size_t i = 0; i < std::size(whileHeld); ++i)
    {
        tick(timer());
        EXPECT_NEAR(level, whileHeld[i], 1e-4f) << "held, tick " << i + 1;
    }
    // The pedal switches on release, not on press.
    EXPECT_LT(parameter("footswitch").getValue(), 0.5f);

    mouseUp(button, centreOf(button));
    EXPECT_GE(parameter("footswitch").getValue(), 0.5f) << "a click flips the footswitch";
    EXPECT_TRUE(button.getToggleState());

    const float afterRelease[] = {0.6065f, 0.376f, 0.2331f, 0.1445f, 0.0896f, 0.0556f, 0.0344f, 0.0214f, 0.0f};
    for (size_t i = 0; i < std::size(afterRelease); ++i)
    {
        tick(timer());
        EXPECT_NEAR(level, afterRelease[i], 1e-4f) << "released, tick " << i + 1;
    }
    EXPECT_FALSE(Access::effectOn(ed()));

    // A second click switches the effect back on.
    mouseDown(button, centreOf(button));
    mouseUp(button, centreOf(button));
    EXPECT_LT(parameter("footswitch").getValue(), 0.5f);
    tick(timer());
    EXPECT_TRUE(Access::effectOn(ed()));
}

TEST_F(PedalFace, HeldFootswitchSettlesJustBelowFullPress)
{
    auto& button = Access::footswitch(ed());
    mouseDown(button, centreOf(button));
    tick(timer(), 60);
    const float settled = Access::pressLevel(ed());
    EXPECT_GT(settled, 0.985f);
    EXPECT_LT(settled, 1.0f);
    tick(timer(), 10);
    EXPECT_EQ(Access::pressLevel(ed()), settled);
    mouseUp(button, centreOf(button));
}

// At full press the cap from the effect-on picture is drawn 7 picture pixels
// lower, whichever face is shown, over a lighter opening.
TEST_F(PedalFace, FullyPressedCapIsDrawnSevenPixelsLower)
{
    editor->setSize(606, 1092);
    const auto onPicture = pedalPictureOn();

    for (bool footswitchOn : {false, true})
    {
        SCOPED_TRACE(footswitchOn ? "effect off" : "effect on");
        setFootswitch(footswitchOn);
        tick(timer());
        Access::pressLevel(ed()) = 1.0f;
        const auto shot = snapshot(ed());

        int compared = 0;
        for (int y = 709 + 7; y < 709 + 236 + 7; y += 5)
            for (int x = 155; x < 155 + 296; x += 5)
            {
                const auto source = onPicture.getPixelAt(x, y - 7);
                if (source.getAlpha() != 255)
                    continue;
                ASSERT_EQ(shot.getPixelAt(x, y).getARGB(), source.getARGB()) << x << ", " << y;
                ++compared;
            }
        EXPECT_GT(compared, 2000);
        Access::pressLevel(ed()) = 0.0f;
    }
}

TEST_F(PedalFace, KnobDragMovesItsParameterInsideOneGesture)
{
    for (const char* id : {"rate", "depth"})
    {
        SCOPED_TRACE(id);
        auto& knob = juce::String(id) == "rate" ? Access::rateKnob(ed()) : Access::depthKnob(ed());
        auto& param = parameter(id);
        GestureLog log;
        param.addListener(&log);

        const float before = param.getValue();
        const auto start = centreOf(knob);
        mouseDown(knob, start);
        mouseDrag(knob, start.translated(0.0f, -50.0f));
        mouseDrag(knob, start.translated(0.0f, -100.0f));
        mouseUp(knob, start.translated(0.0f, -100.0f));
        param.removeListener(&log);

        // 100 pixels up of the default 250 for the whole sweep.
        EXPECT_NEAR(param.getValue(), before + 0.4f, 0.01f);
        EXPECT_EQ(log.events, juce::StringArray({"begin", "value", "end"}));
        EXPECT_EQ(knob.getTooltip(), param.getCurrentValueAsText());
    }
}

TEST_F(PedalFace, TooltipsShowTheValueTextsAndFollowTheHost)
{
    auto& rate = parameter("rate");
    auto& depth = parameter("depth");
    EXPECT_EQ(Access::rateKnob(ed()).getTooltip(), rate.getCurrentValueAsText());
    EXPECT_EQ(Access::depthKnob(ed()).getTooltip(), depth.getCurrentValueAsText());
    EXPECT_FALSE(Access::rateKnob(ed()).getTooltip().containsIgnoreCase("Hz")) << "the text carries no label";

    // Host automation arrives on the host's own thread.
    std::thread host([&] {
        rate.setValueNotifyingHost(0.9f);
        depth.setValueNotifyingHost(0.1f);
    });
    host.join();
    pumpMessages(50);

    EXPECT_EQ(Access::rateKnob(ed()).getTooltip(), rate.getCurrentValueAsText());
    EXPECT_EQ(Access::depthKnob(ed()).getTooltip(), depth.getCurrentValueAsText());
    EXPECT_EQ(Access::depthKnob(ed()).getTooltip(), depth.getText(0.1f, 1024));
}

TEST_F(PedalFace, IdleEditorAsksForNoRepaint)
{
    auto* counter = new RepaintCounter();
    editor->setCachedComponentImage(counter); // the editor owns it
    counter->requests = 0;                    // setting it repaints once
    auto& button = Access::footswitch(ed());

    // A second of ticks with nothing happening.
    tick(timer(), 62);
    EXPECT_EQ(counter->requests, 0);

    // Pressing does repaint, every tick while the cap moves...
    mouseDown(button, centreOf(button));
    tick(timer());
    EXPECT_GT(counter->requests, 0);

    // ...but a held cap that has settled does not.
    tick(timer(), 60);
    counter->requests = 0;
    tick(timer(), 62);
    EXPECT_EQ(counter->requests, 0) << "held and settled";

    mouseUp(button, centreOf(button));
    tick(timer(), 30);
    ASSERT_EQ(Access::pressLevel(ed()), 0.0f);
    counter->requests = 0;
    tick(timer(), 62);
    EXPECT_EQ(counter->requests, 0) << "released and settled";

    // A change of the face costs a repaint once, not one per tick (the
    // footswitch button redraws its new toggle state as well).
    setFootswitch(false);
    tick(timer(), 62);
    EXPECT_GE(counter->requests, 1);
    EXPECT_LE(counter->requests, 2);
    counter->requests = 0;
    tick(timer(), 62);
    EXPECT_EQ(counter->requests, 0) << "after the face changed";

    editor->setCachedComponentImage(nullptr);
}
