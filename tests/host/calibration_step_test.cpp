// Lowering the calibration level while noise plays, through the built VST3
// and LV2 bundles: the output never jumps above its settled level.
#include "LevelStep.h"
#include "PluginHost.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

namespace {
using plovanhost::Format;

using Environment = hosttest::HostWithJuceRuntime;
// Registered during static initialisation, so it is in place before the tests run; GoogleTest owns
// and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment());

class CalibrationStepThroughFormat : public ::testing::TestWithParam<Format>
{
};

TEST_P(CalibrationStepThroughFormat, Di40ToDiMinus20StaysAtTheSettledLevel)
{
    const juce::File bundle(GetParam() == Format::vst3 ? PLOVAN_VST3_BUNDLE : PLOVAN_LV2_BUNDLE);
    for (const double rate : {48000.0, 96000.0})
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        juce::String error;
        auto plugin = Environment::host->load(bundle, rate, 512, error);
        // Ends the whole test, so a failed load at 48000 Hz leaves 96000 Hz untried.
        ASSERT_NE(plugin, nullptr) << error;
        const auto result =
            plovanhost::measureLevelStep(*plugin, 512, {{"Calibration Source", "DI"}, {"Calibration Level", "40"}},
                                         {{"Calibration Level", "-20"}}, 0.1f, error);
        ASSERT_TRUE(result.has_value()) << error;
        // Both levels must be audible: with silent output the overshoot check below would say
        // nothing about the step.
        EXPECT_GT(result->settledBefore, 0.01f);
        EXPECT_GT(result->settledAfter, 0.01f);
        // 1 dB allows a peak ratio of about 1.12, since peaks of noise vary a little between
        // stretches.
        EXPECT_LE(result->overshootDb(), 1.0)
            << "peaks: settled before " << result->settledBefore << ", after the step " << result->afterStep
            << ", settled after " << result->settledAfter;
    }
}

// Runs the test once per format, with the format's name as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Formats, CalibrationStepThroughFormat, ::testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return std::string(plovanhost::formatName(info.param)); });
} // namespace
