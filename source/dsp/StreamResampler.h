#pragma once

#include <cstdint>
#include <vector>

namespace chorusplovan {

// Streaming sample-rate converter with a Kaiser-windowed sinc low-pass.
// Callers push whatever input they have and take whatever output has become
// computable; the converter keeps its own input history. Integer rate pairs
// with few phases run from precomputed polyphase rows over a mirrored ring
// (each output reads one contiguous run of taps); any other pair evaluates
// the kernel from a finely sampled table. The delay is always `halfLength`
// input samples.
class StreamResampler
{
public:
    static constexpr int tableOversampling = 512;
    static constexpr int maxPolyphasePhases = 1024;

    // Builds the tables for the rate pair, then resets. Allocates.
    void prepare(double inRate, double outRate, int halfLength, double cutoffHz, int maxInput);

    // Appends numInput samples (at most maxInput per call keeps every pushed
    // sample readable) and writes up to maxOutput samples; returns how many.
    int process(const float* input, int numInput, float* output, int maxOutput) noexcept;

    // Clears the history and restarts the positions as right after prepare.
    void reset() noexcept;

    // Forgets the input still to be read but keeps the positions: the next
    // outputs fall on the same grid (phase and count) as they would have
    // without the restart, as if the input so far had been silence. Touches
    // only the 2 x halfLength samples ahead of the reader.
    void clearHistory() noexcept;

    int getHalfLength() const noexcept { return halfLength; }
    int getMaxInput() const noexcept { return maxInput; }
    double getStep() const noexcept { return step; }
    bool isPolyphase() const noexcept { return polyphase; }
    int getInputStep() const noexcept { return inputStep; }
    int getPhaseCount() const noexcept { return phaseCount; }
    int getTapsPerPhase() const noexcept { return tapsPerPhase; }
    int getHistoryLength() const noexcept { return historyLength; }

    // Delay of the converter, in output samples.
    double getDelayInOutputSamples() const noexcept { return halfLength / step; }

    // The continuous kernel h(x) at x input samples from the output position.
    static double kernel(double x, double cutoffPerInputSample, int halfLength) noexcept;

private:
    int processPolyphase(float* output, int maxOutput) noexcept;
    int processTable(float* output, int maxOutput) noexcept;

    int halfLength = 48;
    int maxInput = 512;
    int historyLength = 0;
    std::int64_t writePosition = 0;
    double step = 1.0;
    double readPosition = 0.0;
    std::vector<float> table;
    std::vector<float> history;
    bool polyphase = false;
    int inputStep = 1;
    int phaseCount = 1;
    int tapsPerPhase = 0;
    int phase = 0;
    int ringWrite = 0;
    std::int64_t integerPosition = 0;
    std::vector<float> phaseTable;
};

} // namespace chorusplovan
