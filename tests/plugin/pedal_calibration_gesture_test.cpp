// A calibration that keeps moving (a slider drag, a held key, host
// automation), through the whole processor with the real captures: the pedal
// plays on at the settings it has, takes the newest once it stands still with
// one dip, takes a change made in silence at once, and settles on exactly
// what an instance at the new setting all along gives.
#include "pedal_support.h"

#include "dsp/CalibrationGain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

using namespace pedaltest;

namespace {
constexpr double kPi = 3.14159265358979323846;

// How long a moving calibration must stand still before it is taken: at
// least this, and at most the longer bound.
constexpr double settleAtLeastSeconds = 0.05;
constexpr double settleAtMostSeconds = 0.1;

juce::AudioBuffer<float> tones(double rate, int length, std::vector<std::pair<double, double>> frequenciesAndAmplitudes,
                               float noiseLevel);

// A steady signal whose level is easy to follow: two tones and a little noise.
juce::AudioBuffer<float> tones(double rate, int length, float noiseLevel = 0.02f)
{
    return tones(rate, length, {{220.0, 0.2}, {1320.0, 0.1}}, noiseLevel);
}

juce::AudioBuffer<float> tones(double rate, int length, std::vector<std::pair<double, double>> frequenciesAndAmplitudes,
                               float noiseLevel)
{
    juce::AudioBuffer<float> b(2, length);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-noiseLevel, noiseLevel);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double sum = 0.0;
        for (const auto& [frequency, amplitude] : frequenciesAndAmplitudes)
            sum += amplitude * std::sin(2.0 * kPi * frequency * t);
        const float x = static_cast<float>(sum);
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i, x + noise(rng));
    }
    return b;
}

void setDi(ChorusPlovanProcessor& p, float level)
{
    setRaw(p, "calibrationSource", 1.0f);
    setRaw(p, "calibrationLevel", level);
}

// Runs the input in host blocks; before each block, `levelFor(offset)` may
// move the DI level. Returns the output.
juce::AudioBuffer<float> runMoving(ChorusPlovanProcessor& p, const juce::AudioBuffer<float>& input, int blockSize,
                                   const std::function<std::optional<float>(int)>& levelFor)
{
    juce::AudioBuffer<float> out;
    out.makeCopyOf(input);
    juce::MidiBuffer midi;
    for (int offset = 0; offset < out.getNumSamples(); offset += blockSize)
    {
        if (const auto level = levelFor(offset))
            setRaw(p, "calibrationLevel", *level);
        juce::AudioBuffer<float> block(out.getArrayOfWritePointers(), out.getNumChannels(), offset,
                                       std::min(blockSize, out.getNumSamples() - offset));
        p.processBlock(block, midi);
    }
    return out;
}

juce::AudioBuffer<float> runAtFixedLevel(double rate, int blockSize, float level, const juce::AudioBuffer<float>& input)
{
    ChorusPlovanProcessor p;
    setDi(p, level);
    p.prepareToPlay(rate, blockSize);
    return runInBlocks(p, input, blockSize);
}

double rmsDb(const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    return juce::Decibels::gainToDecibels(b.getRMSLevel(channel, start, length), -200.0f);
}

float largestStep(const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    float largest = 0.0f;
    const float* x = b.getReadPointer(channel);
    for (int i = std::max(1, start); i < std::min(end, b.getNumSamples()); ++i)
        largest = std::max(largest, std::abs(x[i] - x[i - 1]));
    return largest;
}

//==============================================================================
enum class Movement
{
    everyBlock, // host automation: a change per block
    every16ms   // a slider drag: a change per mouse event
};

struct MovingCase
{
    double rate;
    int block;
    Movement movement;
};

class MovingCalibration : public ::testing::TestWithParam<MovingCase>
{
};

