// Cost per sample of the Linear model's two convolution paths by filter length.
// The "per_sample" counter (time per sample) is the figure to compare: the partitioned FFT
// path must be far cheaper than the direct one for long responses.
#include "neural/linear.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = 512;

std::unique_ptr<neural::DSP> make_model(int taps, const char* implementation)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> weights(static_cast<std::size_t>(taps));
    for (auto& w : weights)
        w = gauss(rng) * 0.01f;
    const nlohmann::json config = {{"receptive_field", taps}, {"bias", false}, {"implementation", implementation}};
    auto model = neural::linear::create_config(config, 48000.0)->create(std::move(weights), 48000.0);
    model->Reset(48000.0, kBlock);
    return model;
}

void run_blocks(benchmark::State& state, const char* implementation)
{
    const int taps = static_cast<int>(state.range(0));
    auto model = make_model(taps, implementation);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> input(kBlock), output(kBlock);
    for (auto& v : input)
        v = uniform(rng);
    double* in[] = {input.data()};
    double* out[] = {output.data()};
    for (auto _ : state) {
        model->process(in, out, kBlock);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LinearDirect(benchmark::State& state) { run_blocks(state, "direct"); }
void BM_LinearPartitionedFft(benchmark::State& state) { run_blocks(state, "fft"); }

BENCHMARK(BM_LinearDirect)->Arg(512)->Arg(2048)->Arg(8192)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinearPartitionedFft)->Arg(512)->Arg(2048)->Arg(8192)->Arg(48000)->Unit(benchmark::kMicrosecond);

} // namespace
