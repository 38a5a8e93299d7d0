/*
 * Walks the output taps one by one, maps each back to a fractional position among the trained taps
 * and blends the four taps around it.
 */
#include "neural/linear_resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace neural {

std::vector<float> resample_impulse_response(const std::vector<float>& taps, double trainedRate, double processingRate)
{
    const double ratio = processingRate / trainedRate;
    const double gain = trainedRate / processingRate;
    const double wanted = std::ceil(static_cast<double>(taps.size()) * ratio);
    // Tested before the cast, since converting NaN, infinity or an out-of-range double to int is
    // undefined.
    if (!std::isfinite(wanted) || wanted > static_cast<double>(std::numeric_limits<int>::max()))
        throw std::length_error("Resampled Linear impulse response is too large");
    // An empty filter still yields one tap, which comes out as zero.
    const int newLength = std::max(1, static_cast<int>(wanted));

    const auto length = static_cast<std::ptrdiff_t>(taps.size());
    // Neighbours past either end read as silence: output tap 0 already asks for index -1.
    auto tap = [&](std::ptrdiff_t index) -> double {
        return (index < 0 || index >= length) ? 0.0 : static_cast<double>(taps[static_cast<std::size_t>(index)]);
    };

    std::vector<float> resampled(static_cast<std::size_t>(newLength));
    for (int i = 0; i < newLength; ++i)
    {
        // With 3 taps going from 48000 to 96000, ratio is 2 and 6 taps result; i = 3 gives x =
        // 1.5, so j = 1 and a = 0.5.
        const double x = static_cast<double>(i) / ratio;
        const double whole = std::floor(x);
        const auto j = static_cast<std::ptrdiff_t>(whole);
        const double a = x - whole;
        const double p0 = tap(j - 1), p1 = tap(j), p2 = tap(j + 1), p3 = tap(j + 2);
        const double value =
            p1 + 0.5 * a * ((p2 - p0) + a * ((2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) + a * (3.0 * (p1 - p2) + p3 - p0)));
        resampled[static_cast<std::size_t>(i)] = static_cast<float>(value * gain);
    }
    return resampled;
}

} // namespace neural
