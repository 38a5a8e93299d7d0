/*
 * Checks the per-sample guards and the crossfade on small hand-made buffers, without a processor.
 * The guard tests feed tables of bad, borderline and ordinary values and compare results exactly,
 * so a changed limit or an altered good sample shows up. The crossfade tests share a rig whose
 * chain output is 0 and whose alternative is 1, which makes the output equal to the mix value
 * itself. The smoothed mix lives in the rig and carries over from one run to the next, so the
 * order of target changes and runs decides what a test sees.
 */
#include "dsp/Crossfade.h"
#include "dsp/SampleGuards.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace chorusplovan;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The outer vector holds channels, the inner ones samples. The first channel sets the length, and
// the others are indexed without a check, so they must be at least as long. An empty outer vector
// makes at(0) throw, so buffers without channels have to be built directly.
juce::AudioBuffer<float> bufferOf(const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> b(static_cast<int>(channels.size()), static_cast<int>(channels.at(0).size()));
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(c, i, channels[size_t(c)][size_t(i)]);
    return b;
}
} // namespace

TEST(PedalGuards, SanitiserReplacesBadAndHugeSamples)
{
    struct Case
    {
        float in, out;
    };
    // The limit is 64 on both sides and is itself kept: 64 passes through, -64.5 becomes -64.
    // Infinities go to the limit of their sign, NaN to 0. The smallest denormal must survive, so
    // the sanitiser may not flush tiny values.
    const Case cases[] = {{100.0f, 64.0f},
                          {-kInf, -64.0f},
                          {kInf, 64.0f},
                          {kNaN, 0.0f},
                          {64.0f, 64.0f},
                          {-64.0f, -64.0f},
                          {-64.5f, -64.0f},
                          {0.25f, 0.25f},
                          {-std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min()}};
    for (const auto& c : cases)
    {
        // The bad sample sits on the second channel, between ordinary ones.
        auto b = bufferOf({{0.5f, 0.5f, 0.5f}, {0.1f, c.in, -0.1f}});
        // Channel 0 holds 0.5, so the chunk counts as sounding even when the odd sample turns into
        // 0.
        EXPECT_FALSE(guards::sanitiseAndTestSilence(b));
        EXPECT_EQ(b.getSample(1, 1), c.out) << "input " << c.in;
        EXPECT_EQ(b.getSample(1, 0), 0.1f);
        EXPECT_EQ(b.getSample(1, 2), -0.1f);
        EXPECT_EQ(b.getSample(0, 1), 0.5f);
    }
}

TEST(PedalGuards, SilenceTest)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> samples;
        bool silent;
    };
    // Silence means that no sample exceeds 1e-7 in magnitude, the threshold included; nextafter
    // gives the very next float above it. The verdict applies to the sanitised samples: NaN has
    // become 0 and is silent, infinity has become 64 and is loud.
    const Case cases[] = {
        {"zeros", {{0.0f, 0.0f}, {0.0f, 0.0f}}, true},
        {"exactly the threshold", {{1e-7f, -1e-7f}, {0.0f, 0.0f}}, true},
        {"just above it", {{0.0f, 0.0f}, {0.0f, std::nextafter(1e-7f, 1.0f)}}, false},
        {"all NaN", {{kNaN, kNaN}, {kNaN, kNaN}}, true},
        {"infinity clamps to loud", {{0.0f, kInf}}, false},
    };
    for (const auto& c : cases)
    {
        auto b = bufferOf(c.samples);
        EXPECT_EQ(guards::sanitiseAndTestSilence(b), c.silent) << c.name;
    }
    // With no samples or no channels there is nothing above the threshold, so the answer is
    // silent.
    juce::AudioBuffer<float> noSamples(2, 0), noChannels(0, 16);
    EXPECT_TRUE(guards::sanitiseAndTestSilence(noSamples));
    EXPECT_TRUE(guards::sanitiseAndTestSilence(noChannels));
}

