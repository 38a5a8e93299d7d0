// How many times faster than real time one processor instance runs, how close
// that comes to the machine's floor, and where the time goes (captures,
// resamplers, chorus, the rest).
//
// fraction_of_floor = the chain's necessary multiply-adds per second of audio x
// seconds of audio per CPU second / this core's multiply-add peak (an FMA loop
// run in short bursts between the iterations, bench/support/fma_peak.h, so that
// both are measured in the same moments of a shared machine). Per second of
// audio at the host rate r, whatever the channel count (each capture and the
// chorus run on one channel):
//   captures    2 x 48000 x 11,712  (per sample: rechannel 8, convolutions
//               156 taps x 64, mixins 23 x 8, layer 1x1s 22 x 64, head 16 x 8)
//   resamplers  2 x (48000 x 2 x H + r x 2 x 48), only when r is not 48 kHz:
//               to 48 kHz 2H taps per output (H = max(2, round(r / 1000))),
//               back 96 taps per output
//   chorus      r x (64 + 64): the kernel interpolated between two table rows
//               and the 64-tap sum
// At 48 kHz that is 1,124,352,000 + 6,144,000 multiply-adds per second of audio.
#include "dsp/ChorusEngine.h"
#include "dsp/ModelStage.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../support/fma_peak.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {
using chorusplovan::ChorusEngine;
using chorusplovan::ChorusPlovanProcessor;
using chorusplovan::ModelStage;

// A second of guitar-like input: noise plus a decaying tone, never silent (the
// silence gate would otherwise skip the work being measured).
juce::AudioBuffer<float> programMaterial(int channels, int length)
{
    juce::AudioBuffer<float> b(channels, length);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample(c, i, noise(rng) + 0.3f * std::sin(0.02f * float(i)));
    return b;
}

// The necessary multiply-adds per second of audio at host rate `rate` (above).
double floorMacsPerSecond(double rate)
{
    constexpr double captureMacsPerSample = 11712.0;
    double macs = 2.0 * 48000.0 * captureMacsPerSample + rate * (64.0 + 64.0);
    if (std::abs(rate - 48000.0) > 0.5)
    {
        const double upHalfLength = std::max(2.0, std::round(rate / 1000.0));
        macs += 2.0 * (48000.0 * 2.0 * upHalfLength + rate * 2.0 * 48.0);
    }
    return macs;
}

double fractionOfFloor(double rate, double audioSeconds, double cpuSeconds, double peakMacsPerSecond)
{
    if (cpuSeconds <= 0.0 || peakMacsPerSecond <= 0.0)
        return 0.0;
    return floorMacsPerSecond(rate) * audioSeconds / cpuSeconds / peakMacsPerSecond;
}

std::unique_ptr<ChorusPlovanProcessor> makeProcessor(int channels, double rate, int block)
{
    auto p = std::make_unique<ChorusPlovanProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(channels));
    p->setBusesLayout(layout);
    p->prepareToPlay(rate, block);
    return p;
}

// Args: channels, sample rate, block size.
void BM_Processor(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    const int block = static_cast<int>(state.range(2));
    auto processor = makeProcessor(channels, rate, block);
    // At least a second, and at least two of the longest blocks.
    const auto source = programMaterial(channels, std::max(static_cast<int>(rate), 2 * block));
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    int position = 0;
    auto oneBlock = [&] {
        if (position + block > source.getNumSamples())
            position = 0;
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, source, c, position, block);
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        position += block;
    };
    const double probe = benchsupport::thread_seconds();
    for (int i = 0; i < 4; ++i)
        oneBlock();
    benchsupport::PeakAlongside peak((benchsupport::thread_seconds() - probe) / 4);
    const double start = benchsupport::thread_seconds();
    for (auto _ : state)
    {
        oneBlock();
        peak.after_iteration(state);
    }
    const double cpuSeconds = benchsupport::thread_seconds() - start - peak.seconds_in_bursts();
    // Seconds of audio per second of wall time (the peak bursts excluded): the real-time factor.
    state.counters["x_realtime"] = benchmark::Counter(block / rate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fraction_of_floor"] =
        fractionOfFloor(rate, state.iterations() * (block / rate), cpuSeconds, peak.macs_per_second());
    state.counters["peak_macs_per_s"] = peak.macs_per_second();
}

