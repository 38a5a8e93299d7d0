#include "dsp/ChorusEngine.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using chorusplovan::ChorusEngine;

namespace {

constexpr double pi = 3.14159265358979323846;

// An engine prepared with the given LFO rate and depth (depth already settled).
ChorusEngine preparedEngine(double sampleRate, int numChannels, float rateHz, float depth)
{
    ChorusEngine engine;
    engine.rateHz = rateHz;
    engine.targetDepth = depth;
    engine.prepare(sampleRate, numChannels);
    return engine;
}

// Runs a mono signal through the engine in blocks of `blockSize`.
std::vector<float> runMono(ChorusEngine& engine, std::vector<float> signal, int blockSize = 512)
{
    for (std::size_t pos = 0; pos < signal.size(); pos += static_cast<std::size_t>(blockSize))
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockSize), signal.size() - pos);
        float* channels[] = { signal.data() + pos };
        juce::dsp::AudioBlock<float> block(channels, 1, n);
        engine.process(block, nullptr);
    }
    return signal;
}

std::vector<float> noise(int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(length));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// The input low-pass y = (1 - a) x + a y[-1] at angular frequency w.
std::complex<double> lowpassResponse(double a, double w)
{
    return (1.0 - a) / (1.0 - a * std::exp(std::complex<double>(0.0, -w)));
}

} // namespace

TEST(ChorusEngine, RingLengthFollowsTheDeepestSweep)
{
    struct Case { double rate; int length; };
    const Case cases[] = { { 44100, 447 }, { 48000, 481 }, { 96000, 889 }, { 88200, 822 }, { 22050, 260 } };
    for (const auto& c : cases)
    {
        ChorusEngine engine;
        engine.prepare(c.rate, 2);
        EXPECT_EQ(engine.getDelayLength(), c.length) << c.rate;
        EXPECT_EQ(engine.getNumChannels(), 2);
    }
}

TEST(ChorusEngine, EverySincRowHasUnitDcGain)
{
    ChorusEngine engine;
    engine.prepare(48000, 1);
    const auto& table = engine.getSincTable();
    ASSERT_EQ(table.size(), 513u * 64u);
    for (int r = 0; r < 513; ++r)
    {
        double sum = 0;
        for (int k = 0; k < 64; ++k)
            sum += table[static_cast<std::size_t>(r * 64 + k)];
        ASSERT_NEAR(sum, 1.0, 1e-6) << r;
    }
    // Row 0 is the whole-sample delay: a single unit tap at k = 31.
    EXPECT_NEAR(table[31], 1.0f, 1e-6f);
    EXPECT_NEAR(table[30], 0.0f, 1e-6f);
    EXPECT_NEAR(table[512 * 64 + 32], 1.0f, 1e-6f);
}

// At depth 0 an impulse arrives 3.2 ms later (never sooner than 33 samples),
// with unit gain, spread over one sinc row and the input low-pass.
TEST(ChorusEngine, ImpulseAtZeroDepthArrivesAtTheBaseDelayWithUnitGain)
{
    struct Case { double rate; double delay; };
    const Case cases[] = {
        { 48000, static_cast<double>(3.2f) * 0.001 * 48000 },
        { 44100, static_cast<double>(3.2f) * 0.001 * 44100 },
        { 96000, static_cast<double>(3.2f) * 0.001 * 96000 },
        { 8000, 33.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto engine = preparedEngine(c.rate, 1, 1.7f, 0.0f);
        std::vector<float> input(1024, 0.0f);
        input[0] = 1.0f;
        const auto out = runMono(engine, input, 100);

        double sum = 0, moment = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            sum += out[i];
            moment += out[i] * static_cast<double>(i);
        }
        const double a = engine.getLowpassCoeff();
        EXPECT_NEAR(a, std::exp(-2.0 * pi * 0.49), 1e-6) << "cut-off limited to 0.49 x rate";
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // centroid = sinc delay + the low-pass's a / (1 - a)
        EXPECT_NEAR(moment / sum, c.delay + a / (1.0 - a), 2e-3);
    }
}

