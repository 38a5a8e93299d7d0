#include "neural/model.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <vector>

namespace {

// Args: layers, hidden size, block size (one input and one output channel).
void BM_Lstm(benchmark::State& state)
{
    const int layers = int(state.range(0));
    const int hidden = int(state.range(1));
    const int blockSize = int(state.range(2));

    size_t count = size_t(hidden) + 1; // head
    for (int l = 0; l < layers; ++l) {
        const size_t inputs = l == 0 ? 1 : size_t(hidden);
        count += 4 * size_t(hidden) * (inputs + size_t(hidden)) + 6 * size_t(hidden);
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> weights(count);
    for (float& w : weights)
        w = d(rng);
    const nlohmann::json file{
        {"version", "0.5.4"},
        {"architecture", "LSTM"},
        {"config", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}}},
        {"weights", weights}};
    auto model = neural::get_dsp(file, neural::DspLoadOptions{});
    model->Reset(48000.0, blockSize);

    const size_t frames = static_cast<size_t>(blockSize);
    std::vector<double> input(frames), output(frames);
    std::uniform_real_distribution<double> signal(-0.5, 0.5);
    for (double& v : input)
        v = signal(rng);
    double* in[1] = {input.data()};
    double* out[1] = {output.data()};
    for (auto _ : state) {
        model->process(in, out, blockSize);
        benchmark::DoNotOptimize(output.data());
    }
    const double samples = double(state.iterations()) * blockSize;
    state.SetItemsProcessed(int64_t(samples));
    state.counters["realtime_x_48k"] =
        benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Lstm)
    ->ArgNames({"layers", "hidden", "frames"})
    ->Args({1, 16, 512})
    ->Args({1, 32, 512})
    ->Args({2, 16, 512});

} // namespace
