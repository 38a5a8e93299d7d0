/*
 * Compares a modulated-delay chorus engine with a second, plainly written version of the same
 * signal path, and with measurements whose answers can be worked out by hand. referenceChorus
 * takes one sample at a time through the LFO, the depth glide, a 64-tap interpolated sinc read and
 * a one-pole low-pass, and the engine's blocks must match it closely. Other tests take single
 * properties such as impulse delay, tone phase, glide speed, mix, block splits and reset. The
 * tests set rateHz and targetDepth directly on the engine, and process changes nothing until
 * prepare has run.
 */
#include "dsp/ChorusEngine.h"
#include "support/alloc_counter.h"
#include "signal_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using chorusplovan::ChorusEngine;

namespace {

constexpr double pi = 3.14159265358979323846;

// An engine prepared with the given LFO rate and depth (depth already settled).
ChorusEngine preparedEngine(double sampleRate, int numChannels, float rateHz, float depth)
{
    ChorusEngine engine;
    // Both members are set before prepare, which takes targetDepth over as the current depth.
    // Changing targetDepth afterwards is how the tests start a glide.
    engine.rateHz = rateHz;
    engine.targetDepth = depth;
    engine.prepare(sampleRate, numChannels);
    return engine;
}

// Runs a mono signal through the engine in blocks of `blockSize`.
std::vector<float> runMono(ChorusEngine& engine, std::vector<float> signal, int blockSize = 512)
{
    // The engine keeps its state between blocks and between calls, so a second runMono continues
    // where the first ended.
    for (std::size_t pos = 0; pos < signal.size(); pos += static_cast<std::size_t>(blockSize))
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(blockSize), signal.size() - pos);
        float* channels[] = {signal.data() + pos};
        juce::dsp::AudioBlock<float> block(channels, 1, n);
        engine.process(block, nullptr);
    }
    return signal;
}

// The input low-pass y = (1 - a) x + a y[-1] at angular frequency w.
std::complex<double> lowpassResponse(double a, double w)
{
    return (1.0 - a) / (1.0 - a * std::exp(std::complex<double>(0.0, -w)));
}

// The engine written out plainly from its definition: its own table, a flat
// history of low-passed samples instead of a ring, single precision where the
// definition asks for it.
double referenceI0(double x)
{
    // Power series of the modified Bessel function I0: term j is the previous one times (x/2)^2 /
    // j^2. For x = 2 the terms are 1, 1, 1/4, 1/36 and so on, giving about 2.2796.
    double sum = 1.0, term = 1.0;
    for (int j = 1; j <= 63; ++j)
    {
        term *= (x / 2) * (x / 2) / (static_cast<double>(j) * j);
        sum += term;
        if (term <= 1e-12 * sum)
            break;
    }
    return sum;
}

std::vector<float> referenceSincTable()
{
    // There are 513 rows for 512 fractional steps, since the reader blends row q with row q + 1
    // and q can reach 511.
    std::vector<float> table(513 * 64);
    for (int r = 0; r <= 512; ++r)
    {
        double raw[64];
        double sum = 0.0;
        for (int k = 0; k < 64; ++k)
        {
            // x is the distance of tap k from the sinc's peak, which slides from k = 31 in row 0
            // to k = 32 in row 512. At |x| = 32 the root is 0 and the window falls to 1 / I0(9).
            const double x = (k - 31) - r / 512.0;
            const double w = referenceI0(9.0 * std::sqrt(std::max(0.0, 1.0 - (x / 32) * (x / 32)))) / referenceI0(9.0);
            raw[k] = w * (std::abs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x));
            sum += raw[k];
        }
        for (int k = 0; k < 64; ++k)
            table[static_cast<std::size_t>(r * 64 + k)] = static_cast<float>(raw[k] / sum);
    }
    return table;
}

// startDepth is the depth before the first sample, targetDepth what it glides towards. blockSize
// belongs to the definition, because the low-pass coefficient is refreshed only at block starts.
struct ReferenceRun
{
    double rate;
    float lfoHz;
    float startDepth;
    float targetDepth;
    int blockSize;
};

