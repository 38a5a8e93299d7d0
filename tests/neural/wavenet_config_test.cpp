/*
 * Checks how a WaveNet JSON configuration is turned into parameters or refused. Most tests start
 * from one small valid configuration, change a few keys and pass it to create_config or
 * parse_config_json. The faulty ones are compared by exact message and exception type, so
 * rewording an error in the parser breaks them. The rest cover defaults, the older key names, the
 * choice of configuration class, the sample rate of a nested condition model, and the length
 * checks in the LayerArrayParams constructor.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/config.h"
#include "neural/wavenet/slimmable_wavenet.h"
#include "neural/wavenet/wavenet.h"

using neural::activations::ActivationType;
using nlohmann::json;
using namespace neural::wavenet;

namespace {

// One small layer array; rows below change it.
json base_config()
{
    // Two dilations mean two layers, so a per-layer list in a changed configuration needs two
    // entries to be valid. No bottleneck is given, which lets the defaults test see it follow
    // channels.
    json layer = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", 2},
                  {"kernel_size", 2},
                  {"dilations", {1, 2}},
                  {"activation", "Tanh"},
                  {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}}};
    // The braces around layer make a JSON array with one element, which is why the tests reach the
    // layer as config["layers"][0].
    return {{"layers", {layer}}, {"head_scale", 0.02}};
}

struct ErrorRow
{
    const char* what;
    // Both arguments belong to one document: layer refers to an element inside config. Growing
    // config["layers"] can move its elements, so layer must not be used after that.
    std::function<void(json& layer, json& config)> mutate;
    std::string message; // exact
    const char* type = "runtime_error";
};

// Runs create_config and returns the text of what it throws. The three handled types are unrelated
// in the exception hierarchy, so the order of the handlers does not matter, and an exception of
// another type escapes and fails the test.
std::string parse_error(const json& config, double rate = -1.0, std::string* type = nullptr)
{
    try
    {
        create_config(config, rate);
    }
    catch (const json::exception& e)
    {
        if (type)
            *type = "json";
        return e.what();
    }
    catch (const std::invalid_argument& e)
    {
        if (type)
            *type = "invalid_argument";
        return e.what();
    }
    catch (const std::runtime_error& e)
    {
        if (type)
            *type = "runtime_error";
        return e.what();
    }
    // The type string is left as the caller set it, so a table row that wrongly succeeds fails on
    // both message and type.
    return "(no error)";
}

// Builds a complete model file around a configuration, with equal weights of 0.1. A null
// sample_rate leaves the key out altogether instead of writing a null.
json small_model_file(const json& config, int weight_count, const json& sample_rate = nullptr)
{
    json file = {{"version", "0.5.4"},
                 {"architecture", "WaveNet"},
                 {"config", config},
                 {"weights", std::vector<float>(weight_count, 0.1f)}};
    if (!sample_rate.is_null())
        file["sample_rate"] = sample_rate;
    return file;
}

} // namespace

TEST(WaveNetConfig, FaultsAreReportedWithTheirMessages)
{
    // Rows without a fourth value expect a runtime_error. The first row differs because its fault
    // is caught by LayerArrayParams itself, which throws invalid_argument and has no layer array
    // number to report.
    const std::vector<ErrorRow> rows = {
        {"empty dilations", [](json& l, json&) { l["dilations"] = json::array(); },
         "LayerArrayParams: kernel_sizes must not be empty", "invalid_argument"},
        {"fault in the second array",
         [](json& l, json& c) {
             // Copied before the push_back below, which may move the array elements and leave l
             // dangling. The first array stays valid, so the message has to name index 1.
             json second = l;
             // The scalar key has to go first, because giving both kernel_size and kernel_sizes is
             // a fault of its own.
             second.erase("kernel_size");
             second["kernel_sizes"] = {3};
             c["layers"].push_back(second);
         },
         "Layer array 1: kernel_sizes array size (1) must match dilations size (2)"},
        {"unknown name in a gating list",
         [](json& l, json&) {
             // Names are matched by exact case: the lower-case "none" passes and the capital in
             // "Gated" is what gets reported.
             l["gating_mode"] = {"none", "Gated"};
         },
         "Invalid gating_mode: Gated"},
        {"kernel_sizes length",
         [](json& l, json&) {
             l.erase("kernel_size");
             l["kernel_sizes"] = {3, 3};
             // Three dilations against two kernel sizes. The activation is a single name, so it
             // has no length that could disagree as well.
             l["dilations"] = {1, 2, 4};
         },
         "Layer array 0: kernel_sizes array size (2) must match dilations size (3)"},
        {"both kernel keys",
         [](json& l, json&) {
             l["kernel_sizes"] = {2, 2};
         },
         "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        {"no kernel key", [](json& l, json&) { l.erase("kernel_size"); },
         "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
        {"kernel_sizes not an array",
         [](json& l, json&) {
             l.erase("kernel_size");
             l["kernel_sizes"] = 2;
         },
         "Layer array 0: kernel_sizes must be an array"},
        {"activation list length", [](json& l, json&) { l["activation"] = {"Tanh"}; },
         "Layer array 0: activation array size (1) must match dilations size (2)"},
        {"gating name in capitals", [](json& l, json&) { l["gating_mode"] = "GATED"; }, "Invalid gating_mode: GATED"},
        {"secondary list too short",
         [](json& l, json&) {
             // With both layers gated, the second one needs entry 1 of a list that holds one
             // entry, so the message states the minimum length of 2.
             l["gating_mode"] = {"gated", "gated"};
             l["secondary_activation"] = {"Tanh"};
         },
         "Layer array 0: secondary_activation array size must be at least 2"},
        // Found by fuzzing: a layer of no channels reached processing.
        {"no channels", [](json& l, json&) { l["channels"] = 0; }, "Layer array 0: channels must be at least 1, got 0"},
        {"no bottleneck", [](json& l, json&) { l["bottleneck"] = 0; },
         "Layer array 0: bottleneck must be at least 1, got 0"},
        {"gating list length", [](json& l, json&) { l["gating_mode"] = {"none"}; },
         "Layer array 0: gating_mode array size (1) must match dilations size (2)"},
        {"secondary list too long",
         [](json& l, json&) {
             // Here the list is long enough for the gated second layer but has three entries for
             // two dilations, which gives the other length message.
             l["gating_mode"] = {"none", "gated"};
             l["secondary_activation"] = {"Tanh", "Tanh", "Tanh"};
         },
         "Layer array 0: secondary_activation array size (3) must match dilations size (2)"},
        {"layer1x1 film without layer1x1",
         [](json& l, json&) {
             l["layer1x1"] = {{"active", false}, {"groups", 1}};
             // The film would modulate the output of a layer1x1 that is switched off, so the
             // combination is refused rather than ignored.
             l["layer1x1_post_film"] = {{"active", true}};
         },
         "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
        {"head not an object", [](json& l, json&) { l["head"] = 3; }, "Layer array 0: 'head' must be a JSON object"},
        {"head kernel 0", [](json& l, json&) { l["head"]["kernel_size"] = 0; },
         "Layer array 0: head.kernel_size must be >= 1"},
        {"no head at all", [](json& l, json&) { l.erase("head"); },
         "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
         "'head_bias'"},
        {"no layer arrays", [](json&, json& c) { c["layers"] = json::array(); },
         "WaveNet config requires at least one layer array"},
        {"post head width",
         [](json& l, json& c) {
             // The last layer array now puts out 8 channels while the post head declares 4 inputs,
             // and the message quotes both numbers.
             l["head"]["out_channels"] = 8;
             c["head"] = {{"in_channels", 4},
                          {"channels", 2},
                          {"out_channels", 1},
                          {"kernel_sizes", {1}},
                          {"activation", "Tanh"}};
         },
         "WaveNet config: head.in_channels (4) must equal last layer's head_size (8)"},
        {"post head kernels",
         [](json&, json& c) {
             // in_channels is left out on purpose of this row: the empty kernel list is then the
             // fault that gets reported, not a width mismatch.
             c["head"] = {
                 {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", json::array()}, {"activation", "Tanh"}};
         },
         "WaveNet config: head.kernel_sizes must be non-empty"},
        {"unknown slimming",
         [](json& l, json&) {
             l["slimmable"] = {{"method", "prune"}};
             // Even with channels missing, the expected error is about the method, so the slimming
             // method has to be checked before channels is required.
             l.erase("channels");
         },
         "SlimmableWavenet: unsupported slimmable method 'prune'"},
    };
    for (const ErrorRow& row : rows)
    {
        // A fresh copy for each row keeps one row's change from leaking into the next.
        json config = base_config();
        row.mutate(config["layers"][0], config);
        std::string type;
        EXPECT_EQ(parse_error(config, -1.0, &type), row.message) << row.what;
        EXPECT_EQ(type, row.type) << row.what;
    }
}

TEST(WaveNetConfig, JsonLibraryErrorsPassThrough)
{
    // Values of the wrong JSON type or missing keys, for which the parser adds no message of its
    // own. Callers therefore have to handle json::exception besides the standard types.
    const std::vector<std::function<void(json&, json&)>> rows = {
        [](json& l, json&) { l["conv_pre_film"] = true; },
        [](json& l, json&) {
            l.erase("head");
            // Half of the legacy pair: head_bias is still missing.
            l["head_size"] = 1;
        },
        [](json& l, json&) { l["gated"] = "yes"; },
        [](json& l, json&) {
            l["gating_mode"] = {"none", 3};
        },
        [](json&, json& c) { c["layers"][0] = 5; },
        [](json& l, json&) {
            // The library does not convert the number 1 to a bool, so "active" has to be true or
            // false.
            l["layer1x1"] = {{"active", 1}, {"groups", 1}};
        },
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        json config = base_config();
        rows[i](config["layers"][0], config);
        EXPECT_THROW(create_config(config, -1.0), json::exception) << "row " << i;
    }
    json no_scale = base_config();
    no_scale.erase("head_scale");
    // Missing top-level keys are reported by the parser itself: json::exception does not derive
    // from runtime_error, so a library error would fail this check.
    EXPECT_THROW(create_config(no_scale, -1.0), std::runtime_error);
    EXPECT_THROW(create_config(json{{"head_scale", 1.0}}, -1.0), std::runtime_error);
}

TEST(WaveNetConfig, DefaultsAndLegacyForms)
{
    json config = base_config();
    config["layers"][0]["channels"] = 2.7; // numbers truncate toward zero
    config["layers"][0]["gating_mode"] = {"none", "gated"};
    // An empty object switches the film on with shift true and groups 1, while false on the next
    // line switches it off.
    config["layers"][0]["conv_pre_film"] = json::object();
    config["layers"][0]["conv_post_film"] = false;
    WaveNetConfig wc = parse_config_json(config, -1.0);
    // Asserted rather than expected, because the next line would index an empty vector.
    ASSERT_EQ(wc.layer_array_params.size(), 1u);
    const LayerArrayParams& p = wc.layer_array_params[0];
    EXPECT_EQ(p.channels, 2);
    // bottleneck and head1x1 out_channels were not given and both follow the truncated channels
    // value, 2.
    EXPECT_EQ(p.bottleneck, 2);
    EXPECT_TRUE(p.layer1x1_params.active);
    EXPECT_EQ(p.layer1x1_params.groups, 1);
    EXPECT_FALSE(p.head1x1_params.active);
    EXPECT_EQ(p.head1x1_params.out_channels, 2);
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{NONE, GATED}));
    // The second layer is gated without a named secondary activation, so it falls back to Sigmoid.
    EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::Sigmoid);
    EXPECT_TRUE(p.conv_pre_film_params.active);
    EXPECT_TRUE(p.conv_pre_film_params.shift);
    EXPECT_EQ(p.conv_pre_film_params.groups, 1);
    EXPECT_FALSE(p.conv_post_film_params.active);
    EXPECT_FALSE(wc.with_head);
    EXPECT_FLOAT_EQ(wc.head_scale, 0.02f);
    EXPECT_EQ(wc.in_channels, 1);

    json legacy = base_config();
    legacy["layers"][0].erase("head");
    legacy["layers"][0]["head_size"] = 1;
    legacy["layers"][0]["head_bias"] = true;
    legacy["layers"][0]["gated"] = true;
    legacy["layers"][0]["secondary_activation"] = "ReLU"; // not read in the legacy form
    // A null post head counts as no head, as the with_head check below confirms.
    legacy["head"] = nullptr;
    WaveNetConfig lc = parse_config_json(legacy, -1.0);
    const LayerArrayParams& q = lc.layer_array_params[0];
    EXPECT_EQ(q.head_kernel_size, 1);
    EXPECT_EQ(q.head_dilation, 1);
    EXPECT_TRUE(q.head_bias);
    // The single boolean applies to both layers of the array.
    EXPECT_EQ(q.gating_modes, (std::vector<GatingMode>{GATED, GATED}));
    EXPECT_EQ(q.secondary_activation_configs[0].type, ActivationType::Sigmoid);
    EXPECT_FALSE(lc.with_head);
}

TEST(WaveNetConfig, ChoosesTheModelClass)
{
    json config = base_config();
    config["layers"][0]["slimmable"] = {{"method", ""}}; // an empty method is ignored
    // The temporary returned by create_config lives until the end of the full expression, so the
    // cast looks at a live object. The pointer must not be kept beyond it.
    EXPECT_NE(dynamic_cast<WaveNetConfig*>(create_config(config, -1.0).get()), nullptr);
    config["layers"][0]["slimmable"] = "slice_channels_uniform"; // not an object: ignored here
    EXPECT_NE(dynamic_cast<WaveNetConfig*>(create_config(config, -1.0).get()), nullptr);
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    EXPECT_NE(dynamic_cast<neural::slimmable_wavenet::SlimmableWavenetConfig*>(create_config(config, -1.0).get()),
              nullptr);
    // The small base configuration does not have the shape that the fast model needs, so asking
    // for it directly throws instead of falling back.
    EXPECT_THROW(a2_fast::create_a2_fast_config(base_config()), std::runtime_error);
}

TEST(WaveNetConfig, ConditionModelRateMustMatch)
{
    // The condition model: base configuration with 1 output, 42 weights.
    const json condition = small_model_file(base_config(), 42, 44100);
    json config = base_config();
    config["condition_dsp"] = condition;
    EXPECT_EQ(parse_error(config, 48000.0),
              "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n");
    // This file has no sample_rate and the caller passes -1.0, so no mismatch is raised.
    config["condition_dsp"] = small_model_file(base_config(), 42);
    EXPECT_NO_THROW(create_config(config, -1.0));
}

TEST(WaveNetConfig, LayerArrayParamsChecksLengths)
{
    using neural::activations::ActivationConfig;
    // The dilations are fixed at two entries, so the other lists must have length 2. Each argument
    // can be varied alone, which ties a message to one check.
    auto make = [](int head_kernel, std::vector<int> kernels, size_t acts, size_t modes, size_t secondary) {
        return LayerArrayParams(1, 1, 1, 1, head_kernel, 2, 2, std::move(kernels), {1, 2},
                                std::vector<ActivationConfig>(acts), std::vector<GatingMode>(modes, NONE), true, 1, 1,
                                {}, {}, std::vector<ActivationConfig>(secondary), {}, {}, {}, {}, {}, {}, {}, {});
    };
    // Catches invalid_argument and nothing else, so a change of exception type surfaces as a test
    // failure.
    auto message = [&](auto&&... args) -> std::string {
        try
        {
            make(args...);
        }
        catch (const std::invalid_argument& e)
        {
            return e.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(message(0, std::vector<int>{2, 2}, 2, 2, 2), "LayerArrayParams: head_kernel_size must be >= 1");
    EXPECT_EQ(message(1, std::vector<int>{2}, 2, 2, 2),
              "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)");
    EXPECT_EQ(message(1, std::vector<int>{2, 2}, 3, 2, 2),
              "LayerArrayParams: dilations size (2) must match activation_configs size (3)");
    EXPECT_EQ(message(1, std::vector<int>{2, 2}, 2, 1, 2),
              "LayerArrayParams: dilations size (2) must match gating_modes size (1)");
    EXPECT_EQ(message(1, std::vector<int>{2, 2}, 2, 2, 0),
              "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)");
    // The control case: with matching lengths nothing is thrown, so the failures above come from
    // the one argument changed in each.
    EXPECT_EQ(message(1, std::vector<int>{2, 2}, 2, 2, 2), "(no error)");
}
