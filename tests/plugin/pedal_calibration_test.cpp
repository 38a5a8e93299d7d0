/*
 * Checks the calibration arithmetic on its own, without a processor. A source and a level become a
 * target in dBu, the target becomes an input gain and an optional output gain, and a gain is
 * applied to a block starting from the gain remembered in a float the caller owns. The slot
 * envelope is driven separately, piece by piece, because its caller has to start the hold. Blocks
 * of ones go through both, so the output samples are the gains themselves and can be compared with
 * closed formulas.
 */
#include "dsp/CalibrationFade.h"
#include "dsp/CalibrationGain.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace chorusplovan;

namespace {

// A 1 x n block of ones: after scaling, each sample is the gain it received.
struct OnesBlock
{
    explicit OnesBlock(int n, int channels = 1)
        : buffer(channels, n)
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, n);
    }
    // Returns a view into buffer, not a copy, so the OnesBlock must outlive it, and at() sees what
    // was applied through it.
    juce::dsp::AudioBlock<float> block() { return juce::dsp::AudioBlock<float>(buffer); }
    float at(int c, int i) const { return buffer.getSample(c, i); }
    juce::AudioBuffer<float> buffer;
};

constexpr float kCaptureInputDbu = 5.0f;
constexpr float kBufferedOutputDbu = 4.4f;
constexpr float kDryOutputDbu = 4.3f;

} // namespace

TEST(PedalCalibration, GainsOfTheEmbeddedCapturesForLineAndDi)
{
    struct Case
    {
        const char* name;
        float source, level, outputDbu;
        float expectedIn, expectedOut;
    };
    // Line stands for 4 dBu, so the input gain is 4 - 5 = -1 dB, or 0.8913, and the buffered
    // output gain is 4.4 - 4 + 6.75 = 7.15 dB, or 2.2777. DI uses the level itself: 12.2 - 5 = 7.2
    // dB gives 2.2909.
    const Case cases[] = {
        {"Line, BufferedBypass", 0.0f, 12.2f, kBufferedOutputDbu, 0.8913f, 2.2777f},
        {"Line, DryOut", 0.0f, 12.2f, kDryOutputDbu, 0.8913f, 2.2516f},
        {"DI 12.2, BufferedBypass", 1.0f, 12.2f, kBufferedOutputDbu, 2.2909f, 0.8861f},
        {"DI 12.2, DryOut", 1.0f, 12.2f, kDryOutputDbu, 2.2909f, 0.8760f},
        {"Line ignores the level", 0.0f, -20.0f, kDryOutputDbu, 0.8913f, 2.2516f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float target = calibration::targetLevelDbu(c.source, c.level);
        const auto gains = calibration::gainsFor(target, kCaptureInputDbu, c.outputDbu);
        EXPECT_NEAR(gains.input, c.expectedIn, 1e-4f);
        ASSERT_TRUE(gains.output.has_value());
        EXPECT_NEAR(*gains.output, c.expectedOut, 1e-4f);
    }
}

TEST(PedalCalibration, TheTwoGainsTogetherDoNotDependOnTheTarget)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(-20.0f, 40.0f);
    for (int i = 0; i < 200; ++i)
    {
        const float target = level(rng);
        const auto gains = calibration::gainsFor(target, kCaptureInputDbu, kBufferedOutputDbu);
        // The target enters the input gain with a plus and the output gain with a minus, so it
        // cancels in the product. What remains here is 4.4 - 5 + 6.75 = 6.15 dB at every level.
        const double totalDb = 20.0 * std::log10(double(gains.input) * double(*gains.output));
        EXPECT_NEAR(totalDb, kBufferedOutputDbu - kCaptureInputDbu + 6.75, 1e-4) << "target " << target;
    }
}

TEST(PedalCalibration, SourceRoundsToNearestWithTiesToEven)
{
    struct Case
    {
        float source;
        bool isLine;
    };
    // The tie 0.5 goes to the even 0 and stays Line, while 1.5 goes to 2, which is not Line and so
    // returns the level of 13.
    const Case cases[] = {{0.0f, true},  {0.4f, true},  {0.5f, true}, {0.6f, false},
                          {1.0f, false}, {1.5f, false}, {-0.4f, true}};
    for (const auto& c : cases)
        EXPECT_EQ(calibration::targetLevelDbu(c.source, 13.0f), c.isLine ? 4.0f : 13.0f) << c.source;
}