TEST_P(MovingCalibration, PlaysOnWhileMovingThenTakesTheNewestWithOneDip)
{
    const double rate = GetParam().rate;
    const int blockSize = GetParam().block;
    const auto movement = GetParam().movement;
    if (kSanitizedBuild && !(rate == 48000.0 && blockSize == 512))
        GTEST_SKIP() << "the sanitized copy runs 48 kHz with blocks of 512";
    const int start = static_cast<int>(0.3 * rate);  // settled before the gesture
    const int stop = start + static_cast<int>(rate); // one second of movement
    const int length = stop + static_cast<int>(0.4 * rate);
    const auto input = tones(rate, length);

    // 0.1 dB per change, turning back at 12.2 and 18.2 dBu.
    constexpr float firstLevel = 12.2f;
    const int changeEvery = movement == Movement::everyBlock ? blockSize : static_cast<int>(std::lround(0.016 * rate));
    float level = firstLevel, direction = 1.0f;
    int nextChange = start, lastChange = -1;
    std::vector<float> levels;
    ChorusPlovanProcessor p;
    setDi(p, firstLevel);
    p.prepareToPlay(rate, blockSize);
    const auto output = runMoving(p, input, blockSize, [&](int offset) -> std::optional<float> {
        if (offset < nextChange || offset >= stop)
            return std::nullopt;
        while (nextChange <= offset)
            nextChange += changeEvery;
        if (level >= 18.15f || (level <= firstLevel + 0.05f && direction < 0.0f))
            direction = -direction;
        level += 0.1f * direction;
        lastChange = offset;
        return level;
    });
    ASSERT_GT(lastChange, start);
    const int latency = p.getLatencySamples();

    const auto atFirst = runAtFixedLevel(rate, blockSize, firstLevel, input);
    const auto atLast = runAtFixedLevel(rate, blockSize, level, input);

    const int window = static_cast<int>(0.01 * rate);
    const int hop = std::max(1, window / 5);
    {
        // The figure a listener notices: 1 ms windows more than 6 dB down
        // while the level moves.
        const int oneMs = static_cast<int>(0.001 * rate);
        int windows = 0, down = 0;
        for (int c = 0; c < 2; ++c)
            for (int w = start; w + oneMs <= stop; w += oneMs, ++windows)
                down += rmsDb(output, c, w, oneMs) < rmsDb(atFirst, c, w, oneMs) - 6.0 ? 1 : 0;
        std::printf("%g Hz, block %d, %s: %.1f %% of 1 ms windows more than 6 dB down while moving\n", rate, blockSize,
                    movement == Movement::everyBlock ? "a change per block" : "a change per 16 ms",
                    100.0 * down / windows);
    }
    const int earliestDip = lastChange + static_cast<int>(settleAtLeastSeconds * rate);
    const int settledAfter = lastChange + static_cast<int>((settleAtMostSeconds + 0.03) * rate) + latency;
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        // While it moves and until it has stood still: the level of the run at
        // the first setting.
        for (int w = start; w + window <= earliestDip; w += hop)
            ASSERT_GE(rmsDb(output, c, w, window), rmsDb(atFirst, c, w, window) - 1.0)
                << "dips at " << (w - start) / rate << " s into the movement";

        // Exactly one dip in all, after the movement.
        int dips = 0, dipStart = -1;
        bool inDip = false;
        for (int w = start; w + window <= length; w += hop)
        {
            const double reference = std::min(rmsDb(atFirst, c, w, window), rmsDb(atLast, c, w, window));
            const bool low = rmsDb(output, c, w, window) < reference - 1.0;
            if (low && !inDip)
            {
                ++dips;
                dipStart = w;
            }
            inDip = low;
        }
        EXPECT_EQ(dips, 1);
        EXPECT_GE(dipStart + window, earliestDip);

        // 30 ms after the last change (before the dip) and from 30 ms after
        // the dip on: within 1 dB of the settled level.
        const int at30ms = lastChange + static_cast<int>(0.03 * rate) + latency;
        EXPECT_NEAR(rmsDb(output, c, at30ms, window), rmsDb(atLast, c, at30ms, window), 1.0);
        for (int w = settledAfter; w + window <= length; w += hop)
            ASSERT_NEAR(rmsDb(output, c, w, window), rmsDb(atLast, c, w, window), 1.0)
                << (w - lastChange) / rate << " s after the last change";
    }
}

