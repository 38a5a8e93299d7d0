#pragma once

// Shared by the processor tests: reach into the processor's audio-thread state,
// stand-in models with known behaviour, and small signal helpers.

#include "dsp/EmbeddedCaptures.h"
#include "dsp/ModelStage.h"
#include "neural/model.h"
#include "neural/dsp.h"
#include "plugin/PluginProcessor.h"
#include "processor_test_support.h"
#include "support/sanitized_build.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace chorusplovan {
struct ProcessorTestAccess
{
    using P = ChorusPlovanProcessor;
    static ModelStage& modelStage(P& p) { return p.modelStage; }
    static juce::SmoothedValue<float>& bypassMix(P& p) { return p.bypassMix; }
    static juce::SmoothedValue<float>& bufferedMix(P& p) { return p.bufferedMix; }
    static bool& needsReset(P& p) { return p.needsReset; }
    static bool followFootswitch(const P& p) { return p.followFootswitch; }
    static int alignSamples(const P& p) { return p.alignSamples; }
    static std::int64_t silentSamples(const P& p) { return p.silentSamples; }
    static std::int64_t silenceLimit(const P& p) { return p.silenceLimit; }
    static float inGain(const P& p, int slot) { return p.inGain[slot]; }
    static float outGain(const P& p, int slot) { return p.outGain[slot]; }
    static void processChunk(P& p, juce::AudioBuffer<float>& chunk) { p.processChunk(chunk); }
};
} // namespace chorusplovan

namespace pedaltest {
// The sanitized copies of the long signal tests run a representative part:
// they look for memory faults, which one case finds as well as all.
inline const bool kSanitizedBuild = testsupport::sanitizedBuild();

using chorusplovan::ChorusPlovanProcessor;
using chorusplovan::ModelStage;
using Access = chorusplovan::ProcessorTestAccess;

// A capture stand-in: y = gain * x + offset, optionally a NaN at one absolute
// sample, with the levels a capture's metadata would give. Given a delay, x
// is the input plus an echo of the input that many samples earlier: a capture
// with a memory that long.
class FakeModel : public neural::DSP
{
public:
    explicit FakeModel(float gainToUse, int delaySamples = 0)
        : neural::DSP(1, 1, 48000.0)
        , gain(gainToUse)
        , history(static_cast<size_t>(delaySamples), 0.0)
    {
    }

    void process(double** input, double** output, int numFrames) override
    {
        flushedDenormals = flushedDenormals && juce::FloatVectorOperations::areDenormalsDisabled();
        for (int i = 0; i < numFrames; ++i)
        {
            double x = input[0][i];
            if (!history.empty())
            {
                const double echo = history[historyPosition];
                history[historyPosition] = x;
                historyPosition = (historyPosition + 1) % history.size();
                x += echo;
            }
            double y = x * gain + offset;
            if (processed + i == nanAt)
                y = std::numeric_limits<double>::quiet_NaN();
            output[0][i] = y;
        }
        processed += numFrames;
        if (calls < static_cast<int>(callFrames.size()))
            callFrames[static_cast<size_t>(calls)] = numFrames;
        ++calls;
    }

    void Reset(double sampleRate, int maxBlock) override
    {
        ++resets;
        std::fill(history.begin(), history.end(), 0.0);
        historyPosition = 0;
        neural::DSP::Reset(sampleRate, maxBlock);
    }

    int GetPrewarmSamples() override { return static_cast<int>(history.size()); }

