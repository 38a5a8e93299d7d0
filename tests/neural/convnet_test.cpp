/*
 * Checks the ConvNet architecture from the outside: a model is loaded from JSON and a flat weight
 * list, run over audio in blocks, and compared with a slow calculation in double precision.
 * ReferenceConvNet draws random parameters and records them in file order, so one object supplies
 * both the weights for load() and the expected output from run(). The cases in kCases are shared
 * by several tests, two of which pick theirs by index. The remaining tests use hand-computed
 * numbers or compare the exact text of the exception thrown while loading.
 */
#include "neural/convnet.h"
#include "neural/model.h"

#include "support/alloc_counter.h"
#include "model_signal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using modeltest::expectClose;
using modeltest::randomSignal;
using modeltest::Signal;
using modeltest::stream;
using nlohmann::json;

json modelFile(const json& config, const std::vector<float>& weights)
{
    return json{{"version", "0.5.4"}, {"architecture", "ConvNet"}, {"config", config}, {"weights", weights}};
}

// Weight count and configuration errors surface here as exceptions, which is why the refusal tests
// wrap this call alone.
std::unique_ptr<neural::DSP> load(const json& config, const std::vector<float>& weights)
{
    return neural::get_dsp(modelFile(config, weights), neural::DspLoadOptions{});
}

// Scalar activations for the reference. An unknown name throws logic_error, which the handlers for
// runtime_error in this file do not catch, so a case added without a reference formula cannot pass
// as a refused model.
double activate(const std::string& name, double x)
{
    if (name == "Tanh")
        return std::tanh(x);
    if (name == "ReLU")
        return x > 0 ? x : 0.0;
    if (name == "Hardtanh")
        return std::clamp(x, -1.0, 1.0);
    if (name == "LeakyReLU")
        return x > 0 ? x : 0.01 * x;
    throw std::logic_error("no reference for " + name);
}

// A ConvNet computed frame by frame straight from its defining equations, with
// its parameters drawn at random and written out in the model file's order.
struct ReferenceConvNet
{
    // Parameters of one dilated convolution with two taps. Either bias is filled, or mean, var,
    // gamma, beta and eps are, depending on batchnorm; run() relies on that flag to know which
    // vectors may be indexed.
    struct Block
    {
        int in = 0, out = 0, groups = 1, dilation = 1;
        bool batchnorm = false;
        // k = 0 weighs the frame dilation steps back and k = 1 the current frame. The matrices are
        // stored dense even for grouped blocks.
        std::vector<std::vector<std::vector<double>>> tap; // [k][o][i]
        std::vector<double> bias, mean, var, gamma, beta;
        double eps = 0.0;
    };
    std::vector<Block> blocks;
    std::vector<std::vector<double>> headWeight; // [o][c]
    std::vector<double> headBias;
    std::string activation;
    // Grows by one float with each draw, so its order is the order of the draws in the
    // constructor.
    std::vector<float> weights;