INSTANTIATE_TEST_SUITE_P(RatesBlocksAndMovements, MovingCalibration, ::testing::ValuesIn([] {
                             std::vector<MovingCase> cases;
                             for (const double rate : {44100.0, 48000.0, 96000.0})
                                 for (const int block : {64, 512})
                                     for (const auto movement : {Movement::everyBlock, Movement::every16ms})
                                         cases.push_back({rate, block, movement});
                             return cases;
                         }()),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "_block" +
                                    std::to_string(info.param.block) +
                                    (info.param.movement == Movement::everyBlock ? "_everyBlock" : "_every16ms");
                         });

//==============================================================================
// Stepped automation whose steps last about as long as the settle time (a
// sixteenth note at 150 BPM is 100 ms): a level that has begun to fade out is
// carried through to a restart at the newest value, so every notch in the
// output ends in a value taken, and the pedal never notches without one.
struct SteppedCase
{
    double rate;
    int block;
    double periodMs;
};

class SteppedCalibration : public ::testing::TestWithParam<SteppedCase>
{
};

double differenceDb(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int start,
                    int length)
{
    double difference = 0.0, reference = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        const double d = double(a.getSample(channel, i)) - double(b.getSample(channel, i));
        difference += d * d;
        reference += double(b.getSample(channel, i)) * b.getSample(channel, i);
    }
    return 10.0 * std::log10(std::max(difference, 1e-30) / std::max(reference, 1e-30));
}

// The output of an instance at a fixed DI level, for the input every stepped
// case plays; the same for every block size (block splits are bit-identical),
// so each level runs once per rate.
const juce::AudioBuffer<float>& steppedReference(const juce::AudioBuffer<float>& input, double rate, float level)
{
    static std::map<std::pair<double, float>, juce::AudioBuffer<float>> cache;
    auto found = cache.find({rate, level});
    if (found == cache.end())
        found = cache.emplace(std::pair{rate, level}, runAtFixedLevel(rate, 512, level, input)).first;
    return found->second;
}

