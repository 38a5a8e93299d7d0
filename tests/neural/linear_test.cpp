/*
 * Checks the Linear model, a set of FIR impulse responses with optional output biases, run either
 * as a direct sum or as a partitioned FFT. The helpers turn a Shape into a configuration, matching
 * random weights and a slow double-precision reference, and most tests load through build() to
 * reach the concrete class. One group covers configuration and weight counts, another the split of
 * a response into a directly computed head and FFT tiers of growing block size. The processing
 * tests compare both paths with the reference and watch how work is spread over samples. The last
 * group covers resampling a response when the processing rate differs from the training rate.
 */
#include "neural/linear.h"
#include "neural/linear_resample.h"
#include "neural/model.h"

#include "support/alloc_counter.h"
#include "model_signal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using neural::Linear;
using neural::LinearImplementation;
using nlohmann::json;

// Filled by position throughout the tables below. implementation is the word written to the
// configuration, so it may be any accepted spelling.
struct Shape
{
    int receptiveField;
    int inChannels;
    int outChannels;
    bool bias;
    const char* implementation;
};

// Equal channel counts share a single response; otherwise there is one per channel on the wider
// side. Thus 2->2 gives 1, 1->2 gives 2 and 3->1 gives 3. An unsupported pairing such as 2->3
// still yields a number here; refusing it is left to the model.
int response_count(const Shape& s)
{
    return s.inChannels == s.outChannels ? 1 : std::max(s.inChannels, s.outChannels);
}

// Follows the outputs, not the responses: 3->1 has three responses but one bias, and 2->2 uses one
// bias for both outputs.
int bias_count(const Shape& s)
{
    return s.inChannels == s.outChannels ? 1 : s.outChannels;
}

json config_of(const Shape& s)
{
    return {{"receptive_field", s.receptiveField},
            {"bias", s.bias},
            {"in_channels", s.inChannels},
            {"out_channels", s.outChannels},
            {"implementation", s.implementation}};
}

// Takes the same route as a loader, configuration first and weights second, then narrows the
// result to Linear so tests can inspect its internals. A trained rate of -1 means unknown.
std::unique_ptr<Linear> build(const json& config, std::vector<float> weights, double trainedRate = -1.0)
{
    auto model = neural::linear::create_config(config, trainedRate)->create(std::move(weights), trainedRate);
    auto* linear = dynamic_cast<Linear*>(model.get());
    if (linear == nullptr)
        throw std::logic_error("not a Linear model");
    // Ownership is released only after the cast has succeeded; on the throw above, the original
    // pointer still frees the model.
    model.release();
    return std::unique_ptr<Linear>(linear);
}

// Random taps scaled like a trained response: a decaying envelope keeps the
// output's level independent of the length.
std::vector<float> random_weights(const Shape& s, std::mt19937& rng)
{
    // The order is each response in turn, tap 0 first, then the biases. reference_sample depends
    // on the same layout.
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> weights;
    for (int r = 0; r < response_count(s); ++r)
        for (int t = 0; t < s.receptiveField; ++t)
            weights.push_back(gauss(rng) / std::sqrt(static_cast<float>(s.receptiveField)));
    if (s.bias)
        for (int b = 0; b < bias_count(s); ++b)
            weights.push_back(gauss(rng));
    return weights;
}

// Plain convolution in double precision, written from the channel pairing
// rules: pair k reads input (1 input ? 0 : k), response (1 response ? 0 : k)
// and adds into output (1 output ? 0 : k).
double reference_sample(const Shape& s, const std::vector<float>& weights,
                        const std::vector<std::vector<double>>& input, int outChannel, int frame)
{
    // One pair per channel on the wider side. For 1->2, pair 0 feeds output 0 and pair 1 feeds
    // output 1; for 3->1, all three pairs add into output 0.
    const int pairs = std::max(s.inChannels, s.outChannels);
    const int responses = response_count(s);
    double sum = 0.0;
    // The biases start right after the last response. With 10 taps and 1->2, output 1 finds its
    // bias at index 2 * 10 + 1 = 21.
    if (s.bias)
        sum = weights[static_cast<std::size_t>(responses * s.receptiveField + (bias_count(s) == 1 ? 0 : outChannel))];
    for (int k = 0; k < pairs; ++k)
    {
        // The pair belongs to another output.
        if ((s.outChannels == 1 ? 0 : k) != outChannel)
            continue;
        const auto& x = input[static_cast<std::size_t>(s.inChannels == 1 ? 0 : k)];
        const float* h = weights.data() + static_cast<std::size_t>(responses == 1 ? 0 : k) * s.receptiveField;
        // Stopping at t == frame treats everything before the first frame as silence. The input is
        // rounded to float before it is multiplied, while the sum stays in double.
        for (int t = 0; t < s.receptiveField && t <= frame; ++t)
            sum += static_cast<double>(h[t]) *
                   static_cast<double>(static_cast<float>(x[static_cast<std::size_t>(frame - t)]));
    }
    return sum;
}

