// The processor as a host sees it before any audio: identity, parameters,
// bus layouts, latency, and the link between the footswitch and host bypass.
#include "processor_test_support.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using chorusplovan::ChorusPlovanProcessor;
namespace params = chorusplovan::params;

namespace {
// Members are constructed in order and destroyed in reverse, so the temporary home is in place
// before the processor looks for its files and remains until the processor is gone.
class ProcessorTest : public ::testing::Test
{
protected:
    processortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor processor;

    // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void. The
    // message names the id that was not found.
    juce::RangedAudioParameter& parameter(const char* id)
    {
        auto* p = processor.valueTreeState.getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    float raw(const char* id) { return processor.valueTreeState.getRawParameterValue(id)->load(); }
    // Applies the plug-in's own threshold to the plain value, so the tests agree with it on what
    // counts as on.
    bool on(const char* id) { return params::isOn(raw(id)); }
};

TEST_F(ProcessorTest, DescribesItselfToTheHost)
{
    EXPECT_EQ(processor.getName(), "Plovan");
    // The latency is already reported before any prepare call, and the state text further down
    // repeats the same 21 samples.
    EXPECT_EQ(processor.getLatencySamples(), 21);
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_TRUE(processor.getProgramName(0).isEmpty());
    // The host's own bypass control must be the "bypass" parameter and not the footswitch, which
    // is only linked to it.
    EXPECT_EQ(processor.getBypassParameter(), processor.valueTreeState.getParameter(params::bypass));
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");

    // The caller owns the editor. This local is destroyed at the end of the test body, before the
    // fixture's processor that it belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    EXPECT_NE(editor, nullptr);
}

// The rows stand in the processor's parameter order, so the test fixes the order as well as the
// ids, names, ranges and defaults.
TEST_F(ProcessorTest, ParameterTable)
{
    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        float min, max, defaultPlain;
        const char* defaultText;
    };
    const Row rows[] = {
        {"rate", "Rate", "Hz", 0.3f, 3.0f, 0.975f, "0.975"},
        {"depth", "Depth", "%", 0.0f, 1.0f, 0.5f, nullptr},
        {"footswitch", "Footswitch", "", 0.0f, 1.0f, 0.0f, "EFFECT"},
        {"bypass", "Bypass", "", 0.0f, 1.0f, 0.0f, nullptr},
        {"bufferedBypass", "Buffered Bypass", "", 0.0f, 1.0f, 0.0f, nullptr},
        {"calibrationSource", "Calibration Source", "", 0.0f, 1.0f, 0.0f, "Line"},
        {"calibrationLevel", "Calibration Level", "dBu", -20.0f, 40.0f, 12.2f, nullptr},
    };

