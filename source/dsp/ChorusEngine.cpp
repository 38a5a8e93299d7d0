/*
 * Delays each channel by a time that a shared sine LFO sweeps, reading between samples with an
 * interpolated windowed sinc. process works in slices: planReads advances the LFO and the smoothed
 * depth and stores a read point per sample, then readLines uses those points for every channel.
 * Input passes a one-pole low-pass before it enters the delay line. prepare must run first, as it
 * builds the sinc table and sizes the lines; the LFO phase, depth and write positions carry over
 * from block to block until reset.
 */
#include "dsp/ChorusEngine.h"

#include "dsp/BesselI0.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace chorusplovan {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float minDelayMs = 3.2f;
constexpr float sweepSpanMs = 5.3f;
constexpr double minDelaySamples = 33.0; // keeps the newest tap behind the write position
constexpr int interpolatorReach = 32;    // taps before the delay point
constexpr double kaiserBeta = 9.0;

double kaiserI0(double x) noexcept
{
    return besselI0(x, 1e-12, 63);
}

typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes4 __attribute__((vector_size(16)));

// The 64-tap sum in eight independent partial sums, one per tap position modulo
// eight, in one vector, so the taps do not wait on each other's additions one
// by one. The partial sums are then added as ((p0 + p4) + (p2 + p6)) +
// ((p1 + p5) + (p3 + p7)); written with vector types, since the compiler would
// otherwise add them one lane after another, as a chain of seven.
float dotProduct(const float* taps, const float* kernel) noexcept
{
    constexpr int lanes = 8;
    static_assert(ChorusEngine::numTaps % lanes == 0, "whole groups of taps");
    Lanes8 partial = {};
    for (int k = 0; k < ChorusEngine::numTaps; k += lanes)
    {
        Lanes8 tap, weight;
        // The taps can start at any float of the line, so they are loaded with memcpy, which needs
        // no vector alignment.
        std::memcpy(&tap, taps + k, sizeof(tap));
        std::memcpy(&weight, kernel + k, sizeof(weight));
        partial += tap * weight;
    }
    const Lanes4 quarter =
        __builtin_shufflevector(partial, partial, 0, 1, 2, 3) + __builtin_shufflevector(partial, partial, 4, 5, 6, 7);
    const Lanes4 half = quarter + __builtin_shufflevector(quarter, quarter, 2, 3, 2, 3);
    return half[0] + half[1];
}

} // namespace

int ChorusEngine::delayLengthFor(double rate) noexcept
{
    // Double precision on purpose: 0.0085 x 48000 lands just above 408 and
    // must round up to 409 like the rest of the product expects.
    return static_cast<int>(std::ceil(0.0085 * rate)) + 72;
}

// Row r holds the kernel for a read point r/512 of a sample past tap 31. Row 0 peaks at tap 31 and
// row 512 at tap 32; that extra last row gives row 511 an upper neighbour to interpolate with.
void ChorusEngine::buildSincTable()
{
    const double normaliser = kaiserI0(kaiserBeta);
    sincTable.resize(static_cast<std::size_t>(numRows * numTaps));
    std::array<double, numTaps> raw{};
    for (int r = 0; r < numRows; ++r)
    {
        const double fraction = r / 512.0;
        double sum = 0.0;
        for (int k = 0; k < numTaps; ++k)
        {
            const double x = (k - 31) - fraction;
            const double edge = x / 32.0;
            // x stays within -32 to 32, so the window closes at both ends of the kernel; the max
            // keeps the root's argument from going negative.
            const double window = kaiserI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - edge * edge))) / normaliser;
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
            raw[static_cast<std::size_t>(k)] = window * sinc;
            sum += raw[static_cast<std::size_t>(k)];
        }
        // Dividing by the sum gives every row unity gain at DC, so the level of slow signals does
        // not wobble as the sweep moves through the rows.
        for (int k = 0; k < numTaps; ++k)
            sincTable[static_cast<std::size_t>(r * numTaps + k)] =
                static_cast<float>(raw[static_cast<std::size_t>(k)] / sum);
    }
}

void ChorusEngine::prepare(double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    if (sincTable.empty())
        buildSincTable();

    delayLength = delayLengthFor(sampleRate);
    // A 10 ms time constant: at 48 kHz the coefficient is about 0.0021, and depth covers some 63 %
    // of a jump in 480 samples.
    depthCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * sampleRate)));

    const auto channels = static_cast<std::size_t>(std::max(0, numChannels));
    // Each line is twice the delay length because every sample is stored twice, N apart. Any 64
    // taps starting in [0, N) can then be read in one straight run, without a wrap in the middle.
    delayLines.assign(channels, std::vector<float>(2 * static_cast<std::size_t>(delayLength), 0.0f));
    writeIndex.assign(channels, 0);
    lowpassState.assign(channels, 0.0f);

    // Depth starts on its target, so there is no glide after preparation.
    depth = targetDepth;
    lfoPhase = 0.0f;
}

void ChorusEngine::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill(line.begin(), line.end(), 0.0f);
    std::fill(writeIndex.begin(), writeIndex.end(), 0);
    std::fill(lowpassState.begin(), lowpassState.end(), 0.0f);
    depth = targetDepth;
    lfoPhase = 0.0f;
}

