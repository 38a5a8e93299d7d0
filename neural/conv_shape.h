#pragma once

#include <stdexcept>
#include <string>

namespace neural {
namespace detail {

// Shape checks shared by Conv1D and Conv1x1. The group count is checked before
// any divisibility test so that a zero never reaches the modulo.
inline void check_conv_shape(int in_channels, int out_channels, int groups)
{
    if (in_channels < 0 || out_channels < 0)
        throw std::invalid_argument("Convolution channel counts must not be negative (in_channels "
                                    + std::to_string(in_channels) + ", out_channels "
                                    + std::to_string(out_channels) + ")");
    if (groups < 1)
        throw std::invalid_argument("numGroups must be at least 1 (got " + std::to_string(groups) + ")");
    if (in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups ("
                                 + std::to_string(groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels)
                                 + ") must be divisible by numGroups (" + std::to_string(groups) + ")");
}

} // namespace detail
} // namespace neural
