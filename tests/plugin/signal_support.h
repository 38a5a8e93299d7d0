#pragma once

#include <cstddef>
#include <random>
#include <vector>

// Deterministic mono test signals for the signal-chain tests.
namespace signaltest {

// Uniform white noise in [-amplitude, amplitude], the same for the same seed.
inline std::vector<float> noise(int length, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(static_cast<std::size_t>(length));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

} // namespace signaltest