TEST_P(SteppedCalibration, EveryNotchEndsInTheNewestValueTaken)
{
    const double rate = GetParam().rate;
    const int blockSize = GetParam().block;
    const double periodMs = GetParam().periodMs;
    if (kSanitizedBuild && !(rate == 48000.0 && blockSize == 512 && periodMs == 104.0))
        GTEST_SKIP() << "the sanitized copy runs 48 kHz, blocks of 512, a change every 104 ms";
    const int start = static_cast<int>(0.25 * rate);
    const int stop = start + static_cast<int>(1.2 * rate);
    const int length = stop + static_cast<int>(0.35 * rate);
    const auto input = tones(rate, length);

    // Every value differs from all before it, so that each take shows as a
    // change of the gains in force, and each comes from across the DI range.
    std::vector<float> levels;
    for (int k = 0; k < 14; ++k)
        levels.push_back(-20.0f + 60.0f * static_cast<float>(k) / 13.0f);
    std::shuffle(levels.begin(), levels.end(), std::mt19937(11));
    const ModelStage::Slot slots[] = {ModelStage::BufferedBypass, ModelStage::DryOut}; // left, right
    const float outputDbu[] = {kBufferedOutputDbu, kDryOutputDbu};

    struct Take
    {
        int from, to; // the block in which the slot restarted
        size_t level;
    };
    std::vector<Take> takes[2];
    size_t wanted = 0;

    ChorusPlovanProcessor p;
    setDi(p, levels[wanted]);
    p.prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> output;
    output.makeCopyOf(input);
    juce::MidiBuffer midi;
    float lastGain[2] = {-1.0f, -1.0f};
    double nextChange = start;
    for (int offset = 0; offset < length; offset += blockSize)
    {
        if (offset >= nextChange && offset < stop)
        {
            ASSERT_LT(++wanted, levels.size());
            setRaw(p, "calibrationLevel", levels[wanted]);
            while (nextChange <= offset)
                nextChange += periodMs * 0.001 * rate;
        }
        const int n = std::min(blockSize, length - offset);
        juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, offset, n);
        p.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
        {
            const float gain = Access::inGain(p, slots[c]);
            if (lastGain[c] > 0.0f && gain != lastGain[c])
            {
                takes[c].push_back({offset, offset + n, wanted});
                EXPECT_FLOAT_EQ(gain,
                                chorusplovan::calibration::gainsFor(levels[wanted], kInputDbu, outputDbu[c]).input)
                    << "the newest value is taken, at " << offset / rate << " s";
            }
            lastGain[c] = gain;
        }
    }
    auto atLevel = [&](size_t k) -> const juce::AudioBuffer<float>& {
        return steppedReference(input, rate, levels[k]);
    };

    // A take's dip: the fade-out before the restart, the hold while the
    // converters fill, the fade-in, and the way to the output.
    const int dipBefore = static_cast<int>(0.007 * rate);
    const int dipAfter = static_cast<int>(0.025 * rate) + p.getLatencySamples();
    const int oneMs = static_cast<int>(0.001 * rate);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        const auto& t = takes[c];
        ASSERT_FALSE(t.empty());
        // Every 1 ms window against the setting in force and the one taken
        // next: below both only within the dip of a take.
        size_t next = 0, inForce = 0;
        int strays = 0, dips = 0;
        double deepestStray = 0.0, deepestDip = 0.0;
        bool wasLow = false;
        for (int w = start; w + oneMs <= length; w += oneMs)
        {
            while (next < t.size() && t[next].to + dipAfter <= w)
                inForce = t[next++].level;
            const size_t coming = next < t.size() ? t[next].level : inForce;
            const bool inTake = next < t.size() && w + oneMs > t[next].from - dipBefore;
            const double below = rmsDb(output, c, w, oneMs) -
                                 std::min(rmsDb(atLevel(inForce), c, w, oneMs), rmsDb(atLevel(coming), c, w, oneMs));
            const bool low = below < -1.0;
            if (low && inTake)
            {
                deepestDip = std::min(deepestDip, below);
                dips += wasLow ? 0 : 1;
            }
            if (low && !inTake)
            {
                ++strays;
                deepestStray = std::min(deepestStray, below);
            }
            wasLow = low;
        }
        // From each take's end to the next take: an instance at the value
        // taken, but for what the restarted capture has not yet heard.
        double furthest = -400.0;
        for (size_t k = 0; k < t.size(); ++k)
        {
            const int from = t[k].to + dipAfter;
            const int to = k + 1 < t.size() ? t[k + 1].from - dipBefore : length;
            if (to - from >= 5 * oneMs)
                furthest = std::max(furthest, differenceDb(output, atLevel(t[k].level), c, from, to - from));
        }
        std::printf("%g Hz, block %d, a change every %g ms, %s: %zu of %zu values taken, %d dips in takes (deepest "
                    "%.1f dB); %d windows of 1 ms more than 1 dB below both settings outside a take (deepest %+.1f "
                    "dB); between takes %.1f dB from an instance at the value taken\n",
                    rate, blockSize, periodMs, c == 0 ? "left" : "right", t.size(), wanted, dips, deepestDip, strays,
                    deepestStray, furthest);
        EXPECT_EQ(strays, 0) << "a notch without a value taken, " << deepestStray << " dB";
        EXPECT_LE(furthest, -25.0);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesBlocksAndPeriods, SteppedCalibration, ::testing::ValuesIn([] {
                             std::vector<SteppedCase> cases;
                             for (const double rate : {44100.0, 48000.0})
                                 for (const int block : {32, 512})
                                     for (const double period : {95.0, 100.7, 103.3, 104.0, 105.3, 110.0})
                                         cases.push_back({rate, block, period});
                             return cases;
                         }()),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "_block" +
                                    std::to_string(info.param.block) + "_every" +
                                    std::to_string(static_cast<int>(std::lround(info.param.periodMs * 10.0))) +
                                    "tenthsMs";
                         });

