#pragma once

#include "neural/model.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <vector>

namespace benchsupport {

// Loads a one-input, one-output model file, resets it for blocks of
// blockSize frames at 48 kHz and times process() on a block of noise.
// Reports samples per second and how many times faster than real time at 48 kHz.
inline void runModel(benchmark::State& state, const nlohmann::json& modelFile, int blockSize)
{
    auto model = neural::get_dsp(modelFile, neural::DspLoadOptions{});
    model->Reset(48000.0, blockSize);

    const size_t frames = static_cast<size_t>(blockSize);
    std::vector<double> input(frames), output(frames);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> signal(-0.5, 0.5);
    for (double& v : input)
        v = signal(rng);
    double* in[1] = {input.data()};
    double* out[1] = {output.data()};
    for (auto _ : state)
    {
        model->process(in, out, blockSize);
        benchmark::DoNotOptimize(output.data());
    }
    const double samples = double(state.iterations()) * blockSize;
    state.SetItemsProcessed(int64_t(samples));
    state.counters["realtime_x_48k"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

inline std::vector<float> randomWeights(size_t count, float low, float high)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(low, high);
    std::vector<float> weights(count);
    for (float& w : weights)
        w = d(rng);
    return weights;
}

} // namespace benchsupport