// Where a stereo block's time goes: the same block through each stage on its
// own. Captures = both models at 48 kHz on the block's length at 48 kHz;
// resamplers = the model stage at the host rate minus the captures; chorus =
// the chorus on the left channel; rest = the whole processor minus all that
// (calibration, delays, crossfades, guards, statistics).
void BM_StageBreakdown(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const int block48k = static_cast<int>(std::ceil(block * 48000.0 / rate));
    auto processor = makeProcessor(2, rate, block);

    ModelStage hostStage, modelOnlyStage;
    hostStage.prepare(rate, std::max(512, block), 2);
    modelOnlyStage.prepare(48000.0, std::max(512, block48k), 2);
    ChorusEngine chorus;
    chorus.prepare(rate, 2);

    const auto source = programMaterial(2, std::max(block, block48k));
    juce::AudioBuffer<float> whole(2, block), piece(1, std::max(block, block48k));
    juce::MidiBuffer midi;

    // Thread CPU time: the other processes of a busy machine do not count.
    auto now = benchsupport::thread_seconds;
    double total = 0, captures = 0, stage = 0, chorusTime = 0;
    auto seconds = [](double a, double b) { return b - a; };
    auto runSlot = [&](ModelStage& s, ModelStage::Slot slot, int n) {
        piece.copyFrom(0, 0, source, 0, 0, n);
        float* p = piece.getWritePointer(0);
        juce::dsp::AudioBlock<float> view(&p, 1, static_cast<size_t>(n));
        s.process(slot, view);
    };

    // Whole iterations are about four blocks' worth of the processor's time.
    for (int c = 0; c < 2; ++c)
        whole.copyFrom(c, 0, source, c, 0, block);
    const double probe = now();
    processor->processBlock(whole, midi);
    benchsupport::PeakAlongside peak(4 * (now() - probe));
    for (auto _ : state)
    {
        peak.after_iteration(state);
        for (int c = 0; c < 2; ++c)
            whole.copyFrom(c, 0, source, c, 0, block);
        const auto t0 = now();
        processor->processBlock(whole, midi);
        const auto t1 = now();
        runSlot(modelOnlyStage, ModelStage::BufferedBypass, block48k);
        runSlot(modelOnlyStage, ModelStage::DryOut, block48k);
        const auto t2 = now();
        runSlot(hostStage, ModelStage::BufferedBypass, block);
        runSlot(hostStage, ModelStage::DryOut, block);
        const auto t3 = now();
        piece.copyFrom(0, 0, source, 0, 0, block);
        float* p = piece.getWritePointer(0);
        juce::dsp::AudioBlock<float> view(&p, 1, static_cast<size_t>(block));
        chorus.process(view, nullptr);
        const auto t4 = now();
        total += seconds(t0, t1);
        captures += seconds(t1, t2);
        stage += seconds(t2, t3);
        chorusTime += seconds(t3, t4);
    }
    const double resamplers = hostStage.isResampling() ? std::max(0.0, stage - captures) : 0.0;
    const double capturesInChain = hostStage.isResampling() ? captures : stage;
    const double rest = std::max(0.0, total - stage - chorusTime);
    const double percent = total > 0 ? 100.0 / total : 0.0;
    state.counters["x_realtime"] = total > 0 ? state.iterations() * (block / rate) / total : 0.0;
    state.counters["fraction_of_floor"] =
        fractionOfFloor(rate, state.iterations() * (block / rate), total, peak.macs_per_second());
    state.counters["captures_%"] = capturesInChain * percent;
    state.counters["resamplers_%"] = resamplers * percent;
    state.counters["chorus_%"] = chorusTime * percent;
    state.counters["rest_%"] = rest * percent;
}

// The block in which a calibration change restarts the captures, against the
// blocks around it. Each iteration moves the DI level once and then runs the
// blocks of the next 150 ms (long enough for the change to stand still, fade
// out and restart the captures), timing each on the thread's CPU clock; the
// slowest of them is the restarting block, the iteration's manual time.
// Counters: restart_us (that block), typical_us (the median block of the
// window) and their ratio.
void BM_CalibrationRestart(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    auto processor = makeProcessor(2, rate, block);
    processor->valueTreeState.getRawParameterValue("calibrationSource")->store(1.0f);
    auto* level = processor->valueTreeState.getRawParameterValue("calibrationLevel");
    const auto source = programMaterial(2, static_cast<int>(rate));
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    int position = 0;
    auto oneBlock = [&] {
        if (position + block > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, source, c, position, block);
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        position += block;
    };
    const int window = std::max(2, static_cast<int>(std::ceil(0.15 * rate / block)));
    std::vector<double> times(static_cast<size_t>(window));
    for (int i = 0; i < window; ++i)
        oneBlock(); // settle at the first level

    double restartTotal = 0.0, typicalTotal = 0.0;
    bool high = false;
    for (auto _ : state)
    {
        high = !high;
        level->store(high ? 18.0f : 12.0f);
        for (auto& time : times)
        {
            const double t0 = benchsupport::thread_seconds();
            oneBlock();
            time = benchsupport::thread_seconds() - t0;
        }
        const double slowest = *std::max_element(times.begin(), times.end());
        std::nth_element(times.begin(), times.begin() + window / 2, times.end());
        restartTotal += slowest;
        typicalTotal += times[static_cast<size_t>(window / 2)];
        state.SetIterationTime(slowest);
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["restart_us"] = restartTotal / iterations * 1e6;
    state.counters["typical_us"] = typicalTotal / iterations * 1e6;
    state.counters["ratio"] = typicalTotal > 0.0 ? restartTotal / typicalTotal : 0.0;
}

} // namespace

BENCHMARK(BM_Processor)
    ->ArgNames({"ch", "rate", "block"})
    ->ArgsProduct({{2, 1}, {44100, 48000, 96000}, {64, 256, 512, 2048, 4096, 65536}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_StageBreakdown)
    ->ArgNames({"rate", "block"})
    ->ArgsProduct({{44100, 48000, 96000}, {64, 512}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_CalibrationRestart)
    ->ArgNames({"rate", "block"})
    ->Args({44100, 32})
    ->Args({192000, 4096})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
