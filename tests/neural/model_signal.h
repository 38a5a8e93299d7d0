#pragma once

#include "neural/dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

// Multi-channel signals for driving neural models in tests.
namespace modeltest {

using Signal = std::vector<std::vector<double>>; // [channel][frame]

inline Signal randomSignal(int channels, size_t frames, std::mt19937& rng)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Signal s(static_cast<size_t>(channels), std::vector<double>(frames));
    for (auto& ch : s)
        for (double& v : ch)
            v = d(rng);
    return s;
}

// Runs the whole signal through the model in consecutive blocks of the given
// sizes (cycled; the last block is cut to what is left).
inline Signal stream(neural::DSP& model, Signal input, const std::vector<int>& blockSizes)
{
    const size_t frames = input.front().size();
    Signal output(static_cast<size_t>(model.out_channels), std::vector<double>(frames, 0.0));
    std::vector<double*> in(input.size()), out(output.size());
    size_t pos = 0;
    for (size_t n = 0; pos < frames; ++n)
    {
        const int len = std::min<int>(blockSizes[n % blockSizes.size()], int(frames - pos));
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = input[c].data() + pos;
        for (size_t c = 0; c < out.size(); ++c)
            out[c] = output[c].data() + pos;
        model.process(in.data(), out.data(), len);
        pos += size_t(len);
    }
    return output;
}

// Compares actual against expected from frame skipExpected of expected on.
inline void expectClose(const Signal& actual, const Signal& expected, double tolerance, size_t skipExpected = 0)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t c = 0; c < actual.size(); ++c)
        for (size_t t = 0; t < actual[c].size(); ++t)
            ASSERT_NEAR(actual[c][t], expected[c][t + skipExpected], tolerance) << "channel " << c << " frame " << t;
}

} // namespace modeltest
