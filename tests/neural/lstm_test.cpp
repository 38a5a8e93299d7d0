/*
 * Checks the LSTM model against an independent double-precision LSTM and against hand-worked
 * values. The reference draws random parameters and also lists them as the weights of a JSON
 * model, so the model under test and the reference start from identical parameters and state. Both
 * are then fed the same signals, and since each carries its state from call to call, every reset
 * with prewarm on the model has to be matched by an equal run of silence on the reference. Further
 * tests cover prewarm length, allocations while processing, and the errors raised for bad
 * configurations.
 */
#include "neural/lstm.h"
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

json lstmConfig(int layers, int inputSize, int hidden, int inChannels = 1, int outChannels = 1)
{
    return json{{"num_layers", layers},
                {"input_size", inputSize},
                {"hidden_size", hidden},
                {"in_channels", inChannels},
                {"out_channels", outChannels}};
}

// Builds the model through the JSON loader. A sampleRate of zero or less leaves the sample_rate
// key out altogether, so the default exercises a file that states no rate.
std::unique_ptr<neural::DSP> load(const json& config, const std::vector<float>& weights, double sampleRate = -1.0)
{
    json file{{"version", "0.5.4"}, {"architecture", "LSTM"}, {"config", config}, {"weights", weights}};
    if (sampleRate > 0)
        file["sample_rate"] = sampleRate;
    return neural::get_dsp(file, neural::DspLoadOptions{});
}

double sigmoid(double v)
{
    return 1.0 / (1.0 + std::exp(-v));
}

// An LSTM stepped one frame at a time, in double precision, straight from the
// gate equations; its parameters are drawn at random and written out in the
// model file's order.
struct ReferenceLstm
{
    // h and c are the running state. They start from drawn values rather than zero and are
    // overwritten by each step, so they carry over between runs.
    struct Layer
    {
        int inputs = 0;
        std::vector<std::vector<double>> w; // [gate row][input then hidden]
        std::vector<double> b, h, c;
    };
    int inChannels, outChannels, inputSize, hidden;
    std::vector<Layer> layers;
    std::vector<std::vector<double>> headWeight;
    std::vector<double> headBias;
    // Parameters in the order they were drawn, as floats, ready to be passed to load.
    std::vector<float> weights;

    ReferenceLstm(int numLayers, int inputSize_, int hidden_, int inChannels_, int outChannels_, std::mt19937& rng)
        : inChannels(inChannels_)
        , outChannels(outChannels_)
        , inputSize(inputSize_)
        , hidden(hidden_)
    {
        std::uniform_real_distribution<float> d(-0.7f, 0.7f);
        // Returns the value read back from the float list, so the reference computes with exactly
        // the number the model file holds. The order of the draw calls is the file layout: per
        // layer the gate rows, biases, initial h and initial c, then head weights and head biases.
        // Reordering them would break the match.
        auto draw = [&] {
            weights.push_back(d(rng));
            return static_cast<double>(weights.back());
        };
        for (int l = 0; l < numLayers; ++l)
        {
            Layer layer;
            // The first layer reads the padded input frame; later ones read the hidden vector of
            // the layer below.
            layer.inputs = l == 0 ? inputSize : hidden;
            layer.w.assign(4 * hidden, std::vector<double>(layer.inputs + hidden));
            for (auto& row : layer.w)
                for (double& v : row)
                    v = draw();
            for (int i = 0; i < 4 * hidden; ++i)
                layer.b.push_back(draw());
            for (int i = 0; i < hidden; ++i)
                layer.h.push_back(draw());
            for (int i = 0; i < hidden; ++i)
                layer.c.push_back(draw());
            layers.push_back(layer);
        }
        // Head values are drawn even with zero layers, where step ignores them, because the loader
        // still counts them: 3 hidden units and 2 outputs need 2 * 3 + 2 = 8 weights.
        headWeight.assign(outChannels, std::vector<double>(hidden));
        for (auto& row : headWeight)
            for (double& v : row)
                v = draw();
        for (int o = 0; o < outChannels; ++o)
            headBias.push_back(draw());
    }