    const auto& all = processor.getParameters();
    // Must stop the test on a mismatch, because the loop below indexes both lists up to 7.
    ASSERT_EQ(all.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(all[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_EQ(p->getLabel(), row.label);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().start, row.min);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().end, row.max);
        // The default is kept normalised, so it is converted to plain units before the comparison.
        // The next check shows that a new processor really starts at that value.
        EXPECT_NEAR(p->convertFrom0to1(p->getDefaultValue()), row.defaultPlain, 1e-6);
        EXPECT_NEAR(raw(row.id), row.defaultPlain, 1e-6);
        // A null text means the row makes no statement about how the default is displayed.
        if (row.defaultText != nullptr)
        {
            EXPECT_EQ(p->getCurrentValueAsText(), row.defaultText);
        }
    }
}

TEST_F(ProcessorTest, ValueTextsAndTheRateKnobsSkew)
{
    auto& rate = parameter(params::rate);
    // Half way round the knob gives 0.3 + 2.7 * 0.25 = 0.975, which is also the default. Below,
    // the tolerance of 0.0026 is just over half the 0.005 step: at 0.1 the curve gives 0.327 and
    // snapping gives 0.325, a difference of 0.002.
    EXPECT_NEAR(rate.convertFrom0to1(0.5f), 0.975f, 1e-6);
    EXPECT_EQ(rate.getText(0.5f, 100), "0.975");
    // The knob follows 0.3 + 2.7 p^2, snapped to 0.005 Hz.
    for (float p : {0.0f, 0.1f, 0.33f, 0.8f, 1.0f})
        EXPECT_NEAR(rate.convertFrom0to1(p), 0.3f + 2.7f * p * p, 0.0026f) << p;

    auto& footswitch = parameter(params::footswitch);
    EXPECT_EQ(footswitch.getText(1.0f, 2), "NORMAL"); // the text ignores the length limit
    EXPECT_EQ(footswitch.getText(0.0f, 2), "EFFECT");
    // The words must convert back to the values they came from. Note the direction: 1 is NORMAL
    // and 0 is EFFECT, so a footswitch that is "on" means the effect is off.
    EXPECT_EQ(footswitch.getValueForText("NORMAL"), 1.0f);
    EXPECT_EQ(footswitch.getValueForText("EFFECT"), 0.0f);

    auto& source = parameter(params::calibrationSource);
    EXPECT_EQ(source.getText(1.0f, 100), "DI");
    EXPECT_EQ(source.getText(0.0f, 100), "Line");

    // The level range is linear, so its middle is -20 + 0.5 * 60 = 10 dBu.
    EXPECT_NEAR(parameter(params::calibrationLevel).convertFrom0to1(0.5f), 10.0f, 1e-5);
    EXPECT_NEAR(parameter(params::depth).convertFrom0to1(0.25f), 0.25f, 1e-6);
}

// Accepted are mono or stereo inputs with an output that is mono or stereo and no narrower than
// the input. Stereo to mono is refused, and so is a bus that is disabled or absent.
TEST_F(ProcessorTest, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Row
    {
        const char* what;
        // An empty optional adds no input bus at all, which is a different layout from a bus that
        // exists but is disabled; both have to be refused.
        std::optional<Set> in;
        Set out;
        bool accepted;
    };
    const Row rows[] = {
        {"mono to mono", Set::mono(), Set::mono(), true},
        {"mono to stereo", Set::mono(), Set::stereo(), true},
        {"stereo to stereo", Set::stereo(), Set::stereo(), true},
        {"stereo to mono", Set::stereo(), Set::mono(), false},
        {"5.1 to 5.1", Set::create5point1(), Set::create5point1(), false},
        {"stereo to 5.1", Set::stereo(), Set::create5point1(), false},
        {"quad to stereo", Set::quadraphonic(), Set::stereo(), false},
        {"disabled input", Set::disabled(), Set::stereo(), false},
        {"no input bus", std::nullopt, Set::stereo(), false},
        {"disabled output", Set::stereo(), Set::disabled(), false},
    };
    for (const auto& row : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (row.in)
            layout.inputBuses.add(*row.in);
        layout.outputBuses.add(row.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), row.accepted) << row.what;
    }
}

TEST_F(ProcessorTest, StateTextForSupportCaptures)
{
    // The default source is Line, so the target reads 4 although the level parameter stands at
    // 12.2.
    EXPECT_EQ(processor.getStateText(), "rate=0.975\ndepth=0.5\ncalibrationTargetDbu=4\nfootswitch(0=effect)=0\n"
                                        "hostBypass=0\nbufferedBypass=0\nlatencyReported=21");

    // With DI calibration the target is the level; Line always means +4 dBu.
    parameter(params::calibrationSource).setValueNotifyingHost(1.0f);
    parameter(params::calibrationLevel).setValueNotifyingHost(parameter(params::calibrationLevel).convertTo0to1(-7.5f));
    parameter(params::footswitch).setValueNotifyingHost(1.0f);
    // hostBypass reads 1 although only the footswitch was moved: the link ran at once, because
    // this test changes it on the message thread.
    EXPECT_EQ(processor.getStateText(), "rate=0.975\ndepth=0.5\ncalibrationTargetDbu=-7.5\nfootswitch(0=effect)=1\n"
                                        "hostBypass=1\nbufferedBypass=0\nlatencyReported=21");
}

