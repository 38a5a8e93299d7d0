#pragma once

#include "PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Steps a parameter of a loaded plug-in while noise plays through it and
// reports how far the output's peak jumps above its settled level: a
// calibration change must never make the pedal louder than either setting.
namespace plovanhost {
struct ParameterSetting
{
    const char* name; // the parameter's name as the host shows it ("Calibration Level")
    const char* text; // its value as a user types it ("40", "DI")
};

struct LevelStepResult
{
    float settledBefore = 0.0f; // output peak over the last 200 ms before the step
    float afterStep = 0.0f;     // output peak over the 200 ms after the step reaches the output
    float settledAfter = 0.0f;  // output peak over 200 ms once the new setting has settled
    // How far afterStep lies above the larger settled peak, in dB.
    double overshootDb() const;
};

// Plays noise of the given peak through the plug-in (prepared for blockSize):
// the settings `before`, one second to settle, the settings `after` applied
// between two blocks, then another second. Fails with an empty result and
// `error` set when a parameter is missing or refuses a value.
std::optional<LevelStepResult> measureLevelStep(juce::AudioPluginInstance& plugin, int blockSize,
                                                const std::vector<ParameterSetting>& before,
                                                const std::vector<ParameterSetting>& after, float noisePeak,
                                                juce::String& error);
} // namespace plovanhost
