/*
 * Sums the delay of two capture paths in host samples, then derives the total latency and the
 * hold-back that lines the second path up with the first. Sums stay fractional until one final
 * rounding each.
 */
#include "dsp/PedalLatency.h"

#include <algorithm>
#include <cmath>

namespace chorusplovan::latency {
namespace {

double pathDelay(double delay48k, double ratio, const std::optional<ResamplerHalfLengths>& halves)
{
    // With ratio 2, a 21.4-sample delay and half lengths of 48 down and 96 up give 42.8 + 96 + 96
    // + 3 = 237.8; `up` is not scaled because it already counts host samples.
    double delay = delay48k * ratio;
    if (halves.has_value())
        delay += halves->down * ratio + halves->up + kQueuePrefill;
    return delay;
}

int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value)); // default rounding mode: ties to even
}

} // namespace

PedalLatency computeLatency(double sampleRate, bool resamples, std::optional<ResamplerHalfLengths> bufferedBypass,
                            std::optional<ResamplerHalfLengths> dryOut) noexcept
{
    double buffered = kBufferedBypassDelay48k;
    double dry = kDryOutDelay48k;
    if (resamples)
    {
        const double ratio = sampleRate / 48000.0;
        buffered = pathDelay(kBufferedBypassDelay48k, ratio, bufferedBypass);
        dry = pathDelay(kDryOutDelay48k, ratio, dryOut);
    }
    PedalLatency result;
    result.latencySamples = std::max(0, roundHalfEven(buffered));
    result.alignSamples = std::max(0, roundHalfEven(buffered - dry));
    return result;
}

} // namespace chorusplovan::latency