// Full depth: a tone must come out delayed by the LFO's delay curve, sample by
// sample. The delay is worked out here from the sweep's definition.
TEST(ChorusEngine, ModulatedDelayFollowsTheLfo)
{
    struct Case { double rate; float lfoHz; float depth; double toneHz; };
    const Case cases[] = { { 48000, 3.0f, 1.0f, 300.0 }, { 44100, 0.3f, 0.6f, 1000.0 }, { 96000, 2.1f, 0.25f, 2500.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto engine = preparedEngine(c.rate, 2, c.lfoHz, c.depth);

        const int length = static_cast<int>(c.rate * 0.4);
        const double w = 2.0 * pi * c.toneHz / c.rate;
        std::vector<float> left(static_cast<std::size_t>(length)), right(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
        {
            left[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(w * i));
            right[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::cos(w * i));
        }
        for (int pos = 0; pos < length; pos += 256)
        {
            const int n = std::min(256, length - pos);
            float* channels[] = { left.data() + pos, right.data() + pos };
            juce::dsp::AudioBlock<float> block(channels, 2, static_cast<std::size_t>(n));
            engine.process(block, nullptr);
        }

        const auto lp = lowpassResponse(engine.getLowpassCoeff(), w);
        const float increment = static_cast<float>(static_cast<double>(c.lfoHz) / c.rate);
        float phase = 0.0f;
        double worst = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double lfo = std::sin(2.0 * pi * phase);
            phase += increment;
            if (phase >= 1.0f)
                phase -= 1.0f;
            const double delayMs = (lfo + 1.0) * c.depth * 5.3 * 0.5 + 3.2;
            const double delay = delayMs * 0.001 * c.rate;
            if (i < static_cast<int>(0.0086 * c.rate) + 40)
                continue;
            const double t = w * (i - delay) + std::arg(lp);
            worst = std::max(worst, std::abs(left[static_cast<std::size_t>(i)] - std::abs(lp) * std::sin(t)));
            worst = std::max(worst, std::abs(right[static_cast<std::size_t>(i)] - 0.5 * std::abs(lp) * std::cos(t)));
        }
        EXPECT_LT(worst, 2e-4);
    }
}

TEST(ChorusEngine, DepthGlidesWithATenMillisecondTimeConstant)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        auto engine = preparedEngine(rate, 1, 0.5f, 0.0f);
        EXPECT_EQ(engine.getDepth(), 0.0f);
        engine.targetDepth = 1.0f;
        runMono(engine, std::vector<float>(static_cast<std::size_t>(std::lround(0.01 * rate)), 0.0f), 64);
        EXPECT_NEAR(engine.getDepth(), 1.0 - std::exp(-1.0), 2e-3);
        runMono(engine, std::vector<float>(static_cast<std::size_t>(std::lround(0.01 * rate)), 0.0f), 64);
        EXPECT_NEAR(engine.getDepth(), 1.0 - std::exp(-2.0), 2e-3);

        engine.targetDepth = 0.25f;
        engine.reset();
        EXPECT_EQ(engine.getDepth(), 0.25f) << "reset jumps to the target";
    }
}