TEST_F(ProcessorTest, LiveInstancesAreCounted)
{
    // The fixture's own processor is already counted, so the test compares with a starting count
    // instead of a fixed number.
    const int before = ChorusPlovanProcessor::getLiveInstanceCount();
    {
        ChorusPlovanProcessor another;
        EXPECT_EQ(ChorusPlovanProcessor::getLiveInstanceCount(), before + 1);
    }
    EXPECT_EQ(ChorusPlovanProcessor::getLiveInstanceCount(), before);
}

//==============================================================================
// Counts the change gestures and notifications the host would see.
struct HostRecorder : juce::AudioProcessorListener
{
    // Keyed by parameter index. Reading an index that was never recorded inserts a zero, so a
    // parameter without gestures needs no special case.
    std::map<int, int> gestureBegins, gestureEnds, changes;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    // The listener interface requires this override, but the link tests draw nothing from it.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        ++gestureBegins[index];
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ++gestureEnds[index]; }
};

// A fresh processor with a recording host, for one row of the link table.
struct LinkHarness
{
    // The home comes first so that the processor is constructed inside it and destroyed before it
    // goes.
    processortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor processor;
    HostRecorder host;

    LinkHarness() { processor.addListener(&host); }
    // The recorder is declared after the processor and so is destroyed first. Without this call
    // the processor would still hold a pointer to it during its own destruction.
    ~LinkHarness() { processor.removeListener(&host); }

    juce::RangedAudioParameter& parameter(const char* id) { return *processor.valueTreeState.getParameter(id); }
    bool on(const char* id) { return params::isOn(processor.valueTreeState.getRawParameterValue(id)->load()); }

    // A host or the user moving a switch on the message thread.
    void press(const char* id, bool value) { parameter(id).setValueNotifyingHost(value ? 1.0f : 0.0f); }

    // The same from another thread: the link must wait for the message thread.
    void pressElsewhere(std::vector<std::pair<const char*, bool>> moves)
    {
        // The lambda captures by reference, which is sound only because the thread is joined
        // before this function returns and moves goes out of scope.
        std::thread worker([&] {
            for (const auto& [id, value] : moves)
                parameter(id).setValueNotifyingHost(value ? 1.0f : 0.0f);
        });
        // When this returns, every change has been made, yet nothing has run on the message thread
        // in between. A test can therefore look at the switches before the link has had its turn.
        worker.join();
    }

    // Returns how many gestures were begun and fails if they were not all ended, since an open
    // gesture would leave the host thinking the control is still held.
    int gestures(const char* id)
    {
        const int index = parameter(id).getParameterIndex();
        EXPECT_EQ(host.gestureBegins[index], host.gestureEnds[index]) << id;
        return host.gestureBegins[index];
    }
};

