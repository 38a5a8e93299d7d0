// A host that moves every parameter at random: the processor with the real
// captures must never get louder than the loudest fixed setting would be.
#include "pedal_support.h"

#include <gtest/gtest.h>

using namespace pedaltest;

namespace {
// Has no bypass field, because apply derives that switch from the other two.
struct Setting
{
    const char* name;
    float source, level, rate, depth, footswitch, bufferedBypass;
};

// Every calibration extreme in each sound the pedal makes: the chorus swept
// hard and not at all, the buffered tone, and the bypass.
std::vector<Setting> fixedSettings()
{
    std::vector<Setting> settings;
    const struct
    {
        const char* name;
        float source, level;
    } calibrations[] = {{"Line", 0.0f, 12.2f}, {"DI -20", 1.0f, -20.0f}, {"DI 40", 1.0f, 40.0f}};
    // Three sounds for each of three calibrations, plus the bypass, make ten settings.
    for (const auto& c : calibrations)
    {
        settings.push_back({c.name, c.source, c.level, 3.0f, 1.0f, 0.0f, 0.0f});
        settings.push_back({c.name, c.source, c.level, 0.3f, 0.0f, 0.0f, 0.0f});
        settings.push_back({c.name, c.source, c.level, 0.3f, 1.0f, 1.0f, 1.0f}); // buffered tone
    }
    settings.push_back({"bypass", 0.0f, 12.2f, 1.0f, 0.5f, 1.0f, 0.0f});
    return settings;
}

void apply(ChorusPlovanProcessor& p, const Setting& s)
{
    setRaw(p, "calibrationSource", s.source);
    setRaw(p, "calibrationLevel", s.level);
    setRaw(p, "rate", s.rate);
    setRaw(p, "depth", s.depth);
    setRaw(p, "footswitch", s.footswitch);
    // Bypass follows from the pair: footswitch on without buffered bypass gives 1. With both on it
    // stays 0, since bypass would otherwise override the buffered tone.
    setRaw(p, "bypass", s.footswitch >= 0.5f && s.bufferedBypass < 0.5f ? 1.0f : 0.0f);
    setRaw(p, "bufferedBypass", s.bufferedBypass);
}

// Largest absolute sample over the channels; an empty buffer gives 0.
float peakOf(const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        peak = std::max(peak, audio.getMagnitude(c, 0, audio.getNumSamples()));
    return peak;
}

juce::AudioBuffer<float> noise(int length)
{
    juce::AudioBuffer<float> input(2, length);
    // Seeded anew on each call, so a given length yields the same signal every time.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> sample(-0.1f, 0.1f); // -20 dBFS peak
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample(c, i, sample(rng));
    return input;
}
} // namespace

TEST(PedalRandomAutomation, EveryParameterAtRandomStaysWithin3dBOfTheLoudestFixedSetting)
{
    constexpr int automationBlock = 32;
    // Sanitized builds run slowly, so they get one rate and half a second instead of two rates and
    // three seconds.
    const auto rates = kSanitizedBuild ? std::vector<double>{48000.0} : std::vector<double>{48000.0, 96000.0};
    const double seconds = kSanitizedBuild ? 0.5 : 3.0;
    for (const double rate : rates)
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const auto input = noise(static_cast<int>(seconds * rate));

        float loudest = 0.0f;
        const char* loudestName = "";
        for (const auto& setting : fixedSettings())
        {
            ChorusPlovanProcessor p;
            // Applied before preparing, so each fixed setting starts at rest and its peak holds no
            // crossfade from the defaults.
            apply(p, setting);
            p.prepareToPlay(rate, 512);
            const float peak = peakOf(runInBlocks(p, input, 512));
            if (peak > loudest)
            {
                loudest = peak;
                loudestName = setting.name;
            }
        }

        ChorusPlovanProcessor p;
        p.prepareToPlay(rate, automationBlock);
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // A copy of the input that is processed in place, so the fixed and the automated runs hear
        // the same noise.
        auto output = input;
        juce::MidiBuffer midi;
        // New values arrive every 32 samples: 4500 changes in three seconds at 48 kHz.
        for (int offset = 0; offset < output.getNumSamples(); offset += automationBlock)
        {
            // The random ranges span the extremes of the fixed settings: rate 0.3 to 3, depth 0 to
            // 1, level -20 to 40.
            setRaw(p, "rate", 0.3f + 2.7f * unit(rng));
            setRaw(p, "depth", unit(rng));
            setRaw(p, "footswitch", unit(rng) < 0.5f ? 0.0f : 1.0f);
            // Drawn independently of the footswitch, so combinations that apply does not produce
            // occur too.
            setRaw(p, "bypass", unit(rng) < 0.5f ? 0.0f : 1.0f);
            setRaw(p, "bufferedBypass", unit(rng) < 0.5f ? 0.0f : 1.0f);
            setRaw(p, "calibrationSource", unit(rng) < 0.5f ? 0.0f : 1.0f);
            setRaw(p, "calibrationLevel", -20.0f + 60.0f * unit(rng));
            // Refers to the samples of output without copying them, so processBlock writes
            // straight into it. The minimum keeps a last partial block inside the buffer.
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, offset,
                                           std::min(automationBlock, output.getNumSamples() - offset));
            p.processBlock(block, midi);
        }
        const float peak = peakOf(output);
        // 3 dB is a factor of about 1.41, the margin left for transients that parameter changes
        // add over a steady setting.
        EXPECT_LE(peak, loudest * decibelsToGain(3.0))
            << "random automation peaks at " << juce::Decibels::gainToDecibels(peak) << " dBFS, the loudest fixed "
            << "setting (" << loudestName << ") at " << juce::Decibels::gainToDecibels(loudest) << " dBFS";
    }
}