TEST(ChorusEngine, MixIsExactlyHalfWetHalfDry)
{
    auto wetOnly = preparedEngine(48000, 2, 2.0f, 0.8f);
    auto mixed = preparedEngine(48000, 2, 2.0f, 0.8f);
    auto input = noise(2 * 2000, 5);
    auto dryData = noise(2 * 2100, 6);
    auto wetData = input;
    auto mixData = input;
    for (int pos = 0; pos < 2000; pos += 500)
    {
        float* wet[] = { wetData.data() + pos, wetData.data() + 2000 + pos };
        float* mix[] = { mixData.data() + pos, mixData.data() + 2000 + pos };
        // The dry block has its own start offset inside longer channels.
        const float* dry[] = { dryData.data(), dryData.data() + 2100 };
        juce::dsp::AudioBlock<float> wetBlock(wet, 2, 500), mixBlock(mix, 2, 500);
        juce::dsp::AudioBlock<const float> dryBlock(dry, 2, static_cast<std::size_t>(pos + 17), 500);
        wetOnly.process(wetBlock, nullptr);
        mixed.process(mixBlock, &dryBlock);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
        {
            const auto at = static_cast<std::size_t>(ch * 2000 + i);
            const float dry = dryData[static_cast<std::size_t>(ch * 2100 + 17 + i)];
            ASSERT_EQ(mixData[at], 0.5f * wetData[at] + 0.5f * dry) << ch << " " << i;
        }

    // Silence in, constant dry: exactly half the dry value.
    ChorusEngine engine;
    engine.prepare(44100, 1);
    std::vector<float> silent(64, 0.0f), constant(64, 0.8f);
    float* s[] = { silent.data() };
    const float* d[] = { constant.data() };
    juce::dsp::AudioBlock<float> block(s, 1, 64);
    juce::dsp::AudioBlock<const float> dryBlock(d, 1, 64);
    engine.process(block, &dryBlock);
    for (float x : silent)
        ASSERT_EQ(x, 0.4f);
}

TEST(ChorusEngine, OutputDoesNotDependOnBlockSplit)
{
    auto whole = preparedEngine(48000, 1, 2.9f, 0.1f);
    auto split = preparedEngine(48000, 1, 2.9f, 0.1f);
    whole.targetDepth = split.targetDepth = 1.0f; // a glide in progress throughout
    const auto input = noise(6000, 9);
    const auto reference = runMono(whole, input, 6000);

    auto out = input;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> size(0, 300);
    for (std::size_t pos = 0; pos < out.size();)
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(size(rng)), out.size() - pos);
        float* channels[] = { out.data() + pos };
        juce::dsp::AudioBlock<float> block(channels, 1, n);
        split.process(block, nullptr);
        pos += n;
    }
    EXPECT_EQ(out, reference);
}

TEST(ChorusEngine, ResetReturnsToThePreparedState)
{
    auto fresh = preparedEngine(44100, 1, 1.3f, 0.7f);
    auto used = preparedEngine(44100, 1, 1.3f, 0.7f);
    runMono(used, noise(3000, 1));
    used.reset();
    EXPECT_EQ(used.getLfoPhase(), 0.0f);
    const auto input = noise(3000, 2);
    EXPECT_EQ(runMono(used, input), runMono(fresh, input));
}

TEST(ChorusEngine, UnpreparedEngineAndEmptyBlocksChangeNothing)
{
    const auto input = noise(256, 4);
    ChorusEngine unprepared;
    EXPECT_EQ(runMono(unprepared, input), input);

    ChorusEngine engine;
    engine.prepare(48000, 1);
    runMono(engine, input);
    const float phase = engine.getLfoPhase();
    const float depth = engine.getDepth();
    float* channels[] = { nullptr };
    juce::dsp::AudioBlock<float> empty(channels, 1, 0);
    engine.process(empty, nullptr);
    EXPECT_EQ(engine.getLfoPhase(), phase);
    EXPECT_EQ(engine.getDepth(), depth);
}

TEST(ChorusEngine, ProcessAndResetDoNotAllocate)
{
    ChorusEngine engine;
    engine.prepare(44100, 2);
    auto data = noise(1024, 8);
    const auto dryData = noise(1024, 9);
    float* channels[] = { data.data(), data.data() + 512 };
    const float* dry[] = { dryData.data(), dryData.data() + 512 };
    juce::dsp::AudioBlock<float> block(channels, 2, 512);
    juce::dsp::AudioBlock<const float> dryBlock(dry, 2, 512);
    testsupport::ScopedAllocCounter counter;
    engine.process(block, nullptr);
    engine.process(block, &dryBlock);
    engine.reset();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}