//==============================================================================
// A hand on the level pauses mid-gesture for longer than the settle time (a
// drag held still, the delay before a held key repeats): while the editor
// reports the gesture open, the pedal plays on through the pause and takes
// the value once, after the hand lets go. Without the gesture the pause is
// taken as the end of a movement: two dips.
TEST(CalibrationGesture, APauseUnderTheHandIsNotTheEnd)
{
    struct Case
    {
        double rate;
        int block;
        bool reported; // the editor reports the gesture
        int dips;
    };
    const Case cases[] = {{48000.0, 512, true, 1}, {44100.0, 64, true, 1}, {48000.0, 512, false, 2}};
    for (const auto& c : cases)
    {
        if (kSanitizedBuild && c.block != 512)
            continue;
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << (c.reported ? ", reported" : ""));
        const double rate = c.rate;
        const int start = static_cast<int>(0.3 * rate);
        const int pauseFrom = start + static_cast<int>(0.2 * rate);
        const int pauseTo = pauseFrom + static_cast<int>(0.5 * rate); // as long as a key's repeat delay
        const int stop = pauseTo + static_cast<int>(0.2 * rate);
        const int length = stop + static_cast<int>(0.4 * rate);
        const auto input = tones(rate, length);
        const int changeEvery = static_cast<int>(std::lround(0.016 * rate));

        ChorusPlovanProcessor p;
        setDi(p, 12.2f);
        p.prepareToPlay(rate, c.block);
        float level = 12.2f;
        int nextChange = start;
        bool open = false;
        const auto output = runMoving(p, input, c.block, [&](int offset) -> std::optional<float> {
            if (c.reported && !open && offset >= start)
            {
                p.beginCalibrationGesture();
                open = true;
            }
            if (c.reported && open && offset >= stop)
            {
                p.endCalibrationGesture();
                open = false;
            }
            if (offset < nextChange || offset >= stop || (offset >= pauseFrom && offset < pauseTo))
                return std::nullopt;
            while (nextChange <= offset)
                nextChange += changeEvery;
            level += 0.1f;
            return level;
        });
        const auto atFirst = runAtFixedLevel(rate, c.block, 12.2f, input);
        const auto atLast = runAtFixedLevel(rate, c.block, level, input);

        const int window = static_cast<int>(0.01 * rate);
        const int hop = std::max(1, window / 5);
        for (int ch = 0; ch < 2; ++ch)
        {
            int dips = 0, firstDip = -1;
            bool inDip = false;
            for (int w = start; w + window <= length; w += hop)
            {
                const double reference = std::min(rmsDb(atFirst, ch, w, window), rmsDb(atLast, ch, w, window));
                const bool low = rmsDb(output, ch, w, window) < reference - 1.0;
                if (low && !inDip)
                {
                    ++dips;
                    if (firstDip < 0)
                        firstDip = w;
                }
                inDip = low;
            }
            EXPECT_EQ(dips, c.dips) << (ch == 0 ? "left" : "right");
            if (c.reported)
            {
                EXPECT_GE(firstDip + window, stop + static_cast<int>(settleAtLeastSeconds * rate));
            }
        }
    }
}