// Channels are processed in blocks of run.blockSize; with `dry` the output is
// the half-and-half mix.
std::vector<std::vector<float>> referenceChorus(const ReferenceRun& run, const std::vector<std::vector<float>>& input,
                                                const std::vector<std::vector<float>>* dry)
{
    // Built once and shared by all calls, as the table does not depend on the sample rate.
    static const auto table = referenceSincTable();
    const double rate = run.rate;
    const auto length = input[0].size();
    auto lowpassed = std::vector<std::vector<float>>(input.size(), std::vector<float>(length));
    auto out = input;
    std::vector<float> state(input.size(), 0.0f);
    // One-pole step for a 10 ms time constant: at 48 kHz it is 1 - exp(-1/480), about 0.00208 of
    // the remaining distance per sample.
    const auto depthCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * rate)));
    float depth = run.startDepth;
    float phase = 0.0f;
    float a = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
    {
        if (i % static_cast<std::size_t>(run.blockSize) == 0)
        {
            // c comes to half the depth, so the cut-off runs from 52000 Hz at depth 0 to (104000 -
            // 17500) / 2 = 43250 Hz at depth 1. The cap at 0.49 * rate is 23520 Hz at 48 kHz,
            // below that whole range, so depth has no influence there.
            const float c = (2.65f * depth + 3.2f - 3.2f) / 5.3f;
            float cutoff = c < 0.0f ? 52000.0f : (104000.0f - 35000.0f * std::min(1.0f, c)) * 0.5f;
            cutoff = std::min(cutoff, static_cast<float>(0.49 * rate));
            a = std::exp(-2.0f * static_cast<float>(pi) * cutoff / static_cast<float>(rate));
        }
        // The LFO value is taken before the phase advances, but the delay uses the depth after its
        // glide step. Swapping either order would shift that part of the modulation by one sample.
        const float v = std::sin(2.0f * static_cast<float>(pi) * phase);
        phase += static_cast<float>(static_cast<double>(run.lfoHz) / rate);
        if (phase >= 1.0f)
            phase -= 1.0f;
        depth += (run.targetDepth - depth) * depthCoeff;
        // The sweep runs from 3.2 ms up to 3.2 + 5.3 * depth, 8.5 ms at full depth; at 48 kHz that
        // is 153.6 to 408 samples.
        const float delayMs = (v + 1.0f) * (depth * 5.3f * 0.5f) + 3.2f;
        // With at least 33 samples the newest tap (k = 63) reads index i - 2 at the latest, so the
        // sum needs no sample that has yet to be stored. At 8 kHz 3.2 ms is only 25.6 samples and
        // the limit takes over.
        const double delay = std::max(33.0, static_cast<double>(delayMs) * 0.001 * rate);
        const auto n = static_cast<std::int64_t>(std::floor(delay));
        // t lies above 0 and reaches up to 512. For a delay of 153.6, n is 153 and t = 0.4 * 512 =
        // 204.8, so rows 204 and 205 are blended with f = 0.8. A whole delay gives t = 512; q is
        // then held at 511 and f = 1 picks row 512.
        const double t = (static_cast<double>(n) + 1.0 - delay) * 512.0;
        const int q = std::min(511, static_cast<int>(t));
        const auto f = static_cast<float>(t - q);
        for (std::size_t ch = 0; ch < input.size(); ++ch)
        {
            float wet = 0.0f;
            for (int k = 0; k < 64; ++k)
            {
                const auto at = static_cast<std::int64_t>(i) - n - 32 + k;
                const float rowQ = table[static_cast<std::size_t>(q * 64 + k)];
                const float rowNext = table[static_cast<std::size_t>((q + 1) * 64 + k)];
                if (at >= 0)
                    wet += lowpassed[ch][static_cast<std::size_t>(at)] * (rowQ + (rowNext - rowQ) * f);
            }
            // The low-pass sits in front of the delay: its output goes into the history, to be
            // read by later samples.
            state[ch] = (1.0f - a) * input[ch][i] + a * state[ch];
            lowpassed[ch][i] = state[ch];
            out[ch][i] = dry != nullptr ? 0.5f * wet + 0.5f * (*dry)[ch][i] : wet;
        }
    }
    return out;
}

} // namespace

TEST(ChorusEngine, RingLengthFollowsTheDeepestSweep)
{
    struct Case
    {
        double rate;
        int length;
    };
    // The lengths equal the 8.5 ms maximum delay in samples, rounded down, plus 73: 408 + 73 = 481
    // at 48 kHz and 374 + 73 = 447 at 44.1 kHz.
    const Case cases[] = {{44100, 447}, {48000, 481}, {96000, 889}, {88200, 822}, {22050, 260}};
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
    // Row 512 is shifted by a whole sample, so its unit tap has moved on to k = 32.
    EXPECT_NEAR(table[512 * 64 + 32], 1.0f, 1e-6f);
}