// With buffered bypass off, the footswitch and the host bypass mirror each other, whichever is
// moved. With it on they are independent, and switching it off makes the bypass follow the
// footswitch.
TEST(BypassLink, LinkTable)
{
    // The two flags are the final switch positions. The counts show which parameter the link
    // moved, because press sets a value without opening a gesture; one footswitch press therefore
    // gives 0 footswitch gestures and 1 bypass gesture.
    struct Row
    {
        const char* what;
        std::function<void(LinkHarness&)> act;
        bool footswitch, bypass;
        int footswitchGestures, bypassGestures;
    };
    const Row rows[] = {
        {"footswitch pressed", [](LinkHarness& t) { t.press(params::footswitch, true); }, true, true, 0, 1},
        {"host bypass pressed", [](LinkHarness& t) { t.press(params::bypass, true); }, true, true, 1, 0},
        {"footswitch pressed and released",
         [](LinkHarness& t) {
             // Each of the two moves makes the link write the bypass once, hence two bypass
             // gestures and none for the footswitch.
             t.press(params::footswitch, true);
             t.press(params::footswitch, false);
         },
         false, false, 0, 2},
        {"host bypass pressed, then the footswitch turns the effect back on",
         [](LinkHarness& t) {
             // The link works in both directions within one row: the first press moves the
             // footswitch, and the second moves the bypass back, one gesture each.
             t.press(params::bypass, true);
             t.press(params::footswitch, false);
         },
         false, false, 1, 1},
        {"footswitch moved on another thread, then the timer",
         [](LinkHarness& t) {
             t.pressElsewhere({{params::footswitch, true}});
             EXPECT_FALSE(t.on(params::bypass)) << "the link ran off the message thread";
             // Does the timer's work directly, so that the row does not depend on real time.
             t.processor.syncLinkedBypass();
         },
         true, true, 0, 1},
        {"host bypass moved on another thread, then the timer",
         [](LinkHarness& t) {
             t.pressElsewhere({{params::bypass, true}});
             t.processor.syncLinkedBypass();
         },
         true, true, 1, 0},
        {"both moved together on another thread",
         [](LinkHarness& t) {
             // The switches already agree when the link finally runs, so it has nothing to write
             // and opens no gesture.
             t.pressElsewhere({{params::footswitch, true}, {params::bypass, true}});
             t.processor.syncLinkedBypass();
         },
         true, true, 0, 0},
        {"buffered bypass on: the footswitch moves on its own",
         [](LinkHarness& t) {
             t.press(params::bufferedBypass, true);
             t.press(params::footswitch, true);
             // Running the link by hand must change nothing while buffered bypass is on, so the
             // bypass stays off.
             t.processor.syncLinkedBypass();
         },
         true, false, 0, 0},
        {"buffered bypass on: host bypass moves on its own",
         [](LinkHarness& t) {
             t.press(params::bufferedBypass, true);
             t.press(params::bypass, true);
         },
         false, true, 0, 0},
        {"buffered bypass switched off while they differ: bypass takes the footswitch",
         [](LinkHarness& t) {
             t.press(params::bufferedBypass, true);
             t.press(params::bypass, true);
             // At this point the footswitch is 0 and the bypass 1. The footswitch wins, so the
             // bypass returns to 0 with one gesture, and the footswitch is not touched.
             t.press(params::bufferedBypass, false);
         },
         false, false, 0, 1},
        {"buffered bypass switched off with the footswitch on",
         [](LinkHarness& t) {
             t.press(params::bufferedBypass, true);
             t.press(params::footswitch, true);
             t.press(params::bufferedBypass, false);
         },
         true, true, 0, 1},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new harness for each row starts with default switches and with gesture counts at zero.
        LinkHarness t;
        row.act(t);
        EXPECT_EQ(t.on(params::footswitch), row.footswitch);
        EXPECT_EQ(t.on(params::bypass), row.bypass);
        EXPECT_EQ(t.gestures(params::footswitch), row.footswitchGestures);
        EXPECT_EQ(t.gestures(params::bypass), row.bypassGestures);
    }
}

// Here syncLinkedBypass is never called by hand, so only the processor's own timer can bring the
// bypass into line. The loop has to keep dispatching messages, because timer callbacks arrive on
// the message thread.
TEST(BypassLink, TheTimerCatchesUpWithChangesFromOtherThreads)
{
    LinkHarness t;
    t.pressElsewhere({{params::footswitch, true}});
    // The 50 ms timer runs on wall-clock time, which a loaded machine stretches:
    // wait for it within a bound far above its period.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (!t.on(params::bypass) && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_TRUE(t.on(params::bypass));
    // The timer may fire again before the loop ends, but once the switches agree it must not
    // write, so one gesture is all the host sees.
    EXPECT_EQ(t.gestures(params::bypass), 1);
}
} // namespace