//==============================================================================
TEST(CalibrationInSilence, AChangeMadeWhileNothingPlaysIsTakenAtOnce)
{
    struct Case
    {
        double rate;
        int block;
        double changeAt; // seconds into 1 s of silence: the gate closes after 0.75 s
    };
    const Case cases[] = {{44100.0, 64, 0.4}, {44100.0, 512, 0.9}, {48000.0, 512, 0.4},
                          {48000.0, 64, 0.9}, {96000.0, 512, 0.4}, {96000.0, 64, 0.9}};
    for (const auto& c : cases)
    {
        if (kSanitizedBuild && c.rate != 48000.0)
            continue;
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << ", change at " << c.changeAt << " s");
        const int noteStart = static_cast<int>(c.rate);
        auto input = tones(c.rate, noteStart + static_cast<int>(0.2 * c.rate));
        for (int ch = 0; ch < 2; ++ch)
            input.clear(ch, 0, noteStart);

        ChorusPlovanProcessor p;
        setDi(p, 12.2f);
        p.prepareToPlay(c.rate, c.block);
        const int changeAt = static_cast<int>(c.changeAt * c.rate);
        const auto output = runMoving(p, input, c.block, [&](int offset) -> std::optional<float> {
            if (offset >= changeAt && offset < changeAt + c.block)
                return 30.0f;
            return std::nullopt;
        });
        const auto atNew = runAtFixedLevel(c.rate, c.block, 30.0f, input);

        const int noteOut = noteStart + p.getLatencySamples();
        const int first20ms = static_cast<int>(0.02 * c.rate);
        const int oneMs = static_cast<int>(0.001 * c.rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            double deepest = 0.0;
            for (int w = noteOut + oneMs; w + oneMs <= noteOut + first20ms; w += oneMs)
                deepest = std::min(deepest, rmsDb(output, ch, w, oneMs) - rmsDb(atNew, ch, w, oneMs));
            std::printf("%g Hz, block %d, change at %g s, channel %d: the note's first 20 ms %+.2f dB, deepest 1 ms "
                        "window %+.2f dB against the new setting all along\n",
                        c.rate, c.block, c.changeAt, ch,
                        rmsDb(output, ch, noteOut, first20ms) - rmsDb(atNew, ch, noteOut, first20ms), deepest);
            EXPECT_NEAR(rmsDb(output, ch, noteOut, first20ms), rmsDb(atNew, ch, noteOut, first20ms), 0.5);
            // No dip anywhere in the note's start, not even a short one.
            for (int w = noteOut + oneMs; w + oneMs <= noteOut + first20ms; w += oneMs)
                ASSERT_NEAR(rmsDb(output, ch, w, oneMs), rmsDb(atNew, ch, w, oneMs), 0.5) << "at " << w - noteOut;
        }
    }
}

// The instant take counts only the silence the slot has been fed: once the
// gate closes after 0.75 s the slots hear nothing more. A stand-in capture
// that remembers longer than that still holds the end of the last note, which
// must leave at the gains it went in with; one that remembers less holds
// only silence and takes the change at once.
TEST(CalibrationInSilence, OnlyTheSilenceTheSlotHeardCounts)
{
    struct Case
    {
        double memorySeconds;
        bool takenAtOnce;
    };
    const Case cases[] = {{1.0, false}, {0.5, true}};
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    const int noteEnd = static_cast<int>(0.5 * rate);
    const int changeAt = static_cast<int>(1.5 * rate); // the gate closed at 1.25 s
    const int resume = static_cast<int>(2.5 * rate);
    auto input = tones(rate, resume + static_cast<int>(0.2 * rate));
    for (int ch = 0; ch < 2; ++ch)
        input.clear(ch, noteEnd, resume - noteEnd);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "a memory of " << c.memorySeconds << " s");
        const int memory = static_cast<int>(c.memorySeconds * ModelStage::modelRate);
        auto run = [&](const std::function<std::optional<float>(int)>& levelFor, ChorusPlovanProcessor& p) {
            setDi(p, 12.2f);
            p.prepareToPlay(rate, blockSize);
            installFakes(p, ModelStage::BufferedBypass, 1.0f, kInputDbu, kBufferedOutputDbu, memory);
            installFakes(p, ModelStage::DryOut, 1.0f, kInputDbu, kDryOutputDbu, memory);
            return runMoving(p, input, blockSize, levelFor);
        };
        ChorusPlovanProcessor p, reference;
        float gainOnResuming = 0.0f;
        const auto output = run(
            [&](int offset) -> std::optional<float> {
                if (offset >= resume + blockSize && gainOnResuming == 0.0f)
                    gainOnResuming = Access::inGain(p, ModelStage::DryOut);
                if (offset >= changeAt && offset < changeAt + blockSize)
                    return 30.0f;
                return std::nullopt;
            },
            p);
        const bool takenAtOnce =
            gainOnResuming == chorusplovan::calibration::gainsFor(30.0f, kInputDbu, kDryOutputDbu).input;
        EXPECT_EQ(takenAtOnce, c.takenAtOnce);
        // The stand-in is linear, so an instance at either setting gives
        // this output, whatever it remembers.
        const auto atOld = run([](int) { return std::nullopt; }, reference);

        // Until a change that waits could have settled (100 ms).
        const int window = static_cast<int>(0.09 * rate);
        const int oneMs = static_cast<int>(0.001 * rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            double deepest = 0.0;
            for (int w = resume; w + oneMs <= resume + window; w += oneMs)
                deepest = std::min(deepest, rmsDb(output, ch, w, oneMs) - rmsDb(atOld, ch, w, oneMs));
            std::printf("a capture remembering %g s, channel %d: the change %s; the first 90 ms after the silence "
                        "%+.2f dB against the settled level (deepest 1 ms window %+.2f dB, difference %.1f dB)\n",
                        c.memorySeconds, ch, takenAtOnce ? "taken at once" : "waits",
                        rmsDb(output, ch, resume, window) - rmsDb(atOld, ch, resume, window), deepest,
                        differenceDb(output, atOld, ch, resume, window));
            ASSERT_GT(atOld.getRMSLevel(ch, resume, window), 0.01f);
            EXPECT_LT(differenceDb(output, atOld, ch, resume, window), -100.0);
        }
    }
}

