/*
 * Turns calibration levels in dBu into linear gains and applies them to audio blocks. The target
 * chosen by targetLevelDbu goes into gainsFor, which yields the gains for either side of a
 * capture. applyGainRamped then multiplies a block, carrying the gain reached from one block to
 * the next in a variable the caller owns.
 */
#include "dsp/CalibrationGain.h"

#include <cmath>
#include <limits>

namespace chorusplovan::calibration {

bool approximatelyEqual(float a, float b) noexcept
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return a == b;

    // The relative test matters for large gains: near 1000 it tolerates about 0.00012, while the
    // absolute one only covers values next to zero.
    const float difference = std::abs(a - b);
    return difference <= std::numeric_limits<float>::min() ||
           difference <= std::numeric_limits<float>::epsilon() * std::max(std::abs(a), std::abs(b));
}

float targetLevelDbu(float sourceRaw, float levelRaw) noexcept
{
    // nearbyint honours the default rounding mode: ties go to even.
    const bool isLine = std::nearbyint(sourceRaw) == 0.0f;
    return isLine ? kLineLevelDbu : levelRaw;
}

float decibelsToGain(float decibels) noexcept
{
    if (decibels <= kSilenceDb)
        return 0.0f;
    return std::pow(10.0f, decibels * 0.05f);
}

StageGains gainsFor(float targetDbu, float inputLevelDbu, std::optional<float> outputLevelDbu) noexcept
{
    StageGains gains;
    gains.input = decibelsToGain(targetDbu - inputLevelDbu);
    // With target 4, input level 12 and output level 10, the input moves by -8 dB and this by
    // 12.75 dB. The sum, 4.75 dB, does not depend on the target.
    if (outputLevelDbu.has_value())
        gains.output = decibelsToGain(*outputLevelDbu - targetDbu + kOutputMakeupDb);
    return gains;
}

void applyGainRamped(juce::dsp::AudioBlock<float>& block, float& currentGain, float targetGain) noexcept
{
    const auto numSamples = static_cast<int>(block.getNumSamples());
    if (numSamples <= 0)
        return;

    const auto numChannels = block.getNumChannels();
    // A geometric ramp needs two positive ends, and one sample would make the exponent below
    // divide by zero.
    const bool jump =
        numSamples == 1 || targetGain <= 0.0f || currentGain <= 0.0f || approximatelyEqual(currentGain, targetGain);

    if (jump)
    {
        for (size_t ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply(block.getChannelPointer(ch), targetGain, numSamples);
        currentGain = targetGain;
        return;
    }

    // Constant dB per sample: the first sample gets the old gain, the last the new.
    const auto ratio = static_cast<float>(
        std::pow(static_cast<double>(targetGain) / static_cast<double>(currentGain), 1.0 / (numSamples - 1)));

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        float* samples = block.getChannelPointer(ch);
        // Every channel starts again from the stored gain, so all get the same ramp: 1 to 8 over
        // four samples gives 1, 2, 4, 8.
        float gain = currentGain;
        for (int i = 0; i < numSamples; ++i)
        {
            samples[i] *= gain;
            gain *= ratio;
        }
    }
    currentGain = targetGain;
}

} // namespace chorusplovan::calibration
