/*
 * Times LSTM inference by building a model file in memory, with a weight count computed from the
 * layer sizes, and handing it to the shared runner.
 */
#include "model_bench.h"

namespace {

// Args: layers, hidden size, block size (one input and one output channel).
void BM_Lstm(benchmark::State& state)
{
    const int layers = int(state.range(0));
    const int hidden = int(state.range(1));

    size_t count = size_t(hidden) + 1; // head
    for (int l = 0; l < layers; ++l)
    {
        // The first layer reads the single input channel, later ones the hidden units of the layer
        // before.
        const size_t inputs = l == 0 ? 1 : size_t(hidden);
        // With 16 hidden units the first layer adds 4*16*17 + 96 = 1184 and a second 4*16*32 + 96
        // = 2144; with the head's 17, totals are 1201 and 3345.
        count += 4 * size_t(hidden) * (inputs + size_t(hidden)) + 6 * size_t(hidden);
    }
    const nlohmann::json file{{"version", "0.5.4"},
                              {"architecture", "LSTM"},
                              {"config", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}}},
                              {"weights", benchsupport::randomWeights(count, -0.3f, 0.3f)}};
    benchsupport::runModel(state, file, int(state.range(2)));
}

BENCHMARK(BM_Lstm)
    ->ArgNames({"layers", "hidden", "frames"})
    ->Args({1, 16, 512})
    ->Args({1, 32, 512})
    ->Args({2, 16, 512});

} // namespace