    // Advances the state by one frame and returns one value per output channel. The frame must not
    // be longer than inputSize, since it is copied into a vector of that size.
    std::vector<double> step(const std::vector<double>& frame)
    {
        // Inputs beyond the channel count stay zero: with input size 3 and 2 channels, x[2] is
        // always 0.
        std::vector<double> x(inputSize, 0.0);
        std::copy(frame.begin(), frame.end(), x.begin());
        if (layers.empty())
        {
            // With no layers the input passes straight through. Surplus inputs are dropped and
            // surplus outputs stay zero, so 1 channel in and 2 out gives {x[0], 0}.
            std::vector<double> y(outChannels, 0.0);
            for (int c = 0; c < std::min(inChannels, outChannels); ++c)
                y[c] = x[c];
            return y;
        }
        for (Layer& layer : layers)
        {
            // All gate rows are computed before h changes, because each row reads the whole hidden
            // vector of the previous frame.
            std::vector<double> gate(4 * hidden);
            for (int r = 0; r < 4 * hidden; ++r)
            {
                double acc = layer.b[r];
                for (int i = 0; i < layer.inputs; ++i)
                    acc += layer.w[r][i] * x[i];
                for (int k = 0; k < hidden; ++k)
                    acc += layer.w[r][layer.inputs + k] * layer.h[k];
                gate[r] = acc;
            }
            for (int k = 0; k < hidden; ++k)
            {
                // The rows form four blocks of hidden rows: input gate, forget gate, candidate,
                // output gate. With 4 hidden units, unit 1 uses rows 1, 5, 9 and 13. The cell is
                // updated first, as the new h is taken from the new c.
                const double i = sigmoid(gate[k]), f = sigmoid(gate[hidden + k]);
                const double g = std::tanh(gate[2 * hidden + k]), o = sigmoid(gate[3 * hidden + k]);
                layer.c[k] = f * layer.c[k] + i * g;
                layer.h[k] = o * std::tanh(layer.c[k]);
            }
            x = layer.h;
        }
        std::vector<double> y(headBias);
        for (int o = 0; o < outChannels; ++o)
            for (int k = 0; k < hidden; ++k)
                y[o] += headWeight[o][k] * x[k];
        return y;
    }

    // Steps through the signal frame by frame, indexed as [channel][frame]. It needs at least one
    // channel, whose length sets the frame count. State is not reset, so successive runs act as
    // one continuous signal.
    Signal run(const Signal& input)
    {
        const size_t frames = input.front().size();
        Signal out(outChannels, std::vector<double>(frames));
        std::vector<double> frame(input.size());
        for (size_t t = 0; t < frames; ++t)
        {
            for (size_t c = 0; c < input.size(); ++c)
                frame[c] = input[c][t];
            const std::vector<double> y = step(frame);
            for (int o = 0; o < outChannels; ++o)
                out[o][t] = y[o];
        }
        return out;
    }

    // Moves the state on as a prewarm does; the output is discarded.
    void runSilence(size_t frames) { run(Signal(inChannels, std::vector<double>(frames, 0.0))); }
};

struct LstmCase
{
    int layers, inputSize, hidden, inChannels, outChannels;
};

const LstmCase kCases[] = {
    {0, 1, 3, 1, 1},  {0, 2, 4, 2, 1}, {0, 1, 2, 1, 2}, {1, 1, 1, 1, 1},
    {1, 1, 16, 1, 1}, {1, 3, 5, 2, 2}, {2, 2, 8, 2, 1}, {2, 1, 4, 1, 3},
};

// Model files carry sample_rate 100, so a reset runs 50 samples of silence,
// rounded up to whole blocks of the maximum size.
constexpr double kRate = 100.0;
// Largest block passed after a reset in the mixed-block test. The 50 prewarm samples need four
// blocks of 16, which gives the 64 frames below.
constexpr int kMaxBlock = 16;
constexpr size_t kPrewarmFrames = 64;