    // The sequence of draws is the file layout: for each block the taps, then the bias or the
    // batch norm values, and after the last block the head weights and head biases. Swapping two
    // loops would hand the model the same numbers in other roles. groups has to divide both
    // channels and inChannels, as the integer divisions below would otherwise leave channels
    // without taps.
    ReferenceConvNet(int channels, const std::vector<int>& dilations, bool batchnorm, const std::string& activation_,
                     int groups, int inChannels, int outChannels, std::mt19937& rng)
        : activation(activation_)
    {
        std::uniform_real_distribution<float> weight(-0.6f, 0.6f);
        // Bounded away from zero, so the square root in run() has a positive argument and the
        // division by it stays moderate.
        std::uniform_real_distribution<float> variance(0.3f, 2.0f);
        // Returns exactly the float that was recorded, widened to double, so the reference and the
        // model start from identical parameters and differ only in arithmetic.
        auto draw = [&](std::uniform_real_distribution<float>& d, float factor = 1.0f) {
            const float v = d(rng) * factor;
            weights.push_back(v);
            return static_cast<double>(v);
        };
        for (size_t b = 0; b < dilations.size(); ++b)
        {
            Block blk;
            // The first block takes the model's inputs; the later ones take the previous block's
            // output.
            blk.in = b == 0 ? inChannels : channels;
            blk.out = channels;
            blk.groups = groups;
            blk.dilation = dilations[b];
            blk.batchnorm = batchnorm;
            // Entries that link different groups keep this zero, which lets run() sum over all
            // inputs without knowing about groups.
            blk.tap.assign(2, std::vector<std::vector<double>>(blk.out, std::vector<double>(blk.in, 0.0)));
            const int outG = blk.out / groups, inG = blk.in / groups;
            // Tap index innermost, then input, output and group. With 4 channels, 2 inputs and 2
            // groups, outG is 2 and inG is 1, so g = 1, o = 0 fills tap[0][2][1] and then
            // tap[1][2][1].
            for (int g = 0; g < groups; ++g)
                for (int o = 0; o < outG; ++o)
                    for (int i = 0; i < inG; ++i)
                        for (int k = 0; k < 2; ++k)
                            blk.tap[k][g * outG + o][g * inG + i] = draw(weight);
            // A batch norm block has no convolution bias in the file, because beta already
            // provides an offset.
            if (!batchnorm)
            {
                for (int o = 0; o < blk.out; ++o)
                    blk.bias.push_back(draw(weight));
            }
            else
            {
                // Four separate runs over the channels, not one run of four values per channel.
                for (int o = 0; o < blk.out; ++o)
                    blk.mean.push_back(draw(weight));
                for (int o = 0; o < blk.out; ++o)
                    blk.var.push_back(draw(variance));
                for (int o = 0; o < blk.out; ++o)
                    blk.gamma.push_back(draw(weight));
                for (int o = 0; o < blk.out; ++o)
                    blk.beta.push_back(draw(weight));
                // One eps for the whole block, between 0.0003 and 0.002.
                blk.eps = draw(variance, 1e-3f);
            }
            blocks.push_back(blk);
        }
        // The head is a dense layer without groups. All its weight rows come before the first
        // bias.
        headWeight.assign(outChannels, std::vector<double>(channels));
        for (auto& row : headWeight)
            for (double& w : row)
                w = draw(weight);
        for (int o = 0; o < outChannels; ++o)
            headBias.push_back(draw(weight));
    }

    // Evaluates one block over the entire signal before starting the next, so the whole input has
    // to be present. Blocks play no part here, which makes the result independent of how the
    // model's input is split.
    Signal run(const Signal& x) const
    {
        Signal signal = x;
        const size_t frames = x.front().size();
        for (const Block& blk : blocks)
        {
            Signal y(blk.out, std::vector<double>(frames, 0.0));
            for (size_t t = 0; t < frames; ++t)
                for (int o = 0; o < blk.out; ++o)
                {
                    double acc = blk.batchnorm ? 0.0 : blk.bias[o];
                    for (int i = 0; i < blk.in; ++i)
                    {
                        // Frames before the start count as zero at the input of each block, not
                        // only at the model's input. The model matches this when it has not been
                        // prewarmed; after a prewarm the reference needs leading silence as well.
                        const double past = t >= size_t(blk.dilation) ? signal[i][t - blk.dilation] : 0.0;
                        acc += blk.tap[0][o][i] * past + blk.tap[1][o][i] * signal[i][t];
                    }
                    // Normalisation comes before the activation, so it can be folded into the
                    // convolution as a scale and an offset.
                    if (blk.batchnorm)
                        acc = (acc - blk.mean[o]) / std::sqrt(blk.var[o] + blk.eps) * blk.gamma[o] + blk.beta[o];
                    y[o][t] = activate(activation, acc);
                }
            signal = std::move(y);
        }
        Signal out(headWeight.size(), std::vector<double>(frames, 0.0));
        for (size_t o = 0; o < headWeight.size(); ++o)
            for (size_t t = 0; t < frames; ++t)
            {
                double acc = headBias[o];
                for (size_t c = 0; c < headWeight[o].size(); ++c)
                    acc += headWeight[o][c] * signal[c][t];
                out[o][t] = acc;
            }
        return out;
    }
};

// Prepends zeros to each channel. Silence does not leave a biased network at zero, so the
// reference has to pass through it too before it can match a prewarmed model.
Signal withLeadingSilence(const Signal& x, size_t silence)
{
    Signal s = x;
    for (auto& ch : s)
        ch.insert(ch.begin(), silence, 0.0);
    return s;
}

// The members are filled by position in kCases, so their order matters.
struct ConvNetCase
{
    int channels;
    std::vector<int> dilations;
    bool batchnorm;
    const char* activation;
    int groups;
    int inChannels;
    int outChannels;
};

