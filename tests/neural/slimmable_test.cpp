/*
 * Tests a WaveNet that can be cut down to fewer channels while in use. An ArrayShape describes
 * each layer array, and the helpers turn it into both the config and a matching weight list, so a
 * narrowed model can be compared with an ordinary WaveNet loaded at the narrow widths. Other tests
 * follow a size request: SetSlimmableSize builds a pending model, Reset and SetMaxBufferSize
 * prepare it too, and process adopts it without touching the heap. Refused files, shapes that
 * cannot be narrowed and the limit on prewarm work are checked by message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/model_limits.h"
#include "neural/model.h"
#include "neural/model_signal.h"
#include "neural/probe_model.h"
#include "neural/wavenet/slimmable_wavenet.h"
#include "support/alloc_counter.h"

namespace {

using neural::slimmable_wavenet::SlimmableWavenet;
using nlohmann::json;
using probe::load_error;

// One layer array, described once for the full model and once for each
// narrowed model the test expects. Every layer of the array is alike.
struct ArrayShape
{
    // In a chain of arrays this equals the channels of the array before, while that array's
    // head_size equals the channels of this one. Narrowing one array therefore changes the shape
    // of its neighbour.
    int input_size = 1;
    int channels = 8;
    // Shrinks in proportion to channels but keeps at least one row: 16 becomes 8 when channels go
    // from 8 to 4, and 1 stays 1 when they go from 8 to 1.
    int bottleneck = 8;
    int head_size = 1;
    std::vector<int> dilations{1, 2};
    int kernel_size = 3;
    std::string gating = "none";
    bool layer1x1 = true;
    int head1x1 = 0;                   // out channels of an active head 1x1, 0 for none
    bool conv_pre_film = false;        // with shift
    bool conv_post_film = false;       // with shift
    bool activation_post_film = false; // without shift
    int head_kernel_size = 1;
    int groups_input = 1;
    int layer1x1_groups = 1;
    int head1x1_groups = 1;
    json slimmable; // null: not slimmable
};

constexpr int kConditionSize = 1;

json film(bool shift)
{
    return {{"active", true}, {"shift", shift}, {"groups", 1}};
}

// Turns a shape into the JSON of one layer array. The slimmable key is written only when the shape
// has one: without it the loader returns an ordinary WaveNet, which the tests use as the
// reference.
json array_json(const ArrayShape& a)
{
    json layer = {{"input_size", a.input_size},
                  {"condition_size", kConditionSize},
                  {"channels", a.channels},
                  {"bottleneck", a.bottleneck},
                  {"head", {{"out_channels", a.head_size}, {"kernel_size", a.head_kernel_size}, {"bias", true}}},
                  {"kernel_size", a.kernel_size},
                  {"dilations", a.dilations},
                  {"activation", "Tanh"},
                  {"gating_mode", a.gating},
                  {"groups_input", a.groups_input},
                  {"layer1x1", {{"active", a.layer1x1}, {"groups", a.layer1x1_groups}}},
                  {"head1x1",
                   {{"active", a.head1x1 > 0},
                    {"out_channels", a.head1x1 > 0 ? a.head1x1 : a.channels},
                    {"groups", a.head1x1_groups}}}};
    if (a.conv_pre_film)
        layer["conv_pre_film"] = film(true);
    if (a.conv_post_film)
        layer["conv_post_film"] = film(true);
    if (a.activation_post_film)
        layer["activation_post_film"] = film(false);
    if (!a.slimmable.is_null())
        layer["slimmable"] = a.slimmable;
    return layer;
}

json model_file(const std::vector<ArrayShape>& arrays, const std::vector<float>& weights)
{
    json layers = json::array();
    for (const auto& a : arrays)
        layers.push_back(array_json(a));
    return {{"version", "0.7.0"},
            {"architecture", "WaveNet"},
            {"config", {{"layers", layers}, {"head_scale", 0.5}, {"in_channels", 1}}},
            {"weights", weights}};
}

// The value of element (row, column, tap) of tensor `tensor` of array
// `array`: the same for the full model and for every narrowed one, so a
// narrowed model's weights are its own layout filled from the same table.
float weight_value(int array, int tensor, int row, int column, int tap)
{
    std::uint32_t h = 2166136261u;
    // Biases use column -1, which becomes 6 here and so stays apart from column 0, which becomes
    // 7. The unsigned products wrap by definition, so the table is the same on every run.
    for (int v : {array, tensor, row, column, tap})
        h = (h ^ static_cast<std::uint32_t>(v + 7)) * 16777619u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The remainder, 0 to 2000, is mapped to -1 to 1 and then to -0.4 to 0.4. A remainder of 1500
    // gives 0.5 x 0.4 = 0.2.
    return (static_cast<float>(h % 2001u) - 1000.0f) / 1000.0f * 0.4f;
}

// Appends one tensor row by row, taps innermost, with the biases after all the weights. Because a
// value depends only on its position, a smaller tensor holds the leading rows and columns of the
// larger one, which is the slice the narrowed model is expected to take.
void tensor(std::vector<float>& w, int array, int id, int rows, int columns, int taps, bool bias)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k < taps; ++k)
                w.push_back(weight_value(array, id, r, c, k));
    if (bias)
        for (int r = 0; r < rows; ++r)
            w.push_back(weight_value(array, id, r, -1, 0));
}

// The general WaveNet's weight layout, written out for the shapes used here.
std::vector<float> weights_for(const std::vector<ArrayShape>& arrays)
{
    // The list carries no names, so the order of the calls below is the format itself. The default
    // shape gives 8 + 2 x (200 + 8 + 72) + 9 + 1 = 578 values.
    std::vector<float> w;
    for (int k = 0; k < static_cast<int>(arrays.size()); ++k)
    {
        const ArrayShape& a = arrays[static_cast<std::size_t>(k)];
        // Gated and blended layers need two convolution rows per bottleneck channel. Narrowing
        // keeps the leading rows of the doubled block as a whole, not of each half: when a gated
        // bottleneck goes from 16 to 8, rows 0 to 15 of 32 remain.
        const int g = a.gating == "none" ? 1 : 2;
        const int b = a.bottleneck;
        const int d = kConditionSize;
        tensor(w, k, 0, a.channels, a.input_size, 1, false);
        for (int l = 0; l < static_cast<int>(a.dilations.size()); ++l)
        {
            // Layer 0 takes ids 10 to 16 and layer 1 takes 20 to 26, which leaves 0 and 1 for the
            // array's own first and last tensors.
            const int id = 10 * (l + 1);
            // A grouped convolution stores each output's own group of inputs.
            tensor(w, k, id + 0, g * b, a.channels / a.groups_input, a.kernel_size, true);
            tensor(w, k, id + 1, g * b, d, 1, false);
            if (a.layer1x1)
                tensor(w, k, id + 2, a.channels, b / a.layer1x1_groups, 1, true);
            if (a.head1x1 > 0)
                tensor(w, k, id + 3, a.head1x1, b / a.head1x1_groups, 1, true);
            // A FiLM with shift needs two rows per channel it acts on, one for the scale and one
            // for the shift. The one after the activation has no shift and so needs half as many.
            if (a.conv_pre_film)
                tensor(w, k, id + 4, 2 * a.channels, d, 1, true);
            if (a.conv_post_film)
                tensor(w, k, id + 5, 2 * g * b, d, 1, true);
            if (a.activation_post_film)
                tensor(w, k, id + 6, b, d, 1, true);
        }
        // An active head 1x1 keeps its width under narrowing, and then the input width of the head
        // stays the same too.
        const int head_width = a.head1x1 > 0 ? a.head1x1 : b;
        tensor(w, k, 1, a.head_size, head_width, a.head_kernel_size, true);
    }
    w.push_back(0.75f); // head scale
    return w;
}

json slice(std::vector<int> allowed)
{
    return {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}};
}

std::unique_ptr<neural::DSP> load(const std::vector<ArrayShape>& arrays)
{
    return neural::get_dsp(model_file(arrays, weights_for(arrays)));
}

SlimmableWavenet& as_slim(neural::DSP& model)
{
    return dynamic_cast<SlimmableWavenet&>(model);
}

struct NarrowingCase
{
    const char* what;
    std::vector<ArrayShape> full;
    double size;
    std::vector<ArrayShape> narrow; // the same arrays at the widths `size` selects
};

std::vector<NarrowingCase> narrowing_cases()
{
    std::vector<NarrowingCase> cases;
    {
        ArrayShape full;
        // Three entries split the range 0 to 1 into thirds, so 0.5 falls in the middle one and
        // selects 4.
        full.slimmable = slice({2, 4, 8});
        ArrayShape narrow;
        narrow.channels = narrow.bottleneck = 4;
        cases.push_back({"plain array at half size", {full}, 0.5, {narrow}});
    }
    {
        // Gated, with a wider bottleneck (16 -> 8 at 4 of 8 channels), a
        // head 1x1 whose width stays, and FiLM with and without shift.
        ArrayShape full;
        full.bottleneck = 16;
        full.gating = "gated";
        full.head1x1 = 3;
        full.conv_pre_film = full.conv_post_film = full.activation_post_film = true;
        full.slimmable = slice({4, 8});
        ArrayShape narrow = full;
        narrow.slimmable = nullptr;
        narrow.channels = 4;
        narrow.bottleneck = 8;
        cases.push_back({"gated with head 1x1 and FiLM", {full}, 0.1, {narrow}});
    }
    {
        // One channel and a one-row bottleneck: both convolutions collapse to
        // their single-channel form.
        ArrayShape full;
        full.bottleneck = 1;
        full.gating = "blended";
        full.slimmable = slice({1, 8});
        ArrayShape narrow = full;
        narrow.slimmable = nullptr;
        narrow.channels = 1;
        narrow.bottleneck = 1;
        cases.push_back({"blended down to one channel", {full}, 0.0, {narrow}});
    }
    {
        // Two arrays, only the first slimmable: the second keeps its width but
        // reads fewer inputs.
        ArrayShape first;
        // Matches the 4 channels of the second array. As that array is not slimmable, this stays 4
        // even when the first one narrows.
        first.head_size = 4;
        first.slimmable = slice({4, 8});
        ArrayShape second;
        second.input_size = 8;
        second.channels = second.bottleneck = 4;
        second.layer1x1 = false;
        ArrayShape first_narrow = first;
        first_narrow.slimmable = nullptr;
        first_narrow.channels = first_narrow.bottleneck = 4;
        ArrayShape second_narrow = second;
        second_narrow.input_size = 4;
        cases.push_back({"first of two arrays", {first, second}, 0.3, {first_narrow, second_narrow}});
    }
    {
        // Both arrays narrowed: the first one's head feeds the second's
        // narrowed width.
        ArrayShape first;
        first.head_size = 6;
        first.slimmable = slice({2, 4, 8});
        ArrayShape second;
        second.input_size = 8;
        second.channels = second.bottleneck = 6;
        second.layer1x1 = false;
        second.slimmable = slice({3, 6});
        ArrayShape first_narrow = first;
        first_narrow.slimmable = nullptr;
        first_narrow.channels = first_narrow.bottleneck = 4;
        // At size 0.4 the first array takes entry 1 of 3, since 0.4 x 3 = 1.2, and the second
        // takes entry 0 of 2, since 0.4 x 2 = 0.8. That gives 4 of 8 and 3 of 6 channels, and this
        // head has to follow the second array.
        first_narrow.head_size = 3;
        ArrayShape second_narrow = second;
        second_narrow.slimmable = nullptr;
        second_narrow.input_size = 4;
        second_narrow.channels = second_narrow.bottleneck = 3;
        cases.push_back({"both of two arrays", {first, second}, 0.4, {first_narrow, second_narrow}});
    }
    return cases;
}

TEST(SlimmableWavenet, NarrowedModelEqualsAWaveNetBuiltFromSlicedWeights)
{
    std::mt19937 rng(3);
    const auto input = modeltest::randomSignal(1, 700, rng);
    for (const auto& c : narrowing_cases())
    {
        auto model = load(c.full);
        ASSERT_NE(dynamic_cast<SlimmableWavenet*>(model.get()), nullptr) << c.what;
        auto reference = load(c.narrow);
        // If the reference were slimmable too, both models could share a slicing mistake and still
        // agree.
        ASSERT_EQ(dynamic_cast<SlimmableWavenet*>(reference.get()), nullptr) << c.what;

        model->Reset(48000.0, 64);
        reference->Reset(48000.0, 64);
        // Requested after Reset, so the pending model gets the same rate and block size. The first
        // block of the stream adopts it, and the whole output belongs to the narrow width.
        as_slim(*model).SetSlimmableSize(c.size);
        const auto got = modeltest::stream(*model, input, {64})[0];
        const auto want = modeltest::stream(*reference, input, {64})[0];
        double energy = 0.0;
        for (std::size_t t = 0; t < want.size(); ++t)
        {
            // The tolerance grows with the signal: 1e-6 near zero, 4e-6 at a level of 3.
            ASSERT_NEAR(got[t], want[t], 1e-6 * (1.0 + std::abs(want[t]))) << c.what << " at " << t;
            energy += want[t] * want[t];
        }
        EXPECT_GT(energy, 1e-3) << c.what << ": a silent model proves nothing";
    }
}

TEST(SlimmableWavenet, FullSizeRunsTheFullWeights)
{
    ArrayShape full;
    full.slimmable = slice({2, 4, 8});
    ArrayShape plain = full;
    plain.slimmable = nullptr;
    auto model = load({full});
    auto reference = load({plain});
    model->Reset(48000.0, 32);
    reference->Reset(48000.0, 32);
    std::mt19937 rng(5);
    const auto input = modeltest::randomSignal(1, 200, rng);
    // No size has been requested, so the model runs at full width. The outputs are compared
    // exactly, without a tolerance.
    EXPECT_EQ(modeltest::stream(*model, input, {32}), modeltest::stream(*reference, input, {32}));
}

TEST(SlimmableWavenet, AllowedListsGiveBreakpointsOrTheirMessages)
{
    // Doubling a double does not round, so 2 * third is exactly 2.0 / 3.0 and the breakpoints can
    // be compared for equality.
    const double third = 1.0 / 3.0;
    struct Case
    {
        const char* what;
        std::vector<json> slimmable; // one per array; arrays chain 8 -> 8 channels
        std::vector<double> breakpoints;
        std::string message;
    };
    const json no_kwargs = {{"method", "slice_channels_uniform"}};
    // A list of n entries has its breakpoints at i / n for i from 1 to n - 1. Those of several
    // arrays are merged in order without repeats, so thirds and a half give 1/3, 1/2 and 2/3. An
    // empty message means that the file must load.
    const Case cases[] = {
        {"2, 4, 8", {slice({2, 4, 8})}, {third, 2 * third}, ""},
        {"no kwargs allows 1 to 8", {no_kwargs}, {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875}, ""},
        {"single entry", {slice({8})}, {}, ""},
        {"two arrays merge", {slice({2, 4, 8}), slice({4, 8})}, {third, 0.5, 2 * third}, ""},
        {"duplicates removed", {slice({4, 8}), slice({2, 8})}, {0.5}, ""},
        {"unsorted", {slice({4, 2, 8})}, {}, "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"repeated", {slice({2, 2, 8})}, {}, "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"short of full",
         {slice({2, 4})},
         {},
         "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
        {"zero width", {slice({0, 4, 8})}, {}, "SlimmableWavenet: allowed_channels entries must be at least 1"},
        {"negative width", {slice({-2, 8})}, {}, "SlimmableWavenet: allowed_channels entries must be at least 1"},
        {"empty list", {slice({})}, {}, "SlimmableWavenet: at least one layer array must have allowed_channels"},
        {"other method",
         {{{"method", "prune_magnitude"}}},
         {},
         "SlimmableWavenet: unsupported slimmable method 'prune_magnitude'"},
        {"second array's method is empty",
         {slice({4, 8}), json::object()},
         {},
         "SlimmableWavenet: unsupported slimmable method ''"},
    };
    for (const auto& c : cases)
    {
        std::vector<ArrayShape> arrays;
        for (std::size_t k = 0; k < c.slimmable.size(); ++k)
        {
            ArrayShape a;
            a.input_size = k == 0 ? 1 : 8;
            a.head_size = k + 1 < c.slimmable.size() ? 8 : 1;
            a.slimmable = c.slimmable[k];
            arrays.push_back(a);
        }
        const json file = model_file(arrays, weights_for(arrays));
        if (!c.message.empty())
        {
            EXPECT_EQ(load_error(file), c.message) << c.what;
            continue;
        }
        auto model = neural::get_dsp(file);
        EXPECT_EQ(as_slim(*model).GetSlimmableSizeBreakpoints(), c.breakpoints) << c.what;
        EXPECT_EQ(as_slim(*model).RequestedChannels(), std::vector<int>(arrays.size(), 8)) << c.what;
    }

    // Allowed entries must be numbers.
    ArrayShape odd;
    odd.slimmable = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {"a", 8}}}}};
    EXPECT_THROW(load({odd}), json::type_error);

    // A post-stack head cannot be slimmed.
    ArrayShape a;
    a.slimmable = slice({4, 8});
    // The weight list holds no values for the head added below, yet the refusal names the head and
    // not a wrong weight count.
    json with_head = model_file({a}, weights_for({a}));
    with_head["config"]["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
    EXPECT_EQ(load_error(with_head), "SlimmableWavenet: post-stack head is not supported");
}

TEST(SlimmableWavenet, SizeSelectsTheEntryOfItsShare)
{
    ArrayShape a;
    a.slimmable = slice({2, 4, 8});
    auto model = load({a});
    auto& slim = as_slim(*model);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The entry is the size times the number of entries, rounded down and kept inside the list:
    // 0.3333 x 3 = 0.9999 gives entry 0, while 1.0 x 3 = 3 is held at entry 2. NaN selects the
    // narrowest width. Values like 1e300 have to be limited before they become an integer, since
    // that conversion is undefined out of range.
    const struct
    {
        double size;
        int channels;
    } cases[] = {
        {0.0, 2},
        {0.2, 2},
        {0.3333, 2},
        {1.0 / 3.0, 4},
        {0.5, 4},
        {0.6666, 4},
        {2.0 / 3.0, 8},
        {0.9, 8},
        {1.0, 8},
        {7.0, 8},
        {-0.5, 2},
        {nan, 2},
        {-std::numeric_limits<double>::infinity(), 2},
        {std::numeric_limits<double>::infinity(), 8},
        {1e300, 8},
        {0.5, 4},
    };
    for (const auto& c : cases)
    {
        slim.SetSlimmableSize(c.size);
        // There is no process call in this test, so this is the width asked for, not one already
        // running.
        EXPECT_EQ(slim.RequestedChannels(), std::vector<int>{c.channels}) << "size " << c.size;
    }
}

TEST(SlimmableWavenet, StagingBuildsOnceCancelsAndIsReset)
{
    ArrayShape a;
    a.slimmable = slice({2, 4, 8});
    auto model = load({a});
    auto& slim = as_slim(*model);
    EXPECT_EQ(slim.PendingModel(), nullptr);

    slim.SetSlimmableSize(0.5);
    // A plain pointer for looking only, as the slimmable model owns what it points to. After a
    // cancel or a new width it has to be fetched again.
    const neural::DSP* pending = slim.PendingModel();
    ASSERT_NE(pending, nullptr);
    slim.SetSlimmableSize(0.6);
    EXPECT_EQ(slim.PendingModel(), pending) << "the same widths were built twice";
    EXPECT_EQ(pending->max_buffer_size, 0) << "nothing to prepare it for yet";

    slim.SetSlimmableSize(1.0);
    EXPECT_EQ(slim.PendingModel(), nullptr) << "going back to the running widths cancels";
    EXPECT_EQ(slim.RequestedChannels(), std::vector<int>{8});

    model->Reset(48000.0, 512);
    slim.SetSlimmableSize(0.0);
    pending = slim.PendingModel();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(*pending->external_sample_rate, 48000.0);
    EXPECT_EQ(pending->max_buffer_size, 512);

    // The staged model is updated in place here, so the checks can go on reading it through the
    // pointer taken before.
    model->Reset(44100.0, 256);
    EXPECT_EQ(*pending->external_sample_rate, 44100.0) << "Reset reaches the staged model";
    EXPECT_EQ(pending->max_buffer_size, 256);

    model->SetMaxBufferSize(1024);
    EXPECT_EQ(pending->max_buffer_size, 1024) << "so does a larger block size";
    // Selects 4 channels in place of the staged 2, which builds another model. That is why the
    // pointer is fetched anew below.
    slim.SetSlimmableSize(0.5);
    ASSERT_NE(slim.PendingModel(), nullptr);
    EXPECT_EQ(slim.PendingModel()->max_buffer_size, 1024) << "and models built later";

    std::vector<double> in(1024, 0.1), out(1024, 0.0);
    double* ip = in.data();
    double* op = out.data();
    model->process(&ip, &op, 1024);
    EXPECT_EQ(slim.PendingModel(), nullptr) << "process adopts the staged model";
    EXPECT_EQ(slim.RequestedChannels(), std::vector<int>{4});

    // Back to the width that ran before: a new model is built, since the
    // running one is now 4 wide.
    slim.SetSlimmableSize(0.0);
    EXPECT_NE(slim.PendingModel(), nullptr);

    // A block size given without any Reset sizes the running model and the
    // ones built later too.
    auto unreset = load({a});
    unreset->SetMaxBufferSize(128);
    as_slim(*unreset).SetSlimmableSize(0.5);
    ASSERT_NE(as_slim(*unreset).PendingModel(), nullptr);
    EXPECT_EQ(as_slim(*unreset).PendingModel()->max_buffer_size, 128);
}

TEST(SlimmableWavenet, UnsliceableArraysFailAtTheFirstNarrowing)
{
    struct Case
    {
        const char* what;
        ArrayShape array;
        std::string message;
    };
    std::vector<Case> cases;
    {
        ArrayShape a;
        a.head_kernel_size = 16;
        cases.push_back({"head kernel 16", a,
                         "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 "
                         "is not implemented)"});
    }
    {
        ArrayShape a;
        a.groups_input = 2;
        cases.push_back({"grouped input", a, "SlimmableWavenet: groups_input > 1 not supported"});
    }
    {
        ArrayShape a;
        a.layer1x1_groups = 2;
        cases.push_back({"grouped layer 1x1", a, "SlimmableWavenet: layer1x1 groups > 1 not supported"});
    }
    {
        ArrayShape a;
        a.head1x1 = 4;
        a.head1x1_groups = 2;
        cases.push_back({"grouped head 1x1", a, "SlimmableWavenet: head1x1 groups > 1 not supported"});
    }
    for (auto& c : cases)
    {
        c.array.slimmable = slice({4, 8});
        // Loading must succeed, because these shapes run well at full width and only narrowing
        // them is impossible.
        auto model = load({c.array});
        auto& slim = as_slim(*model);
        model->Reset(48000.0, 32);
        slim.SetSlimmableSize(1.0); // full width needs no slicing
        // Written as try and catch because the message is compared too. Size 0.0 asks for 4 of the
        // 8 channels.
        try
        {
            slim.SetSlimmableSize(0.0);
            ADD_FAILURE() << c.what << ": narrowing was accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        // A failed request must leave nothing half done: no pending model, the old width still on
        // record, and process still giving finite output.
        EXPECT_EQ(slim.PendingModel(), nullptr) << c.what;
        EXPECT_EQ(slim.RequestedChannels(), std::vector<int>{8}) << c.what;
        std::vector<double> in(32, 0.2), out(32, 0.0);
        double* ip = in.data();
        double* op = out.data();
        model->process(&ip, &op, 32);
        EXPECT_TRUE(std::isfinite(out[31])) << c.what;
    }
}

// The loader sees no prewarm of the slimmable model's own: the model inside
// runs it on every Reset, so its work is bounded at load like any other.
TEST(SlimmableWavenet, PrewarmWorkIsBoundedAtLoad)
{
    ArrayShape wide;
    wide.channels = 40;
    wide.bottleneck = 40;
    // With a kernel of 3, each layer looks back twice its dilation. The prewarm is therefore 2 x
    // 60000 + 2 x 60000 + 1 = 240001 samples.
    wide.dilations = {60000, 60000};
    const std::string refused = "more than the " + std::to_string(neural::kMaxPrewarmWork) + " multiply-adds";
    EXPECT_THAT(load_error(model_file({wide}, weights_for({wide}))), testing::HasSubstr("WaveNet model"));
    EXPECT_THAT(load_error(model_file({wide}, weights_for({wide}))), testing::HasSubstr(refused));

    wide.slimmable = slice({20, 40});
    EXPECT_THAT(load_error(model_file({wide}, weights_for({wide}))),
                testing::HasSubstr("SlimmableWavenet model needs a prewarm of 240001 samples"));
    EXPECT_THAT(load_error(model_file({wide}, weights_for({wide}))), testing::HasSubstr(refused));

    wide.dilations = {6000, 6000}; // a tenth of the work loads
    // This is the text load_error gives for a file that loads. The prewarm is now 2 x 6000 + 2 x
    // 6000 + 1 = 24001 samples.
    EXPECT_EQ(load_error(model_file({wide}, weights_for({wide}))), "(loaded)");
}

TEST(SlimmableWavenet, ProcessAdoptsWithoutAllocatingFreeingOrLocking)
{
    ArrayShape a;
    a.slimmable = slice({2, 4, 8});
    auto model = load({a});
    model->Reset(48000.0, 128);
    std::vector<double> in(128, 0.3), out(128, 0.0);
    double* ip = in.data();
    double* op = out.data();
    // Starting from 8 channels, these sizes select 2, 4, 8 and 4. Each differs from the width then
    // running, so every pass has a model to adopt.
    for (double size : {0.0, 0.5, 1.0, 0.5})
    {
        as_slim(*model).SetSlimmableSize(size);
        // Starts after SetSlimmableSize, because building the model needs the heap. The first
        // process call adopts it and the second runs after the handover. Deallocations are counted
        // as well, so the replaced model must not be freed inside process.
        testsupport::ScopedAllocCounter counter;
        model->process(&ip, &op, 128);
        model->process(&ip, &op, 64);
        EXPECT_EQ(counter.allocations(), 0u) << "size " << size;
        EXPECT_EQ(counter.deallocations(), 0u) << "size " << size;
        EXPECT_EQ(counter.locks(), 0u) << "size " << size;
    }
}

} // namespace