TEST(ChorusEngine, SincTableIsTheNormalisedKaiserWindowedSinc)
{
    ChorusEngine engine;
    engine.prepare(48000, 1);
    const auto reference = referenceSincTable();
    const auto& table = engine.getSincTable();
    ASSERT_EQ(table.size(), reference.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_NEAR(table[i], reference[i], 1e-6f) << "row " << i / 64 << " tap " << i % 64;
}

// Whole runs against the plain definition: LFO, glide, delay, row choice, tap
// span, the input low-pass (which only depends on depth above 96 kHz) and the mix.
TEST(ChorusEngine, MatchesThePlainDefinitionOnNoise)
{
    struct Case
    {
        ReferenceRun run;
        int channels;
        bool withDry;
    };
    // The set covers glides up and down, settled depths, a block length of 333 that is no power of
    // two, 192 kHz, where the cut-off stays below its cap and so moves with depth, and 8 kHz,
    // where the 33-sample minimum is reached.
    const Case cases[] = {
        {{48000, 3.0f, 0.2f, 1.0f, 256}, 2, false}, {{44100, 1.1f, 0.7f, 0.7f, 64}, 2, true},
        {{96000, 0.3f, 1.0f, 0.0f, 333}, 1, true},  {{192000, 2.0f, 0.5f, 0.9f, 512}, 2, false},
        {{8000, 3.0f, 1.0f, 1.0f, 100}, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.run.rate);
        const auto length = static_cast<std::size_t>(0.25 * c.run.rate);
        std::vector<std::vector<float>> input, dry;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            input.push_back(signaltest::noise(static_cast<int>(length), 20u + static_cast<unsigned>(ch)));
            dry.push_back(signaltest::noise(static_cast<int>(length), 30u + static_cast<unsigned>(ch)));
        }
        const auto expected = referenceChorus(c.run, input, c.withDry ? &dry : nullptr);

        auto engine = preparedEngine(c.run.rate, c.channels, c.run.lfoHz, c.run.startDepth);
        // Set after prepare, so the engine starts at startDepth and glides, as the reference does.
        engine.targetDepth = c.run.targetDepth;
        auto data = input;
        for (std::size_t pos = 0; pos < length; pos += static_cast<std::size_t>(c.run.blockSize))
        {
            // The split has to equal run.blockSize, or the two sides could refresh the low-pass at
            // different samples.
            const auto n = std::min(length - pos, static_cast<std::size_t>(c.run.blockSize));
            float* channels[2] = {};
            const float* dryChannels[2] = {};
            for (int ch = 0; ch < c.channels; ++ch)
            {
                channels[ch] = data[static_cast<std::size_t>(ch)].data() + pos;
                dryChannels[ch] = dry[static_cast<std::size_t>(ch)].data() + pos;
            }
            juce::dsp::AudioBlock<float> block(channels, static_cast<std::size_t>(c.channels), n);
            juce::dsp::AudioBlock<const float> dryBlock(dryChannels, static_cast<std::size_t>(c.channels), n);
            engine.process(block, c.withDry ? &dryBlock : nullptr);
        }
        for (int ch = 0; ch < c.channels; ++ch)
            for (std::size_t i = 0; i < length; ++i)
                ASSERT_NEAR(data[static_cast<std::size_t>(ch)][i], expected[static_cast<std::size_t>(ch)][i], 2e-5)
                    << "channel " << ch << " sample " << i;
    }
}

