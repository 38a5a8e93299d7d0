/*
 * Checks the two convolution layers against a slow double-precision reference that reads the same
 * flat weight list, and then their shape limits, prewarm cache and freedom from allocations and
 * locks while processing. The parameterised tests draw random weights and a random signal from a
 * seeded generator, feed both sides and allow a difference of 1e-4. Where output values are
 * checked, a layer first gets its weights, then a maximum block size, and then its input. The
 * reference sees the whole signal at once while Conv1D gets it in pieces, so an error in the
 * history carried between blocks shows up as a mismatch.
 */
#include "neural/conv1d.h"
#include "neural/conv1x1.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Dense description of a convolution in double precision, filled from the flat
// weight list in the documented order, independent of the layer's own storage.
struct ReferenceConv
{
    int in = 0, out = 0, kernel = 1, dilation = 1, groups = 1;
    bool bias = false;
    // taps[k][o][i]
    std::vector<std::vector<std::vector<double>>> taps;
    std::vector<double> biasValues;

    // Reads the list from front to back, taps first and then one bias per output. Taps between
    // channels of different groups stay 0, so run() can sum over all inputs without knowing about
    // groups.
    ReferenceConv(int in_, int out_, int kernel_, int dilation_, int groups_, bool bias_,
                  const std::vector<float>& flat)
        : in(in_)
        , out(out_)
        , kernel(kernel_)
        , dilation(dilation_)
        , groups(groups_)
        , bias(bias_)
        , taps(kernel_, std::vector<std::vector<double>>(out_, std::vector<double>(in_, 0.0)))
        , biasValues(out_, 0.0)
    {
        std::size_t pos = 0;
        // One filter per channel, stored on the diagonal. With 2 channels and kernel 3, values 0
        // to 2 belong to channel 0 and values 3 to 5 to channel 1.
        if (in == out && out == groups)
        {
            for (int c = 0; c < in; ++c)
                for (int k = 0; k < kernel; ++k)
                    taps[k][c][c] = flat.at(pos++);
        }
        else
        {
            // The tap index runs fastest, then input, output and group. With 4 inputs, 6 outputs
            // and 2 groups, outG is 3 and inG is 2, so the first value of group 1 lands in
            // taps[0][3][2].
            const int outG = out / groups, inG = in / groups;
            for (int g = 0; g < groups; ++g)
                for (int o = 0; o < outG; ++o)
                    for (int i = 0; i < inG; ++i)
                        for (int k = 0; k < kernel; ++k)
                            taps[k][g * outG + o][g * inG + i] = flat.at(pos++);
        }
        if (bias)
            for (int o = 0; o < out; ++o)
                biasValues[o] = flat.at(pos++);
        // A list that is too short already throws in at(); this catches one that is too long.
        EXPECT_EQ(pos, flat.size()) << "reference consumed a different count";
    }

    // signal[c][t] over the whole stream; frames before 0 are silence.
    std::vector<std::vector<double>> run(const std::vector<std::vector<double>>& signal) const
    {
        // The length comes from channel 0, so the signal needs at least one channel, and the
        // others must be as long.
        const int frames = static_cast<int>(signal[0].size());
        std::vector<std::vector<double>> result(out, std::vector<double>(frames, 0.0));
        for (int t = 0; t < frames; ++t)
            for (int o = 0; o < out; ++o)
            {
                double sum = bias ? biasValues[o] : 0.0;
                for (int k = 0; k < kernel; ++k)
                {
                    // The last tap reads the current frame and tap 0 the oldest. Kernel 3 with
                    // dilation 2 at t = 10 reads frames 6, 8 and 10. With dilation 0 all taps read
                    // frame t.
                    const int source = t - (kernel - 1 - k) * dilation;
                    if (source < 0)
                        continue;
                    for (int i = 0; i < in; ++i)
                        sum += taps[k][o][i] * signal[i][source];
                }
                result[o][t] = sum;
            }
        return result;
    }
};

// Draws from the caller's generator, so the data depends on the order of the calls: the tests take
// the weights first and then the signal.
std::vector<float> randomValues(std::mt19937& rng, std::size_t count)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (auto& v : values)
        v = dist(rng);
    return values;
}

