#include "dsp/Crossfade.h"

#include "dsp/CalibrationGain.h"

namespace chorusplovan::crossfade {

void setTarget(juce::SmoothedValue<float>& mix, float target) noexcept
{
    if (!calibration::approximatelyEqual(target, mix.getTargetValue()))
        mix.setTargetValue(target);
}

void apply(juce::SmoothedValue<float>& mix, const juce::AudioBuffer<float>& alternative,
           juce::AudioBuffer<float>& chunk, int numChannels) noexcept
{
    const int numSamples = chunk.getNumSamples();
    if (numSamples <= 0 || numChannels <= 0)
        return;

    if (mix.isSmoothing())
    {
        // Each channel walks its own copy of the smoother from the same state,
        // so every channel sees the same value at the same sample; the last
        // copy then becomes the smoother's new state.
        juce::SmoothedValue<float> walked = mix;
        for (int c = 0; c < numChannels; ++c)
        {
            walked = mix;
            float* out = chunk.getWritePointer(c);
            const float* alt = alternative.getReadPointer(c);
            for (int i = 0; i < numSamples; ++i)
                out[i] += (alt[i] - out[i]) * walked.getNextValue();
        }
        mix = walked;
        return;
    }

    if (mix.getCurrentValue() >= 1.0f)
        for (int c = 0; c < numChannels; ++c)
            chunk.copyFrom(c, 0, alternative, c, 0, numSamples);
}

} // namespace chorusplovan::crossfade
