// The pedal's audio through the built VST3 and LV2 bundles: latency at several
// rates, the bypass null test, the effect path's timing, the footswitch, and
// the command-line host that the demo uses.
#include "PluginHost.h"
#include "host_test_support.h"
#include "plugin/processor_test_support.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <random>

namespace
{
using plovanhost::Format;

juce::File bundleOf(Format format) { return juce::File(format == Format::vst3 ? PLOVAN_VST3_BUNDLE : PLOVAN_LV2_BUNDLE); }

// One host for the whole program, made once the JUCE runtime is up (the
// environment of processor_test_support.h) and gone before it goes down.
struct HostEnvironment : ::testing::Environment
{
    void SetUp() override { host = std::make_unique<plovanhost::PluginHost>(); }
    void TearDown() override { host.reset(); }
    static inline std::unique_ptr<plovanhost::PluginHost> host;
};
const auto* const hostEnvironment = ::testing::AddGlobalTestEnvironment(new HostEnvironment());

juce::AudioBuffer<float> noise(int length, unsigned seed)
{
    juce::AudioBuffer<float> b(2, length);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample(c, i, dist(rng));
    return b;
}

// Runs silent blocks and the message loop, twice: parameter changes reach a
// VST3 plug-in inside its next process call, the plug-in's footswitch/bypass
// link answers on its timer, an LV2 plug-in reports its latency from a run,
// and the VST3 wrapper announces a new latency asynchronously.
void settle(juce::AudioPluginInstance& plugin, int blockSize)
{
    for (int round = 0; round < 2; ++round)
    {
        juce::AudioBuffer<float> silence(2, blockSize);
        silence.clear();
        plovanhost::processInBlocks(plugin, silence, blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }
}

std::unique_ptr<juce::AudioPluginInstance> loadAndSettle(Format format, double rate, int blockSize)
{
    juce::String error;
    auto plugin = HostEnvironment::host->load(bundleOf(format), rate, blockSize, error);
    EXPECT_NE(plugin, nullptr) << error;
    if (plugin != nullptr)
        settle(*plugin, blockSize);
    return plugin;
}

void setSwitch(juce::AudioProcessor& plugin, const char* name, bool on)
{
    auto* parameter = plovanhost::findParameter(plugin, name);
    ASSERT_NE(parameter, nullptr) << name;
    parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
}

// The host's own bypass: VST3 maps it onto the plug-in's bypass parameter, the
// LV2 host drives the "enabled" port, which the wrapper writes into it.
void setHostBypass(juce::AudioProcessor& plugin, bool on)
{
    auto* parameter = plugin.getBypassParameter();
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(on ? 1.0f : 0.0f);
}

void expectInputDelayedBy(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay,
                          int from = 0)
{
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < input.getNumSamples(); ++i)
            ASSERT_EQ(output.getSample(c, i), i < delay ? 0.0f : input.getSample(c, i - delay))
                << "channel " << c << " sample " << i;
}

struct RateCase
{
    Format format;
    double rate;
    int latency;
};

class PedalHostRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(PedalHostRates, LatencyAndBypassNullTest)
{
    const auto [format, rate, latency] = GetParam();
    auto plugin = loadAndSettle(format, rate, 512);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getLatencySamples(), latency);

    setHostBypass(*plugin, true);
    settle(*plugin, 512);
    plugin->prepareToPlay(rate, 512); // start bypassed, no crossfade
    const auto input = noise(4096, 1);
    auto output = input;
    plovanhost::processInBlocks(*plugin, output, 512);
    expectInputDelayedBy(input, output, latency);
}

TEST_P(PedalHostRates, EffectOnTheRightJackIsAsLateAsTheReportedLatency)
{
    const auto [format, rate, latency] = GetParam();
    auto plugin = loadAndSettle(format, rate, 512);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, 512);
    const auto input = noise(8192, 2);
    auto output = input;
    plovanhost::processInBlocks(*plugin, output, 512);

    int best = -1;
    double bestValue = 0.0;
    for (int lag = 0; lag <= 600; ++lag)
    {
        double sum = 0.0;
        for (int i = lag; i < input.getNumSamples(); ++i)
            sum += double(input.getSample(1, i - lag)) * output.getSample(1, i);
        if (sum > bestValue)
            bestValue = sum, best = lag;
    }
    EXPECT_NEAR(best, latency, 1);
}

INSTANTIATE_TEST_SUITE_P(Built, PedalHostRates,
                         ::testing::Values(RateCase { Format::vst3, 44100.0, 111 }, RateCase { Format::vst3, 48000.0, 21 },
                                           RateCase { Format::vst3, 96000.0, 238 }, RateCase { Format::lv2, 44100.0, 111 },
                                           RateCase { Format::lv2, 48000.0, 21 }, RateCase { Format::lv2, 96000.0, 238 }),
                         [](const auto& info) {
                             return std::string(plovanhost::formatName(info.param.format)) + "_"
                                  + std::to_string(static_cast<int>(info.param.rate));
                         });