// JUCE drops a buffer's cleared flag as soon as a write pointer is taken, so the guard must not
// ask for one when nothing needs replacing. Losing the flag would cost later buffer operations
// their shortcut for cleared data.
TEST(PedalGuards, CleanChunkKeepsItsClearMark)
{
    juce::AudioBuffer<float> b(2, 64);
    b.clear();
    EXPECT_TRUE(guards::sanitiseAndTestSilence(b));
    EXPECT_TRUE(b.hasBeenCleared());
}

TEST(PedalGuards, OutputGuardZeroesNonFiniteOnly)
{
    // 80 lies above the sanitiser's limit of 64 yet must stay, because this guard replaces
    // non-finite samples and does not clamp. Infinities become 0 here, not 64.
    auto b = bufferOf({{1.0f, kNaN, 80.0f}, {-kInf, 0.5f, kInf}});
    EXPECT_TRUE(guards::zeroNonFinite(b));
    const float expected[2][3] = {{1.0f, 0.0f, 80.0f}, {0.0f, 0.5f, 0.0f}};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(b.getSample(c, i), expected[c][i]);
    // The return value tells whether something was replaced, so a second pass over the repaired
    // buffer reports false.
    EXPECT_FALSE(guards::zeroNonFinite(b));
}

TEST(PedalGuards, ParameterReadsFallBackOnAnythingOutOfRange)
{
    struct Case
    {
        float raw;
        float expected;
    };
    // Both ends of the range are accepted. A value outside gives the fallback instead of the
    // nearest end: 3.01 reads as 0.975, not 3.0.
    const Case cases[] = {{0.3f, 0.3f},    {3.0f, 3.0f},   {1.5f, 1.5f},   {0.29f, 0.975f},
                          {3.01f, 0.975f}, {kNaN, 0.975f}, {kInf, 0.975f}, {-kInf, 0.975f}};
    for (const auto& c : cases)
    {
        std::atomic<float> raw{c.raw};
        EXPECT_EQ(guards::readParameter(&raw, 0.3f, 3.0f, 0.975f), c.expected) << c.raw;
    }
    EXPECT_EQ(guards::readParameter(nullptr, 0.3f, 3.0f, 0.975f), 0.975f);

    struct SwitchCase
    {
        float raw;
        bool on;
    };
    // A switch is on from 0.5 upwards, but 7 is out of range and reads as off, as do NaN and
    // infinity.
    const SwitchCase switches[] = {{0.0f, false}, {0.49f, false}, {0.5f, true}, {1.0f, true},
                                   {kNaN, false}, {kInf, false},  {7.0f, false}};
    for (const auto& s : switches)
    {
        std::atomic<float> raw{s.raw};
        EXPECT_EQ(guards::readSwitch(&raw), s.on) << s.raw;
    }
    EXPECT_FALSE(guards::readSwitch(nullptr));
}

namespace {
// Chain output 0, alternative 1 on both channels: the output is the mix value.
struct CrossfadeRig
{
    explicit CrossfadeRig(int rampLength)
    {
        // The int overload of reset takes the ramp length in samples, not seconds.
        mix.reset(rampLength);
        mix.setCurrentAndTargetValue(0.0f);
        alternative.setSize(2, 4096);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(alternative.getWritePointer(c), 1.0f, 4096);
    }
    // Runs n samples and returns channel c's output.
    std::vector<float> run(int n, int channel = 0)
    {
        // n may not exceed the 4096 samples of the alternative. The mix is not reset here, so
        // successive runs continue the same ramp.
        juce::AudioBuffer<float> chunk(2, n);
        chunk.clear();
        crossfade::apply(mix, alternative, chunk, 2);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(chunk.getSample(0, i), chunk.getSample(1, i)) << "channels disagree at " << i;
        return {chunk.getReadPointer(channel), chunk.getReadPointer(channel) + n};
    }
    juce::SmoothedValue<float> mix;
    juce::AudioBuffer<float> alternative;
};
} // namespace