std::vector<std::vector<double>> randomSignal(std::mt19937& rng, int channels, int frames)
{
    std::vector<std::vector<double>> signal(channels);
    for (auto& channel : signal)
    {
        // The values are drawn as float and widened, so casting them back to float for the layer
        // loses nothing.
        const auto values = randomValues(rng, frames);
        channel.assign(values.begin(), values.end());
    }
    return signal;
}

// For 4 inputs, 6 outputs, kernel 2, 2 groups and bias this is 2 * 6 * 2 + 6 = 30. in must be
// divisible by groups, or the integer division would give too few.
std::size_t expectedWeightCount(int in, int out, int kernel, int groups, bool bias)
{
    const bool depthwise = in == out && out == groups;
    const std::size_t kernelCount =
        depthwise ? static_cast<std::size_t>(kernel) * in : static_cast<std::size_t>(kernel) * out * (in / groups);
    return kernelCount + (bias ? out : 0);
}

// Block sizes that cycle through short, long and single-frame blocks so that
// rewinds happen at varying positions.
const std::vector<int> kBlockPattern{7, 1, 32, 3, 64, 2, 17, 64, 5};
// The longest entry in the pattern. The layer is prepared for exactly this size, so a longer entry
// needs a larger value here or Process refuses the block.
constexpr int kMaxBlock = 64;

struct ConvShape
{
    int in, out, kernel, dilation, groups;
    bool bias;
};

// GoogleTest allows letters, digits and underscores in these names and wants them unique within a
// suite. All six fields go in, so two shapes clash only if they are equal.
std::string shapeName(const ::testing::TestParamInfo<ConvShape>& info)
{
    const ConvShape& s = info.param;
    return "in" + std::to_string(s.in) + "_out" + std::to_string(s.out) + "_k" + std::to_string(s.kernel) + "_d" +
           std::to_string(s.dilation) + "_g" + std::to_string(s.groups) + (s.bias ? "_bias" : "_nobias");
}

class Conv1DAgainstReference : public ::testing::TestWithParam<ConvShape>
{
};

TEST_P(Conv1DAgainstReference, StreamedInMixedBlocksMatchesPlainConvolution)
{
    const ConvShape s = GetParam();
    // The seed comes from the shape, so a failing case sees the same numbers on each run.
    std::mt19937 rng(1234 + s.in * 7 + s.kernel * 13 + s.dilation);
    const std::size_t count = expectedWeightCount(s.in, s.out, s.kernel, s.groups, s.bias);
    // A sentinel after the layer's share shows that it reads exactly its count.
    std::vector<float> flat = randomValues(rng, count);
    flat.push_back(123.0f);

    neural::Conv1D conv(s.in, s.out, s.kernel, s.bias ? 1 : 0, s.dilation, s.groups);
    auto it = flat.begin();
    conv.set_weights_(it);
    // set_weights_ moves the iterator past what it used. A wrong count would make the comparisons
    // below meaningless, so the test stops here.
    ASSERT_EQ(static_cast<std::size_t>(it - flat.begin()), count);
    EXPECT_EQ(conv.GetNumWeights(), static_cast<std::int64_t>(count));
    EXPECT_EQ(conv.IsDepthwise(), s.in == s.out && s.out == s.groups);
    // The reference insists on using up the whole list, so the sentinel has to go first.
    flat.pop_back();

    const ReferenceConv reference(s.in, s.out, s.kernel, s.dilation, s.groups, s.bias, flat);
    // Long enough to pass through the block pattern, 195 frames in total, more than three times.
    // The furthest look back among the shapes is (6 - 1) * 13 = 65 frames, more than the longest
    // block, so history has to survive several blocks.
    const int frames = 700;
    const auto signal = randomSignal(rng, s.in, frames);
    const auto expected = reference.run(signal);

    conv.SetMaxBufferSize(kMaxBlock);
    Eigen::MatrixXf block(s.in, kMaxBlock);
    int t = 0;
    for (std::size_t b = 0; t < frames; ++b)
    {
        // The last block is cut to what is left: three rounds cover 585 frames, the next six
        // blocks reach 694, and the 17 that follows becomes 6.
        const int n = std::min(kBlockPattern[b % kBlockPattern.size()], frames - t);
        for (int c = 0; c < s.in; ++c)
            for (int i = 0; i < n; ++i)
                block(c, i) = static_cast<float>(signal[c][t + i]);
        // block keeps its 64 columns throughout, and those past n still hold older samples, so n
        // alone says how much is new.
        conv.Process(block, n);
        for (int o = 0; o < s.out; ++o)
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR(conv.GetOutput()(o, i), expected[o][t + i], 1e-4) << "channel " << o << " frame " << t + i;
        t += n;
    }
}