TEST(PedalCalibration, OnlyTheInputGainWithoutAnOutputLevel)
{
    const auto gains = calibration::gainsFor(4.0f, 5.0f, std::nullopt);
    EXPECT_NEAR(gains.input, 0.8913f, 1e-4f);
    EXPECT_FALSE(gains.output.has_value());
}

TEST(PedalCalibration, HundredDecibelsDownIsSilence)
{
    // The cut-off itself belongs to silence: -100 dB must give exactly zero and not 0.00001.
    EXPECT_EQ(calibration::decibelsToGain(-100.0f), 0.0f);
    EXPECT_EQ(calibration::decibelsToGain(-250.0f), 0.0f);
    EXPECT_GT(calibration::decibelsToGain(-99.9f), 0.0f);
    EXPECT_FLOAT_EQ(calibration::decibelsToGain(0.0f), 1.0f);
}

TEST(PedalCalibration, ApproximatelyEqualIsRelativeToTheLargerMagnitude)
{
    constexpr float eps = std::numeric_limits<float>::epsilon();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float a, b;
        bool equal;
    };
    // A purely relative rule would fail two rows. Zero against the smallest normal float differs
    // by the whole larger value, so an absolute floor is needed, and inf minus inf is NaN, so
    // equal infinities need a direct comparison.
    const Case cases[] = {
        {1.0f, 1.0f, true},
        {1000.0f, std::nextafter(1000.0f, 2000.0f), true}, // one ulp: about half an epsilon
        {1000.0f, 1000.0f * (1.0f + 4.0f * eps), false},
        {0.0f, std::numeric_limits<float>::min(), true},
        {0.0f, 1e-30f, false}, // relative rule: 1e-30 is not "about zero"
        {2.2909f, 2.5704f, false},
        {inf, inf, true},
        {inf, -inf, false},
        {nan, nan, false},
        {nan, 1.0f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calibration::approximatelyEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(PedalCalibration, RampIsGeometricFromCurrentToTarget)
{
    // DI moved from 12.2 to 13.2 dBu between chunks.
    const float from = calibration::gainsFor(12.2f, kCaptureInputDbu, std::nullopt).input;
    const float to = calibration::gainsFor(13.2f, kCaptureInputDbu, std::nullopt).input;
    EXPECT_NEAR(from, 2.2909f, 1e-4f);
    EXPECT_NEAR(to, 2.5704f, 1e-4f);

    // Two samples is the shortest ramp, with one step from start to target. The 4096 case shows
    // how far rounding builds up over many steps.
    for (int n : {2, 3, 512, 4096})
    {
        SCOPED_TRACE(n);
        OnesBlock ones(n, 2);
        auto block = ones.block();
        float current = from;
        calibration::applyGainRamped(block, current, to);
        // The memory must hold the target exactly, although the last sample is only close to it;
        // otherwise the rounding error would carry into the next chunk.
        EXPECT_EQ(current, to);

        // The ramp spans n - 1 steps, so the first sample still has the old gain and the last one
        // reaches the new. For n = 3 the middle sample gets the geometric mean of the two.
        const double ratio = std::pow(double(to) / from, 1.0 / (n - 1));
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ(ones.at(c, 0), from);
            EXPECT_NEAR(ones.at(c, n - 1), to, 2e-4f);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(ones.at(c, i), from * std::pow(ratio, i), 2e-4) << "sample " << i;
        }
    }
}

TEST(PedalCalibration, JumpsWhereThereIsNothingToRampFromOrOver)
{
    struct Case
    {
        const char* name;
        int n;
        float current, target;
    };
    // A geometric ramp needs two positive ends and at least two samples. The value -1 means no
    // gain has been applied yet, zero at either end has no usable ratio, and a single sample
    // leaves no step. Each row therefore expects the target from the first sample on, bit for bit.
    const Case cases[] = {
        {"first use after reset", 64, -1.0f, 2.2909f},
        {"zero memory", 64, 0.0f, 0.5f},
        {"one-sample chunk", 1, 0.5f, 2.0f},
        {"silence target", 64, 2.0f, 0.0f},
        {"unchanged", 64, 0.8913f, 0.8913f},
        {"within one epsilon", 64, 1.0f, 1.0f + std::numeric_limits<float>::epsilon()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OnesBlock ones(c.n, 2);
        auto block = ones.block();
        float current = c.current;
        calibration::applyGainRamped(block, current, c.target);
        EXPECT_EQ(current, c.target);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.n; ++i)
                ASSERT_EQ(ones.at(ch, i), c.target);
    }
}

TEST(PedalCalibration, EmptyBlockLeavesTheMemoryAlone)
{
    juce::AudioBuffer<float> empty(1, 0);
    juce::dsp::AudioBlock<float> block(empty);
    float current = 0.7f;
    calibration::applyGainRamped(block, current, 2.0f);
    // No sample has received the new gain, so the next chunk that holds audio must still start
    // from 0.7.
    EXPECT_EQ(current, 0.7f);
}

TEST(PedalCalibration, RampingAllocatesNothing)
{
    OnesBlock ones(512, 2);
    auto block = ones.block();
    float current = -1.0f;
    // Counting starts after the buffer has been allocated. The three calls below take the jump
    // from -1, the ramp from 1.5 to 0.5 and the unchanged gain.
    testsupport::ScopedAllocCounter counter;
    calibration::applyGainRamped(block, current, 1.5f);
    calibration::applyGainRamped(block, current, 0.5f);
    calibration::applyGainRamped(block, current, 0.5f);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}

namespace {
// Runs a slot's envelope over ones the way the processor does: in pieces that
// never cross a phase boundary, cut further by the given chunk lengths; the
// slot restarts once it has faded out. Returns the envelope per sample.
std::vector<float> fadeOverOnes(int fadeLength, int hold, int total, const std::vector<int>& chunks)
{
    calibration::SlotFade fade;
    fade.prepare(fadeLength, hold);
    fade.beginFadeOut();
    std::vector<float> levels;
    size_t next = 0;
    while (static_cast<int>(levels.size()) < total)
    {
        // The chunk lengths repeat in a cycle, and the last chunk is cut so that exactly total
        // samples come out.
        const int chunk = std::min(chunks[next++ % chunks.size()], total - static_cast<int>(levels.size()));
        for (int done = 0; done < chunk;)
        {
            // The fade-out does not move on to the hold by itself. Without this call samplesLeft()
            // would stay at zero, the piece length would be zero and the loop would never advance.
            // The later changes, from hold to fade-in to steady, happen inside apply().
            if (fade.phase() == calibration::SlotFade::Phase::fadingOut && fade.samplesLeft() == 0)
                fade.beginHold();
            const int length = std::min(chunk - done, fade.samplesLeft());
            OnesBlock ones(length);
            auto block = ones.block();
            fade.apply(block);
            for (int i = 0; i < length; ++i)
                levels.push_back(ones.at(0, i));
            done += length;
        }
    }
    return levels;
}
} // namespace

TEST(PedalCalibration, SlotFadesOutHoldsSilentThenFadesInWhateverTheChunks)
{
    constexpr int fadeLength = 240, hold = 92, total = 1000;
    const auto whole = fadeOverOnes(fadeLength, hold, total, {total});
    for (int i = 0; i < total; ++i)
    {
        float expected = 1.0f;
        if (i < fadeLength)
            expected = float(fadeLength - 1 - i) / fadeLength; // reaches silence on the last sample
        else if (i < fadeLength + hold)
            expected = 0.0f;
        else if (i < 2 * fadeLength + hold)
            expected = float(i - fadeLength - hold + 1) / fadeLength;
        ASSERT_NEAR(whole[size_t(i)], expected, 1e-6f) << "sample " << i;
    }
    // The cuts must not change a single bit. With {7, 64}, 220 samples are done when a chunk of 64
    // arrives, which splits into 20 to finish the fade and 44 of hold. With {239, 1, 93}, the fade
    // ends exactly on a chunk edge and the third chunk runs one sample past the hold.
    for (const auto& chunks : std::vector<std::vector<int>>{{1}, {7, 64}, {239, 1, 93}, {512}})
        EXPECT_EQ(fadeOverOnes(fadeLength, hold, total, chunks), whole) << "first chunk " << chunks[0];
}

TEST(PedalCalibration, SlotFadeTurnsBackFromWhereItIs)
{
    calibration::SlotFade fade;
    fade.prepare(100, 0);
    fade.beginFadeOut();
    OnesBlock first(30);
    auto block = first.block();
    fade.apply(block);
    EXPECT_NEAR(fade.level(), 0.7f, 1e-6f);
    // Both directions move by 1/100 per sample, so the way back from 0.7 takes 30 samples and not
    // a full 100, and its first sample is already 0.71.
    fade.beginFadeIn(); // the change was taken back: rise again from 0.7
    EXPECT_EQ(fade.samplesLeft(), 30);
    OnesBlock second(30);
    block = second.block();
    fade.apply(block);
    EXPECT_NEAR(second.at(0, 0), 0.71f, 1e-6f);
    EXPECT_EQ(fade.phase(), calibration::SlotFade::Phase::steady);
    EXPECT_EQ(fade.level(), 1.0f);
}
