#include "neural/model.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <vector>

namespace {

// Count of a ConvNet with batch norm, 1 input and 1 output channel.
size_t weightCount(int channels, int numBlocks)
{
    const size_t c = size_t(channels);
    const size_t firstBlock = 2 * c + 4 * c + 1;
    const size_t laterBlock = 2 * c * c + 4 * c + 1;
    return firstBlock + size_t(numBlocks - 1) * laterBlock + c + 1;
}

// Args: channels, number of blocks (dilations 1, 2, 4, ...), block size,
// activation (0 Tanh, 1 ReLU: shows how much of the time the tanh takes).
void BM_ConvNet(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const int numBlocks = int(state.range(1));
    const int blockSize = int(state.range(2));
    const char* activation = state.range(3) == 0 ? "Tanh" : "ReLU";

    std::vector<int> dilations;
    for (int b = 0; b < numBlocks; ++b)
        dilations.push_back(1 << b);
    // Positive values keep every batch-norm variance valid.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.01f, 0.2f);
    std::vector<float> weights(weightCount(channels, numBlocks));
    for (float& w : weights)
        w = d(rng);
    const nlohmann::json file{
        {"version", "0.5.4"},
        {"architecture", "ConvNet"},
        {"config",
         {{"channels", channels}, {"dilations", dilations}, {"batchnorm", true}, {"activation", activation}}},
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

BENCHMARK(BM_ConvNet)
    ->ArgNames({"channels", "blocks", "frames", "relu"})
    ->Args({8, 10, 64, 0})
    ->Args({8, 10, 512, 0})
    ->Args({8, 10, 512, 1})
    ->Args({16, 10, 512, 0});

} // namespace
