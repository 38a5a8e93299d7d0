/*
 * Applies one list of parameter texts, plays noise through the plug-in, applies a second list and
 * compares the output peaks around that change. The noise buffers are processed in place, so what
 * peakOf reads is the plug-in's output. The plug-in must already be prepared, because every length
 * here is derived from its sample rate.
 */
#include "LevelStep.h"

#include "ParameterText.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace plovanhost {
namespace {
// Stops at the first setting that fails. Settings earlier in the list stay applied, as nothing is
// rolled back.
bool apply(juce::AudioPluginInstance& plugin, const std::vector<ParameterSetting>& settings, juce::String& error)
{
    for (const auto& setting : settings)
    {
        auto* parameter = findParameter(plugin, setting.name);
        if (parameter == nullptr)
        {
            error = juce::String("no parameter ") + setting.name;
            return false;
        }
        const auto value = normalisedValueForText(*parameter, setting.name, setting.text, error);
        if (!value)
            return false;
        parameter->setValueNotifyingHost(*value);
    }
    return true;
}

float peakOf(const juce::AudioBuffer<float>& audio, int start, int length)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max(peak, audio.getMagnitude(c, start, length));
    return peak;
}
} // namespace

double LevelStepResult::overshootDb() const
{
    const float settled = std::max(settledBefore, settledAfter);
    if (afterStep <= 0.0f)
        return -200.0;
    if (settled <= 0.0f)
        return 200.0;
    return 20.0 * std::log10(static_cast<double>(afterStep) / settled);
}

std::optional<LevelStepResult> measureLevelStep(juce::AudioPluginInstance& plugin, int blockSize,
                                                const std::vector<ParameterSetting>& before,
                                                const std::vector<ParameterSetting>& after, float noisePeak,
                                                juce::String& error)
{
    if (!apply(plugin, before, error))
        return std::nullopt;

    const double rate = plugin.getSampleRate();
    const int second = static_cast<int>(rate);
    const int window = static_cast<int>(0.2 * rate);
    const int channels = std::max({2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()});
    // The fixed seed makes each call draw the same noise sequence, so results can be compared
    // between runs.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(-noisePeak, noisePeak);
    auto noiseBuffer = [&](int length) {
        juce::AudioBuffer<float> audio(channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                audio.setSample(c, i, noise(rng));
        return audio;
    };

    // The settings reach the plug-in with its next run; a second settles them.
    auto first = noiseBuffer(second);
    processInBlocks(plugin, first, blockSize);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // Fresh noise is needed because the first run overwrote the buffer with its output.
    first = noiseBuffer(second);
    processInBlocks(plugin, first, blockSize);

    LevelStepResult result;
    // At 48000 Hz this reads samples 38400 to 47999, the last fifth of the second.
    result.settledBefore = peakOf(first, second - window, window);

    if (!apply(plugin, after, error))
        return std::nullopt;
    // The step leaves the plug-in after its latency; the window starts there.
    const int latency = std::max(0, plugin.getLatencySamples());
    auto second2 = noiseBuffer(second + latency);
    processInBlocks(plugin, second2, blockSize);
    result.afterStep = peakOf(second2, 0, std::min(second2.getNumSamples(), latency + window));
    // By the window at the end of this run the new settings have been in force for about 1.8
    // seconds plus the latency.
    auto third = noiseBuffer(second);
    processInBlocks(plugin, third, blockSize);
    result.settledAfter = peakOf(third, second - window, window);
    return result;
}
} // namespace plovanhost
