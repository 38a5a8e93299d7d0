#include "model_bench.h"

#include "neural/slimmable.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kChannels = 16;
constexpr int kLayers = 10; // dilations 1 .. 512, kernel 3

// One layer array of kChannels channels, slimmable to 4, 8 or 16 channels
// when `slimmable`.
json wavenet_file(bool slimmable)
{
    json dilations = json::array();
    for (int l = 0; l < kLayers; ++l)
        dilations.push_back(1 << l);
    json layer = {{"input_size", 1},       {"condition_size", 1},
                  {"channels", kChannels}, {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}},
                  {"kernel_size", 3},      {"dilations", dilations},
                  {"activation", "Tanh"}};
    if (slimmable)
        layer["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {4, 8, 16}}}}};
    // rechannel; per layer convolution with bias, mixin, layer 1x1 with bias;
    // head with bias; head scale.
    const int c = kChannels;
    const std::size_t count = c + kLayers * (3 * c * c + c + c + c * c + c) + c + 1 + 1;
    return {{"version", "0.7.0"},
            {"architecture", "WaveNet"},
            {"config", {{"layers", {layer}}, {"head_scale", 1.0}}},
            {"weights", benchsupport::randomWeights(count, -0.1f, 0.1f)}};
}

std::vector<double> noise(int frames)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(static_cast<std::size_t>(frames));
    for (double& v : x)
        v = d(rng);
    return x;
}

// Arg: size in percent (0 -> 4 channels, 50 -> 8, 100 -> 16); blocks of 64.
void BM_SlimmableWavenetProcess(benchmark::State& state)
{
    constexpr int block = 64;
    auto model = neural::get_dsp(wavenet_file(true));
    model->Reset(48000.0, block);
    dynamic_cast<neural::SlimmableModel&>(*model).SetSlimmableSize(static_cast<double>(state.range(0)) / 100.0);
    std::vector<double> input = noise(block), output(block);
    double* in[1] = {input.data()};
    double* out[1] = {output.data()};
    model->process(in, out, block); // adopts the narrowed model
    for (auto _ : state)
    {
        model->process(in, out, block);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["realtime_x_48k"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlimmableWavenetProcess)->Arg(0)->Arg(50)->Arg(100);

// The control thread's cost of one size change: slicing the weights,
// building the narrower WaveNet and resetting (prewarming) it.
void BM_SlimmableWavenetSizeChange(benchmark::State& state)
{
    auto model = neural::get_dsp(wavenet_file(true));
    model->Reset(48000.0, 512);
    auto& slim = dynamic_cast<neural::SlimmableModel&>(*model);
    bool narrow = false;
    for (auto _ : state)
    {
        narrow = !narrow;
        slim.SetSlimmableSize(narrow ? 0.0 : 0.5);
    }
}
BENCHMARK(BM_SlimmableWavenetSizeChange)->Unit(benchmark::kMicrosecond);

// The container's own cost: the same WaveNet alone and as the one running
// submodel of a container.
void BM_WavenetAlone(benchmark::State& state)
{
    benchsupport::runModel(state, wavenet_file(false), 64);
}
BENCHMARK(BM_WavenetAlone);

void BM_WavenetInContainer(benchmark::State& state)
{
    const json container = {{"version", "0.7.0"},
                            {"architecture", "SlimmableContainer"},
                            {"config", {{"submodels", {{{"max_value", 1.0}, {"model", wavenet_file(false)}}}}}},
                            {"weights", json::array()}};
    benchsupport::runModel(state, container, 64);
}
BENCHMARK(BM_WavenetInContainer);

void BM_TwoWavenetsInSequence(benchmark::State& state)
{
    const json chain = {{"version", "0.7.0"},
                        {"architecture", "Sequential"},
                        {"config", {{"models", {wavenet_file(false), wavenet_file(false)}}}},
                        {"weights", json::array()}};
    benchsupport::runModel(state, chain, 64);
}
BENCHMARK(BM_TwoWavenetsInSequence);

} // namespace
