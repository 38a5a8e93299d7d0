#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace neural {
namespace detail {

// Model files are outside input: a few bytes of JSON must not be able to make
// the host allocate gigabytes. Both bounds sit far above any trained model.
constexpr int kMaxConvChannels = 2048;
constexpr std::int64_t kMaxConvArrayFloats = std::int64_t{1} << 24; // 64 MB of floats
// The taps of one convolution: one matrix each, even when a channel count is 0.
constexpr int kMaxConvKernelSize = 4096;

// Shape checks shared by Conv1D and Conv1x1. The group count is checked before
// any divisibility test so that a zero never reaches the modulo.
inline void check_conv_shape(int in_channels, int out_channels, int groups)
{
    if (in_channels < 0 || out_channels < 0)
        throw std::invalid_argument("Convolution channel counts must not be negative (in_channels " +
                                    std::to_string(in_channels) + ", out_channels " + std::to_string(out_channels) +
                                    ")");
    if (in_channels > kMaxConvChannels || out_channels > kMaxConvChannels)
        throw std::runtime_error("Convolution channel counts must be at most " + std::to_string(kMaxConvChannels) +
                                 " (in_channels " + std::to_string(in_channels) + ", out_channels " +
                                 std::to_string(out_channels) + ")");
    if (groups < 1)
        throw std::invalid_argument("numGroups must be at least 1 (got " + std::to_string(groups) + ")");
    if (in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups (" +
                                 std::to_string(groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(groups) + ")");
}

// Refuses an array (weights or input history) larger than the bound above.
// Callers count a zero channel count as one, so that a layer without channels
// cannot switch the bound off for its kernel size or dilation.
inline void check_conv_array(const char* what, std::int64_t floats)
{
    if (floats > kMaxConvArrayFloats)
        throw std::runtime_error(std::string(what) + " would hold " + std::to_string(floats) +
                                 " values, more than the " + std::to_string(kMaxConvArrayFloats) +
                                 " a model may ask for");
}

inline void check_conv_kernel_size(int kernel_size)
{
    if (kernel_size > kMaxConvKernelSize)
        throw std::runtime_error("Convolution kernel_size must be at most " + std::to_string(kMaxConvKernelSize) +
                                 " (got " + std::to_string(kernel_size) + ")");
}

} // namespace detail
} // namespace neural
