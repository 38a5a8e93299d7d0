/*
 * Delays each channel by a fixed whole number of samples, using one ring per channel that prepare
 * sizes and processChannel exchanges samples with in place.
 */
#include "dsp/AlignDelay.h"

#include <algorithm>
#include <utility>

namespace chorusplovan {

void AlignDelay::prepare(int numChannels, int newDelaySamples)
{
    delaySamples = std::max(0, newDelaySamples);
    // A zero delay still gets a ring of one slot, though processChannel then returns early.
    const auto ringLength = static_cast<std::size_t>(std::max(1, delaySamples));
    rings.assign(static_cast<std::size_t>(std::max(0, numChannels)), std::vector<float>(ringLength, 0.0f));
    positions.assign(rings.size(), 0);
}

void AlignDelay::processChannel(int channel, float* samples, int numSamples) noexcept
{
    if (delaySamples == 0 || channel < 0 || channel >= static_cast<int>(rings.size()) || samples == nullptr)
        return;

    auto& ring = rings[static_cast<std::size_t>(channel)];
    const int length = static_cast<int>(ring.size());
    int p = positions[static_cast<std::size_t>(channel)];
    for (int i = 0; i < numSamples; ++i)
    {
        // The slot gives up the sample stored one ring length ago. With a delay of 3, inputs 1, 2,
        // 3, 4 come out as 0, 0, 0, 1.
        std::swap(samples[i], ring[static_cast<std::size_t>(p)]);
        if (++p == length)
            p = 0;
    }
    positions[static_cast<std::size_t>(channel)] = p;
}

void AlignDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
    std::fill(positions.begin(), positions.end(), 0);
}

} // namespace chorusplovan