// Covers single taps, depthwise layers (in == out == groups), plain and grouped mixing, and a
// dilation of 0, where both taps fall on the same frame.
INSTANTIATE_TEST_SUITE_P(Shapes, Conv1DAgainstReference,
                         ::testing::Values(ConvShape{1, 1, 1, 1, 1, true}, ConvShape{3, 5, 1, 1, 1, false},
                                           ConvShape{4, 6, 2, 1, 2, true}, ConvShape{2, 2, 2, 3, 1, false},
                                           ConvShape{6, 4, 6, 13, 2, true}, ConvShape{8, 8, 6, 3, 8, true},
                                           ConvShape{4, 4, 2, 13, 4, false}, ConvShape{5, 3, 6, 1, 1, true},
                                           ConvShape{16, 16, 3, 13, 1, true}, ConvShape{4, 8, 2, 0, 4, true},
                                           ConvShape{160, 130, 2, 1, 1, true},
                                           // Grouped layers run block by block: many small groups
                                           // frame by frame, large ones group by group.
                                           ConvShape{64, 32, 3, 5, 16, true}, ConvShape{96, 96, 2, 2, 48, false},
                                           ConvShape{256, 128, 2, 3, 4, true}, ConvShape{64, 64, 2, 1, 2, true}),
                         shapeName);

class Conv1x1AgainstReference : public ::testing::TestWithParam<ConvShape>
{
};

TEST_P(Conv1x1AgainstReference, MatchesPlainMixOnStridedInput)
{
    // The shape's kernel and dilation are not used here; the count and the reference take 1 for
    // both.
    const ConvShape s = GetParam();
    std::mt19937 rng(99 + s.in * 5 + s.out);
    const std::size_t count = expectedWeightCount(s.in, s.out, 1, s.groups, s.bias);
    std::vector<float> flat = randomValues(rng, count);
    flat.push_back(55.0f);

    neural::Conv1x1 conv(s.in, s.out, s.bias, s.groups);
    auto it = flat.cbegin();
    conv.set_weights_(it);
    ASSERT_EQ(static_cast<std::size_t>(it - flat.cbegin()), count);
    EXPECT_EQ(conv.GetNumWeights(), static_cast<std::int64_t>(count));
    flat.pop_back();

    const ReferenceConv reference(s.in, s.out, 1, 1, s.groups, s.bias, flat);
    const int frames = 40;
    const auto signal = randomSignal(rng, s.in, frames);
    const auto expected = reference.run(signal);

    // The input is the middle rows of a taller matrix: a view with a column
    // stride different from its row count.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant(s.in + 3, frames, 1000.0f);
    // Row 0 and the last two rows keep the value 1000, so a layer that steps by the wrong stride
    // picks it up and misses the expected output by far more than 1e-4.
    for (int c = 0; c < s.in; ++c)
        for (int i = 0; i < frames; ++i)
            tall(c + 1, i) = static_cast<float>(signal[c][i]);

    conv.SetMaxBufferSize(kMaxBlock);
    // The marker goes in after the output has been sized and before the block is processed. With
    // 40 frames out of 64, column 40 is the first that must still hold it.
    conv.GetOutput().setConstant(-7.0f);
    conv.process_(tall.middleRows(1, s.in), frames);
    for (int o = 0; o < s.out; ++o)
    {
        for (int i = 0; i < frames; ++i)
            ASSERT_NEAR(conv.GetOutput()(o, i), expected[o][i], 1e-4) << "channel " << o << " frame " << i;
        // Columns past the block keep what they held.
        EXPECT_EQ(conv.GetOutput()(o, frames), -7.0f);
    }
}

