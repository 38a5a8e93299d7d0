// Cost per sample of the Linear model's two convolution paths by filter length.
// The "per_sample" counter is the figure to compare: the partitioned FFT path
// must be far cheaper than the direct one for long responses.
#include "model_bench.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

constexpr int kBlock = 512;

void run_linear(benchmark::State& state, const char* implementation)
{
    const int taps = static_cast<int>(state.range(0));
    const nlohmann::json modelFile = {
        {"version", "0.5.0"},
        {"architecture", "Linear"},
        {"config", {{"receptive_field", taps}, {"bias", false}, {"implementation", implementation}}},
        {"weights", benchsupport::randomWeights(static_cast<size_t>(taps), -0.01f, 0.01f)},
        {"sample_rate", 48000}};
    benchsupport::runModel(state, modelFile, kBlock);
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LinearDirect(benchmark::State& state)
{
    run_linear(state, "direct");
}
void BM_LinearPartitionedFft(benchmark::State& state)
{
    run_linear(state, "fft");
}

BENCHMARK(BM_LinearDirect)->Arg(512)->Arg(2048)->Arg(8192)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinearPartitionedFft)->Arg(512)->Arg(2048)->Arg(8192)->Arg(48000)->Unit(benchmark::kMicrosecond);

} // namespace