    float gain;
    double offset = 0.0;
    long long nanAt = -1;
    long long processed = 0;
    int calls = 0;
    std::array<int, 8> callFrames{}; // frames of the first calls, in order
    int resets = 0;
    bool flushedDenormals = true; // flush-to-zero and denormals-are-zero on every call

private:
    std::vector<double> history;
    size_t historyPosition = 0;
};

// The fakes enter the model stage the way real captures do: as an
// architecture of the model registry, loaded from a capture record.
inline std::vector<FakeModel*>& createdFakes()
{
    static std::vector<FakeModel*> created;
    return created;
}

class FakeModelConfig : public neural::ModelConfig
{
public:
    FakeModelConfig(float gainToUse, int delayToUse)
        : gain(gainToUse)
        , delay(delayToUse)
    {
    }
    std::unique_ptr<neural::DSP> create(std::vector<float>, double) override
    {
        auto model = std::make_unique<FakeModel>(gain, delay);
        createdFakes().push_back(model.get());
        return model;
    }
    float gain;
    int delay;
};

inline const neural::ConfigParserHelper registerFakeModel(
    "PedalTestFake", [](const nlohmann::json& config, double) -> std::unique_ptr<neural::ModelConfig> {
        return std::make_unique<FakeModelConfig>(config.at("gain").get<float>(), config.value("delay", 0));
    });

// Levels of the embedded captures.
constexpr float kInputDbu = 5.0f;
constexpr float kBufferedOutputDbu = 4.4f;
constexpr float kDryOutputDbu = 4.3f;

// Replaces a slot's models (one per output channel of the processor) by fakes
// that remember delaySamples (at 48 kHz); returns them.
inline std::vector<FakeModel*> installFakes(ChorusPlovanProcessor& p, ModelStage::Slot slot, float gain,
                                            std::optional<float> inputLevel, std::optional<float> outputLevel,
                                            int delaySamples = 0)
{
    nlohmann::json file = {
        {"version", "0.5.4"}, {"architecture", "PedalTestFake"}, {"config", {{"gain", gain}, {"delay", delaySamples}}}};
    nlohmann::json metadata = nlohmann::json::object();
    if (inputLevel)
        metadata["input_level_dbu"] = *inputLevel;
    if (outputLevel)
        metadata["output_level_dbu"] = *outputLevel;
    file["metadata"] = metadata;
    const std::string text = file.dump();
    const float weight = 0.0f;
    const chorusplovan::EmbeddedCapture capture{"PedalTestFake", text.c_str(), &weight, 1};

    createdFakes().clear();
    Access::modelStage(p).loadCapture(slot, capture);
    auto fakes = createdFakes();
    createdFakes().clear();
    for (auto* fake : fakes)
        fake->resets = 0;
    return fakes;
}

inline void setRaw(ChorusPlovanProcessor& p, const char* id, float value)
{
    p.valueTreeState.getRawParameterValue(id)->store(value);
}

inline void setLayout(ChorusPlovanProcessor& p, int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inputs));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outputs));
    p.setBusesLayout(layout);
}

// Deterministic test signal: noise plus a tone, amplitude about 0.3.
inline juce::AudioBuffer<float> testSignal(int channels, int length, unsigned seed = 1)
{
    juce::AudioBuffer<float> b(channels, length);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.15f, 0.15f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample(c, i, noise(rng) + 0.15f * std::sin(0.031f * float(i) + float(c)));
    return b;
}

// Runs the whole signal through processBlock in host blocks of blockSize.
inline juce::AudioBuffer<float> runInBlocks(ChorusPlovanProcessor& p, const juce::AudioBuffer<float>& input,
                                            int blockSize)
{
    juce::AudioBuffer<float> out;
    out.makeCopyOf(input);
    juce::MidiBuffer midi;
    for (int offset = 0; offset < out.getNumSamples(); offset += blockSize)
    {
        juce::AudioBuffer<float> block(out.getArrayOfWritePointers(), out.getNumChannels(), offset,
                                       std::min(blockSize, out.getNumSamples() - offset));
        p.processBlock(block, midi);
    }
    return out;
}

inline float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel,
                           int start = 0)
{
    float worst = 0.0f;
    for (int i = start; i < std::min(a.getNumSamples(), b.getNumSamples()); ++i)
        worst = std::max(worst, std::abs(a.getSample(channel, i) - b.getSample(channel, i)));
    return worst;
}

inline double decibelsToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}
} // namespace pedaltest