TEST(Lstm, MatchesReferenceStreamedInMixedBlocksAcrossResets)
{
    // One generator with a fixed seed serves all cases, so adding or reordering cases changes the
    // parameters and signals of those that follow.
    std::mt19937 rng(42);
    for (const LstmCase& c : kCases)
    {
        const json config = lstmConfig(c.layers, c.inputSize, c.hidden, c.inChannels, c.outChannels);
        SCOPED_TRACE(config.dump());
        ReferenceLstm ref(c.layers, c.inputSize, c.hidden, c.inChannels, c.outChannels, rng);
        auto model = load(config, ref.weights, kRate);
        ASSERT_EQ(model->GetPrewarmSamples(), 50);

        // The state runs on from the initial values through the prewarm, and
        // a later reset continues from where processing left off.
        model->Reset(48000.0, kMaxBlock);
        ref.runSilence(kPrewarmFrames);
        const Signal a = randomSignal(c.inChannels, 150, rng);
        expectClose(stream(*model, a, {1, 7, kMaxBlock, 3, 11}), ref.run(a), 1e-4);

        model->Reset(48000.0, kMaxBlock);
        ref.runSilence(kPrewarmFrames);
        const Signal b = randomSignal(c.inChannels, 100, rng);
        expectClose(stream(*model, b, {kMaxBlock, 5}), ref.run(b), 1e-4);

        // Without prewarm a reset leaves the state untouched.
        model->SetPrewarmOnReset(false);
        // No runSilence follows here: the reference goes directly from signal b to signal d.
        model->Reset(48000.0, kMaxBlock);
        const Signal d = randomSignal(c.inChannels, 40, rng);
        expectClose(stream(*model, d, {2, 9}), ref.run(d), 1e-4);
    }
}

TEST(Lstm, SingleUnitWithZeroGatesHoldsTheHeadBias)
{
    // 4 x 2 gate weights, 4 biases, initial hidden and cell, head weight, head bias.
    std::vector<float> weights(16, 0.0f);
    // Index 14 is the head weight and 15 the head bias. Zero gate sums give i = f = o = 0.5 and g
    // = 0, so c = 0.5 * 0 + 0.5 * 0 = 0 and h = 0. The output is 3 * 0 + 0.7 = 0.7 whatever the
    // input; a hidden value other than zero would show up tripled.
    weights[14] = 3.0f;
    weights[15] = 0.7f;
    auto model = load(lstmConfig(1, 1, 1), weights);
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 8);
    std::vector<double> x{1.0, -0.5, 0.25, 0.9}, y(4);
    double* in[1] = {x.data()};
    double* out[1] = {y.data()};
    model->process(in, out, 4);
    for (double v : y)
        EXPECT_NEAR(v, 0.7, 1e-6);

    // Surplus weights are ignored.
    weights.push_back(1.0f);
    EXPECT_NO_THROW(load(lstmConfig(1, 1, 1), weights));
}

TEST(Lstm, PrewarmLastsHalfASecondOfTheTrainingRate)
{
    // The rate of -1 stands for a file without sample_rate, which gives a prewarm of one sample.
    const std::pair<double, int> cases[] = {{44100.0, 22050}, {48000.0, 24000}, {100.0, 50}, {-1.0, 1}};
    const std::vector<float> weights(16, 0.0f);
    for (const auto& [rate, samples] : cases)
        EXPECT_EQ(load(lstmConfig(1, 1, 1), weights, rate)->GetPrewarmSamples(), samples) << rate;

    // Rates below any a model file may give, built without the loader: the
    // prewarm never drops below one sample.
    const std::pair<double, int> tiny[] = {{5.0, 2}, {3.0, 1}};
    for (const auto& [rate, samples] : tiny)
    {
        neural::lstm::LSTMConfig config;
        config.num_layers = 1;
        config.input_size = 1;
        config.hidden_size = 1;
        std::vector<float> w = weights;
        EXPECT_EQ(neural::lstm::LSTM(config, w, rate).GetPrewarmSamples(), samples) << rate;
    }
}