// Sets the scale for relative tolerances. The vector must not be empty, or the mean divides by
// zero.
double rms(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x * x;
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// --- configuration -------------------------------------------------------

TEST(LinearConfig, ImplementationWordsInAnyCase)
{
    // Several words lead to the same choice, and both underscore and hyphen are accepted in the
    // FFT name.
    const struct
    {
        const char* word;
        LinearImplementation expected;
    } cases[] = {
        {"auto", LinearImplementation::Auto},
        {"AUTO", LinearImplementation::Auto},
        {"direct", LinearImplementation::Direct},
        {"Legacy", LinearImplementation::Direct},
        {"OLD", LinearImplementation::Direct},
        {"fft", LinearImplementation::PartitionedFft},
        {"Partitioned_FFT", LinearImplementation::PartitionedFft},
        {"partitioned-fft", LinearImplementation::PartitionedFft},
    };
    for (const auto& c : cases)
    {
        // Parsing alone is enough here, so no weights are needed.
        const auto config =
            neural::linear::create_config({{"receptive_field", 4}, {"bias", false}, {"implementation", c.word}}, -1.0);
        EXPECT_EQ(dynamic_cast<neural::linear::LinearConfig&>(*config).implementation, c.expected) << c.word;
    }

    // Leaving out the optional keys gives automatic choice and one channel each way.
    const auto defaults = neural::linear::create_config({{"receptive_field", 4}, {"bias", true}}, -1.0);
    const auto& d = dynamic_cast<neural::linear::LinearConfig&>(*defaults);
    EXPECT_EQ(d.implementation, LinearImplementation::Auto);
    EXPECT_EQ(d.in_channels, 1);
    EXPECT_EQ(d.out_channels, 1);
    EXPECT_TRUE(d.bias);
}

TEST(LinearConfig, RefusesBadConfigurations)
{
    try
    {
        // The message repeats the word as written, not in the lower-case form used for matching.
        neural::linear::create_config({{"receptive_field", 4}, {"bias", false}, {"implementation", "Fast-FFT"}}, -1.0);
        FAIL() << "accepted an unknown implementation";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unsupported Linear implementation: Fast-FFT");
    }
    // A value of the wrong JSON type raises the library's own type_error, whereas a missing key or
    // an unusable number raises runtime_error. Nothing is converted: 1 is not a boolean and "4" is
    // not a count.
    EXPECT_THROW(neural::linear::create_config({{"receptive_field", 4}, {"bias", 1}}, -1.0), json::type_error);
    EXPECT_THROW(neural::linear::create_config({{"receptive_field", "4"}, {"bias", true}}, -1.0), json::type_error);
    EXPECT_THROW(neural::linear::create_config({{"receptive_field", 4}, {"bias", true}, {"implementation", 2}}, -1.0),
                 json::type_error);
    EXPECT_THROW(neural::linear::create_config({{"bias", true}}, -1.0), std::runtime_error);
    EXPECT_THROW(neural::linear::create_config({{"receptive_field", 4}}, -1.0), std::runtime_error);
    // A count that would be truncated or wrapped is not taken.
    EXPECT_THROW(neural::linear::create_config({{"receptive_field", 4.5}, {"bias", true}}, -1.0), std::runtime_error);
    // 2^32 + 1 would become 1 in 32 bits and look like a valid length.
    EXPECT_THROW(neural::linear::create_config({{"receptive_field", 4294967297LL}, {"bias", true}}, -1.0),
                 std::runtime_error);
}

TEST(LinearConfig, WeightCountFollowsChannelPairing)
{
    // The expected count is responses times taps plus biases, for instance 2 * 10 + 2 = 22 for
    // 1->2.
    const struct
    {
        Shape shape;
        int expectedWeights; // -1: refused whatever the count
    } cases[] = {
        {{10, 1, 1, false, "auto"}, 10}, {{10, 1, 1, true, "auto"}, 11},
        {{10, 2, 2, true, "auto"}, 11},                                  // one response, one bias for both outputs
        {{10, 1, 2, true, "auto"}, 22},                                  // two responses, two biases
        {{10, 3, 1, true, "auto"}, 31},                                  // three responses, one output
        {{10, 3, 1, false, "auto"}, 30}, {{10, 2, 3, true, "auto"}, -1}, // neither equal nor one-sided
        {{0, 1, 1, false, "auto"}, -1},                                  // an empty filter would divide by zero later
        {{-5, 1, 1, false, "auto"}, -1},
    };
    for (const auto& c : cases)
    {
        const json config = config_of(c.shape);
        // Refused shapes are tried with 0, 1 and 2 weights; accepted ones with one too few, the
        // exact count and one too many.
        const int base = std::max(c.expectedWeights, 1);
        for (int count : {base - 1, base, base + 1})
        {
            const bool accepted = c.expectedWeights >= 0 && count == c.expectedWeights;
            std::vector<float> weights(static_cast<std::size_t>(std::max(count, 0)), 0.1f);
            if (accepted)
                EXPECT_NO_THROW(build(config, weights)) << config.dump() << " with " << count;
            else
                EXPECT_THROW(build(config, weights), std::runtime_error) << config.dump() << " with " << count;
        }
    }
    try
    {
        // Ten weights fill the response but leave none for the bias.
        build(config_of({10, 1, 1, true, "auto"}), std::vector<float>(10));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Linear parameter count does not match impulse responses and output biases");
    }
    try
    {
        // 33 is what three responses and three biases would take, so the count gives no reason to
        // refuse and the channel pairing has to.
        build(config_of({10, 2, 3, true, "auto"}), std::vector<float>(33));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Linear requires equal channel counts or one input/output channel");
    }
}

TEST(LinearConfig, HugeCountsDoNotWrapOrAllocate)
{
    // 2^30 taps for each of four responses is 2^32 weights: in 32-bit arithmetic
    // that count plus four biases would wrap to exactly the four weights given.
    EXPECT_THROW(build(config_of({1 << 30, 1, 4, true, "auto"}), std::vector<float>(4, 1.0f)), std::runtime_error);
    // The largest field with a single weight is refused before any history is sized.
    EXPECT_THROW(build(config_of({2147483647, 1, 1, false, "auto"}), std::vector<float>(1, 1.0f)), std::runtime_error);
}

TEST(LinearConfig, LoadsFromAModelFile)
{
    const json file = {{"version", "0.5.0"},
                       {"architecture", "Linear"},
                       {"config", {{"receptive_field", 3}, {"bias", true}, {"in_channels", 1}, {"out_channels", 2}}},
                       {"weights", {0.5, 0.25, 0.125, -1.0, 0.0, 2.0, 0.1, -0.2}},
                       {"sample_rate", 48000}};
    // The file states its rate and Reset below uses the same one, so the taps are played exactly
    // as given.
    auto model = neural::get_dsp(file);
    ASSERT_NE(dynamic_cast<Linear*>(model.get()), nullptr);
    EXPECT_TRUE(model->SupportsArbitrarySampleRate());
    model->Reset(48000.0, 8);
    // A unit impulse reads out the taps one by one. Output 0 gives 0.5 + 0.1, 0.25 + 0.1 and 0.125
    // + 0.1, and the fourth frame, past the three taps, holds the bias alone.
    const auto output = modeltest::stream(*model, {{1.0, 0.0, 0.0, 0.0}}, {4});
    // One input feeds two responses; each output gets its own bias.
    const double expected[2][4] = {{0.6, 0.35, 0.225, 0.1}, {-1.2, -0.2, 1.8, -0.2}};
    for (int o = 0; o < 2; ++o)
        for (int t = 0; t < 4; ++t)
            EXPECT_NEAR(output[static_cast<std::size_t>(o)][static_cast<std::size_t>(t)], expected[o][t], 1e-6);
}

// --- implementation choice and FFT layout --------------------------------

TEST(LinearLayout, ImplementationChosenByLength)
{
    // Automatic choice switches from direct to FFT between 1024 and 1025 taps, while an explicit
    // word wins at any length. A response no longer than the head has no tiers, and the head then
    // shrinks to the response, as with 8 and 100 taps.
    const struct
    {
        int receptiveField;
        const char* implementation;
        LinearImplementation active;
        int head;
        std::size_t tiers;
    } cases[] = {
        {1024, "auto", LinearImplementation::Direct, 0, 0},
        {1025, "auto", LinearImplementation::PartitionedFft, 128, 3},
        {100, "fft", LinearImplementation::PartitionedFft, 100, 0},
        {50000, "direct", LinearImplementation::Direct, 0, 0},
        {8, "partitioned_fft", LinearImplementation::PartitionedFft, 8, 0},
        {48000, "auto", LinearImplementation::PartitionedFft, 64, 7},
    };
    for (const auto& c : cases)
    {
        // Zero weights will do, because only the layout is examined.
        auto model = build(config_of({c.receptiveField, 1, 1, false, c.implementation}),
                           std::vector<float>(static_cast<std::size_t>(c.receptiveField), 0.0f));
        model->Reset(48000.0, 256);
        EXPECT_EQ(model->GetActiveImplementation(), c.active) << c.receptiveField;
        const neural::LinearFFTState* state = model->GetFFTState();
        // The FFT state exists only when that path is active; direct models return null.
        ASSERT_EQ(state != nullptr, c.active == LinearImplementation::PartitionedFft) << c.receptiveField;
        if (state != nullptr)
        {
            EXPECT_EQ(state->head, c.head) << c.receptiveField;
            EXPECT_EQ(state->tiers.size(), c.tiers) << c.receptiveField;
        }
    }

    // 1025 taps: largest block 512, so tiers (128, 3), (256, 2), (512, 1).
    auto model = build(config_of({1025, 1, 1, false, "auto"}), std::vector<float>(1025, 0.0f));
    // The layout is there as soon as the model is built, without a Reset. The tiers cover taps 128
    // to 511, 512 to 1023 and 1024 to 1535, so the last one is there for a single tap.
    const auto& tiers = model->GetFFTState()->tiers;
    ASSERT_EQ(tiers.size(), 3u);
    EXPECT_EQ(tiers[2].blockSize, 512);
    EXPECT_EQ(tiers[2].offset, 1024);
    EXPECT_EQ(tiers[2].partitions, 1);
}

TEST(LinearLayout, TiersDoubleUpToTheLargestBlock)
{
    using L = neural::LinearFFTTierLayout;
    // For 2048 taps the head takes 128, and the tiers add 3 * 128, 2 * 256 and 2 * 512, which ends
    // exactly at 2048. For 48000 the tiers reach 8192 with blocks up to 2048, and ten partitions
    // of 4096 then reach 49152.
    const struct
    {
        int receptiveField;
        std::vector<L> tiers;
        int ringLength;
    } cases[] = {
        {2048, {{128, 128, 3}, {512, 256, 2}, {1024, 512, 2}}, 2048},
        {48000,
         {{64, 64, 3},
          {256, 128, 2},
          {512, 256, 2},
          {1024, 512, 2},
          {2048, 1024, 2},
          {4096, 2048, 2},
          {8192, 4096, 10}},
         16384},
    };
    for (const auto& c : cases)
    {
        auto model = build(config_of({c.receptiveField, 1, 1, false, "auto"}),
                           std::vector<float>(static_cast<std::size_t>(c.receptiveField), 0.0f));
        const neural::LinearFFTState* state = model->GetFFTState();
        ASSERT_NE(state, nullptr);
        std::vector<L> actual;
        for (const auto& tier : state->tiers)
        {
            actual.push_back({tier.offset, tier.blockSize, tier.partitions});
            // Twice the block leaves room for the linear convolution of one block with one
            // partition; a real transform of 2B samples has B + 1 distinct bins.
            EXPECT_EQ(tier.fftSize, 2 * tier.blockSize);
            EXPECT_EQ(tier.bins, tier.blockSize + 1);
            // Every tier but the first needs B samples to finish a block's work.
            if (&tier != &state->tiers.front())
            {
                // A block is complete only after B samples and its result is first due 2B after
                // its start, which leaves B samples for the work.
                EXPECT_EQ(tier.offset, 2 * tier.blockSize);
            }
        }
        EXPECT_EQ(actual, c.tiers) << c.receptiveField;
        EXPECT_EQ(state->ringLength, c.ringLength);
    }

    // Every row's layout covers the whole response exactly once.
    for (const auto& row : neural::_LINEAR_FFT_DISPATCH)
    {
        // Rows that reach further are checked at 300000 taps; the others at their own upper limit.
        const int length = std::min(row.maxReceptiveField, 300000);
        const auto tiers = neural::plan_linear_fft_tiers(length, row.headLength, row.largestBlock);
        // The head handles the first taps itself, so the first tier must begin where the head ends
        // and each later one where its predecessor ends.
        std::int64_t covered = row.headLength;
        for (const auto& tier : tiers)
        {
            EXPECT_EQ(tier.offset, covered);
            covered += static_cast<std::int64_t>(tier.partitions) * tier.blockSize;
        }
        EXPECT_GE(covered, length);
        if (!tiers.empty())
        {
            // Without its last partition the layout would fall short, so no partition is spare.
            EXPECT_LT(covered - static_cast<std::int64_t>(tiers.back().blockSize), length);
        }
    }
}

// --- processing ----------------------------------------------------------

struct ProcessCase
{
    Shape shape;
    int frames;
    int checkedFrames; // 0: every frame
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProcessCase. It makes failures name the shape.
void PrintTo(const ProcessCase& c, std::ostream* os)
{
    *os << c.shape.receptiveField << " taps " << c.shape.inChannels << "->" << c.shape.outChannels << " "
        << c.shape.implementation;
}

class LinearMatchesReference : public ::testing::TestWithParam<ProcessCase>
{
};

// Both paths, any block split, against a plain convolution: no added delay,
// correct channel pairing and biases, and the FFT path within 1e-4 relative.
TEST_P(LinearMatchesReference, OnRandomResponsesAndBlocks)
{
    const ProcessCase c = GetParam();
    // Seeding from the shape makes each case repeatable. Cases that differ only in implementation,
    // such as the two with 1000 taps, get the same weights, blocks and input.
    std::mt19937 rng(static_cast<unsigned>(c.shape.receptiveField * 7 + c.shape.inChannels * 3 + c.shape.outChannels));
    const std::vector<float> weights = random_weights(c.shape, rng);
    auto model = build(config_of(c.shape), weights, 48000.0);
    const int maxBlock = 700;
    model->Reset(48000.0, maxBlock);

    std::uniform_int_distribution<int> blockSize(1, maxBlock);
    std::vector<int> blocks(37);
    for (auto& b : blocks)
        b = blockSize(rng);
    // The two extremes, a single frame and the promised maximum, are forced in, since the random
    // sizes might miss them.
    blocks[0] = 1;
    blocks[1] = maxBlock;

    const auto input = modeltest::randomSignal(c.shape.inChannels, c.frames, rng);
    const auto output = modeltest::stream(*model, input, blocks);

    std::vector<int> frames;
    // The reference costs one multiplication per tap for each frame, so long responses are
    // sampled. With 250000 taps only 64 + 64 + 150 frames are computed instead of 270000.
    if (c.checkedFrames == 0)
    {
        for (int i = 0; i < c.frames; ++i)
            frames.push_back(i);
    }
    else
    {
        // The start, the stretch beyond the full response, and random frames between.
        std::uniform_int_distribution<int> anyFrame(0, c.frames - 1);
        for (int i = 0; i < 64; ++i)
            frames.push_back(i);
        // By the end of the signal all taps have input behind them, so errors in the farthest
        // partitions show here.
        for (int i = c.frames - 64; i < c.frames; ++i)
            frames.push_back(i);
        for (int i = 0; i < c.checkedFrames; ++i)
            frames.push_back(anyFrame(rng));
    }

    for (int o = 0; o < c.shape.outChannels; ++o)
    {
        std::vector<double> expected;
        for (int f : frames)
            expected.push_back(reference_sample(c.shape, weights, input, o, f));
        // Relative to the level of the checked frames, so the same factor suits all lengths and
        // biases.
        const double tolerance = 1e-4 * rms(expected);
        for (std::size_t j = 0; j < frames.size(); ++j)
            ASSERT_NEAR(output[static_cast<std::size_t>(o)][static_cast<std::size_t>(frames[j])], expected[j],
                        tolerance)
                << "output " << o << " frame " << frames[j];
    }
}

// The signal is longer than the response in each case, so the far end of the filter contributes to
// some of the checked output.
INSTANTIATE_TEST_SUITE_P(
    EveryDispatchRow, LinearMatchesReference,
    ::testing::Values(
        // One case per row of the dispatch table, the first one forced to the FFT path.
        ProcessCase{{1000, 1, 1, true, "fft"}, 4000, 0}, ProcessCase{{1000, 1, 1, true, "direct"}, 4000, 0},
        ProcessCase{{1900, 1, 1, false, "auto"}, 6000, 0}, ProcessCase{{4096, 1, 1, true, "auto"}, 12000, 0},
        ProcessCase{{7000, 1, 1, false, "auto"}, 20000, 3000}, ProcessCase{{30001, 1, 1, true, "auto"}, 70000, 600},
        ProcessCase{{100000, 1, 1, false, "auto"}, 140000, 300},
        ProcessCase{{250000, 1, 1, false, "auto"}, 270000, 150},
        // Short filters: the head alone, and a single first-tier block.
        ProcessCase{{100, 1, 1, true, "fft"}, 1500, 0}, ProcessCase{{129, 1, 1, false, "fft"}, 1500, 0},
        ProcessCase{{1, 1, 1, true, "fft"}, 500, 0},
        // Channel pairings on both paths.
        ProcessCase{{1500, 1, 2, true, "auto"}, 5000, 0}, ProcessCase{{1500, 2, 1, true, "auto"}, 5000, 0},
        ProcessCase{{1500, 2, 2, true, "auto"}, 5000, 0}, ProcessCase{{300, 1, 3, true, "direct"}, 2000, 0},
        ProcessCase{{300, 3, 1, false, "direct"}, 2000, 0}, ProcessCase{{300, 2, 2, true, "direct"}, 2000, 0}));

TEST(LinearProcess, DirectAndFftAgreeAfterRepeatedResets)
{
    const Shape fft{3000, 1, 1, true, "fft"};
    const Shape direct{3000, 1, 1, true, "direct"};
    std::mt19937 rng(11);
    // The two shapes differ only in implementation, so one weight list fits both.
    const std::vector<float> weights = random_weights(fft, rng);
    auto a = build(config_of(fft), weights, 48000.0);
    auto b = build(config_of(direct), weights, 48000.0);
    const auto input = modeltest::randomSignal(1, 5000, rng);
    for (int round = 0; round < 2; ++round)
    {
        // A second Reset must start from silence again, not from the old state.
        a->Reset(48000.0, 256);
        b->Reset(48000.0, 256);
        const auto outA = modeltest::stream(*a, input, {256, 3, 100});
        // A different block split from the FFT model's, so agreement also shows that neither path
        // depends on block boundaries.
        const auto outB = modeltest::stream(*b, input, {17});
        const double tolerance = 1e-4 * rms(outB[0]);
        for (std::size_t i = 0; i < outA[0].size(); ++i)
            ASSERT_NEAR(outA[0][i], outB[0][i], tolerance) << "round " << round << " frame " << i;
    }
}

// No single sample pays for a whole tier: a later tier's block work is spread
// over the following B samples, and no two later tiers start a block together.
TEST(LinearProcess, TierWorkIsSpreadOverTheBlock)
{
    // Long enough for seven tiers, of which the first runs its job at once.
    const Shape shape{48000, 1, 1, false, "auto"};
    std::mt19937 rng(3);
    auto model = build(config_of(shape), random_weights(shape, rng), 48000.0);
    model->Reset(48000.0, 1);
    // Taken after Reset and then watched live; the reference shows the counters as each process
    // call leaves them.
    const neural::LinearFFTState& state = *model->GetFFTState();
    const std::size_t tierCount = state.tiers.size();
    // Set once a job has been seen in a tier and not cleared afterwards. It is needed because
    // lastStart begins at 0, which could be mistaken for a real starting position.
    std::vector<bool> wasActive(tierCount, false);
    std::vector<std::int64_t> lastProgress(tierCount, 0), lastStart(tierCount, 0);
    std::vector<int> jobsStarted(tierCount, 0);
    double in = 0.0, out = 0.0;
    double* inputs[] = {&in};
    double* outputs[] = {&out};
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const int samples = 20000;
    for (int sample = 0; sample < samples; ++sample)
    {
        in = uniform(rng);
        // One frame per call, so any change in progress between two looks is the work of a single
        // sample.
        model->process(inputs, outputs, 1);
        int startedNow = 0;
        for (std::size_t t = 0; t < tierCount; ++t)
        {
            const auto& tier = state.tiers[t];
            const auto& channel = tier.channels.front();
            if (tier.immediate)
            {
                EXPECT_FALSE(channel.jobActive); // its short job runs at once
                continue;
            }
            if (!channel.jobActive)
                continue;
            // An unchanged start position means the same job is still running, so its progress can
            // be compared with the last look. A different one marks a new job.
            if (wasActive[t] && channel.jobStart == lastStart[t])
            {
                EXPECT_LE(channel.jobProgress - lastProgress[t], tier.partitions + 1)
                    << "tier " << t << " sample " << sample;
            }
            else
            {
                ++startedNow;
                ++jobsStarted[t];
            }
            wasActive[t] = true;
            lastStart[t] = channel.jobStart;
            lastProgress[t] = channel.jobProgress;
        }
        // Two tiers starting on the same sample would pile their first steps into one call.
        EXPECT_LE(startedNow, 1) << "sample " << sample;
    }
    // The first tier is left out, as immediate jobs are not counted. The allowance of one covers
    // the wait for the first full block: for blocks of 4096, 20000 / 4096 - 1 = 3 jobs are
    // required.
    for (std::size_t t = 1; t < tierCount; ++t)
        EXPECT_GE(jobsStarted[t], samples / state.tiers[t].blockSize - 1) << "tier " << t;
}

TEST(LinearProcess, ZeroFramesTouchNothing)
{
    // The bias of 0.5 would change the output if even one frame were processed.
    auto model = build(config_of({2000, 1, 1, true, "auto"}), std::vector<float>(2001, 0.5f));
    model->Reset(48000.0, 64);
    double in = 1.0, out = 123.0;
    double* inputs[] = {&in};
    double* outputs[] = {&out};
    model->process(inputs, outputs, 0);
    EXPECT_EQ(out, 123.0);
}

TEST(LinearProcess, AllocatesNothingAfterReset)
{
    for (const char* implementation : {"direct", "fft"})
    {
        const Shape shape{48000, 1, 2, true, implementation};
        std::mt19937 rng(5);
        auto model = build(config_of(shape), random_weights(shape, rng), 48000.0);
        // The rate differs from the trained one, so the response is also resampled here, before
        // counting begins.
        model->Reset(44100.0, 512);
        const auto input = modeltest::randomSignal(1, 512, rng);
        std::vector<std::vector<double>> output(2, std::vector<double>(512));
        // process takes pointers to mutable samples, hence the cast on the constant input.
        double* in[] = {const_cast<double*>(input[0].data())};
        double* out[] = {output[0].data(), output[1].data()};
        // Long enough for every tier, the largest included, to finish jobs.
        const int blocks = std::string(implementation) == "fft" ? 80 : 2;
        testsupport::ScopedAllocCounter counter;
        // Sizes alternate between 512 and 100 + b, which is at most 179, so the promised maximum
        // holds.
        for (int b = 0; b < blocks; ++b)
            model->process(in, out, b % 3 == 0 ? 512 : 100 + b);
        EXPECT_EQ(counter.allocations(), 0u) << implementation;
        EXPECT_EQ(counter.locks(), 0u) << implementation;
    }
}

// --- sample rates --------------------------------------------------------

TEST(LinearRates, ResponseResampledToTheProcessingRate)
{
    // A smooth bump, so the sum of the taps measures the DC gain at any spacing.
    std::vector<float> taps(100);
    // The bump is centred on tap 40 and has almost vanished at both ends, so cutting or extending
    // the response there hardly changes its sum.
    for (std::size_t t = 0; t < taps.size(); ++t)
    {
        const float u = (static_cast<float>(t) - 40.0f) / 12.0f;
        taps[t] = std::exp(-u * u);
    }
    double trainedSum = 0.0;
    for (float v : taps)
        trainedSum += v;

    // The length scales with the rate ratio and is rounded up: 100 * 44100 / 48000 = 91.875 gives
    // 92. The gain is the inverse ratio, since twice as many taps must each weigh half as much. At
    // a rate of 1 the length stops at one tap instead of zero.
    const struct
    {
        double trained;
        double processing;
        std::size_t length;
        double gain;
    } cases[] = {
        {48000.0, 96000.0, 200, 0.5}, {48000.0, 44100.0, 92, 48000.0 / 44100.0},
        {48000.0, 48000.0, 100, 1.0}, {-1.0, 96000.0, 100, 1.0}, // unknown training rate: taken as is
        {48000.0, 1.0, 1, 48000.0},
    };
    for (const auto& c : cases)
    {
        auto model = build(config_of({100, 1, 1, false, "auto"}), taps, c.trained);
        model->Reset(c.processing, 64);
        const std::vector<float>& response = model->GetResponses().front();
        ASSERT_EQ(response.size(), c.length) << c.processing;
        EXPECT_EQ(model->receptive_field, static_cast<int>(c.length));
        EXPECT_FLOAT_EQ(response[0], static_cast<float>(taps[0] * c.gain)) << c.processing;
        // Leaves out the single-tap case, where one sample of the bump cannot represent its sum.
        if (c.length >= 92)
        {
            // The DC gain survives the change of tap spacing.
            double sum = 0.0;
            for (float v : response)
                sum += v;
            EXPECT_NEAR(sum, trainedSum, 1e-4 * trainedSum) << c.processing;
        }
    }

    // At twice the rate every other tap lands on a trained tap, halved.
    const auto doubled = neural::resample_impulse_response(taps, 48000.0, 96000.0);
    for (std::size_t t = 0; t < taps.size(); ++t)
        EXPECT_FLOAT_EQ(doubled[2 * t], 0.5f * taps[t]);
}

TEST(LinearRates, ImpulseResponseAtAnotherRate)
{
    // What the model plays at 96 kHz is the resampled response, with no delay.
    std::vector<float> taps(1500);
    for (std::size_t t = 0; t < taps.size(); ++t)
        taps[t] = std::sin(static_cast<float>(t) * 0.01f) * std::exp(-static_cast<float>(t) / 400.0f);
    for (const char* implementation : {"auto", "direct"})
    {
        auto model = build(config_of({1500, 1, 1, false, implementation}), taps, 48000.0);
        model->Reset(96000.0, 512);
        EXPECT_EQ(model->GetActiveImplementation(), std::string(implementation) == "auto"
                                                        ? LinearImplementation::PartitionedFft
                                                        : LinearImplementation::Direct);
        // The impulse signal runs 1000 frames beyond the 3000 resampled taps, to show that the
        // output returns to zero.
        std::vector<std::vector<double>> impulse(1, std::vector<double>(4000, 0.0));
        impulse[0][0] = 1.0;
        const auto output = modeltest::stream(*model, impulse, {512});
        const auto& response = model->GetResponses().front();
        ASSERT_EQ(response.size(), 3000u);
        for (std::size_t t = 0; t < output[0].size(); ++t)
            ASSERT_NEAR(output[0][t], t < response.size() ? response[t] : 0.0, 1e-6) << implementation << " " << t;
    }
}

TEST(LinearRates, BadRatesAndSizesAreRefused)
{
    auto model = build(config_of({100, 1, 1, false, "auto"}), std::vector<float>(100, 0.1f), 48000.0);
    // Not-a-number and infinity need checks of their own, since infinity passes a plain test for a
    // positive rate. All five cases run on the same model, so a refused Reset must leave it able
    // to refuse the next.
    const struct
    {
        double rate;
        int maxBuffer;
        const char* message;
    } invalid[] = {
        {0.0, 64, "Linear processing sample rate must be finite and positive"},
        {-48000.0, 64, "Linear processing sample rate must be finite and positive"},
        {std::nan(""), 64, "Linear processing sample rate must be finite and positive"},
        {INFINITY, 64, "Linear processing sample rate must be finite and positive"},
        {48000.0, -1, "Linear maximum buffer size must be non-negative"},
    };
    for (const auto& c : invalid)
    {
        try
        {
            model->Reset(c.rate, c.maxBuffer);
            FAIL() << c.message;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // These arguments are valid in kind but too large: 1e300 is finite and positive, yet the
    // resampled response would be far too long. They raise length_error instead of
    // invalid_argument.
    EXPECT_THROW(model->Reset(48000.0, 80000000), std::length_error);
    EXPECT_THROW(model->Reset(1e300, 64), std::length_error);
    // Called directly, a negative size raises length_error, unlike the same size given to Reset
    // above.
    EXPECT_THROW(model->SetMaxBufferSize(-1), std::length_error);
    EXPECT_THROW(model->SetMaxBufferSize(70000000), std::length_error);

    // A training rate of 0 is accepted at construction and refused only by Reset, where it is
    // needed for resampling. Only -1 stands for unknown.
    auto badTraining = build(config_of({100, 1, 1, false, "auto"}), std::vector<float>(100, 0.1f), 0.0);
    try
    {
        badTraining->Reset(48000.0, 64);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Linear training sample rate must be finite and positive, or unknown (-1)");
    }

    // Playing at other rates needs a usable training rate, so an unknown rate and an invalid one
    // both answer no.
    EXPECT_TRUE(model->SupportsArbitrarySampleRate());
    EXPECT_FALSE(
        build(config_of({4, 1, 1, false, "auto"}), std::vector<float>(4), -1.0)->SupportsArbitrarySampleRate());
    EXPECT_FALSE(badTraining->SupportsArbitrarySampleRate());
}

} // namespace
