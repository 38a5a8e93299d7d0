/*
 * Converts a sample stream between two rates by weighting stored input with a windowed sinc
 * centred on each output's position. Preparation builds the coefficient tables, picks one of two
 * paths and resets the positions, and must come before processing, which yields nothing while the
 * history is empty. Each call first appends input to a ring, then produces outputs until the
 * newest tap is not yet written or the output is full. Read and write positions are absolute
 * sample counts that never wrap; only ring slots are reduced modulo the history length.
 */
#include "dsp/StreamResampler.h"

#include "dsp/BesselI0.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace chorusplovan {

namespace {

constexpr double kaiserBeta = 8.6;
constexpr double pi = 3.14159265358979323846;

double kaiserI0(double y) noexcept
{
    return besselI0(y, 1e-14, 59);
}

// The % operator keeps the sign of the dividend: -3 % 10 is -3, which becomes slot 7 here.
std::int64_t positiveModulo(std::int64_t a, std::int64_t m) noexcept
{
    const auto r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

// `x` is in input samples and `fc` in cycles per input sample. The window is scaled to 1 at the
// centre, so the value at x = 0 is 2 * fc, and beyond `h` the kernel is exactly 0.
double StreamResampler::kernel(double x, double fc, int h) noexcept
{
    const double ax = std::abs(x);
    if (ax > h)
        return 0.0;
    const double arg = 2.0 * pi * fc * x;
    const double sinc = (x == 0.0) ? 1.0 : std::sin(arg) / arg;
    const double ratio = ax / h;
    static const double windowNormaliser = kaiserI0(kaiserBeta);
    const double window = kaiserI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / windowNormaliser;
    return 2.0 * fc * sinc * window;
}

void StreamResampler::prepare(double inRate, double outRate, int newHalfLength, double cutoffHz, int newMaxInput)
{
    halfLength = std::max(1, newHalfLength);
    maxInput = std::max(1, newMaxInput);
    step = inRate / outRate;

    const double fc = cutoffHz / inRate;
    // The table path can reach a distance of exactly halfLength and also reads the entry after it
    // to interpolate. For 48 that is index 24576 plus 24577, hence a size of 24578.
    const int tableSize = tableOversampling * halfLength + 2;
    table.resize(static_cast<std::size_t>(tableSize));
    for (int j = 0; j < tableSize; ++j)
        table[static_cast<std::size_t>(j)] =
            static_cast<float>(kernel(static_cast<double>(j) / tableOversampling, fc, halfLength));

    historyLength = 2 * maxInput + 4 * halfLength + 64;
    history.assign(static_cast<std::size_t>(historyLength), 0.0f);
    polyphase = false;
    inputStep = 1;
    phaseCount = 1;
    tapsPerPhase = 0;
    phaseTable.clear();

    // Only rates that are whole numbers within 1e-6 and fit an int can be reduced to an exact
    // fraction; others stay on the table path.
    const double a = std::nearbyint(inRate);
    const double b = std::nearbyint(outRate);
    if (a > 0 && b > 0 && std::abs(inRate - a) <= 1e-6 && std::abs(outRate - b) <= 1e-6 && a < 2147483647.0 &&
        b < 2147483647.0)
    {
        const auto ia = static_cast<std::int64_t>(a);
        const auto ib = static_cast<std::int64_t>(b);
        const auto g = std::gcd(ia, ib);
        // For 44100 to 48000 the divisor is 300, giving an input step of 147 and 160 phases, so
        // the rows are built; the limit on phases bounds their memory.
        if (ib / g <= maxPolyphasePhases)
        {
            inputStep = static_cast<int>(ia / g);
            phaseCount = static_cast<int>(ib / g);
            tapsPerPhase = 2 * halfLength;
            phaseTable.resize(static_cast<std::size_t>(phaseCount) * static_cast<std::size_t>(tapsPerPhase));
            // Row p serves outputs lying p / phaseCount past an input sample. Tap k sits k -
            // halfLength + 1 samples from that input, so taps run from oldest to newest, the same
            // order as the ring.
            for (int p = 0; p < phaseCount; ++p)
                for (int k = 0; k < tapsPerPhase; ++k)
                    phaseTable[static_cast<std::size_t>(p * tapsPerPhase + k)] = static_cast<float>(
                        kernel(static_cast<double>(p) / phaseCount - (k - halfLength + 1), fc, halfLength));
            // Twice the ring length, so that a run of taps starting at any slot can be read
            // without wrapping.
            history.assign(2 * static_cast<std::size_t>(historyLength), 0.0f);
            polyphase = true;
        }
    }

    reset();
}

void StreamResampler::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
    // The stream starts as if 2 * halfLength zeros had been written, with the reader in their
    // middle. The first real sample lands halfLength after the first output's centre, which is the
    // converter's delay, and that one sample is enough to release the first output.
    writePosition = 2 * halfLength;
    readPosition = halfLength;
    ringWrite = historyLength > 0 ? (2 * halfLength) % historyLength : 0;
    integerPosition = halfLength;
    phase = 0;
}

void StreamResampler::clearHistory() noexcept
{
    if (historyLength <= 0)
        return;
    // The oldest input any later output reads; everything before it is never
    // read again, everything from it on is overwritten before it would be.
    const std::int64_t oldest = polyphase ? integerPosition - halfLength + 1
                                          : static_cast<std::int64_t>(std::floor(readPosition)) + 1 - halfLength;
    // Anything older than one ring length is already overwritten, so the clearing covers at most
    // one lap.
    const std::int64_t first = std::max(oldest, writePosition - historyLength);
    auto slot = static_cast<std::size_t>(positiveModulo(first, historyLength));
    const auto ring = static_cast<std::size_t>(historyLength);
    for (std::int64_t a = first; a < writePosition; ++a)
    {
        history[slot] = 0.0f;
        if (polyphase)
            history[slot + ring] = 0.0f;
        if (++slot == ring)
            slot = 0;
    }
}

int StreamResampler::process(const float* input, int numInput, float* output, int maxOutput) noexcept
{
    if (history.empty())
        return 0;
    // Null input counts as no input, so a call can still collect outputs that an earlier, smaller
    // output limit left waiting.
    numInput = input != nullptr ? std::max(0, numInput) : 0;
    maxOutput = output != nullptr ? std::max(0, maxOutput) : 0;

    if (polyphase)
    {
        for (int i = 0; i < numInput; ++i)
        {
            history[static_cast<std::size_t>(ringWrite)] = input[i];
            // Both halves must receive the same sample, or runs of taps that cross the end of the
            // first half would read stale input.
            history[static_cast<std::size_t>(ringWrite + historyLength)] = input[i];
            if (++ringWrite == historyLength)
                ringWrite = 0;
        }
        writePosition += numInput;
        return processPolyphase(output, maxOutput);
    }

    for (int i = 0; i < numInput; ++i)
        history[static_cast<std::size_t>(positiveModulo(writePosition + i, historyLength))] = input[i];
    writePosition += numInput;
    return processTable(output, maxOutput);
}

int StreamResampler::processPolyphase(float* output, int maxOutput) noexcept
{
    // If the reader lags so far that its taps would be overwritten, it jumps forward to a position
    // whose taps are all still stored; the outputs in between are dropped.
    const std::int64_t oldestReadable = writePosition + 2 * halfLength - historyLength;
    if (integerPosition < oldestReadable)
    {
        integerPosition = oldestReadable;
        phase = 0;
    }

    // The ring slot of the oldest tap, moved along with integerPosition so that
    // no output pays for a 64-bit modulo; the ring is mirrored, so the taps are
    // contiguous from any slot.
    auto start = static_cast<int>(positiveModulo(integerPosition - halfLength + 1, historyLength));
    int written = 0;
    // The newest tap lies at integerPosition + halfLength and must already have been written.
    while (written < maxOutput && integerPosition + halfLength < writePosition)
    {
        const Eigen::Map<const Eigen::VectorXf> taps(history.data() + start, tapsPerPhase);
        const Eigen::Map<const Eigen::VectorXf> coefficients(
            phaseTable.data() + static_cast<std::ptrdiff_t>(phase) * tapsPerPhase, tapsPerPhase);
        output[written++] = taps.dot(coefficients);

        // Position is kept as a whole sample plus an integer phase, so no rounding builds up. With
        // step 147 and 160 phases, phase 0 goes to 147 without advancing, then to 294, which wraps
        // to 134 and advances one input sample.
        phase += inputStep;
        // Usually at most one whole input sample per output: a subtraction
        // instead of a division.
        int advance = 0;
        if (phase >= phaseCount)
        {
            if (phase < 2 * phaseCount)
            {
                phase -= phaseCount;
                advance = 1;
            }
            else
            {
                // Reached at large reductions: 96000 to 48000 has step 2 and one phase, so each
                // output advances two samples.
                advance = phase / phaseCount;
                phase %= phaseCount;
            }
        }
        integerPosition += advance;
        start += advance;
        while (start >= historyLength)
            start -= historyLength;
    }
    return written;
}

int StreamResampler::processTable(float* output, int maxOutput) noexcept
{
    // Same catch-up as in the polyphase path, here on a fractional position.
    readPosition = std::max(readPosition, static_cast<double>(writePosition + 2 * halfLength - historyLength));

    int written = 0;
    while (written < maxOutput)
    {
        const double floorPosition = std::floor(readPosition);
        const auto v = static_cast<std::int64_t>(floorPosition);
        if (v + halfLength >= writePosition)
            break;

        const double f = readPosition - floorPosition;
        double sum = 0.0;
        auto slot = static_cast<int>(positiveModulo(v + 1 - halfLength, historyLength));
        for (int m = 1 - halfLength; m <= halfLength; ++m)
        {
            // The kernel is symmetric, so the table holds only non-negative distances. With f =
            // 0.3 and m = 1 the distance 0.7 scales to 358.4, which blends entries 358 and 359
            // with weight 0.4.
            const double scaled = std::abs(f - m) * tableOversampling;
            const auto i = static_cast<std::size_t>(scaled);
            const float frac = static_cast<float>(scaled - static_cast<double>(i));
            const float coefficient = table[i] + frac * (table[i + 1] - table[i]);
            sum += static_cast<double>(coefficient * history[static_cast<std::size_t>(slot)]);
            if (++slot == historyLength)
                slot = 0;
        }
        output[written++] = static_cast<float>(sum);
        readPosition += step;
    }
    return written;
}

} // namespace chorusplovan
