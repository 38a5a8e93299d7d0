#pragma once

#include <optional>

// How late the pedal's output is against its input, and how far the DryOut path
// must be held back to line up with the BufferedBypass + chorus path.
namespace chorusplovan::latency {

// Group delays of the two captures at 48 kHz, in samples (measured on the
// captures; fractional, so the sum with the resamplers rounds correctly).
constexpr double kBufferedBypassDelay48k = 21.4;
constexpr double kDryOutDelay48k = 17.1;
// Samples the resampling chain's output queue starts with.
constexpr int kQueuePrefill = 3;

// Half lengths of one capture channel's resampler pair, in their input samples.
struct ResamplerHalfLengths
{
    int up = 0;   // host rate -> 48 kHz, in host samples
    int down = 0; // 48 kHz -> host rate, in 48 kHz samples
};

struct PedalLatency
{
    int latencySamples = 0; // reported to the host; delay of the dry copy
    int alignSamples = 0;   // extra delay of the DryOut path
};

// resamples: whether the captures run behind resamplers at this rate. A slot
// without resamplers (an empty slot) contributes no resampling terms.
PedalLatency computeLatency(double sampleRate, bool resamples, std::optional<ResamplerHalfLengths> bufferedBypass,
                            std::optional<ResamplerHalfLengths> dryOut) noexcept;

} // namespace chorusplovan::latency
