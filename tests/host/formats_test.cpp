// The built VST3 and LV2 bundles, loaded through JUCE's hosting code: what a
// host sees of the plug-in through each format wrapper.
#include "PluginHost.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

namespace {
using plovanhost::Format;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::File bundleOf(Format format)
{
    return juce::File(format == Format::vst3 ? PLOVAN_VST3_BUNDLE : PLOVAN_LV2_BUNDLE);
}

using Environment = hosttest::HostWithJuceRuntime;
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment());

class FormatTest : public ::testing::TestWithParam<Format>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = Environment::host->load(bundleOf(GetParam()), sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter& parameter(juce::AudioProcessor& plugin, const char* name)
    {
        auto* p = plovanhost::findParameter(plugin, name);
        if (p == nullptr)
            throw std::runtime_error(std::string("no parameter ") + name);
        return *p;
    }

    static void runBlocks(juce::AudioProcessor& plugin, int blocks)
    {
        juce::AudioBuffer<float> audio(2, blockSize * blocks);
        audio.clear();
        plovanhost::processInBlocks(plugin, audio, blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
    }
};

TEST_P(FormatTest, NameParametersAndLatency)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Plovan");

    const juce::StringArray expected{
        "Rate", "Depth", "Footswitch", "Bypass", "Buffered Bypass", "Calibration Source", "Calibration Level"};
    juce::StringArray names;
    for (auto* p : plovanhost::pluginParameters(*plugin, GetParam()))
        names.add(p->getName(1024));
    for (const auto& name : expected)
        EXPECT_TRUE(names.contains(name)) << name << " missing from " << names.joinIntoString(", ").toStdString();
    EXPECT_EQ(names.size(), expected.size()) << names.joinIntoString(", ");

    EXPECT_EQ(parameter(*plugin, "Footswitch").getCurrentValueAsText(), "EFFECT");

    runBlocks(*plugin, 2);
    EXPECT_EQ(plugin->getLatencySamples(), 21);
}

TEST_P(FormatTest, StateRoundTripThroughTheWrapper)
{
    auto first = load();
    ASSERT_NE(first, nullptr);

    const std::pair<const char*, float> settings[] = {{"Rate", 0.8f},
                                                      {"Depth", 0.25f},
                                                      {"Buffered Bypass", 1.0f},
                                                      {"Calibration Source", 1.0f},
                                                      {"Calibration Level", 0.7f}};
    for (const auto& [name, value] : settings)
        parameter(*first, name).setValueNotifyingHost(value);
    runBlocks(*first, 2);

    const auto state = plovanhost::saveState(*first);
    ASSERT_GT(state.getSize(), 8u);

    auto second = load();
    ASSERT_NE(second, nullptr);
    plovanhost::restoreState(*second, state);
    runBlocks(*second, 2);

    for (const auto& [name, value] : settings)
        EXPECT_NEAR(parameter(*second, name).getValue(), parameter(*first, name).getValue(), 2e-3) << name;
    EXPECT_NEAR(parameter(*second, "Rate").getValue(), 0.8f, 0.01f);
}

// The footswitch must stay where the user put it and take the plug-in's own
// bypass with it, in every format (the LV2 wrapper rewrites the bypass
// parameter from the host's "enabled" port on every block).
TEST_P(FormatTest, FootswitchStaysPressedWhileAudioRuns)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    runBlocks(*plugin, 2);

    auto& footswitch = parameter(*plugin, "Footswitch");
    auto& bypass = parameter(*plugin, "Bypass");
    const auto runSome = [&] { runBlocks(*plugin, 2); };

    // The bypass follows once the link has run; from then on both stay put
    // while audio keeps running.
    footswitch.setValueNotifyingHost(1.0f);
    EXPECT_TRUE(hosttest::stepUntil([&] { return bypass.getValue() >= 0.5f; }, runSome));
    for (int i = 0; i < 4; ++i)
        runSome();
    EXPECT_GE(footswitch.getValue(), 0.5f);
    EXPECT_GE(bypass.getValue(), 0.5f);

    footswitch.setValueNotifyingHost(0.0f);
    EXPECT_TRUE(hosttest::stepUntil([&] { return bypass.getValue() < 0.5f; }, runSome));
    for (int i = 0; i < 4; ++i)
        runSome();
    EXPECT_LT(footswitch.getValue(), 0.5f);
    EXPECT_LT(bypass.getValue(), 0.5f);
}

// The other direction of the link: the host's own bypass switch moves the
// footswitch. Only VST3 hands that switch to the plug-in as its bypass
// parameter; an LV2 host's switch is its "enabled" port, which bypasses the
// processor as a whole (latency-compensated dry) and leaves the footswitch.
TEST_P(FormatTest, HostBypassMovesTheFootswitch)
{
    if (GetParam() == Format::lv2)
        GTEST_SKIP() << "an LV2 host switches through its enabled port";
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    runBlocks(*plugin, 2);

    auto& footswitch = parameter(*plugin, "Footswitch");
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE(hostBypass, nullptr);
    const auto runSome = [&] { runBlocks(*plugin, 2); };

    hostBypass->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(hosttest::stepUntil([&] { return footswitch.getValue() >= 0.5f; }, runSome));
    hostBypass->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(hosttest::stepUntil([&] { return footswitch.getValue() < 0.5f; }, runSome));
}

INSTANTIATE_TEST_SUITE_P(Built, FormatTest, ::testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return std::string(plovanhost::formatName(info.param)); });
} // namespace
