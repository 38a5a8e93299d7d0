/*
 * Applies a linear fade out, a silent hold and a fade in that continue across blocks. The shared
 * position runs from 0, silent, to fadeLength, full level. A hold passes into the fade in and that
 * into steady by itself, but a fade out stays in its phase until another call changes it.
 */
#include "dsp/CalibrationFade.h"

#include <algorithm>

namespace chorusplovan::calibration {

void SlotFade::prepare(int fadeSamples, int holdSamples) noexcept
{
    // At least 1, because level and applyLinear divide by it.
    fadeLength = std::max(1, fadeSamples);
    holdLength = std::max(0, holdSamples);
    reset();
}

void SlotFade::reset() noexcept
{
    currentPhase = Phase::steady;
    position = fadeLength;
    holdLeft = 0;
}

int SlotFade::samplesLeft() const noexcept
{
    switch (currentPhase)
    {
    case Phase::fadingOut:
        // With fadeLength 100 and position 30, a fade out has 30 samples left and a fade in 70.
        return position;
    case Phase::holding:
        return holdLeft;
    case Phase::fadingIn:
        return fadeLength - position;
    case Phase::steady:
        break;
    }
    return INT_MAX;
}

void SlotFade::beginFadeOut() noexcept
{
    currentPhase = Phase::fadingOut;
}

void SlotFade::beginFadeIn() noexcept
{
    // Starts from the current position, so turning back halfway through a fade out causes no jump.
    currentPhase = position < fadeLength ? Phase::fadingIn : Phase::steady;
}

void SlotFade::beginHold() noexcept
{
    position = 0;
    holdLeft = holdLength;
    currentPhase = holdLeft > 0 ? Phase::holding : Phase::fadingIn;
}

float SlotFade::level() const noexcept
{
    return currentPhase == Phase::holding ? 0.0f : static_cast<float>(position) / static_cast<float>(fadeLength);
}

void SlotFade::apply(juce::dsp::AudioBlock<float>& block) noexcept
{
    const int n = std::min(static_cast<int>(block.getNumSamples()), samplesLeft());
    if (n <= 0)
        return;
    switch (currentPhase)
    {
    case Phase::steady:
        return;
    case Phase::holding:
        block.clear();
        holdLeft -= n;
        if (holdLeft == 0)
            currentPhase = Phase::fadingIn;
        return;
    case Phase::fadingOut:
        applyLinear(block, -1);
        return;
    case Phase::fadingIn:
        applyLinear(block, +1);
        if (position == fadeLength)
            currentPhase = Phase::steady;
        return;
    }
}

void SlotFade::applyLinear(juce::dsp::AudioBlock<float>& block, int direction) noexcept
{
    const int n = std::min(static_cast<int>(block.getNumSamples()), samplesLeft());
    const float scale = 1.0f / static_cast<float>(fadeLength);
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        float* samples = block.getChannelPointer(ch);
        int p = position;
        for (int i = 0; i < n; ++i)
        {
            // Stepping before scaling makes a fade out of 4 samples use 0.75, 0.5, 0.25 and 0.
            p += direction;
            samples[i] *= static_cast<float>(p) * scale;
        }
    }
    // Moved once after the loop, so that all channels get the same ramp.
    position += direction * n;
}

} // namespace chorusplovan::calibration