// The tests refer to entries 1 and 2 by index, and the allocation test depends on entry 1 having
// two inputs and one output. New cases belong at the end.
const ConvNetCase kCases[] = {
    {4, {1, 2, 4}, false, "Tanh", 1, 1, 1},     {4, {1, 2, 4}, true, "ReLU", 2, 2, 1},
    {6, {3, 1}, true, "Tanh", 3, 3, 2},         {2, {2}, false, "Hardtanh", 2, 2, 2}, // depthwise first block
    {8, {1, 8, 2}, true, "LeakyReLU", 8, 8, 1},                                       // depthwise throughout
    {3, {5, 2, 1}, false, "ReLU", 1, 1, 3},
};

json configOf(const ConvNetCase& c)
{
    return json{{"channels", c.channels},       {"dilations", c.dilations}, {"batchnorm", c.batchnorm},
                {"activation", c.activation},   {"groups", c.groups},       {"in_channels", c.inChannels},
                {"out_channels", c.outChannels}};
}

// Rounds up to whole blocks: 8 samples with a block of 32 give (8 + 31) / 32 * 32 = 32. Any
// silence that covers the dilations leaves the network in the same settled state, so the result
// only has to be long enough, not equal to what the model ran.
int prewarmFrames(int prewarmSamples, int maxBlock)
{
    return (prewarmSamples + maxBlock - 1) / maxBlock * maxBlock;
}

// Weights, input and prewarm silence go through both calculations, and the model gets its input in
// blocks of unequal size, up to the promised maximum.
TEST(ConvNet, MatchesReferenceStreamedInMixedBlocksAfterPrewarm)
{
    std::mt19937 rng(1234);
    const int maxBlock = 32;
    for (const ConvNetCase& c : kCases)
    {
        SCOPED_TRACE(configOf(c).dump());
        ReferenceConvNet ref(c.channels, c.dilations, c.batchnorm, c.activation, c.groups, c.inChannels, c.outChannels,
                             rng);
        auto model = load(configOf(c), ref.weights);
        // The output depends on the current frame plus one step back per dilation: dilations 1, 2
        // and 4 give 1 + 7 = 8.
        int sum = 1;
        for (int d : c.dilations)
            sum += d;
        ASSERT_EQ(model->GetPrewarmSamples(), sum);
        model->Reset(48000.0, maxBlock);

        const Signal x = randomSignal(c.inChannels, 300, rng);
        const size_t warm = size_t(prewarmFrames(sum, maxBlock));
        // The expected signal is longer than the streamed one by warm frames, hence the extra
        // argument to expectClose.
        const Signal expected = ref.run(withLeadingSilence(x, warm));
        const Signal actual = stream(*model, x, {1, 5, maxBlock, 17, 2, maxBlock, 31});
        expectClose(actual, expected, 1e-4, warm);
    }
}

// A maximum passed to Reset is a promise about typical blocks, not a limit on correctness.
TEST(ConvNet, BlocksLongerThanPromisedOrBeforeAnyMaximumMatchReference)
{
    std::mt19937 rng(99);
    const ConvNetCase& c = kCases[2];
    ReferenceConvNet ref(c.channels, c.dilations, c.batchnorm, c.activation, c.groups, c.inChannels, c.outChannels,
                         rng);
    const Signal x = randomSignal(c.inChannels, 400, rng);
    const Signal expected = ref.run(x);

    auto model = load(configOf(c), ref.weights);
    // Without prewarming the history starts at zero, as in ref.run(x) with no added silence.
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 16);
    expectClose(stream(*model, x, {100, 7, 150}), expected, 1e-4);

    // Neither Reset nor SetMaxBufferSize is called here, so the first block arrives with no
    // maximum known, and a larger one follows.
    auto unsized = load(configOf(c), ref.weights);
    expectClose(stream(*unsized, x, {64, 200, 3}), expected, 1e-4);
}