// Both channel counts have to be divisible by the groups, as 6 and 9 are by 3, or the constructor
// throws.
INSTANTIATE_TEST_SUITE_P(Shapes, Conv1x1AgainstReference,
                         ::testing::Values(ConvShape{2, 3, 1, 1, 1, true}, ConvShape{3, 2, 1, 1, 1, false},
                                           ConvShape{4, 4, 1, 1, 4, true}, ConvShape{4, 4, 1, 1, 2, false},
                                           ConvShape{6, 9, 1, 1, 3, true}, ConvShape{16, 16, 1, 1, 1, true},
                                           ConvShape{200, 100, 1, 1, 1, false}, ConvShape{64, 32, 1, 1, 16, true},
                                           ConvShape{512, 256, 1, 1, 2, false}, ConvShape{96, 192, 1, 1, 32, true}),
                         shapeName);

TEST(Conv1D, TwoTapDilatedFilterHasTheDocumentedTapOrder)
{
    // Weights [a, b]: y(t) = a x(t - 4) + b x(t).
    neural::Conv1D conv(1, 1, 2, 0, 4, 1);
    // The list runs from the oldest tap to the newest, so 0.5 applies to the frame 4 steps back
    // and 2.0 to the current one.
    std::vector<float> w{0.5f, 2.0f};
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(16);
    Eigen::MatrixXf impulse = Eigen::MatrixXf::Zero(1, 10);
    impulse(0, 0) = 1.0f;
    conv.Process(impulse, 10);
    // The impulse at frame 0 meets the newest tap at once, giving 2.0, and the older tap 4 frames
    // later, giving 0.5.
    Eigen::RowVectorXf expected = Eigen::RowVectorXf::Zero(10);
    expected(0) = 2.0f;
    expected(4) = 0.5f;
    // An exact comparison works because these values have no rounding error. leftCols takes the 10
    // frames processed, as the layer was prepared for 16.
    EXPECT_EQ(conv.GetOutput().leftCols(10), expected);
}

TEST(Conv1D, PrewarmCacheRestoresTheSettledPast)
{
    neural::Conv1D conv(2, 1, 3, 1, 2, 1);
    // Three taps for input 0 (1, 2, 3), three for input 1 (4, 5, 6), then the bias.
    std::vector<float> w{1, 2, 3, 4, 5, 6, 0.25f};
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(8);

    // Settle on a constant frame, cache it, then disturb the history.
    Eigen::MatrixXf settled(2, 8);
    settled.row(0).setConstant(0.5f);
    settled.row(1).setConstant(-1.0f);
    // The layer looks back (3 - 1) * 2 = 4 frames, so 8 constant frames fill its past completely
    // before it is cached.
    conv.Process(settled, 8);
    conv.CacheStateAsPrewarmed();
    EXPECT_TRUE(conv.HasPrewarmCache());
    Eigen::MatrixXf noise = Eigen::MatrixXf::Random(2, 8);
    // Eight frames of noise replace all 4 frames of the past, so the value checked below can come
    // only from the cache.
    conv.Process(noise, 8);

    conv.PrewarmFromCache();
    Eigen::MatrixXf silence = Eigen::MatrixXf::Zero(2, 1);
    conv.Process(silence, 1);
    // Taps 0 and 1 see the settled frame, tap 2 the new silent one.
    const float expected = 0.25f + (1 + 2) * 0.5f + (4 + 5) * -1.0f;
    // 0.25 + 1.5 - 9 = -7.25. The silent frame cancels the newest taps, 3 and 6.
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 0), expected);

    // A fresh history sees zeros in the past; new weights drop the cache.
    conv.SetMaxBufferSize(8);
    conv.Process(silence, 1);
    // With zeros in both the past and the new frame, the bias is all that remains; anything left
    // from the settled signal would show here.
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 0), 0.25f);
    // The first load moved the iterator to the end of the list, so it has to be set back before
    // loading again.
    it = w.begin();
    conv.set_weights_(it);
    EXPECT_FALSE(conv.HasPrewarmCache());
}

struct BadShape
{
    int in, out, kernel, dilation, groups;
    const char* message; // nullptr: std::invalid_argument with any message
};

