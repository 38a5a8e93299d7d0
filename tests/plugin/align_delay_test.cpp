/*
 * Checks a per-channel whole-sample delay that works in place and must give the same result
 * however the signal is cut into blocks. prepare sets the channel count and the delay,
 * processChannel overwrites the samples with their delayed version, and reset empties the history
 * without touching the delay. Expected samples are compared exactly, since a delay by whole
 * samples only moves values.
 */
#include "dsp/AlignDelay.h"
#include "support/alloc_counter.h"
#include "signal_support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using chorusplovan::AlignDelay;

namespace {

// Runs one channel through the delay in random-sized blocks.
std::vector<float> runInBlocks(AlignDelay& delay, int channel, std::vector<float> signal, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> blockSize(0, 37);
    std::size_t pos = 0;
    while (pos < signal.size())
    {
        // A drawn size of 0 is kept, so empty calls can occur too; the loop then just draws again.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockSize(rng)), signal.size() - pos);
        delay.processChannel(channel, signal.data() + pos, static_cast<int>(n));
        pos += n;
    }
    return signal;
}

} // namespace

TEST(AlignDelay, OutputIsInputShiftedByTheDelayAcrossBlocks)
{
    struct Case
    {
        int requested;
        int expected;
    };
    // A negative request counts as 0. The delay of 300 exceeds the largest block of 37, so samples
    // have to survive many calls before they come out.
    const Case cases[] = {{0, 0}, {-5, 0}, {1, 1}, {4, 4}, {21, 21}, {300, 300}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.requested);
        AlignDelay delay;
        delay.prepare(2, c.requested);
        EXPECT_EQ(delay.getDelay(), c.expected);

        const auto input = signaltest::noise(1000, 7u + static_cast<unsigned>(c.expected));
        for (int ch = 0; ch < 2; ++ch)
        {
            // Both channels get the same input but different seeds, hence different block splits.
            const auto output = runInBlocks(delay, ch, input, 11u * static_cast<unsigned>(ch + 1));
            for (std::size_t i = 0; i < output.size(); ++i)
            {
                // With a delay of 4, output[10] must be input[6] and the first four outputs are
                // silence.
                const float want =
                    i < static_cast<std::size_t>(c.expected) ? 0.0f : input[i - static_cast<std::size_t>(c.expected)];
                ASSERT_EQ(output[i], want) << "channel " << ch << " sample " << i;
            }
        }
    }
}

TEST(AlignDelay, ImpulseCrossesAShortFirstBlock)
{
    AlignDelay delay;
    delay.prepare(1, 4);
    std::vector<float> first{1.0f, 0.0f, 0.0f};
    std::vector<float> second(4, 0.0f);
    delay.processChannel(0, first.data(), 3);
    // The impulse at sample 0 is due at sample 4, which is index 1 here after the 3 samples of the
    // first block.
    delay.processChannel(0, second.data(), 4);
    EXPECT_EQ(first, (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(second, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
}

TEST(AlignDelay, ChannelsOutsideThePreparedRangeAndUnpreparedDelaysPassThrough)
{
    const auto input = signaltest::noise(64, 3);

    AlignDelay unprepared;
    auto samples = input;
    unprepared.processChannel(0, samples.data(), 64);
    EXPECT_EQ(samples, input);

    AlignDelay delay;
    delay.prepare(2, 8);
    // Two prepared channels make 0 and 1 valid; 2 is the first index past the end and -1 lies
    // below the start.
    for (int channel : {2, 5, -1})
    {
        samples = input;
        delay.processChannel(channel, samples.data(), 64);
        EXPECT_EQ(samples, input) << channel;
    }
}

TEST(AlignDelay, ChannelsKeepSeparateHistories)
{
    AlignDelay delay;
    delay.prepare(2, 3);
    std::vector<float> right{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    // Running the right channel first exposes a shared history: the left one would then begin with
    // 3, 4, 5 instead of silence.
    delay.processChannel(1, right.data(), 5);
    std::vector<float> left(5, 0.0f);
    delay.processChannel(0, left.data(), 5);
    EXPECT_EQ(left, std::vector<float>(5, 0.0f));
    EXPECT_EQ(right, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 2.0f}));
}

TEST(AlignDelay, ResetSilencesTheHistoryButKeepsTheDelay)
{
    AlignDelay delay;
    delay.prepare(1, 5);
    auto noise = signaltest::noise(17, 5);
    delay.processChannel(0, noise.data(), 17);
    delay.reset();

    const auto input = signaltest::noise(40, 9);
    auto afterReset = input;
    delay.processChannel(0, afterReset.data(), 40);

    AlignDelay fresh;
    fresh.prepare(1, 5);
    auto fromFresh = input;
    fresh.processChannel(0, fromFresh.data(), 40);
    EXPECT_EQ(afterReset, fromFresh);
    EXPECT_EQ(delay.getDelay(), 5);
}

TEST(AlignDelay, ProcessAndResetDoNotAllocate)
{
    AlignDelay delay;
    delay.prepare(2, 100);
    auto samples = signaltest::noise(512, 1);
    // Counting starts only after prepare and the test signal have done their own allocations.
    testsupport::ScopedAllocCounter counter;
    delay.processChannel(0, samples.data(), 512);
    delay.processChannel(1, samples.data(), 512);
    delay.reset();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}