TEST(Lstm, ProcessAllocatesNothingAfterReset)
{
    std::mt19937 rng(5);
    ReferenceLstm ref(2, 2, 8, 2, 1, rng);
    auto model = load(lstmConfig(2, 2, 8, 2, 1), ref.weights, 48000.0);
    model->Reset(48000.0, 64);
    Signal x = randomSignal(2, 256, rng);
    std::vector<double> y(256);
    // Counting starts after loading, Reset and the buffers, which may allocate. The loop's pointer
    // arrays live on the stack, so it adds no allocations of its own.
    testsupport::ScopedAllocCounter counter;
    for (size_t pos = 0; pos < 256; pos += 64)
    {
        double* in[2] = {x[0].data() + pos, x[1].data() + pos};
        double* out[1] = {y.data() + pos};
        model->process(in, out, 64);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.locks(), 0u);
}

struct BadConfigCase
{
    const char* name;
    json config;
    // Number of weights to supply, each set to 0.1. In the cases about bad sizes or channel counts
    // it is large enough that a shortage cannot be the cause of the error.
    size_t weights;
    const char* message; // nullptr: any exception of the JSON library
};

TEST(Lstm, RefusesBadConfigurationsAndShortWeightLists)
{
    // The expected totals follow from the layout. Two layers with 1 input and 3 hidden units need
    // 12 * 4 + 12 + 6 = 66 and 12 * 6 + 12 + 6 = 90, plus 4 for the head, so 160. In the huge case
    // a layer after the first has 8000000000 * 4000000000 gate weights, beyond 64 bits, so the
    // message is matched without its total.
    const BadConfigCase cases[] = {
        {"negative layers", lstmConfig(-1, 1, 4), 100, "LSTM num_layers must not be negative, got -1."},
        {"zero input size", lstmConfig(1, 0, 4), 100, "LSTM input_size must be at least 1, got 0."},
        {"zero hidden size", lstmConfig(1, 1, 0), 100, "LSTM hidden_size must be at least 1, got 0."},
        {"negative hidden size", lstmConfig(0, 1, -3), 100, "LSTM hidden_size must be at least 1, got -3."},
        {"more channels than inputs", lstmConfig(1, 2, 4, 3, 1), 500,
         "LSTM in_channels (3) must not exceed input_size (2)."},
        {"zero input channels", lstmConfig(1, 1, 4, 0, 1), 500, "Channel counts must be positive"},
        {"zero output channels", lstmConfig(1, 1, 4, 1, 0), 500, "Channel counts must be positive"},
        {"one weight short", lstmConfig(1, 1, 1), 15, "LSTM needs 16 weights but the model file has 15."},
        {"no weights", lstmConfig(2, 1, 3), 0, "LSTM needs 160 weights but the model file has 0."},
        {"head weights short without layers", lstmConfig(0, 1, 3, 1, 2), 7,
         "LSTM needs 8 weights but the model file has 7."},
        {"huge sizes", lstmConfig(1000, 1, 2000000000), 10, "weights but the model file has 10."},
        {"missing hidden size", json{{"num_layers", 1}, {"input_size", 1}}, 100, nullptr},
        {"text layer count", json{{"num_layers", "1"}, {"input_size", 1}, {"hidden_size", 1}}, 100, nullptr},
    };
    for (const BadConfigCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> weights(c.weights, 0.1f);
        if (c.message)
        {
            try
            {
                load(c.config, weights);
                // Reached when load did not throw. The failure is not fatal, so the remaining
                // cases still run.
                ADD_FAILURE() << "loaded";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
            }
        }
        else
        {
            // JSON library exceptions do not derive from std::runtime_error, hence the separate
            // branch.
            EXPECT_THROW(load(c.config, weights), json::exception);
        }
    }
}

} // namespace
