// Stepping the calibration while audio plays, through the whole processor
// with the real captures: the output never rises more than 1 dB above what
// either setting gives for the same input once settled.
#include "pedal_support.h"

#include "DemoPhrase.h"

#include <gtest/gtest.h>

#include <array>

using namespace pedaltest;

namespace {
struct Calibration
{
    const char* name;
    float source, level;
};
const Calibration calibrations[] = {
    {"Line", 0.0f, 12.2f}, {"DI -20", 1.0f, -20.0f}, {"DI 12.2", 1.0f, 12.2f}, {"DI 40", 1.0f, 40.0f}};

// Visits each of the twelve ordered steps between the four settings once.
constexpr std::array<int, 13> walk{0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0};

constexpr double settleSeconds = 0.25;  // before the first step
constexpr double windowSeconds = 0.2;   // after each step
constexpr double segmentSeconds = 0.22; // between steps: the window, then settled again

enum class Signal
{
    noise,
    phrase
};

juce::AudioBuffer<float> makeInput(Signal signal, double rate, int length)
{
    juce::AudioBuffer<float> input(2, length);
    if (signal == Signal::noise)
    {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-0.1f, 0.1f); // -20 dBFS peak
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                input.setSample(c, i, noise(rng));
        return input;
    }
    plovan::demo::PhraseSettings settings;
    settings.sampleRate = rate;
    settings.seconds = length / rate + 0.1;
    const auto phrase = plovan::demo::synthesisePhrase(settings);
    for (int c = 0; c < 2; ++c)
        input.copyFrom(c, 0, phrase.data(), length);
    return input;
}

void calibrate(ChorusPlovanProcessor& p, const Calibration& calibration)
{
    setRaw(p, "calibrationSource", calibration.source);
    setRaw(p, "calibrationLevel", calibration.level);
}

// Host blocks of blockSize; the calibration moves along the walk at the first
// block boundary at or after each planned step. Returns the samples where
// the steps took effect.
std::vector<int> runWalk(ChorusPlovanProcessor& p, juce::AudioBuffer<float>& audio, int blockSize, double rate)
{
    std::vector<int> plannedSteps;
    for (size_t k = 1; k < walk.size(); ++k)
        plannedSteps.push_back(static_cast<int>((settleSeconds + (k - 1) * segmentSeconds) * rate));

    std::vector<int> steps;
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int offset = 0; offset < audio.getNumSamples(); offset += blockSize)
    {
        if (next < plannedSteps.size() && offset >= plannedSteps[next])
        {
            calibrate(p, calibrations[walk[++next]]);
            steps.push_back(offset);
        }
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, offset,
                                       std::min(blockSize, audio.getNumSamples() - offset));
        p.processBlock(block, midi);
    }
    return steps;
}

float peakOf(const juce::AudioBuffer<float>& audio, int start, int length)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max(peak, audio.getMagnitude(c, start, std::min(length, audio.getNumSamples() - start)));
    return peak;
}

struct Case
{
    double rate;
    Signal signal;
};

class CalibrationStep : public ::testing::TestWithParam<Case>
{
};

TEST_P(CalibrationStep, NoStepRisesAboveTheSettledPeaksOfEitherSetting)
{
    const double rate = GetParam().rate;
    const auto signal = GetParam().signal;
    if (kSanitizedBuild && !(rate == 48000.0 && signal == Signal::noise))
        GTEST_SKIP() << "the sanitized copy runs the 48 kHz noise case";
    const int length = static_cast<int>((settleSeconds + (walk.size() - 1) * segmentSeconds + 0.05) * rate);
    const auto input = makeInput(signal, rate, length);

    // What each setting gives for this input once settled (the output does
    // not depend on the host block size).
    std::vector<juce::AudioBuffer<float>> settled;
    int latency = 0;
    for (const auto& calibration : calibrations)
    {
        ChorusPlovanProcessor p;
        calibrate(p, calibration);
        p.prepareToPlay(rate, 512);
        latency = p.getLatencySamples();
        settled.push_back(runInBlocks(p, input, 512));
    }

    const int window = static_cast<int>(windowSeconds * rate) + latency;
    const auto blocks = kSanitizedBuild ? std::vector<int>{512} : std::vector<int>{1, 64, 512, 4096};
    for (const int block : blocks)
    {
        ChorusPlovanProcessor p;
        calibrate(p, calibrations[walk[0]]);
        p.prepareToPlay(rate, block);
        auto output = input;
        const auto steps = runWalk(p, output, block, rate);
        ASSERT_EQ(steps.size(), walk.size() - 1);
        for (size_t k = 0; k < steps.size(); ++k)
        {
            const int from = walk[k], to = walk[k + 1];
            const float allowed = std::max(peakOf(settled[size_t(from)], steps[k], window),
                                           peakOf(settled[size_t(to)], steps[k], window));
            const float peak = peakOf(output, steps[k], window);
            EXPECT_LE(peak, allowed * decibelsToGain(1.0))
                << "block " << block << ": " << calibrations[from].name << " -> " << calibrations[to].name
                << " peaks at " << juce::Decibels::gainToDecibels(peak) << " dBFS, settled at most "
                << juce::Decibels::gainToDecibels(allowed) << " dBFS";
        }
    }
}

// One case per rate and signal, so that ctest can run them side by side.
INSTANTIATE_TEST_SUITE_P(RatesAndSignals, CalibrationStep, ::testing::ValuesIn([] {
                             std::vector<Case> cases;
                             for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
                                 for (const auto signal : {Signal::noise, Signal::phrase})
                                     cases.push_back({rate, signal});
                             return cases;
                         }()),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) +
                                    (info.param.signal == Signal::noise ? "_noise" : "_phrase");
                         });
} // namespace
