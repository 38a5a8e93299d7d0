#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace chorusplovan {

// The pedal's digital chorus: a one-pole low-pass feeding a delay line that a
// sine LFO sweeps between 3.2 ms and 3.2 + 5.3 x depth ms. Fractional delays
// are read through a 64-tap windowed sinc whose taps are interpolated between
// 513 precomputed phases; the interpolated kernel is shared by all channels.
class ChorusEngine
{
public:
    static constexpr int numTaps = 64;
    static constexpr int numRows = 513;

    // Written by the owner just before each process call.
    float rateHz = 0.5f;      // LFO frequency, Hz
    float targetDepth = 0.5f; // modulation depth the smoothed depth glides to, 0..1

    // Sizes the lines for the rate and channel count, builds the sinc table on
    // first use, and starts from silence. Allocates.
    void prepare(double sampleRate, int numChannels);

    // Silences the lines and restarts the LFO; tables and sizes stay.
    void reset() noexcept;

    // In place. With dry == nullptr the block becomes the wet signal; otherwise
    // each sample becomes half wet plus half the matching sample of dry.
    void process(juce::dsp::AudioBlock<float>& block, const juce::dsp::AudioBlock<const float>* dry) noexcept;

    // Line length N for a sample rate: enough for the deepest sweep plus the
    // interpolator's reach on both sides.
    static int delayLengthFor(double sampleRate) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getDelayLength() const noexcept { return delayLength; }
    int getNumChannels() const noexcept { return static_cast<int>(delayLines.size()); }
    float getDepth() const noexcept { return depth; }
    float getLfoPhase() const noexcept { return lfoPhase; }
    float getDepthCoeff() const noexcept { return depthCoeff; }
    float getLowpassCoeff() const noexcept { return lowpassCoeff; }
    const std::vector<float>& getSincTable() const noexcept { return sincTable; }

private:
    // Samples whose read points are worked out before any line is read: the
    // LFO's long chain of dependent steps (sine, delay, row) then overlaps from
    // sample to sample instead of holding up each sample's reads.
    static constexpr int readAhead = 64;

    void buildSincTable();
    void updateLowpassCoeff() noexcept;
    // Advances the LFO and depth over `count` samples and keeps each one's delay, row and fraction.
    void planReads(int count) noexcept;
    void readLines(juce::dsp::AudioBlock<float>& block, const juce::dsp::AudioBlock<const float>* dry, int first,
                   int count, int numChannels) noexcept;

    double sampleRate = 44100.0;
    float lfoPhase = 0.0f;
    float depth = 0.5f;
    float depthCoeff = 0.0f;
    std::vector<float> sincTable;
    // Written and read back whole vectors at a time every sample: on a cache-line
    // boundary, so that no vector straddles two lines.
    alignas(64) std::array<float, numTaps> kernel{};
    std::array<int, readAhead> plannedDelay{}; // whole samples
    std::array<int, readAhead> plannedRow{};   // sinc table row below the fraction
    std::array<float, readAhead> plannedFraction{};
    std::vector<std::vector<float>> delayLines;
    int delayLength = 0;
    std::vector<int> writeIndex;
    std::vector<float> lowpassState;
    float lowpassCoeff = 0.0f;
};

} // namespace chorusplovan
