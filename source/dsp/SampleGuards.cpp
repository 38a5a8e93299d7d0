/*
 * Replaces unusable audio samples and parameter values with harmless ones. The two buffer
 * functions scan each channel through a read pointer and take a write pointer only for channels
 * that need repair, so good channels are left unwritten. The parameter readers reject a bad value
 * outright instead of clamping it, and the switch reader is built on the general one.
 */
#include "dsp/SampleGuards.h"

#include <cmath>

namespace chorusplovan::guards {

bool sanitiseAndTestSilence(juce::AudioBuffer<float>& chunk) noexcept
{
    const int numSamples = chunk.getNumSamples();
    bool silent = true;
    for (int c = 0; c < chunk.getNumChannels(); ++c)
    {
        // Read first: asking for a write pointer would drop the buffer's clear mark.
        const float* in = chunk.getReadPointer(c);
        // The scan stops at the first bad sample, so `silent` has not yet seen the rest of this
        // channel; the rewrite below starts again at sample 0 and finishes the test on the clamped
        // values.
        bool needsWrite = false;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = in[i];
            if (std::isnan(x) || std::abs(x) > kInputLimit)
            {
                needsWrite = true;
                break;
            }
            silent = silent && std::abs(x) <= kSilenceThreshold;
        }
        if (!needsWrite)
            continue;

        float* samples = chunk.getWritePointer(c);
        for (int i = 0; i < numSamples; ++i)
        {
            float x = samples[i];
            // NaN compares false with everything, so the clamps would let it through. An infinity
            // does reach them and ends as 64 in magnitude, which breaks silence, while a NaN
            // turned into 0 does not.
            if (std::isnan(x))
                x = 0.0f;
            else if (x > kInputLimit)
                x = kInputLimit;
            else if (x < -kInputLimit)
                x = -kInputLimit;
            samples[i] = x;
            silent = silent && std::abs(x) <= kSilenceThreshold;
        }
    }
    return silent;
}

bool zeroNonFinite(juce::AudioBuffer<float>& chunk) noexcept
{
    const int numSamples = chunk.getNumSamples();
    bool found = false;
    for (int c = 0; c < chunk.getNumChannels(); ++c)
    {
        const float* in = chunk.getReadPointer(c);
        bool channelHasBad = false;
        for (int i = 0; i < numSamples; ++i)
            channelHasBad = channelHasBad || !std::isfinite(in[i]);
        if (!channelHasBad)
            continue;

        found = true;
        float* samples = chunk.getWritePointer(c);
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite(samples[i]))
                samples[i] = 0.0f;
    }
    return found;
}

float readParameter(const std::atomic<float>* raw, float minValue, float maxValue, float fallback) noexcept
{
    if (raw == nullptr)
        return fallback;
    const float value = raw->load(std::memory_order_relaxed);
    // NaN makes both range comparisons false, so without the finite test it would be returned as
    // valid.
    if (!std::isfinite(value) || value < minValue || value > maxValue)
        return fallback;
    return value;
}

bool readSwitch(const std::atomic<float>* raw) noexcept
{
    // The fallback of 0 lies below the threshold, so a stored 1.2 reads as off, not as on.
    return readParameter(raw, 0.0f, 1.0f, 0.0f) >= 0.5f;
}

} // namespace chorusplovan::guards
