#include "model_bench.h"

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
    const char* activation = state.range(3) == 0 ? "Tanh" : "ReLU";

    std::vector<int> dilations;
    for (int b = 0; b < numBlocks; ++b)
        dilations.push_back(1 << b);
    const nlohmann::json file{
        {"version", "0.5.4"},
        {"architecture", "ConvNet"},
        {"config", {{"channels", channels}, {"dilations", dilations}, {"batchnorm", true}, {"activation", activation}}},
        // Positive values keep every batch-norm variance valid.
        {"weights", benchsupport::randomWeights(weightCount(channels, numBlocks), 0.01f, 0.2f)}};
    benchsupport::runModel(state, file, int(state.range(2)));
}

BENCHMARK(BM_ConvNet)
    ->ArgNames({"channels", "blocks", "frames", "relu"})
    ->Args({8, 10, 64, 0})
    ->Args({8, 10, 512, 0})
    ->Args({8, 10, 512, 1})
    ->Args({16, 10, 512, 0});

} // namespace
