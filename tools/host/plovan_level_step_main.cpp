// plovan_level_step: steps the calibration of the built Plovan bundles while
// noise plays through them and prints how far the output peak rises above its
// settled level. Usage: plovan_level_step BUNDLE... (.vst3 or .lv2 folders).
#include "LevelStep.h"
#include "PluginHost.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>

namespace {
struct Step
{
    const char* name;
    std::vector<plovanhost::ParameterSetting> before, after;
};

// Each row's first list sets both source and level, because every row runs on a newly loaded
// plugin and inherits nothing from the row above.
const Step steps[] = {
    {"DI 40 -> DI -20", {{"Calibration Source", "DI"}, {"Calibration Level", "40"}}, {{"Calibration Level", "-20"}}},
    {"DI 12.2 -> DI -20",
     {{"Calibration Source", "DI"}, {"Calibration Level", "12.2"}},
     {{"Calibration Level", "-20"}}},
    {"DI 40 -> Line", {{"Calibration Source", "DI"}, {"Calibration Level", "40"}}, {{"Calibration Source", "Line"}}},
    {"DI -20 -> DI 40", {{"Calibration Source", "DI"}, {"Calibration Level", "-20"}}, {{"Calibration Level", "40"}}},
};

// Full scale is 0 dB, so a gain of 0.1 gives -20. Zero has no finite logarithm and is shown as
// -200.
double decibels(float gain)
{
    return gain > 0.0f ? 20.0 * std::log10(gain) : -200.0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: plovan_level_step BUNDLE...\n";
        return 2;
    }
    // JUCE has to be initialised before the host exists and outlive it. Locals are destroyed in
    // reverse order, so this line stays above the host.
    juce::ScopedJuceInitialiser_GUI gui;
    plovanhost::PluginHost host;
    constexpr int blockSize = 512;
    constexpr float noisePeak = 0.1f; // -20 dBFS
    int failures = 0;
    std::printf("%-8s %7s  %-18s %9s %9s %9s %10s\n", "format", "rate", "step", "before", "step", "after", "overshoot");
    for (int i = 1; i < argc; ++i)
    {
        const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]));
        const auto format = plovanhost::formatOfBundle(bundle);
        // A path of the wrong kind ends the run at once, even with bundles left, while a failed
        // load or measurement is counted and the loop goes on.
        if (!format)
        {
            std::cerr << bundle.getFullPathName() << " is not a .vst3 or .lv2 bundle\n";
            return 2;
        }
        for (const double rate : {48000.0, 96000.0})
            for (const auto& step : steps)
            {
                juce::String error;
                auto plugin = host.load(bundle, rate, blockSize, error);
                // Stays empty when the load fails as well as when the measurement does, so both
                // reach the one error branch below.
                std::optional<plovanhost::LevelStepResult> result;
                if (plugin != nullptr)
                    result =
                        plovanhost::measureLevelStep(*plugin, blockSize, step.before, step.after, noisePeak, error);
                if (!result)
                {
                    std::cerr << bundle.getFullPathName() << ": " << error << "\n";
                    ++failures;
                    continue;
                }
                std::printf("%-8s %7.0f  %-18s %9.1f %9.1f %9.1f %+10.1f\n", plovanhost::formatName(*format), rate,
                            step.name, decibels(result->settledBefore), decibels(result->afterStep),
                            decibels(result->settledAfter), result->overshootDb());
            }
    }
    // Failures are cases that could not be measured. A high overshoot is printed but does not
    // change the exit code.
    return failures == 0 ? 0 : 1;
}