TEST(ConvShapes, RefusedWithTheDocumentedErrors)
{
    // Kernel and dilation are valid in all these rows, so the channel and group counts alone
    // decide. Where neither count is divisible, as in 3 and 5 by 2, the message names in_channels.
    const BadShape cases[] = {
        {6, 4, 1, 1, 3, "out_channels (4) must be divisible by numGroups (3)"},
        {4, 6, 1, 1, 3, "in_channels (4) must be divisible by numGroups (3)"},
        {3, 5, 1, 1, 2, "in_channels (3) must be divisible by numGroups (2)"},
        {3, 2, 1, 1, 2, "in_channels (3) must be divisible by numGroups (2)"},
        {4, 4, 1, 1, 0, nullptr},
        {4, 4, 1, 1, -2, nullptr},
        {-1, 4, 1, 1, 1, nullptr},
        {4, -4, 1, 1, 1, nullptr},
        {2049, 4, 1, 1, 1, "Convolution channel counts must be at most 2048 (in_channels 2049, out_channels 4)"},
        {4, 4096, 1, 1, 2, "Convolution channel counts must be at most 2048 (in_channels 4, out_channels 4096)"},
    };
    for (const BadShape& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + "/" + std::to_string(c.out) + "/g" + std::to_string(c.groups));
        for (int layer = 0; layer < 2; ++layer)
        {
            try
            {
                if (layer == 0)
                    neural::Conv1D(c.in, c.out, c.kernel, 1, c.dilation, c.groups);
                else
                    neural::Conv1x1(c.in, c.out, true, c.groups);
                // Reached only when the constructor did not throw.
                ADD_FAILURE() << "accepted by layer " << layer;
            }
            catch (const std::invalid_argument&)
            {
                // std::invalid_argument derives from std::logic_error, so the two handlers never
                // overlap: a row without a message must land here, a row with one in the handler
                // below.
                EXPECT_EQ(c.message, nullptr) << "layer " << layer;
            }
            catch (const std::runtime_error& e)
            {
                // Has to stop the test, since the next line would otherwise compare a string with
                // a null pointer.
                ASSERT_NE(c.message, nullptr) << "layer " << layer;
                EXPECT_EQ(std::string(e.what()), c.message) << "layer " << layer;
            }
        }
    }

    // Bounds on what a model file can make a convolution allocate.
    const BadShape tooLarge[] = {
        {2048, 2048, 5, 1, 1, "Conv1D weights would hold 20971520 values, more than the 16777216 a model may ask for"},
        {16, 16, 3, 1 << 20, 1,
         "Conv1D input history would hold 33554432 values, more than the 16777216 a model may ask for"},
        {1, 1, 1 << 25, 1, 1, "Conv1D weights would hold 33554432 values, more than the 16777216 a model may ask for"},
        // A channel count of 0 must not cancel the kernel size or dilation out
        // of the bounds (a zero-width head once asked for 24 GB of taps).
        {1, 0, 1 << 25, 1, 1, "Conv1D weights would hold 33554432 values, more than the 16777216 a model may ask for"},
        {0, 1, 3, 1 << 30, 1,
         "Conv1D input history would hold 2147483648 values, more than the 16777216 a model may ask for"},
        {0, 0, 4097, 1, 1, "Convolution kernel_size must be at most 4096 (got 4097)"},
        {1, 1, 4097, 1, 1, "Convolution kernel_size must be at most 4096 (got 4097)"},
    };
    // The bound is 2^24 values. Weights: 2048 * 2048 * 5 = 20971520. History: 16 channels * 2 *
    // 2^20 = 33554432. A channel count of 0 is counted as 1, so 2 * 2^30 = 2147483648 is still
    // reported, a number that no longer fits a 32-bit int. A kernel of 4097 passes the value bound
    // and fails on its own limit, while 2^25 is reported as too many weights first.
    for (const BadShape& c : tooLarge)
    {
        try
        {
            neural::Conv1D(c.in, c.out, c.kernel, 1, c.dilation, c.groups);
            ADD_FAILURE() << "accepted " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_NO_THROW(neural::Conv1D(2048, 2048, 4, 1, 1, 1)); // exactly at the bound
    // The longest kernel allowed, on a layer with no outputs: a channel count of 0 is not an error
    // in itself.
    EXPECT_NO_THROW(neural::Conv1D(1, 0, 4096, 1, 1, 1));

    // A kernel below 1 or a negative dilation counts as a bad argument, not as a model that is too
    // large. Dilation 0 is accepted, as one of the reference shapes shows.
    EXPECT_THROW(neural::Conv1D(2, 2, 0, 1, 1, 1), std::invalid_argument);
    EXPECT_THROW(neural::Conv1D(2, 2, -3, 1, 1, 1), std::invalid_argument);
    EXPECT_THROW(neural::Conv1D(2, 2, 2, 1, -1, 1), std::invalid_argument);
}

TEST(ConvLimits, BlocksBeyondThePreparedMaximumAreRefused)
{
    neural::Conv1D conv(2, 2, 3, 1, 2, 1);
    conv.SetMaxBufferSize(16);
    // The matrix has 32 columns, so asking for 17 frames stays inside it; the refusal comes from
    // the prepared maximum of 16.
    Eigen::MatrixXf big = Eigen::MatrixXf::Zero(2, 32);
    EXPECT_THROW(conv.Process(big, 17), std::invalid_argument);
    // Three rows for a layer with 2 inputs. The 4 frames would fit, so the row count is what gets
    // refused.
    Eigen::MatrixXf wrongRows = Eigen::MatrixXf::Zero(3, 16);
    EXPECT_THROW(conv.Process(wrongRows, 4), std::invalid_argument);

    neural::Conv1x1 mix(2, 2, true, 1);
    mix.SetMaxBufferSize(16);
    EXPECT_THROW(mix.process_(big, 17), std::invalid_argument);
    EXPECT_THROW(mix.process_(wrongRows, 4), std::invalid_argument);

    EXPECT_THROW(conv.SetMaxBufferSize(-1), std::invalid_argument);
    EXPECT_THROW(mix.SetMaxBufferSize(-1), std::invalid_argument);
}

TEST(ConvRealtime, ProcessAllocatesNothingOnceSized)
{
    // Small and large weight matrices: the large ones would make the general
    // matrix kernel reach for heap workspace.
    constexpr int maxBlock = 4096;
    // No weights are loaded, because this test looks at allocations and locks and not at output
    // values.
    neural::Conv1D wide(16, 16, 3, 1, 64, 1);
    neural::Conv1D depthwise(8, 8, 2, 1, 7, 8);
    neural::Conv1D large(128, 128, 2, 1, 3, 1);
    neural::Conv1x1 mix(16, 8, true, 2);
    neural::Conv1x1 scale(8, 8, true, 8);
    neural::Conv1x1 huge(256, 128, true, 1);
    neural::Conv1D smallGroups(128, 64, 3, 1, 5, 32);
    neural::Conv1D largeGroups(256, 256, 2, 1, 3, 2);
    neural::Conv1x1 smallGroupsMix(256, 128, true, 64);
    neural::Conv1x1 largeGroupsMix(256, 256, false, 2);
    for (neural::Conv1D* c : {&wide, &depthwise, &large, &smallGroups, &largeGroups})
        c->SetMaxBufferSize(maxBlock);
    for (neural::Conv1x1* c : {&mix, &scale, &huge, &smallGroupsMix, &largeGroupsMix})
        c->SetMaxBufferSize(maxBlock);
    // Built before the counter starts, because the matrix itself allocates.
    const Eigen::MatrixXf in256 = Eigen::MatrixXf::Random(256, maxBlock);

    testsupport::ScopedAllocCounter counter;
    // The full block comes up again after shorter ones, so the layers with history meet it at a
    // different position than the first time.
    for (int n : {maxBlock, 1, 333, maxBlock, 64})
    {
        wide.Process(in256.topRows(16), n);
        // These are views into a matrix of 256 rows, so their column stride differs from their row
        // count. A layer that copied its input into a temporary would show up in the count.
        depthwise.Process(in256.middleRows(3, 8), n);
        large.Process(in256.topRows(128), n);
        // Passes exactly n columns, while the other calls hand over all 4096 and let n pick the
        // part to use; both forms have to work without a copy.
        mix.process_(in256.topRows(16).leftCols(n), n);
        scale.process_(in256.topRows(8), n);
        huge.process_(in256, n);
        smallGroups.Process(in256.topRows(128), n);
        largeGroups.Process(in256, n);
        smallGroupsMix.process_(in256, n);
        largeGroupsMix.process_(in256, n);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}

} // namespace