class PedalHostFormats : public ::testing::TestWithParam<Format>
{
};

// Footswitch to "NORMAL": after the 10 ms crossfade the output is the input
// delayed by the latency, and the host's bypass has followed it.
TEST_P(PedalHostFormats, FootswitchBypassesToTheAlignedInput)
{
    auto plugin = loadAndSettle(GetParam(), 48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    const auto input = noise(4096, 3);
    auto output = input;
    setSwitch(*plugin, "Footswitch", true);
    plovanhost::processInBlocks(*plugin, output, 256);
    expectInputDelayedBy(input, output, 21, 480 + 256);
    auto& footswitch = *plovanhost::findParameter(*plugin, "Footswitch");
    auto& bypass = *plovanhost::findParameter(*plugin, "Bypass");
    const auto settleOnce = [&] { settle(*plugin, 256); };
    EXPECT_TRUE(hosttest::stepUntil([&] { return bypass.getValue() >= 0.5f; }, settleOnce));
    EXPECT_GE(footswitch.getValue(), 0.5f);
    EXPECT_GE(bypass.getValue(), 0.5f);

    // Back to the effect: the right jack is the DryOut capture again, not the plain input.
    setSwitch(*plugin, "Footswitch", false);
    settle(*plugin, 256);
    EXPECT_TRUE(hosttest::stepUntil([&] { return bypass.getValue() < 0.5f; }, settleOnce));
    EXPECT_LT(footswitch.getValue(), 0.5f);
    output = input;
    plovanhost::processInBlocks(*plugin, output, 256);
    float difference = 0.0f;
    for (int i = 21; i < input.getNumSamples(); ++i)
        difference = std::max(difference, std::abs(output.getSample(0, i) - input.getSample(0, i - 21)));
    EXPECT_GT(difference, 0.01f);
}

TEST_P(PedalHostFormats, StateRoundTripKeepsTheSound)
{
    auto first = loadAndSettle(GetParam(), 48000.0, 512);
    ASSERT_NE(first, nullptr);
    plovanhost::findParameter(*first, "Rate")->setValueNotifyingHost(0.9f);
    plovanhost::findParameter(*first, "Depth")->setValueNotifyingHost(0.2f);
    plovanhost::findParameter(*first, "Calibration Source")->setValueNotifyingHost(1.0f);
    settle(*first, 512);
    first->prepareToPlay(48000.0, 512);
    const auto state = plovanhost::saveState(*first);

    auto second = loadAndSettle(GetParam(), 48000.0, 512);
    ASSERT_NE(second, nullptr);
    plovanhost::restoreState(*second, state);
    settle(*second, 512);
    second->prepareToPlay(48000.0, 512);

    const auto input = noise(4096, 4);
    auto a = input, b = input;
    plovanhost::processInBlocks(*first, a, 512);
    plovanhost::processInBlocks(*second, b, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR(a.getSample(c, i), b.getSample(c, i), 1e-6f) << c << " " << i;
}

// The demo's host program: with the host bypass on, the processed file is the
// dry file exactly, which proves its latency compensation and WAV writing.
TEST_P(PedalHostFormats, HostProgramWritesAlignedDryAndProcessedFiles)
{
    const auto format = GetParam();
    const juce::TemporaryFile folder;
    juce::ChildProcess program;
    const juce::StringArray args { PLOVAN_HOST_PROGRAM, "--format", plovanhost::formatName(format), "--plugin",
                                   bundleOf(format).getFullPathName(), "--seconds", "0.5", "--rate", "44100",
                                   "--block", "300", "--set", "footswitch=on", "--out-dir",
                                   folder.getFile().getFullPathName(), "--name", "take" };
    ASSERT_TRUE(program.start(args));
    const auto report = program.readAllProcessOutput();
    ASSERT_EQ(program.getExitCode(), 0u) << report;
    EXPECT_TRUE(report.contains("latency:      111 samples")) << report;
    EXPECT_TRUE(report.contains("x real time")) << report;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto read = [&](const char* name) {
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(folder.getFile().getChildFile(name)));
        juce::AudioBuffer<float> b;
        if (reader == nullptr)
            return b;
        EXPECT_EQ(reader->sampleRate, 44100.0);
        b.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    };
    const auto dry = read("take-dry.wav");
    const auto processed = read("take-processed.wav");
    ASSERT_EQ(dry.getNumChannels(), 2);
    ASSERT_EQ(processed.getNumChannels(), 2);
    ASSERT_EQ(dry.getNumSamples(), 22050);
    ASSERT_EQ(processed.getNumSamples(), 22050);
    EXPECT_GT(dry.getMagnitude(0, 0, 22050), 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 22050; ++i)
            ASSERT_EQ(processed.getSample(c, i), dry.getSample(c, i)) << c << " " << i;
}

INSTANTIATE_TEST_SUITE_P(Built, PedalHostFormats, ::testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return std::string(plovanhost::formatName(info.param)); });
} // namespace
