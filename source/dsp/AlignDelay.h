#pragma once

#include <vector>

namespace chorusplovan {

// Whole-sample delay per channel, used to line the dry copy and the DryOut
// path up with the latency of the processed path. Each ring slot is read and
// rewritten through one position, so a sample costs a single exchange.
class AlignDelay
{
public:
    // Message thread. Negative delays count as 0 (pass-through).
    void prepare(int numChannels, int delaySamples);

    // Audio thread. Delays one channel in place; channels that were not
    // prepared are left untouched.
    void processChannel(int channel, float* samples, int numSamples) noexcept;

    // Audio thread. Back to silence; delay and ring lengths stay.
    void reset() noexcept;

    int getDelay() const noexcept { return delaySamples; }
    int getNumChannels() const noexcept { return static_cast<int>(rings.size()); }

private:
    int delaySamples = 0;
    std::vector<std::vector<float>> rings;
    std::vector<int> positions;
};

} // namespace chorusplovan
