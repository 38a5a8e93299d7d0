/*
 * Checks the WaveNet model, its gating activations and its FiLM modulation against hand-computed
 * numbers, algebraic identities and a slow per-sample evaluator. Small JSON configurations are
 * turned into models with seeded random weights, reset to a sample rate and block size, then fed
 * signals in blocks. Because the same configuration and seed give the same weights, a test can
 * build twins and compare them, or hand the captured weights to the evaluator. Outputs are
 * compared within a tolerance, while error messages and weight counts must match exactly. Reset
 * comes before processing, and where zero history is needed, prewarm is switched off before that
 * Reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "neural/wavenet/config.h"
#include "neural/wavenet/film.h"
#include "neural/wavenet/gating.h"
#include "neural/wavenet/wavenet.h"
#include "neural/wavenet_test_support.h"
#include "support/alloc_counter.h"

using nlohmann::json;
using namespace neural::wavenet;
using wavenet_test::max_abs;
using wavenet_test::random_signal;
using wavenet_test::relative_error;
using wavenet_test::run_blocks;

namespace {

// The head maps to one output with a one-tap convolution, so by default it adds weights but no
// history. Tests overwrite single keys of the returned object to reach other shapes.
json layer_array(int input_size, int channels, std::vector<int> dilations, int kernel_size = 3)
{
    return {{"input_size", input_size},
            {"condition_size", 1},
            {"channels", channels},
            {"kernel_size", kernel_size},
            {"dilations", dilations},
            {"activation", "Tanh"},
            {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}}};
}

// A null head leaves the "head" key out altogether, which gives a model without a post head.
json one_array(const json& layer, const json& head = nullptr)
{
    json config = {{"layers", {layer}}, {"head_scale", 0.02}};
    if (!head.is_null())
        config["head"] = head;
    return config;
}

// Builds the general model with as many random weights as it needs: the count
// grows until the weight check stops refusing it.
std::unique_ptr<neural::DSP> build(const json& config, unsigned seed = 1, std::vector<float>* used = nullptr)
{
    // A fixed seed makes the weights repeatable: two calls with equal configuration and seed
    // return models with identical weights.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> weights;
    for (;;)
    {
        try
        {
            // The vector is passed as it stands and kept, so each retry extends the same sequence
            // by one value. For a 24-weight model the creation is refused for 0 to 23 weights and
            // succeeds on the 25th attempt.
            auto model = parse_config_json(config, -1.0).create(weights, -1.0);
            if (used)
                *used = weights;
            return model;
        }
        catch (const std::runtime_error& e)
        {
            // Only the "provided N weights" message means too few. Any other runtime error, such
            // as a shape mismatch, would repeat however many weights were added, so it is rethrown
            // to keep the loop from running forever.
            if (std::string(e.what()).rfind("Weight mismatch: provided", 0) != 0)
                throw;
            weights.push_back(u(rng));
        }
    }
}

// Both parsing and creation run inside the try block, so a configuration may be refused at either
// stage and the caller still gets the message. The marker text returned on success makes a missing
// error show up as a failed string comparison.
std::string build_error(const json& config, std::vector<float> weights)
{
    try
    {
        parse_config_json(config, -1.0).create(std::move(weights), -1.0);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(WaveNetModel, PrewarmLengthFollowsTheConvolutions)
{
    json layer = layer_array(1, 2, {1, 2, 4, 8});
    // Each layer with kernel 3 looks back 2 * dilation samples: 2 * (1 + 2 + 4 + 8) = 30, plus the
    // current sample gives 31. The one-tap head adds nothing.
    EXPECT_EQ(build(one_array(layer))->GetPrewarmSamples(), 31);
    const json head = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {3, 1}}, {"activation", "Tanh"}};
    // The post head's 3-tap convolution reaches 2 samples further back and its 1-tap convolution
    // none, so 31 becomes 33.
    EXPECT_EQ(build(one_array(layer, head))->GetPrewarmSamples(), 33);
}

TEST(WaveNetModel, WeightCountIsExact)
{
    json layer = layer_array(1, 2, {1}, 2);
    layer["bottleneck"] = 2;
    const json config = one_array(layer);
    std::vector<float> weights;
    build(config, 3, &weights);
    // Rechannel 2, dilated convolution 2 * 2 * 2 + 2 biases = 10, mixin 2, layer 1x1 2 * 2 + 2 =
    // 6, head 2 + 1 bias = 3 and the scale 1 add up to 24.
    ASSERT_EQ(weights.size(), 24u);
    // Too few and too many weights produce differently worded messages, and build() depends on the
    // wording of the first kind to know when to go on adding.
    EXPECT_EQ(build_error(config, std::vector<float>(23, 0.1f)),
              "Weight mismatch: provided 23 weights, but the model expects more.");
    EXPECT_EQ(build_error(config, std::vector<float>(25, 0.1f)),
              "Weight mismatch: assigned 24 weights, but 25 were provided.");
    EXPECT_EQ(build_error(config, {}), "Weight mismatch: provided 0 weights, but the model expects more.");
}

TEST(WaveNetModel, ScaleIsTheLastWeightAndThePostHeadActsOnTheScaledOutput)
{
    const json layer = layer_array(1, 2, {1, 2});
    std::vector<float> weights;
    auto plain = build(one_array(layer), 5, &weights);
    // Only the final value changes, so the scaled model differs from the plain one by a constant
    // output factor.
    weights.back() = 1.5f;
    auto scaled = parse_config_json(one_array(layer), -1.0).create(weights, -1.0);

    const json head = {{"channels", 1}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
    auto with_head_weights = weights;
    with_head_weights.insert(with_head_weights.end() - 1, {0.7f, -0.2f}); // w, b before the scale
    auto headed = parse_config_json(one_array(layer, head), -1.0).create(with_head_weights, -1.0);

    for (auto* m : {plain.get(), scaled.get(), headed.get()})
        m->Reset(48000, 64);
    const auto x = random_signal(200, 4u);
    const auto y_plain = run_blocks(*plain, x, {64});
    const auto y_scaled = run_blocks(*scaled, x, {64});
    const auto y_headed = run_blocks(*headed, x, {64});
    std::vector<float> original;
    // The last element of weights was overwritten above, so the same seed is built again to
    // recover the scale that the plain model used.
    build(one_array(layer), 5, &original);
    for (size_t t = 0; t < x.size(); ++t)
    {
        // Dividing the scale out leaves the value before scaling, from which both other outputs
        // can be predicted.
        const double h = y_plain[t] / original.back(); // the array's head output
        EXPECT_NEAR(y_scaled[t], 1.5 * h, 1e-5);
        // The order matters: scale first, then tanh, then the one-tap convolution with weight 0.7
        // and bias -0.2. Applying the scale after the post head would give 1.5 * (0.7 * tanh(h) -
        // 0.2) instead.
        EXPECT_NEAR(y_headed[t], 0.7 * std::tanh(1.5 * h) - 0.2, 1e-5);
    }
}

TEST(WaveNetModel, SecondArrayStartsFromTheFirstArraysHeadOutput)
{
    // Array 1 adds nothing (its layers are silent) and passes its accumulator
    // through an identity head: the model equals array 0 alone.
    const json first = layer_array(1, 2, {1, 2});
    // The input size 2 equals the first array's channels, and the single channel equals the first
    // array's head size. Both are needed for the arrays to be chained.
    json second = layer_array(2, 1, {1}, 1);
    second["head"] = {{"out_channels", 1}, {"kernel_size", 1}, {"bias", false}};
    second["activation"] = "ReLU";
    std::vector<float> w;
    auto alone = build(one_array(first), 9, &w);
    json config = {{"layers", {first, second}}, {"head_scale", 0.02}};
    // The scale belongs to the whole model and comes after the last array, so it is taken off here
    // and put back once the second array's weights are in place.
    std::vector<float> chained(w.begin(), w.end() - 1);
    // Array 1: rechannel 2, conv 1x1x1 + bias, mixin 1, layer1x1 1 + bias, head 1.
    const std::vector<float> second_weights = {0.3f, 0.4f, 0.0f, -1.0f, 0.0f, 0.5f, 0.1f, 1.0f};
    chained.insert(chained.end(), second_weights.begin(), second_weights.end());
    chained.push_back(w.back());
    auto model = parse_config_json(config, -1.0).create(chained, -1.0);
    alone->Reset(48000, 32);
    model->Reset(48000, 32);
    const auto x = random_signal(300, 2u);
    EXPECT_LT(relative_error(run_blocks(*model, x, {32}), run_blocks(*alone, x, {32})), 1e-6);
}

TEST(WaveNetModel, ShapesThatCannotFlowAreRefused)
{
    struct Row
    {
        const char* what;
        json config;
        std::string message;
    };
    const json a = layer_array(1, 2, {1});
    json b_input = layer_array(3, 1, {1});
    json b_width = layer_array(2, 1, {1});
    // The channel already matches the preceding head size of 1, so only the widened head 1x1
    // output is left to be refused.
    b_width["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 1}};
    json b_channels = layer_array(2, 3, {1});
    json wide_input = layer_array(2, 2, {1});
    json condition = layer_array(1, 2, {1});
    condition["condition_size"] = 2;
    const std::vector<Row> rows = {
        {"array channels vs preceding head size",
         {{"layers", {a, b_channels}}, {"head_scale", 1}},
         "channels of layer 1 (3) doesn't match head_size of preceding layer (1!\n"},
        {"input size vs preceding channels",
         {{"layers", {a, b_input}}, {"head_scale", 1}},
         "input_size of layer 1 (3) doesn't match channels of preceding layer (2)"},
        {"head width vs preceding head size",
         {{"layers", {a, b_width}}, {"head_scale", 1}},
         "head input width of layer 1 (2) doesn't match head_size of preceding layer (1)"},
        {"first input size vs model input",
         {{"layers", {wide_input}}, {"head_scale", 1}},
         "input_size of layer 0 (2) doesn't match the WaveNet's input channels (1)"},
        {"condition width",
         {{"layers", {condition}}, {"head_scale", 1}},
         "condition_size of layer 0 (2) doesn't match the condition width (1)"},
    };
    // 500 weights are more than any of these small models needs, so a shortage cannot be the error
    // that gets reported.
    for (const Row& row : rows)
        EXPECT_EQ(build_error(row.config, std::vector<float>(500, 0.1f)), row.message) << row.what;

    json no1x1 = layer_array(1, 8, {1});
    no1x1["bottleneck"] = 4;
    no1x1["layer1x1"] = {{"active", false}, {"groups", 1}};
    // With no weights at all, the bottleneck message still appears, so this check comes before any
    // complaint about the weight count. Without a layer 1x1, nothing could map 4 bottleneck rows
    // back to 8 channels for the residual sum.
    EXPECT_EQ(build_error(one_array(no1x1), {}),
              "When layer1x1.active is false, bottleneck (4) must equal channels (8)");
}

// A rich configuration: gated and blended layers, FiLM points, head 1x1, a post head.
json rich_config()
{
    json layer = layer_array(1, 3, {1, 3, 5, 2}, 3);
    layer["bottleneck"] = 2;
    // One mode per dilation, in layer order. Gated and blended layers need twice the bottleneck
    // rows from their convolution, so layers of different widths share one array.
    layer["gating_mode"] = {"none", "gated", "blended", "none"};
    layer["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 1}};
    layer["head"] = {{"out_channels", 2}, {"kernel_size", 2}, {"head_dilation", 2}, {"bias", true}};
    layer["conv_pre_film"] = json::object();
    layer["activation_post_film"] = {{"shift", false}};
    layer["input_mixin_pre_film"] = json::object();
    layer["layer1x1_post_film"] = json::object();
    return one_array(layer, {{"channels", 3}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}});
}

TEST(WaveNetModel, BlocksLongerThanTheMaximumAreSlicedWithoutAllocating)
{
    for (const json& config : {one_array(layer_array(1, 2, {1, 2, 4})), rich_config()})
    {
        // The same seed gives both models equal weights, leaving the block size as the only
        // difference between them.
        auto sliced = build(config, 12);
        auto whole = build(config, 12);
        sliced->Reset(48000, 64);
        whole->Reset(48000, 1000);
        auto x = random_signal(1000, 6u);
        std::vector<double> y(1000);
        double* in = x.data();
        double* out = y.data();
        {
            // The scope holds just the process calls, since building and resetting the models may
            // allocate. The 1000-sample call exceeds the limit of 64 and needs 15 full slices and
            // one of 40, while the 37-sample call fits in one block.
            testsupport::ScopedAllocCounter counter;
            sliced->process(&in, &out, 1000);
            sliced->process(&in, &out, 37);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.locks(), 0u);
        }
        EXPECT_EQ(sliced->max_buffer_size, 64);
        // The calls above left signal in the model's history, so it is reset to start the
        // comparison from the same state as the other model.
        sliced->Reset(48000, 64);
        const auto a = run_blocks(*sliced, x, {1000});
        const auto b = run_blocks(*whole, x, {1000});
        // Guards against a vacuous pass, where two nearly silent outputs would agree whatever the
        // slicing did.
        ASSERT_GT(max_abs(b), 1e-4);
        EXPECT_LT(relative_error(a, b), 1e-5);
    }
}

TEST(WaveNetModel, BlockSplitAndCachedResetMatch)
{
    auto model = build(rich_config(), 3);
    model->Reset(48000, 128);
    const auto x = random_signal(900, 8u);
    const auto first = run_blocks(*model, x, {128});
    model->Reset(48000, 128); // restored from the prewarm cache
    // The sizes include single samples, odd lengths and the full maximum of 128, so block borders
    // fall at many different positions in the history.
    const auto split = run_blocks(*model, x, {1, 3, 4, 100, 128, 17});
    EXPECT_LT(relative_error(split, first), 1e-5);

    auto fresh = build(rich_config(), 3);
    fresh->Reset(48000, 128);
    const std::vector<double> silence(300, 0.0);
    // Reset has already filled the history with the response to silence, so more silence must give
    // a constant output from the first sample on. The level itself may be nonzero because of the
    // biases.
    const auto quiet = run_blocks(*fresh, silence, {128});
    for (double v : quiet)
        EXPECT_NEAR(v, quiet[0], 1e-6);
}

TEST(Gating, GatedAndBlendedColumns)
{
    using neural::activations::Activation;
    using neural::activations::ActivationConfig;
    using neural::activations::ActivationType;
    auto act = [](ActivationType t) {
        ActivationConfig c;
        c.type = t;
        return Activation::get_activation(c);
    };
    Eigen::MatrixXf z(4, 1);
    // The top two rows hold the values and the bottom two their gates. Sigmoid(0) is 0.5, so the
    // results are tanh(1) * 0.5 and tanh(2) * 0.5, written in place over the top rows.
    z << 1, 2, 0, 0;
    neural::gating_activations::GatingActivation gated(act(ActivationType::Tanh), act(ActivationType::Sigmoid), 2);
    gated.apply(z, 1);
    EXPECT_NEAR(z(0, 0), std::tanh(1.0f) * 0.5f, 1e-6);
    EXPECT_NEAR(z(1, 0), std::tanh(2.0f) * 0.5f, 1e-6);
    EXPECT_THROW(neural::gating_activations::GatingActivation(act(ActivationType::Tanh), act(ActivationType::Tanh), 0),
                 std::invalid_argument);

    // Secondary Hardtanh: b = 0 gives s = 0 (the raw values stay), b = 5 gives s = 1
    // (the primary activation's output).
    Eigen::MatrixXf zb(4, 2);
    // Eigen's comma initializer fills row by row, so the columns, one per frame, are (0.5, -2, 0,
    // 0) and (0.5, -2, 5, 5). Hardtanh clamps the 5 to 1, which selects the activated value
    // completely.
    zb << 0.5f, 0.5f, -2.0f, -2.0f, 0.0f, 5.0f, 0.0f, 5.0f;
    neural::gating_activations::BlendingActivation blend(act(ActivationType::Tanh), act(ActivationType::Hardtanh), 2);
    blend.apply(zb, 2);
    EXPECT_NEAR(zb(0, 0), 0.5f, 1e-6);
    EXPECT_NEAR(zb(1, 0), -2.0f, 1e-6);
    EXPECT_NEAR(zb(0, 1), std::tanh(0.5f), 1e-6);
    EXPECT_NEAR(zb(1, 1), std::tanh(-2.0f), 1e-6);
}

TEST(FiLM, ScalesAndShiftsByTheCondition)
{
    for (bool shift : {false, true})
    {
        // One condition row drives two input rows. With shift the inner convolution has four
        // outputs, scales in the first two and offsets in the last two, so it takes 8 weights
        // instead of 4.
        neural::FiLM film(1, 2, shift, 1);
        // Conv1x1 from 1 condition row: weights then biases.
        std::vector<float> w =
            shift ? std::vector<float>{2, 3, 0.5f, -1, 0.1f, 0.2f, 0.3f, 0.4f} : std::vector<float>{2, 3, 0.1f, 0.2f};
        auto it = w.begin();
        film.set_weights_(it);
        film.SetMaxBufferSize(4);
        Eigen::MatrixXf input(2, 4), condition(1, 4);
        input << 1, 2, 3, 4, -1, -2, -3, -4;
        condition << 0.5f, 1, -1, 2;
        // Only 3 of the 4 prepared columns are processed, so a block shorter than the maximum is
        // covered and the fourth column is not checked.
        film.Process(input, condition, 3);
        for (int t = 0; t < 3; ++t)
        {
            const float c = condition(0, t);
            const float scale0 = 2 * c + 0.1f, scale1 = 3 * c + 0.2f;
            const float shift0 = shift ? 0.5f * c + 0.3f : 0.0f, shift1 = shift ? -1 * c + 0.4f : 0.0f;
            // For t = 0 with shift, the condition 0.5 gives scale 2 * 0.5 + 0.1 = 1.1 and offset
            // 0.5 * 0.5 + 0.3 = 0.55, so input 1 becomes 1.65.
            EXPECT_NEAR(film.GetOutput()(0, t), input(0, t) * scale0 + shift0, 1e-6);
            EXPECT_NEAR(film.GetOutput()(1, t), input(1, t) * scale1 + shift1, 1e-6);
        }
    }
}

namespace {

// Counts the blocks a WaveNet processes, to see whether a reset runs silence.
class CountingWaveNet : public WaveNet
{
public:
    using WaveNet::WaveNet;
    // Prewarming reaches the model through this virtual method, so silent blocks run by Reset are
    // counted along with those a caller passes in.
    void process(double** input, double** output, int num_frames) override
    {
        ++blocks;
        WaveNet::process(input, output, num_frames);
    }
    int blocks = 0;
};

std::unique_ptr<CountingWaveNet> counting_model(const json& config, std::unique_ptr<neural::DSP> condition,
                                                neural::DSP** condition_seen = nullptr)
{
    WaveNetConfig wc = parse_config_json(config, -1.0);
    std::vector<float> weights;
    // The weights come from a model without a condition model. The count still fits as long as the
    // condition model's output is one channel wide, like the input it replaces.
    build(config, 4, &weights);
    if (condition_seen)
        *condition_seen = condition.get();
    return std::make_unique<CountingWaveNet>(wc.in_channels, wc.layer_array_params, wc.head_scale, wc.with_head,
                                             wc.head_params, weights, std::move(condition), -1.0);
}

} // namespace

TEST(WaveNetModel, OnlyTheFirstResetRunsSilenceUnlessThereIsAConditionModel)
{
    const json config = one_array(layer_array(1, 2, {1, 2}));
    auto plain = counting_model(config, nullptr);
    plain->Reset(48000, 4);
    // The count matches one block of 4 plus one for the remaining 3 samples.
    EXPECT_EQ(plain->blocks, 2); // 7 prewarm samples (1 + 2 + 4) in blocks of 4
    plain->Reset(48000, 4);
    EXPECT_EQ(plain->blocks, 2);

    // A condition model: the base configuration itself (1 in, 1 out).
    std::vector<float> condition_weights;
    build(config, 6, &condition_weights);
    auto condition = parse_config_json(config, -1.0).create(condition_weights, -1.0);
    neural::DSP* condition_seen = nullptr;
    auto conditioned = counting_model(config, std::move(condition), &condition_seen);
    conditioned->Reset(48000, 4);
    const int first = conditioned->blocks;
    EXPECT_GT(first, 0);
    conditioned->Reset(48000, 4);
    // Each reset runs the silence again here, so the count doubles, whereas the plain model's
    // stayed at 2 on its second reset.
    EXPECT_EQ(conditioned->blocks, 2 * first);

    conditioned->SetPrewarmOnReset(false);
    EXPECT_FALSE(conditioned->prewarm_on_reset);
    // The setting must reach the nested model too, or it would still prewarm itself when the outer
    // model is reset.
    EXPECT_FALSE(condition_seen->prewarm_on_reset);
}

namespace {

// The eight FiLM points in weight order, and which of them a configuration switches on.
const char* const kFilmKeys[8] = {"conv_pre_film",         "conv_post_film",      "input_mixin_pre_film",
                                  "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                  "layer1x1_post_film",    "head1x1_post_film"};
// The index is the position in kFilmKeys, and the evaluator uses the same order for row counts and
// weights. By default all points are off.
struct FilmPoints
{
    bool active[8] = {};
    bool shift[8] = {};
};

// Plain per-sample evaluation of one layer array with gated and blended layers, a
// head 1x1, a dilated head, a two-convolution post head and the given FiLM points,
// straight from the weight order (double precision, whole history kept).
std::vector<double> plain_reference(const std::vector<float>& weights, const std::vector<double>& x,
                                    const FilmPoints& films = {})
{
    // These sizes, and the dilations and modes below, must agree with reference_config(). A change
    // on one side alone misaligns the weight reading or compares two different networks.
    constexpr int C = 3, B = 2, K = 2, H1 = 2, HS = 2, HK = 3, HD = 2, P = 2;
    const int dilations[3] = {1, 2, 3};
    const GatingMode modes[3] = {NONE, GATED, BLENDED};
    size_t p = 0;
    // Every weight is taken through this one cursor, so the order of the declarations below is the
    // model's weight layout and must not be rearranged. at() throws if the reading runs past the
    // end.
    auto next = [&]() { return double(weights.at(p++)); };
    auto conv = [&](int out, int in, int taps) { // [o][i][k] then bias
        std::vector<std::vector<std::vector<double>>> w(
            out, std::vector<std::vector<double>>(in, std::vector<double>(taps)));
        for (auto& o : w)
            for (auto& i : o)
                for (double& k : i)
                    k = next();
        return w;
    };
    auto vec = [&](int n) {
        std::vector<double> v(n);
        for (double& e : v)
            e = next();
        return v;
    };
    const auto rechannel = conv(C, 1, 1);
    // A FiLM point: a 1x1 convolution of the (one-row) condition gives a scale per
    // row and, with shift, an offset in the rows after the scales.
    struct Film
    {
        bool on = false, shift = false;
        std::vector<double> w, b;
        void apply(std::vector<double>& v, double c) const
        {
            if (!on)
                return;
            const size_t dim = v.size();
            for (size_t j = 0; j < dim; ++j)
                v[j] = v[j] * (w[j] * c + b[j]) + (shift ? w[dim + j] * c + b[dim + j] : 0.0);
        }
    };
    struct L
    {
        std::vector<std::vector<std::vector<double>>> conv, mixin, l1, h1;
        std::vector<double> conv_b, l1_b, h1_b;
        Film film[8];
    } layers[3];
    for (int l = 0; l < 3; ++l)
    {
        // Gated and blended layers produce a second set of rows for the gate or blend factor: 4
        // rows instead of 2.
        const int bg = modes[l] == NONE ? B : 2 * B;
        layers[l].conv = conv(bg, C, K);
        layers[l].conv_b = vec(bg);
        layers[l].mixin = conv(bg, 1, 1);
        layers[l].l1 = conv(C, B, 1);
        layers[l].l1_b = vec(C);
        layers[l].h1 = conv(H1, B, 1);
        layers[l].h1_b = vec(H1);
        // Row count at each FiLM point, in kFilmKeys order. The third is 1 because that point
        // modulates the one-row condition, and the sixth is back to B because gating has already
        // folded the second half away.
        const int dims[8] = {C, bg, 1, bg, bg, B, C, H1};
        for (int f = 0; f < 8; ++f)
        {
            Film& film = layers[l].film[f];
            film.on = films.active[f];
            film.shift = films.shift[f];
            // A point that is off owns no weights, so the cursor must not move for it.
            if (!film.on)
                continue;
            // With shift there are twice as many rows, scales first and offsets after: 4 rows at a
            // gated layer's convolution output become 8, read as 8 weights and then 8 biases.
            const int m = dims[f] * (film.shift ? 2 : 1);
            for (const auto& row : conv(m, 1, 1))
                film.w.push_back(row[0][0]);
            film.b = vec(m);
        }
    }
    const auto head = conv(HS, H1, HK);
    const auto head_b = vec(HS);
    const auto post0 = conv(P, HS, 2);
    const auto post0_b = vec(P);
    const auto post1 = conv(1, P, 1);
    const auto post1_b = vec(1);
    const double scale = next();

    const int n = static_cast<int>(x.size());
    auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    std::vector<std::vector<double>> r(n, std::vector<double>(C)), acc(n, std::vector<double>(H1, 0.0));
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < C; ++c)
            r[t][c] = rechannel[c][0][0] * x[t];
    for (int l = 0; l < 3; ++l)
    {
        const L& w = layers[l];
        const int bg = modes[l] == NONE ? B : 2 * B;
        std::vector<std::vector<double>> next_r = r;
        // The convolution keeps the history of its (modulated) input.
        std::vector<std::vector<double>> conv_in = r;
        // Every frame is modulated by the condition of its own time. When a dilated tap later
        // reads an older frame, it sees that frame's modulation and not the current one.
        for (int t = 0; t < n; ++t)
            w.film[0].apply(conv_in[t], x[t]);
        for (int t = 0; t < n; ++t)
        {
            std::vector<double> zc(bg), zm(bg), z(bg), a(B);
            // The modulated condition feeds only the mixin. All FiLM points keep reading the raw
            // x[t].
            std::vector<double> cond = {x[t]};
            w.film[2].apply(cond, x[t]);
            for (int o = 0; o < bg; ++o)
            {
                zc[o] = w.conv_b[o];
                for (int k = 0; k < K; ++k)
                {
                    // Taps are stored oldest first. With K = 2 and dilation 3, k = 0 reads t - 3
                    // and k = 1 reads t.
                    const int s = t - (K - 1 - k) * dilations[l];
                    // Frames before the start count as zero, which matches a model reset with
                    // prewarm switched off.
                    if (s >= 0)
                        for (int i = 0; i < C; ++i)
                            zc[o] += w.conv[o][i][k] * conv_in[s][i];
                }
                zm[o] = w.mixin[o][0][0] * cond[0];
            }
            w.film[1].apply(zc, x[t]);
            w.film[3].apply(zm, x[t]);
            for (int o = 0; o < bg; ++o)
                z[o] = zc[o] + zm[o];
            w.film[4].apply(z, x[t]);
            for (int j = 0; j < B; ++j)
            {
                if (modes[l] == NONE)
                    a[j] = std::tanh(z[j]);
                else if (modes[l] == GATED)
                    a[j] = std::tanh(z[j]) * sig(z[B + j]);
                else
                    a[j] = (1 - sig(z[B + j])) * z[j] + sig(z[B + j]) * std::tanh(z[j]);
            }
            // This comes before both 1x1 convolutions, so the modulated values reach the residual
            // and the head path alike.
            w.film[5].apply(a, x[t]);
            std::vector<double> l1(C), h1(H1);
            for (int o = 0; o < C; ++o)
            {
                l1[o] = w.l1_b[o];
                for (int i = 0; i < B; ++i)
                    l1[o] += w.l1[o][i][0] * a[i];
            }
            w.film[6].apply(l1, x[t]);
            for (int o = 0; o < C; ++o)
                next_r[t][o] = r[t][o] + l1[o]; // the unmodulated layer input
            for (int o = 0; o < H1; ++o)
            {
                h1[o] = w.h1_b[o];
                for (int i = 0; i < B; ++i)
                    h1[o] += w.h1[o][i][0] * a[i];
            }
            w.film[7].apply(h1, x[t]);
            // The accumulator is not cleared between layers, so the head convolution below reads
            // the sum of all three layers.
            for (int o = 0; o < H1; ++o)
                acc[t][o] += h1[o];
        }
        r = next_r;
    }
    std::vector<double> y(n);
    std::vector<std::vector<double>> u(n, std::vector<double>(P));
    for (int t = 0; t < n; ++t)
    {
        auto head_at = [&](int s, int o) {
            double v = head_b[o];
            for (int k = 0; k < HK; ++k)
            {
                // Three taps with dilation 2 read s - 4, s - 2 and s.
                const int src = s - (HK - 1 - k) * HD;
                if (src >= 0)
                    for (int i = 0; i < H1; ++i)
                        v += head[o][i][k] * acc[src][i];
            }
            return std::tanh(scale * v); // the post head's activation comes first
        };
        for (int o = 0; o < P; ++o)
        {
            u[t][o] = post0_b[o];
            // A frame before the start is skipped rather than evaluated: head_at(-1, i) would
            // return tanh(scale * bias), which is generally not zero, while the model's
            // convolution history starts at zero.
            for (int k = 0; k < 2; ++k)
                if (t - (1 - k) >= 0)
                    for (int i = 0; i < HS; ++i)
                        u[t][o] += post0[o][i][k] * head_at(t - (1 - k), i);
        }
        y[t] = post1_b[0];
        for (int i = 0; i < P; ++i)
            y[t] += post1[0][i][0] * std::tanh(u[t][i]);
    }
    return y;
}

} // namespace

namespace {

json reference_config(const FilmPoints& films)
{
    json layer = layer_array(1, 3, {1, 2, 3}, 2);
    layer["bottleneck"] = 2;
    layer["gating_mode"] = {"none", "gated", "blended"};
    layer["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 1}};
    layer["head"] = {{"out_channels", 2}, {"kernel_size", 3}, {"head_dilation", 2}, {"bias", true}};
    // Only active points get a key, and the evaluator likewise reads weights only for those, so
    // the configuration and the weight layout stay in step.
    for (int f = 0; f < 8; ++f)
        if (films.active[f])
            layer[kFilmKeys[f]] = {{"active", true}, {"shift", films.shift[f]}};
    return one_array(layer, {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}});
}

} // namespace

TEST(WaveNetModel, GatedBlendedAndHeadsMatchAPlainReference)
{
    const json config = reference_config({});
    std::vector<float> weights;
    auto model = build(config, 21, &weights);
    // The evaluator starts from zero history. A prewarmed model would start from its response to
    // silence and differ in the first samples.
    model->SetPrewarmOnReset(false);
    model->Reset(48000, 16);
    const auto x = random_signal(200, 5u, 1.0);
    const auto expected = plain_reference(weights, x);
    // The blocks vary between the maximum of 16 and single samples, so the match also has to hold
    // across uneven block borders.
    EXPECT_LT(relative_error(run_blocks(*model, x, {16, 3, 1}), expected), 1e-5);
}

// Where each FiLM point acts and where its weights sit: all eight at once, each
// row with a different mix of scale-only and scale-and-shift points.
TEST(WaveNetModel, FilmPointsMatchAPlainReference)
{
    // Bit f gives point f its shift: 0x55 sets points 0, 2, 4 and 6, 0xAA the odd ones, 0xFF all
    // and 0x00 none. Since shift doubles a point's weights, each pattern moves the positions of
    // the weights that follow.
    for (int pattern : {0x55, 0xAA, 0xFF, 0x00})
    {
        FilmPoints films;
        for (int f = 0; f < 8; ++f)
        {
            films.active[f] = true;
            films.shift[f] = (pattern >> f) & 1;
        }
        const json config = reference_config(films);
        std::vector<float> weights;
        auto model = build(config, 31, &weights);
        model->SetPrewarmOnReset(false);
        model->Reset(48000, 16);
        const auto x = random_signal(200, 6u, 1.0);
        const auto expected = plain_reference(weights, x, films);
        ASSERT_GT(max_abs(expected), 1e-3);
        EXPECT_LT(relative_error(run_blocks(*model, x, {16, 3, 1}), expected), 1e-5) << "shift pattern " << pattern;
    }
}

// With the rechannel weights at zero the layers' input carries nothing, so the model
// is a function of its condition alone: fed through a condition model it must equal
// the same model without one, fed with that condition model's output.
TEST(WaveNetModel, LayersSeeTheConditionModelsOutput)
{
    const json config = one_array(layer_array(1, 2, {1, 2}));
    std::vector<float> condition_weights;
    build(config, 6, &condition_weights);
    // Two equal models are needed: one is handed over to the conditioned WaveNet and the other
    // runs alone to record its output, each with its own history.
    auto make_condition = [&] { return parse_config_json(config, -1.0).create(condition_weights, -1.0); };
    std::vector<float> weights;
    build(config, 8, &weights);
    // The plain model uses its input both as layer input and as condition. With the first path
    // zeroed, feeding it the condition model's output puts it in the same situation as the
    // conditioned model's layers.
    weights[0] = weights[1] = 0.0f; // the rechannel: 2 channels from 1 input

    WaveNetConfig wc = parse_config_json(config, -1.0);
    WaveNet conditioned(wc.in_channels, wc.layer_array_params, wc.head_scale, wc.with_head, wc.head_params, weights,
                        make_condition(), -1.0);
    auto plain = parse_config_json(config, -1.0).create(weights, -1.0);
    auto condition = make_condition();
    // The cast gives all entries of the braced list the same pointer type, which the range-based
    // for needs to deduce it.
    for (neural::DSP* m : {static_cast<neural::DSP*>(&conditioned), plain.get(), condition.get()})
    {
        // Prewarming would leave different histories: the conditioned layers would settle on the
        // condition model's response to silence, the plain ones on zero input.
        m->SetPrewarmOnReset(false);
        m->Reset(48000, 32);
    }
    const auto x = random_signal(300, 3u, 1.0);
    const auto c = run_blocks(*condition, x, {32});
    const auto expected = run_blocks(*plain, c, {32});
    ASSERT_GT(max_abs(expected), 1e-4);
    EXPECT_LT(relative_error(run_blocks(conditioned, x, {32}), expected), 1e-6);
}
