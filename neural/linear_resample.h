#pragma once

#include <vector>

namespace neural {

// Resamples an impulse response trained at trainedRate for use at processingRate
// with a Catmull-Rom spline through the taps. The taps are scaled by
// trainedRate / processingRate so the filter keeps its DC gain as the tap
// spacing changes. Throws std::length_error when the new length would not fit
// in a signed 32-bit int.
std::vector<float> resample_impulse_response(const std::vector<float>& taps, double trainedRate, double processingRate);

} // namespace neural