//==============================================================================
struct StepCase
{
    double rate;
    float from, to;
};

class CalibrationStepSettles : public ::testing::TestWithParam<StepCase>
{
};

// Prints, per case, whether the output after a step is bit-identical to that
// of an instance at the new setting all along, or how far from it.
TEST_P(CalibrationStepSettles, OnTheOutputOfAnInstanceAtTheNewSettingAllAlong)
{
    const double rate = GetParam().rate;
    const float from = GetParam().from, to = GetParam().to;
    if (kSanitizedBuild && rate != 44100.0)
        GTEST_SKIP() << "the sanitized copy runs 44.1 kHz";
    constexpr int blockSize = 512;
    const int step = static_cast<int>(0.25 * rate);
    const int length = step + static_cast<int>(0.9 * rate);
    const auto input = tones(rate, length, 0.05f);

    ChorusPlovanProcessor p;
    setDi(p, from);
    p.prepareToPlay(rate, blockSize);
    const auto output = runMoving(p, input, blockSize, [&](int offset) -> std::optional<float> {
        if (offset >= step && offset < step + blockSize)
            return to;
        return std::nullopt;
    });
    const auto atNew = runAtFixedLevel(rate, blockSize, to, input);

    // Once the change has been taken (its settle time and the fades) and the
    // capture's memory (about 130 ms), the chorus's delay lines and the
    // converters have passed.
    const int compareFrom = step + static_cast<int>(0.55 * rate);
    ASSERT_LT(compareFrom + static_cast<int>(0.2 * rate), length);
    for (int c = 0; c < 2; ++c)
    {
        const float worst = maxDifference(output, atNew, c, compareFrom);
        const float rms = atNew.getRMSLevel(c, compareFrom, length - compareFrom);
        ASSERT_GT(rms, 0.01f);
        const double relativeDb = juce::Decibels::gainToDecibels(worst / rms, -400.0f);
        std::printf("%g Hz, DI %g -> %g dBu, channel %d: %s (largest difference %g, %.1f dB below the RMS)\n", rate,
                    from, to, c, worst == 0.0f ? "bit-identical" : "not bit-identical", worst, -relativeDb);
        EXPECT_LE(relativeDb, -100.0) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, CalibrationStepSettles, ::testing::ValuesIn([] {
        std::vector<StepCase> cases;
        for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
            for (const auto& [from, to] : {std::pair{12.2f, 40.0f}, std::pair{12.2f, 30.0f}, std::pair{40.0f, -20.0f}})
                cases.push_back({rate, from, to});
        return cases;
    }()),
    [](const auto& info) {
        auto name = [](float level) {
            return (level < 0 ? "m" : "") + std::to_string(static_cast<int>(std::abs(level)));
        };
        return std::to_string(static_cast<int>(info.param.rate)) + "_DI" + name(info.param.from) + "_to_DI" +
               name(info.param.to);
    });

//==============================================================================
TEST(CalibrationStepEdges, NoSampleStepAroundAChangeExceedsTheSettledSignals)
{
    struct Case
    {
        double rate;
        int block;
        float from, to;
    };
    std::vector<Case> cases;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int block : {64, 512})
            for (const auto& [from, to] : {std::pair{12.2f, 30.0f}, std::pair{30.0f, -10.0f}, std::pair{-20.0f, 40.0f}})
                cases.push_back({rate, block, from, to});
    // A low tone, whose own steps are small, shows any edge; two tones the
    // fades across a fuller signal.
    const std::vector<std::pair<double, double>> signals[] = {{{110.0, 0.3}}, {{220.0, 0.2}, {1320.0, 0.1}}};
    for (const auto& signal : signals)
        for (const auto& c : cases)
        {
            if (kSanitizedBuild && !(c.rate == 96000.0 && c.block == 512))
                continue;
            SCOPED_TRACE(testing::Message()
                         << c.rate << " Hz, block " << c.block << ", DI " << c.from << " -> " << c.to);
            const int change = static_cast<int>(0.3 * c.rate);
            const int length = change + static_cast<int>(0.3 * c.rate);
            const auto input = tones(c.rate, length, signal, 0.0f);

            ChorusPlovanProcessor p;
            setDi(p, c.from);
            p.prepareToPlay(c.rate, c.block);
            const auto output = runMoving(p, input, c.block, [&](int offset) -> std::optional<float> {
                if (offset >= change && offset < change + c.block)
                    return c.to;
                return std::nullopt;
            });
            const auto atFrom = runAtFixedLevel(c.rate, c.block, c.from, input);
            const auto atTo = runAtFixedLevel(c.rate, c.block, c.to, input);

            // From the change until 25 ms after it has been taken.
            const int end = change + static_cast<int>((settleAtMostSeconds + 0.025) * c.rate) + p.getLatencySamples() +
                            static_cast<int>(0.025 * c.rate);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float settled =
                    std::max(largestStep(atFrom, ch, change, end), largestStep(atTo, ch, change, end));
                const float step = largestStep(output, ch, change, end);
                std::printf(
                    "%g Hz, block %d, %zu tone(s), DI %g -> %g, channel %d: largest step %.3fx the settled one\n",
                    c.rate, c.block, signal.size(), c.from, c.to, ch, step / settled);
                EXPECT_LE(step, 1.1f * settled) << "channel " << ch << ": " << step / settled << "x the settled step";
            }
        }
}