TEST(ConvNet, ProcessAllocatesNothingAfterReset)
{
    std::mt19937 rng(7);
    const ConvNetCase& c = kCases[1];
    ReferenceConvNet ref(c.channels, c.dilations, c.batchnorm, c.activation, c.groups, c.inChannels, c.outChannels,
                         rng);
    Signal x = randomSignal(c.inChannels, 2000, rng);
    std::vector<double> y(x[0].size());
    // Both settings matter: without prewarming, the first process call has to find its buffers
    // already sized by Reset.
    for (bool prewarm : {true, false})
    {
        auto model = load(configOf(c), ref.weights);
        model->SetPrewarmOnReset(prewarm);
        model->Reset(48000.0, 64);
        // Counting starts only after loading and Reset, both of which may allocate. The blocks
        // below add up to 1046 frames, within the 2000 available.
        testsupport::ScopedAllocCounter counter;
        // Enough maximum-size blocks for the input history to rewind, and an
        // oversized block that is run in slices.
        size_t pos = 0;
        for (int len : {64, 1, 13, 64, 64, 200, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64})
        {
            double* in[2] = {x[0].data() + pos, x[1].data() + pos};
            double* out[1] = {y.data() + pos};
            model->process(in, out, len);
            pos += size_t(len);
        }
        EXPECT_EQ(counter.allocations(), 0u) << "prewarm " << prewarm;
        EXPECT_EQ(counter.locks(), 0u);
    }
}

TEST(ConvNet, BatchNormIsFoldedIntoScaleAndOffset)
{
    // running_var 3, eps 1, weight 2, bias 0.5, running_mean 1: scale 1, offset -0.5.
    const json config{{"channels", 1}, {"dilations", {1}}, {"batchnorm", true}, {"activation", "Hardtanh"}};
    // The input x becomes (x - 1) / sqrt(3 + 1) * 2 + 0.5 = x - 0.5. Hardtanh passes values in
    // [-1, 1] unchanged, so the fold can be read directly from the output.
    const std::vector<float> weights{0.0f, 1.0f,                   // taps: older frame, current frame
                                     1.0f, 3.0f, 2.0f, 0.5f, 1.0f, // mean, var, weight, bias, eps
                                     1.0f, 0.0f};                  // head weight, head bias
    auto model = load(config, weights);
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 8);
    // The 9.0 in y lies outside Hardtanh's range, so a frame left unwritten would show.
    std::vector<double> x{0.0, 0.25, 1.0, 1.5}, y(4, 9.0);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};
    model->process(in, out, 4);
    EXPECT_THAT(y, testing::Pointwise(testing::DoubleNear(1e-6), std::vector<double>{-0.5, -0.25, 0.5, 1.0}));
}

struct WeightCountCase
{
    bool batchnorm;
    size_t count;
    const char* error; // nullptr: loads
};

