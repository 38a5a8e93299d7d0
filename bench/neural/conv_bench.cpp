#include "neural/conv1d.h"
#include "neural/conv1x1.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Gives a layer its weights (all equal; the values do not change the work).
template <typename Layer>
void loadWeights(Layer& layer)
{
    std::vector<float> weights(static_cast<std::size_t>(layer.GetNumWeights()), 0.01f);
    auto it = weights.begin();
    layer.set_weights_(it);
}

// Args: channels, block size. A WaveNet-like layer: kernel 3, dilation 8.
void BM_Conv1D(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    neural::Conv1D conv(channels, channels, 3, 1, 8, 1);
    loadWeights(conv);
    conv.SetMaxBufferSize(block);
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random(channels, block);
    for (auto _ : state)
    {
        conv.Process(input, block);
        benchmark::DoNotOptimize(conv.GetOutput().data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1D)->Args({8, 64})->Args({8, 512})->Args({16, 64})->Args({16, 512})->Args({16, 4096});

// The same three taps through the general matrix kernel, for comparison; it
// may take heap workspace on long blocks, which is why the layer does not
// use it.
void BM_Conv1D_GeneralKernelForComparison(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    std::vector<Eigen::MatrixXf> taps(3, Eigen::MatrixXf::Constant(channels, channels, 0.01f));
    const Eigen::MatrixXf ring = Eigen::MatrixXf::Random(channels, block + 16);
    Eigen::MatrixXf out(channels, block);
    for (auto _ : state)
    {
        out.setZero();
        for (int k = 0; k < 3; ++k)
            out.noalias() += taps[k] * ring.middleCols(k * 8, block);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1D_GeneralKernelForComparison)
    ->Args({8, 64})
    ->Args({8, 512})
    ->Args({16, 64})
    ->Args({16, 512})
    ->Args({16, 4096});

void BM_Conv1x1(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    neural::Conv1x1 conv(channels, channels, true, 1);
    loadWeights(conv);
    conv.SetMaxBufferSize(block);
    const Eigen::MatrixXf input = Eigen::MatrixXf::Random(channels, block);
    for (auto _ : state)
    {
        conv.process_(input, block);
        benchmark::DoNotOptimize(conv.GetOutput().data());
    }
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(BM_Conv1x1)->Args({8, 512})->Args({16, 512});

} // namespace