// Uses the depth as it stands at the start of the block and holds the coefficient for the whole
// block. The cutoff falls from 52000 Hz at depth 0 to 43250 Hz at depth 1, so at 48 kHz the limit
// of 0.49 times the rate, 23520 Hz, is what applies.
void ChorusEngine::updateLowpassCoeff() noexcept
{
    const float centre = (2.65f * depth + minDelayMs - minDelayMs) / sweepSpanMs;
    float cutoff = centre < 0.0f ? 52000.0f : (104000.0f - 35000.0f * std::min(1.0f, centre)) * 0.5f;
    cutoff = std::min(cutoff, static_cast<float>(0.49 * sampleRate));
    lowpassCoeff = std::exp(-2.0f * static_cast<float>(pi) * cutoff / static_cast<float>(sampleRate));
}

void ChorusEngine::process(juce::dsp::AudioBlock<float>& block, const juce::dsp::AudioBlock<const float>* dry) noexcept
{
    // Channels beyond those prepared have no line and are left as they came in.
    const auto numChannels = std::min(static_cast<int>(block.getNumChannels()), static_cast<int>(delayLines.size()));
    if (numChannels <= 0)
        return;

    updateLowpassCoeff();

    const int numSamples = static_cast<int>(block.getNumSamples());
    for (int first = 0; first < numSamples; first += readAhead)
    {
        const int count = std::min(readAhead, numSamples - first);
        // Must run exactly once per slice and before readLines: it moves the LFO and depth on, and
        // its plan arrays hold only readAhead entries.
        planReads(count);
        readLines(block, dry, first, count, numChannels);
    }
}

void ChorusEngine::planReads(int count) noexcept
{
    const float phaseIncrement = static_cast<float>(static_cast<double>(rateHz) / sampleRate);
    // Deeper than the ring allows only with out-of-range settings; keeps the
    // read window inside the line whatever the fields hold.
    const double maxDelaySamples = static_cast<double>(delayLength - interpolatorReach - 2);

    for (int i = 0; i < count; ++i)
    {
        const float lfo = std::sin(2.0f * static_cast<float>(pi) * lfoPhase);
        lfoPhase += phaseIncrement;
        if (lfoPhase >= 1.0f)
            lfoPhase -= 1.0f;

        depth += (targetDepth - depth) * depthCoeff;

        const float delayMs = (lfo + 1.0f) * (depth * sweepSpanMs * 0.5f) + minDelayMs;
        // The newest tap sits at w - n + 31, so a delay of at least 33 samples keeps it two or
        // more behind the write position.
        double delaySamples = std::max(minDelaySamples, static_cast<double>(delayMs) * 0.001 * sampleRate);
        delaySamples = std::min(delaySamples, maxDelaySamples);

        const double whole = std::floor(delaySamples);
        const double position = (whole + 1.0 - delaySamples) * 512.0;
        // A delay of 100.25 gives whole 100 and position 384, so row 384 with fraction 0. A whole
        // delay of 100 gives position 512; the limit turns that into row 511 with fraction 1,
        // which is row 512 without reading past the table.
        const int q = std::min(511, static_cast<int>(position));
        const auto at = static_cast<std::size_t>(i);
        plannedDelay[at] = static_cast<int>(whole);
        plannedRow[at] = q;
        plannedFraction[at] = static_cast<float>(position - q);
    }
}

void ChorusEngine::readLines(juce::dsp::AudioBlock<float>& block, const juce::dsp::AudioBlock<const float>* dry,
                             int first, int count, int numChannels) noexcept
{
    const float a = lowpassCoeff;
    const int n2 = delayLength;

    for (int j = 0; j < count; ++j)
    {
        const auto at = static_cast<std::size_t>(j);
        const int i = first + j;
        const int n = plannedDelay[at];
        const float f = plannedFraction[at];
        const float* rowA = sincTable.data() + static_cast<std::ptrdiff_t>(plannedRow[at]) * numTaps;
        const float* rowB = rowA + numTaps;
        for (int k = 0; k < numTaps; ++k)
            kernel[static_cast<std::size_t>(k)] = rowA[k] + (rowB[k] - rowA[k]) * f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto c = static_cast<std::size_t>(ch);
            float* samples = block.getChannelPointer(c);
            const float x = samples[i];
            lowpassState[c] = (1.0f - a) * x + a * lowpassState[c];

            float* line = delayLines[c].data();
            const int w = writeIndex[c];
            // n <= n2 - interpolatorReach - 2 and 0 <= w < n2, so one wrap
            // brings the start into [0, n2).
            int start = w - n - interpolatorReach;
            if (start < 0)
                start += n2;

            // Continuing the 100.25 example, the start is w - 132 and the kernel peaks at tap
            // 31.75, which lands at w - 100.25.
            const float wet = dotProduct(line + start, kernel.data());

            line[w] = lowpassState[c];
            // Both copies must be written together, or a read that runs past N would pick up
            // samples from an earlier pass.
            line[w + n2] = lowpassState[c];
            writeIndex[c] = (w + 1 == n2) ? 0 : w + 1;

            samples[i] = dry != nullptr ? 0.5f * wet + 0.5f * dry->getSample(ch, i) : wet;
        }
    }
}

} // namespace chorusplovan