//==============================================================================
TEST(CalibrationRestart, OnlyTheModelsThatRunRestartAndOnceForAWholeGesture)
{
    struct Case
    {
        double rate;
        int channels;
    };
    const Case cases[] = {{48000.0, 2}, {44100.0, 2}, {96000.0, 1}, {44100.0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channel(s)");
        constexpr int blockSize = 64;
        ChorusPlovanProcessor p;
        setLayout(p, c.channels, c.channels);
        setDi(p, 12.2f);
        p.prepareToPlay(c.rate, blockSize);
        const auto buffered = installFakes(p, ModelStage::BufferedBypass, 1.0f, kInputDbu, kBufferedOutputDbu);
        const auto dry = installFakes(p, ModelStage::DryOut, 1.0f, kInputDbu, kDryOutputDbu);
        ASSERT_EQ(buffered.size(), size_t(c.channels));
        ASSERT_EQ(dry.size(), size_t(c.channels));

        // A gesture of 200 values, one per block, then stillness.
        const int length = static_cast<int>(0.6 * c.rate);
        const int gestureEnd = 200 * blockSize;
        float level = 12.2f;
        runMoving(p, testSignal(c.channels, length), blockSize, [&](int offset) -> std::optional<float> {
            if (offset >= gestureEnd)
                return std::nullopt;
            level += 0.1f;
            return level;
        });
        for (const auto* slot : {&buffered, &dry})
        {
            EXPECT_EQ((*slot)[0]->resets, 1) << "the running model restarts once";
            if (c.channels == 2)
            {
                EXPECT_EQ((*slot)[1]->resets, 0) << "a model that never runs is left alone";
            }
        }
        const float expectedIn = chorusplovan::calibration::gainsFor(level, kInputDbu, kBufferedOutputDbu).input;
        EXPECT_FLOAT_EQ(Access::inGain(p, ModelStage::BufferedBypass), expectedIn) << "the newest value is taken";
    }
}
} // namespace
