/*
 * Times the chain's costly stages one at a time: the sample-rate converter, the stereo chorus and
 * the stereo model stage. Each registered benchmark passes its rates or options to a shared
 * runner, which prepares the stage and builds seeded noise before the timed loop, so only the
 * process call and the optimizer barriers are measured. Stage state carries over from one
 * iteration to the next, as in a running stream.
 */
#include "dsp/ChorusEngine.h"
#include "dsp/ModelStage.h"
#include "dsp/StreamResampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using chorusplovan::ChorusEngine;
using chorusplovan::ModelStage;
using chorusplovan::StreamResampler;

namespace {

constexpr int blockSize = 512;

std::vector<float> noise(std::size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(length);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Input samples per second through one converter fed 512-sample blocks (or the
// 48 kHz equivalent for the way back), as the model stage uses it.
void runResampler(benchmark::State& state, double inRate, double outRate, int halfLength)
{
    // Rounded up to whole samples: 512 at 44100 Hz, 558 at 48000 Hz (557.3 before rounding) and
    // 513 at 44100.5 Hz.
    const int block = static_cast<int>(std::ceil(blockSize * inRate / 44100.0));
    StreamResampler r;
    // The fourth argument is 95.5 % of half the lower rate, 21057.75 Hz for both 44.1/48 kHz
    // directions.
    r.prepare(inRate, outRate, halfLength, std::min(inRate, outRate) * 0.5 * 0.955, block);
    const auto input = noise(static_cast<std::size_t>(block), 1);
    // Ample room for these ratios: 512 samples in at 44.1 kHz make about 557 out, against 2064
    // here.
    std::vector<float> output(static_cast<std::size_t>(block * 4 + 16));
    for (auto _ : state)
    {
        const int got = r.process(input.data(), block, output.data(), static_cast<int>(output.size()));
        benchmark::DoNotOptimize(got);
        benchmark::ClobberMemory();
    }
    // Counts input samples, so the two directions are measured against different rates.
    state.SetItemsProcessed(state.iterations() * block);
}

void BM_ResamplerUp44100To48000(benchmark::State& state)
{
    // A half length of 44 means 88 taps per output, following round(rate / 1000).
    runResampler(state, 44100, 48000, 44);
}
void BM_ResamplerDown48000To44100(benchmark::State& state)
{
    runResampler(state, 48000, 44100, 48);
}
void BM_ResamplerTableMode44100_5To48000(benchmark::State& state)
{
    runResampler(state, 44100.5, 48000, 44);
}

// Host samples per second (per channel) of a stereo chorus at 44.1 kHz.
void runChorus(benchmark::State& state, bool withDry)
{
    ChorusEngine engine;
    engine.rateHz = 1.1f;
    engine.targetDepth = 0.8f;
    engine.prepare(44100, 2);
    auto data = noise(2 * blockSize, 2);
    const auto dryData = noise(2 * blockSize, 3);
    // Planar layout: the left channel is the first 512 samples, the right the next 512.
    float* channels[] = {data.data(), data.data() + blockSize};
    const float* dryChannels[] = {dryData.data(), dryData.data() + blockSize};
    juce::dsp::AudioBlock<float> block(channels, 2, blockSize);
    juce::dsp::AudioBlock<const float> dry(dryChannels, 2, blockSize);
    for (auto _ : state)
    {
        // The block is not refilled, so whatever the engine writes there is the next iteration's
        // input.
        engine.process(block, withDry ? &dry : nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_ChorusStereo44100(benchmark::State& state)
{
    runChorus(state, false);
}
void BM_ChorusStereoHalfDry44100(benchmark::State& state)
{
    runChorus(state, true);
}

// Host samples per second of one stereo capture slot (models and, away from
// 48 kHz, their resampling chains), 512-sample blocks.
void runModelStage(benchmark::State& state, double hostRate)
{
    ModelStage stage;
    stage.prepare(hostRate, blockSize, 2);
    auto data = noise(2 * blockSize, 4);
    float* channels[] = {data.data(), data.data() + blockSize};
    juce::dsp::AudioBlock<float> block(channels, 2, blockSize);
    for (auto _ : state)
    {
        stage.process(ModelStage::BufferedBypass, block);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_ModelStageStereo48000(benchmark::State& state)
{
    runModelStage(state, 48000);
}
void BM_ModelStageStereo44100(benchmark::State& state)
{
    // The captures also process about 557 samples per 512 host samples here, so the gap to the 48
    // kHz run is more than the resamplers' cost.
    runModelStage(state, 44100);
}

} // namespace

BENCHMARK(BM_ResamplerUp44100To48000);
BENCHMARK(BM_ResamplerDown48000To44100);
BENCHMARK(BM_ResamplerTableMode44100_5To48000);
BENCHMARK(BM_ChorusStereo44100);
BENCHMARK(BM_ChorusStereoHalfDry44100);
BENCHMARK(BM_ModelStageStereo48000);
BENCHMARK(BM_ModelStageStereo44100);
