// The capture-shape WaveNet on the fast path (8 and 3 channels) and on the general
// path, at the block sizes a host uses. Counters: samples per second, multiply-adds
// per second and the fraction of this core's single-precision multiply-add peak
// (same instruction set as the build), taken in bursts alongside the run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "neural/model.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_kernels_select.h"
#include "neural/wavenet/a2_fast_model.h"

// The capture configuration and its random weights, shared with the tests.
#include "../../tests/neural/wavenet_test_support.h"
#include "../support/fma_peak.h"

namespace {

using neural::wavenet::a2_fast::kDilations;
using neural::wavenet::a2_fast::kKernelSizes;
using neural::wavenet::a2_fast::kNumLayers;

// Multiply-adds per sample that the capture shape's output needs: rechannel ch,
// per layer K x ch x ch (convolution) + ch (mixin) + ch x ch (layer 1x1, except
// the last layer's, whose residual feeds nothing), head 16 x ch. With 8 channels:
// 8 + 156 x 64 + 23 x 8 + 22 x 64 + 128 = 11,712.
double macs_per_sample(int ch)
{
    double n = ch + 16.0 * ch + (kNumLayers - 1) * ch * ch;
    for (int l = 0; l < kNumLayers; ++l)
        n += kKernelSizes[l] * ch * ch + ch;
    return n;
}

std::unique_ptr<neural::DSP> make_model(int ch, bool fast, int block)
{
    auto model =
        wavenet_test::load(wavenet_test::capture_config(ch, fast), wavenet_test::random_capture_weights(ch, 1u));
    model->Reset(48000, block);
    return model;
}

using benchsupport::thread_seconds;

#if defined(__SSE__)
// The plug-in's audio path runs with denormals flushed; so do these runs.
void flush_denormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
}
#else
void flush_denormals()
{
}
#endif

void run(benchmark::State& state, int ch, bool fast, bool wide = true, int models = 1)
{
    flush_denormals();
    const int block = static_cast<int>(state.range(0));
    neural::wavenet::a2_fast::kernels::allow_wide_kernels(wide);
    auto model = make_model(ch, fast, block);
    // A stereo instance runs two captures in turn, each evicting the other's
    // history from the nearer caches.
    std::vector<std::unique_ptr<neural::DSP>> others;
    for (int m = 1; m < models; ++m)
        others.push_back(make_model(ch, fast, block));
    neural::wavenet::a2_fast::kernels::allow_wide_kernels(true);
    if (auto* m8 = dynamic_cast<neural::wavenet::a2_fast::A2FastModel<8>*>(model.get()))
        state.SetLabel(m8->kernel_name());
    if (auto* m3 = dynamic_cast<neural::wavenet::a2_fast::A2FastModel<3>*>(model.get()))
        state.SetLabel(m3->kernel_name());
    std::vector<double> x(block), y(block);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (double& v : x)
        v = u(rng);
    double* in = x.data();
    double* out = y.data();
    auto one_iteration = [&] {
        model->process(&in, &out, block);
        for (auto& other : others)
            other->process(&in, &out, block);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    };
    const double probe = thread_seconds();
    for (int i = 0; i < 4; ++i)
        one_iteration();
    benchsupport::PeakAlongside peak((thread_seconds() - probe) / 4);
    const double start = thread_seconds();
    for (auto _ : state)
    {
        one_iteration();
        peak.after_iteration(state);
    }
    const double seconds = thread_seconds() - start - peak.seconds_in_bursts();
    const double samples = double(state.iterations()) * block * models;
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["macs_per_s"] = benchmark::Counter(samples * macs_per_sample(ch), benchmark::Counter::kIsRate);
    state.counters["fraction_of_peak"] = samples * macs_per_sample(ch) / seconds / peak.macs_per_second();
    state.counters["peak_macs_per_s"] = peak.macs_per_second();
}

void BM_Fast8(benchmark::State& state)
{
    run(state, 8, true);
}
void BM_Fast3(benchmark::State& state)
{
    run(state, 3, true);
}
void BM_Fast8_8wide(benchmark::State& state)
{
    run(state, 8, true, false);
}
void BM_Fast8Pair(benchmark::State& state)
{
    run(state, 8, true, true, 2);
}
void BM_General8(benchmark::State& state)
{
    run(state, 8, false);
}

} // namespace

BENCHMARK(BM_Fast8)->Arg(32)->Arg(128)->Arg(512)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Fast8_8wide)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(BM_Fast8Pair)->Arg(128)->Arg(512);
BENCHMARK(BM_Fast3)->Arg(32)->Arg(128)->Arg(512);
BENCHMARK(BM_General8)->Arg(32)->Arg(128)->Arg(512);