// For 4 channels and three blocks the count is (8 + 4) + 2 * (32 + 4) for the blocks and 4 + 1 for
// the head, 89 in total. Batch norm replaces 4 biases per block by 4 * 4 + 1 = 17 values, which
// adds 3 * 13 and gives 128.
TEST(ConvNet, WeightCountsAreCheckedBothWays)
{
    const WeightCountCase cases[] = {
        {false, 89, nullptr},
        {false, 90, "Didn't touch all the weights when initializing ConvNet"},
        {false, 88, "ConvNet needs 89 weights but the model file has 88."},
        {false, 0, "ConvNet needs 89 weights but the model file has 0."},
        {true, 128, nullptr},
        {true, 129, "Didn't touch all the weights when initializing ConvNet"},
        {true, 127, "ConvNet needs 128 weights but the model file has 127."},
    };
    for (const WeightCountCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.count) + (c.batchnorm ? " with batch norm" : ""));
        const json config{{"channels", 4},        {"dilations", {1, 2, 4}}, {"batchnorm", c.batchnorm},
                          {"activation", "Tanh"}, {"in_channels", 1},       {"out_channels", 1},
                          {"groups", 1}};
        // Positive variances keep the folded batch norm finite.
        const std::vector<float> weights(c.count, 0.5f);
        if (!c.error)
        {
            auto model = load(config, weights);
            EXPECT_EQ(model->GetPrewarmSamples(), 8);
            continue;
        }
        try
        {
            load(config, weights);
            ADD_FAILURE() << "loaded";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), c.error);
        }
    }

    // Groups and depthwise blocks too: one weight short of the exact list is
    // refused before anything is read.
    std::mt19937 rng(3);
    for (const ConvNetCase& c : kCases)
    {
        SCOPED_TRACE(configOf(c).dump());
        ReferenceConvNet ref(c.channels, c.dilations, c.batchnorm, c.activation, c.groups, c.inChannels, c.outChannels,
                             rng);
        std::vector<float> shortList = ref.weights;
        shortList.pop_back();
        // The list drawn by the reference is the exact one, so its size is the count the message
        // must name.
        const std::string expected = "ConvNet needs " + std::to_string(ref.weights.size()) +
                                     " weights but the model file has " + std::to_string(shortList.size()) + ".";
        try
        {
            load(configOf(c), shortList);
            ADD_FAILURE() << "loaded";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

// edit changes a valid configuration in one respect; message is the text expected from the first
// check that objects.
struct BadConfigCase
{
    const char* name;
    std::function<void(json&)> edit;
    const char* message; // nullptr: any exception of the JSON library
};

TEST(ConvNet, RefusesBadConfigurations)
{
    // For the absurd width the count is 300000 for the first block, 2 * 100000 * 100000 + 100000
    // for the second and 100001 for the head. The sum, 20000500001, does not fit in 32 bits.
    const BadConfigCase cases[] = {
        {"zero channels", [](json& j) { j["channels"] = 0; }, "ConvNet channels must be at least 1, got 0."},
        {"negative channels", [](json& j) { j["channels"] = -4; }, "ConvNet channels must be at least 1, got -4."},
        {"no dilations", [](json& j) { j["dilations"] = json::array(); }, "ConvNet dilations must not be empty."},
        {"zero dilation",
         [](json& j) {
             // The bad value comes second, so looking at the first dilation alone would miss it.
             j["dilations"] = {1, 0};
         },
         "ConvNet dilations must be at least 1, got 0."},
        {"negative dilation", [](json& j) { j["dilations"] = {-2}; }, "ConvNet dilations must be at least 1, got -2."},
        {"dilation beyond the history's bound",
         [](json& j) {
             j["dilations"] = {1, 524289};
         },
         "ConvNet dilations must be at most 524288, got 524289."},
        {"history bound shared by the inputs",
         [](json& j) {
             // With four inputs the bound shrinks to 524288 / 4 = 131072, so this dilation, fine
             // for one input, is one too many.
             j["dilations"] = {131073};
             j["in_channels"] = 4;
         },
         "ConvNet dilations must be at most 131072, got 131073."},
        {"too many inputs", [](json& j) { j["in_channels"] = 2049; },
         "ConvNet in_channels must be at most 2048, got 2049."},
        {"zero groups", [](json& j) { j["groups"] = 0; }, "ConvNet groups must be at least 1, got 0."},
        {"groups not dividing the width",
         [](json& j) {
             j["groups"] = 3;
             // Makes the inputs divisible by 3, leaving the 4 channels as the only mismatch.
             j["in_channels"] = 3;
         },
         "out_channels (4) must be divisible by numGroups (3)"},
        {"zero input channels", [](json& j) { j["in_channels"] = 0; }, "Channel counts must be positive"},
        {"zero output channels", [](json& j) { j["out_channels"] = 0; }, "Channel counts must be positive"},
        // Counted from the configuration alone: shaping first would allocate
        // two 100000 x 100000 tap matrices before noticing the short list.
        {"absurd width with few weights", [](json& j) { j["channels"] = 100000; },
         "ConvNet needs 20000500001 weights but the model file has 200."},
        {"unknown activation", [](json& j) { j["activation"] = "tanh"; }, "Unknown activation type: tanh"},
        {"numeric batchnorm", [](json& j) { j["batchnorm"] = 1; }, nullptr},
        {"missing activation", [](json& j) { j.erase("activation"); }, nullptr},
        {"missing dilations", [](json& j) { j.erase("dilations"); }, nullptr},
    };
    for (const BadConfigCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so an edit does not carry over to the next one.
        json config{{"channels", 4}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}};
        c.edit(config);
        // The unedited configuration needs 12 + 36 + 5 = 53 weights, so 200 would be refused as
        // well. Only the exact message shows that the intended check fired.
        const std::vector<float> weights(200, 0.1f);
        if (c.message)
        {
            try
            {
                load(config, weights);
                ADD_FAILURE() << "loaded";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        else
        {
            // The library's exceptions do not derive from runtime_error, so a refusal over the
            // weight count would not satisfy this.
            EXPECT_THROW(load(config, weights), json::exception);
        }
    }
}

} // namespace
