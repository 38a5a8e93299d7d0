#include "dsp/PedalLatency.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace chorusplovan::latency;

namespace {
// The resampler pair the model stage builds at a host rate.
ResamplerHalfLengths halvesAt(double rate)
{
    return {std::max(2, static_cast<int>(std::lround(rate / 1000.0))), 48};
}
} // namespace

TEST(PedalLatency, TableOverHostRates)
{
    struct Case
    {
        double rate;
        bool resamples;
        int latency, align;
    };
    const Case cases[] = {
        {44100.0, true, 111, 4}, {48000.0, false, 21, 4}, {48000.4, false, 21, 4},
        {88200.0, true, 219, 8}, {96000.0, true, 238, 9}, {192000.0, true, 473, 17},
    };
    for (const auto& c : cases)
    {
        const auto result = computeLatency(c.rate, c.resamples, halvesAt(c.rate), halvesAt(c.rate));
        EXPECT_EQ(result.latencySamples, c.latency) << c.rate;
        EXPECT_EQ(result.alignSamples, c.align) << c.rate;
    }
}

TEST(PedalLatency, EmptySlotsAddNoResamplingTerms)
{
    // 44.1 kHz, DryOut failed to load: its path is only the model delay.
    const auto noDry = computeLatency(44100.0, true, halvesAt(44100.0), std::nullopt);
    EXPECT_EQ(noDry.latencySamples, 111);
    EXPECT_EQ(noDry.alignSamples, static_cast<int>(std::nearbyint(110.76125 - 17.1 * 0.91875)));

    // Neither loaded: the fixed model delays alone, scaled to the rate.
    const auto none = computeLatency(96000.0, true, std::nullopt, std::nullopt);
    EXPECT_EQ(none.latencySamples, 43); // 42.8
    EXPECT_EQ(none.alignSamples, 9);    // 8.6
}

TEST(PedalLatency, NeverNegative)
{
    const auto low = computeLatency(1000.0, true, std::nullopt, ResamplerHalfLengths{2, 48});
    EXPECT_EQ(low.latencySamples, 0);
    EXPECT_EQ(low.alignSamples, 0);
}