// At depth 0 an impulse arrives 3.2 ms later (never sooner than 33 samples),
// with unit gain, spread over one sinc row and the input low-pass.
TEST(ChorusEngine, ImpulseAtZeroDepthArrivesAtTheBaseDelayWithUnitGain)
{
    struct Case
    {
        double rate;
        double delay;
    };
    const Case cases[] = {
        {48000, static_cast<double>(3.2f) * 0.001 * 48000},
        {44100, static_cast<double>(3.2f) * 0.001 * 44100},
        {96000, static_cast<double>(3.2f) * 0.001 * 96000},
        {8000, 33.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto engine = preparedEngine(c.rate, 1, 1.7f, 0.0f);
        std::vector<float> input(1024, 0.0f);
        input[0] = 1.0f;
        const auto out = runMono(engine, input, 100);

        // The centroid sum(i * out) / sum(out) measures the arrival time to a fraction of a
        // sample: 153.6 at 48 kHz plus about 0.048 from the low-pass, whose a is about 0.046.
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
    struct Case
    {
        double rate;
        float lfoHz;
        float depth;
        double toneHz;
    };
    const Case cases[] = {{48000, 3.0f, 1.0f, 300.0}, {44100, 0.3f, 0.6f, 1000.0}, {96000, 2.1f, 0.25f, 2500.0}};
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
            float* channels[] = {left.data() + pos, right.data() + pos};
            juce::dsp::AudioBlock<float> block(channels, 2, static_cast<std::size_t>(n));
            engine.process(block, nullptr);
        }

        const auto lp = lowpassResponse(engine.getLowpassCoeff(), w);
        // The phase is accumulated in single precision, as in referenceChorus, so that the
        // expected curve gathers the same rounding over the run.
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
            // Skips the start, where the 64 taps still reach back before the tone began: at 48 kHz
            // 412 + 40 = 452 samples, past the longest delay of 408 plus half the taps. The check
            // comes after the phase update because the LFO counts from sample 0.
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
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        auto engine = preparedEngine(rate, 1, 0.5f, 0.0f);
        EXPECT_EQ(engine.getDepth(), 0.0f);
        // The remaining distance shrinks by a factor of e per 10 ms: depth is about 0.632 after
        // the first run and 0.865 after the second.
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
    auto input = signaltest::noise(2 * 2000, 5);
    auto dryData = signaltest::noise(2 * 2100, 6);
    auto wetData = input;
    auto mixData = input;
    for (int pos = 0; pos < 2000; pos += 500)
    {
        float* wet[] = {wetData.data() + pos, wetData.data() + 2000 + pos};
        float* mix[] = {mixData.data() + pos, mixData.data() + 2000 + pos};
        // The dry block has its own start offset inside longer channels.
        const float* dry[] = {dryData.data(), dryData.data() + 2100};
        juce::dsp::AudioBlock<float> wetBlock(wet, 2, 500), mixBlock(mix, 2, 500);
        // The block starts at pos + 17 in each 2100-sample dry channel, so sample 0 of the second
        // channel pairs with dryData[2117].
        juce::dsp::AudioBlock<const float> dryBlock(dry, 2, static_cast<std::size_t>(pos + 17), 500);
        wetOnly.process(wetBlock, nullptr);
        mixed.process(mixBlock, &dryBlock);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
        {
            const auto at = static_cast<std::size_t>(ch * 2000 + i);
            const float dry = dryData[static_cast<std::size_t>(ch * 2100 + 17 + i)];
            // Halving these floats is exact, so the sum rounds once on both sides and can be
            // compared for equality.
            ASSERT_EQ(mixData[at], 0.5f * wetData[at] + 0.5f * dry) << ch << " " << i;
        }

    // Silence in, constant dry: exactly half the dry value.
    ChorusEngine engine;
    engine.prepare(44100, 1);
    std::vector<float> silent(64, 0.0f), constant(64, 0.8f);
    float* s[] = {silent.data()};
    const float* d[] = {constant.data()};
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
    const auto input = signaltest::noise(6000, 9);
    const auto reference = runMono(whole, input, 6000);

    auto out = input;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> size(0, 300);
    for (std::size_t pos = 0; pos < out.size();)
    {
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(size(rng)), out.size() - pos);
        float* channels[] = {out.data() + pos};
        juce::dsp::AudioBlock<float> block(channels, 1, n);
        split.process(block, nullptr);
        pos += n;
    }
    // Exact equality is possible at 48 kHz because the cut-off sits at its cap for every depth, so
    // refreshing the coefficient at different block starts gives the same value.
    EXPECT_EQ(out, reference);
}

TEST(ChorusEngine, ResetReturnsToThePreparedState)
{
    auto fresh = preparedEngine(44100, 1, 1.3f, 0.7f);
    auto used = preparedEngine(44100, 1, 1.3f, 0.7f);
    // Leaves a moved phase and a filled history behind, which reset must clear.
    runMono(used, signaltest::noise(3000, 1));
    used.reset();
    EXPECT_EQ(used.getLfoPhase(), 0.0f);
    const auto input = signaltest::noise(3000, 2);
    EXPECT_EQ(runMono(used, input), runMono(fresh, input));
}

TEST(ChorusEngine, UnpreparedEngineAndEmptyBlocksChangeNothing)
{
    const auto input = signaltest::noise(256, 4);
    ChorusEngine unprepared;
    EXPECT_EQ(runMono(unprepared, input), input);

    ChorusEngine engine;
    engine.prepare(48000, 1);
    runMono(engine, input);
    const float phase = engine.getLfoPhase();
    const float depth = engine.getDepth();
    // A null pointer with length 0 must not be read, and neither phase nor depth may move.
    float* channels[] = {nullptr};
    juce::dsp::AudioBlock<float> empty(channels, 1, 0);
    engine.process(empty, nullptr);
    EXPECT_EQ(engine.getLfoPhase(), phase);
    EXPECT_EQ(engine.getDepth(), depth);
}

TEST(ChorusEngine, ProcessAndResetDoNotAllocate)
{
    ChorusEngine engine;
    engine.prepare(44100, 2);
    auto data = signaltest::noise(1024, 8);
    const auto dryData = signaltest::noise(1024, 9);
    float* channels[] = {data.data(), data.data() + 512};
    const float* dry[] = {dryData.data(), dryData.data() + 512};
    juce::dsp::AudioBlock<float> block(channels, 2, 512);
    juce::dsp::AudioBlock<const float> dryBlock(dry, 2, 512);
    // Both the wet-only and the mixed path run under the counter, after prepare and the buffers
    // have allocated.
    testsupport::ScopedAllocCounter counter;
    engine.process(block, nullptr);
    engine.process(block, &dryBlock);
    engine.reset();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}