TEST(PedalCrossfade, RampIsLinearAndDoesNotDependOnChunking)
{
    CrossfadeRig whole(480), split(480);
    crossfade::setTarget(whole.mix, 1.0f);
    crossfade::setTarget(split.mix, 1.0f);
    const auto one = whole.run(600);
    std::vector<float> pieces;
    // The pieces add up to 600, like the single run. The ramp's end at 480 falls inside the last
    // piece, which starts at 372.
    for (int n : {1, 64, 7, 300, 228})
    {
        const auto part = split.run(n);
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    ASSERT_EQ(pieces.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i)
    {
        // Exact equality: chunk borders may not change even the rounding of the ramp.
        ASSERT_EQ(pieces[i], one[i]) << i;
        // The first sample is already one step up, 1/480, and sample 479 reaches 1.
        const float expected = i < 480 ? float(i + 1) / 480.0f : 1.0f;
        ASSERT_NEAR(one[i], expected, 1e-5f) << i;
    }
    // At rest at 1 the alternative replaces the chunk outright.
    EXPECT_FALSE(whole.mix.isSmoothing());
    const auto rest = whole.run(16);
    for (float v : rest)
        EXPECT_EQ(v, 1.0f);
}

TEST(PedalCrossfade, ReversingMidRampRestartsFromTheValueReachedForAFullRamp)
{
    CrossfadeRig rig(480);
    crossfade::setTarget(rig.mix, 1.0f);
    const auto first = rig.run(240);
    const float reached = first.back();
    EXPECT_NEAR(reached, 0.5f, 1e-5f);

    // The new ramp takes the full 480 samples from 0.5 down to 0, so its step is 0.5/480, half the
    // earlier one. Keeping the old slope would reach 0 after 240 samples, where 0.25 is expected.
    crossfade::setTarget(rig.mix, 0.0f);
    const auto back = rig.run(480);
    EXPECT_NEAR(back.front(), reached - reached / 480.0f, 1e-5f);
    EXPECT_NEAR(back[239], 0.25f, 1e-5f); // half-way down after 240 more samples
    EXPECT_NEAR(back.back(), 0.0f, 1e-6f);
    EXPECT_FALSE(rig.mix.isSmoothing());
}

TEST(PedalCrossfade, SameTargetDoesNotRestartTheRamp)
{
    CrossfadeRig rig(480);
    crossfade::setTarget(rig.mix, 1.0f);
    rig.run(100);
    // A restart here would leave the mix at about 0.835 after the next 380 samples: 100/480 plus
    // 380/480 of the remaining distance.
    crossfade::setTarget(rig.mix, 1.0f + std::numeric_limits<float>::epsilon() * 0.5f);
    const auto rest = rig.run(380);
    EXPECT_NEAR(rest.back(), 1.0f, 1e-6f);
    EXPECT_FALSE(rig.mix.isSmoothing());
}

TEST(PedalCrossfade, AtRestBelowOneLeavesTheChunkAndAllocatesNothing)
{
    CrossfadeRig rig(0);
    juce::AudioBuffer<float> chunk(2, 64);
    chunk.clear();
    chunk.setSample(0, 3, 0.75f);
    // Created after the buffers, so their own allocations are not counted; the count is read
    // before the checks on the samples.
    testsupport::ScopedAllocCounter counter;
    crossfade::apply(rig.mix, rig.alternative, chunk, 2);
    crossfade::setTarget(rig.mix, 1.0f); // ramp length 0: jumps
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(chunk.getSample(0, 3), 0.75f);
    crossfade::apply(rig.mix, rig.alternative, chunk, 1); // only channel 0
    EXPECT_EQ(chunk.getSample(0, 3), 1.0f);
    EXPECT_EQ(chunk.getSample(1, 3), 0.0f);
}
