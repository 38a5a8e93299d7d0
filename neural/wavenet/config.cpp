/*
 * Turns the JSON description of a "WaveNet" model into a ModelConfig that can build the network.
 * create_config is the entry point: it tries the slimmable form, then the fixed fast shape, and
 * otherwise runs the general parser. That parser loads the condition model, reads the layer arrays
 * in order, then the optional head, whose input width comes from the last array, and finally
 * bounds the total lookback. Bad input ends in an exception, so a WaveNetConfig it returns has at
 * least one layer array and lists of matching length in each.
 */
#include "neural/wavenet/config.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "neural/model_limits.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/slimmable_wavenet.h"
#include "neural/wavenet/wavenet.h"

namespace neural {
namespace wavenet {

using activations::ActivationConfig;
using activations::ActivationType;
using nlohmann::json;

namespace {

// Starts each error about a layer array with its zero-based index: i = 2 gives "Layer array 2: ".
std::string array_prefix(size_t i)
{
    return "Layer array " + std::to_string(i) + ": ";
}

// An absent key and an explicit null count as the same thing, so "head": null means no head. The
// tests run in this order because at() throws on a value that is not an object or lacks the key.
bool has_non_null(const json& j, const char* key)
{
    return j.is_object() && j.contains(key) && !j.at(key).is_null();
}

// The default secondary activation of gated and blended layers. A sigmoid stays between 0 and 1,
// so its output can serve as a gate or as a mixing weight.
ActivationConfig sigmoid_config()
{
    ActivationConfig c;
    c.type = ActivationType::Sigmoid;
    return c;
}

// Stands in for the secondary activation of a layer that has no gating; no layer reads it.
ActivationConfig placeholder_config()
{
    ActivationConfig c;
    c.type = ActivationType::Tanh;
    return c;
}

// The match is exact and case-sensitive, and an unknown name throws rather than falling back to
// NONE, which would change the row counts of the layer's convolutions.
GatingMode gating_mode_from_name(const std::string& name)
{
    if (name == "none")
        return NONE;
    if (name == "gated")
        return GATED;
    if (name == "blended")
        return BLENDED;
    throw std::runtime_error("Invalid gating_mode: " + name);
}

// An absent key or a literal false gives default-constructed parameters. An object is active
// unless it says otherwise, so {} means active, with shift and one group. A bare true is refused,
// because value() throws on anything but an object.
_FiLMParams read_film(const json& e, const char* key)
{
    if (!e.contains(key))
        return {};
    const json& f = e.at(key);
    if (f.is_boolean() && !f.get<bool>())
        return {};
    _FiLMParams p;
    p.active = f.value("active", true);
    p.shift = f.value("shift", true);
    p.groups = f.value("groups", 1);
    return p;
}

// Reads one entry of "layers". The number of dilations, n, sets the number of layers, and every
// per-layer list must end up with n entries: a single value is repeated, while an array must
// already have that length. With dilations [1, 2, 4], kernel_size 3 becomes [3, 3, 3], but
// kernel_sizes [3, 3] throws.
LayerArrayParams read_layer_array(const json& e, size_t i)
{
    const std::string where = array_prefix(i);

    const int groups_input = e.value("groups_input", 1);
    const int groups_input_mixin = e.value("groups_input_mixin", 1);
    const int channels = e.at("channels").get<int>();
    // Falling back to channels also satisfies the Layer constructor, which demands bottleneck ==
    // channels when layer1x1 is inactive.
    const int bottleneck = e.value("bottleneck", channels);
    // A layer without channels passes nothing on, and its empty matrices would
    // be walked from a null pointer.
    if (channels < 1)
        throw std::runtime_error(where + "channels must be at least 1, got " + std::to_string(channels));
    if (bottleneck < 1)
        throw std::runtime_error(where + "bottleneck must be at least 1, got " + std::to_string(bottleneck));

    Layer1x1Params layer1x1;
    // Once the object is present both of its fields are required, since at() throws on a missing
    // key.
    if (e.contains("layer1x1"))
    {
        const json& l = e.at("layer1x1");
        layer1x1.active = l.at("active").get<bool>();
        layer1x1.groups = l.at("groups").get<int>();
    }

    const int input_size = e.at("input_size").get<int>();
    const int condition_size = e.at("condition_size").get<int>();

    // The legacy form sets only the size and the bias, so these values stay in force for it: a
    // kernel of 1 at dilation 1, which adds (1 - 1) * 1 = 0 samples of lookback.
    int head_size = 0;
    int head_kernel_size = 1;
    int head_dilation = 1;
    bool head_bias = false;
    // A non-null "head" wins over the legacy keys, which are then not read; a null one falls
    // through to them.
    if (has_non_null(e, "head"))
    {
        const json& h = e.at("head");
        if (!h.is_object())
            throw std::runtime_error(where + "'head' must be a JSON object");
        head_size = h.at("out_channels").get<int>();
        head_dilation = h.value("head_dilation", 1);
        head_kernel_size = h.at("kernel_size").get<int>();
        head_bias = h.at("bias").get<bool>();
        // The lookback sum would not catch this, since it clamps kernel_size - 1 at 0.
        if (head_kernel_size < 1)
            throw std::runtime_error(where + "head.kernel_size must be >= 1");
    }
    else
    {
        if (!e.contains("head_size"))
            throw std::runtime_error(where +
                                     "expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                                     "'head_size' and 'head_bias'");
        head_size = e.at("head_size").get<int>();
        head_bias = e.at("head_bias").get<bool>();
    }

    const json& dilations_json = e.at("dilations");
    // A bare number has size 1 here and is refused only by the conversion to std::vector<int>
    // further down. An empty array gives n = 0 and passes if the other per-layer arrays are empty
    // too.
    const size_t n = dilations_json.size();

    std::vector<int> kernel_sizes;
    const bool has_k = e.contains("kernel_size");
    const bool has_ks = e.contains("kernel_sizes");
    if (has_k && has_ks)
        throw std::runtime_error(where + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (!has_k && !has_ks)
        throw std::runtime_error(where + "either kernel_size (int) or kernel_sizes (array) must be provided");
    if (has_k)
        kernel_sizes.assign(n, e.at("kernel_size").get<int>());
    else
    {
        const json& ks = e.at("kernel_sizes");
        if (!ks.is_array())
            throw std::runtime_error(where + "kernel_sizes must be an array");
        for (const json& k : ks)
            kernel_sizes.push_back(k.get<int>());
        if (kernel_sizes.size() != n)
            throw std::runtime_error(where + "kernel_sizes array size (" + std::to_string(kernel_sizes.size()) +
                                     ") must match dilations size (" + std::to_string(n) + ")");
    }

    std::vector<ActivationConfig> activation_configs;
    {
        // A missing activation reaches from_json as a null value, so that function decides what it
        // means. Anything but an array is parsed once and copied to all n layers.
        const json& a = e.contains("activation") ? e.at("activation") : json();
        if (a.is_array())
        {
            for (const json& item : a)
                activation_configs.push_back(ActivationConfig::from_json(item));
            if (activation_configs.size() != n)
                throw std::runtime_error(where + "activation array size (" + std::to_string(activation_configs.size()) +
                                         ") must match dilations size (" + std::to_string(n) + ")");
        }
        else
            activation_configs.assign(n, ActivationConfig::from_json(a));
    }

    std::vector<GatingMode> gating_modes;
    std::vector<ActivationConfig> secondary;
    const bool has_secondary = e.contains("secondary_activation");
    // Without gating_mode the boolean "gated" decides for the whole array, and absent means false.
    // On this path the secondary is the sigmoid or the placeholder; secondary_activation is not
    // consulted.
    if (!e.contains("gating_mode"))
    {
        const bool gated = e.contains("gated") && e.at("gated").get<bool>();
        gating_modes.assign(n, gated ? GATED : NONE);
        secondary.assign(n, gated ? sigmoid_config() : placeholder_config());
    }
    else if (e.at("gating_mode").is_array())
    {
        const json& modes = e.at("gating_mode");
        for (size_t j = 0; j < modes.size(); ++j)
        {
            // Entries of a secondary_activation array go by layer position, not by a count of the
            // gated layers. With modes ["none", "gated"], layer 1 takes s[1], and s[0] is skipped.
            const GatingMode mode = gating_mode_from_name(modes.at(j).get<std::string>());
            gating_modes.push_back(mode);
            if (mode == NONE)
                secondary.push_back(placeholder_config());
            else if (!has_secondary)
                secondary.push_back(sigmoid_config());
            else if (e.at("secondary_activation").is_array())
            {
                const json& s = e.at("secondary_activation");
                // Checked before s.at(j) so that the error names the layer array; the exact length
                // is compared after the loop.
                if (s.size() < j + 1)
                    throw std::runtime_error(where + "secondary_activation array size must be at least " +
                                             std::to_string(j + 1));
                secondary.push_back(ActivationConfig::from_json(s.at(j)));
            }
            else
                secondary.push_back(ActivationConfig::from_json(e.at("secondary_activation")));
        }
        if (gating_modes.size() != n)
            throw std::runtime_error(where + "gating_mode array size (" + std::to_string(gating_modes.size()) +
                                     ") must match dilations size (" + std::to_string(n) + ")");
        // The loop reads the array only for layers with a gate, so it misses surplus entries and
        // short arrays whose tail is "none". Modes ["gated", "none"] with one secondary entry get
        // through the loop and stop here, as 1 != 2.
        if (has_secondary && e.at("secondary_activation").is_array() && e.at("secondary_activation").size() != n)
            throw std::runtime_error(where + "secondary_activation array size (" +
                                     std::to_string(e.at("secondary_activation").size()) +
                                     ") must match dilations size (" + std::to_string(n) + ")");
    }
    else
    {
        const GatingMode mode = gating_mode_from_name(e.at("gating_mode").get<std::string>());
        // One mode holds for all layers, so secondary_activation is handed whole to from_json and
        // is not indexed per layer.
        gating_modes.assign(n, mode);
        if (mode == NONE)
            secondary.assign(n, placeholder_config());
        else
            secondary.assign(n, has_secondary ? ActivationConfig::from_json(e.at("secondary_activation"))
                                              : sigmoid_config());
    }

    Head1x1Params head1x1;
    // The width falls back to channels when there is no "head1x1" object. Layer uses it only if
    // head1x1 is active.
    head1x1.out_channels = channels;
    if (e.contains("head1x1"))
    {
        const json& h = e.at("head1x1");
        head1x1.active = h.at("active").get<bool>();
        head1x1.out_channels = h.at("out_channels").get<int>();
        head1x1.groups = h.at("groups").get<int>();
    }

    const _FiLMParams conv_pre = read_film(e, "conv_pre_film");
    const _FiLMParams conv_post = read_film(e, "conv_post_film");
    const _FiLMParams mixin_pre = read_film(e, "input_mixin_pre_film");
    const _FiLMParams mixin_post = read_film(e, "input_mixin_post_film");
    const _FiLMParams act_pre = read_film(e, "activation_pre_film");
    const _FiLMParams act_post = read_film(e, "activation_post_film");
    const _FiLMParams layer1x1_post = read_film(e, "layer1x1_post_film");
    const _FiLMParams head1x1_post = read_film(e, "head1x1_post_film");
    // Layer's constructor refuses this combination as well, but its message can't tell which array
    // is at fault.
    if (layer1x1_post.active && !layer1x1.active)
        throw std::runtime_error(where + "layer1x1_post_film cannot be active when layer1x1.active is false");

    std::vector<int> dilations = dilations_json.get<std::vector<int>>();

    // The arguments are positional and many neighbours are plain ints or FiLM parameters, so
    // swapping two, such as head_dilation and head_kernel_size, would still compile.
    return LayerArrayParams(input_size, condition_size, head_size, head_dilation, head_kernel_size, channels,
                            bottleneck, std::move(kernel_sizes), std::move(dilations), std::move(activation_configs),
                            std::move(gating_modes), head_bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                            std::move(secondary), conv_pre, conv_post, mixin_pre, mixin_post, act_pre, act_post,
                            layer1x1_post, head1x1_post);
}

// The head's input width is dictated by the last layer array. in_channels is optional, and null
// counts as absent, but a declared value must agree: 4 against a head_size of 8 throws.
HeadParams read_post_stack_head(const json& h, int last_head_size)
{
    if (h.is_object() && h.contains("in_channels") && !h.at("in_channels").is_null())
    {
        const int declared = h.at("in_channels").get<int>();
        if (declared != last_head_size)
            throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(declared) +
                                     ") must equal last layer's head_size (" + std::to_string(last_head_size) + ")");
    }
    HeadParams p;
    p.in_channels = last_head_size;
    p.channels = h.at("channels").get<int>();
    p.out_channels = h.at("out_channels").get<int>();
    p.kernel_sizes = h.at("kernel_sizes").get<std::vector<int>>();
    p.activation = ActivationConfig::from_json(h.at("activation"));
    if (p.kernel_sizes.empty())
        throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
    return p;
}

// The samples of past input the layer arrays and the head look at, checked
// against the prewarm bound before any layer is built: the layers add their
// lookbacks in int, and every Reset runs this many samples of silence. Each
// term is below 2^62 and the sum is checked after each one, so nothing
// overflows; negative sizes are refused by the convolutions themselves.
std::int64_t checked_lookback(const std::vector<LayerArrayParams>& arrays, const HeadParams* head)
{
    // For one array with dilations [1, 2, 4], kernels of 3 and a head kernel of 1, the sum is 2 +
    // 4 + 8 + 0 = 14. A post-stack head with one kernel of 3 raises it to 16.
    std::int64_t lookback = 0;
    const auto add = [&lookback](int dilation, int kernel_size) {
        // The dilation is widened before the multiplication, so the product is formed in 64 bits.
        // Without the clamps a negative size could subtract from the sum and let an excessive
        // lookback elsewhere pass the check.
        lookback += std::int64_t{std::max(dilation, 0)} * std::max(kernel_size - 1, 0);
        check_prewarm_samples("WaveNet receptive field", lookback);
    };
    for (const LayerArrayParams& p : arrays)
    {
        for (int l = 0; l < p.num_layers(); ++l)
            add(p.dilations[static_cast<size_t>(l)], p.kernel_sizes[static_cast<size_t>(l)]);
        add(p.head_dilation, p.head_kernel_size);
    }
    if (head != nullptr)
        for (int kernel_size : head->kernel_sizes)
            add(1, kernel_size);
    return lookback;
}

// Stream formatting keeps the messages short: 48000 prints as "48000", where std::to_string would
// give "48000.000000".
std::string rate_text(double rate)
{
    std::ostringstream s;
    s << rate;
    return s.str();
}

// The slimmable WaveNet reads the whole configuration itself.
std::unique_ptr<ModelConfig> make_slimmable_config(const json& config, double expected_sample_rate)
{
    return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig>(config, expected_sample_rate);
}

// The method of the first layer array that asks for slimming, or empty.
std::string slimmable_method(const json& config)
{
    // An unexpected shape means "no slimming" here rather than an error; parse_config_json makes
    // its own checks on "layers".
    if (!config.is_object() || !config.contains("layers") || !config.at("layers").is_array())
        return {};
    for (const json& layer : config.at("layers"))
    {
        if (!layer.is_object() || !layer.contains("slimmable") || !layer.at("slimmable").is_object())
            continue;
        const json& s = layer.at("slimmable");
        // A missing or empty method doesn't count as a request, so the search moves on. The first
        // non-empty one settles the matter by returning or throwing, and later layers aren't
        // looked at.
        const std::string method = s.contains("method") ? s.at("method").get<std::string>() : std::string();
        if (method.empty())
            continue;
        if (method == "slice_channels_uniform")
            return method;
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    }
    return {};
}

} // namespace

WaveNetConfig parse_config_json(const json& config, double expected_sample_rate)
{
    WaveNetConfig wc;

    if (has_non_null(config, "condition_dsp"))
    {
        // The condition model is described by a nested model configuration and loaded in full
        // here. This object owns it until create moves it into the network.
        wc.condition_dsp = get_dsp(config.at("condition_dsp"), DspLoadOptions{});
        const double condition_rate = wc.condition_dsp->expected_sample_rate;
        // The rates must be exactly equal, with no tolerance: 44100 against 48000 is refused, and
        // a NaN matches nothing, not even another NaN.
        if (!(condition_rate == expected_sample_rate))
            throw std::runtime_error("Condition DSP expected sample rate (" + rate_text(condition_rate) +
                                     ") doesn't match WaveNet expected sample rate (" +
                                     rate_text(expected_sample_rate) + "!\n");
    }

    if (!config.is_object() || !config.contains("layers"))
        throw std::runtime_error("WaveNet config is missing its \"layers\" array");
    const json& layers = config.at("layers");
    if (!layers.is_array())
        throw std::runtime_error("WaveNet config: \"layers\" must be an array of layer arrays");
    for (size_t i = 0; i < layers.size(); ++i)
    {
        wc.layer_array_params.push_back(read_layer_array(layers.at(i), i));
    }

    wc.with_head = has_non_null(config, "head");
    if (!config.contains("head_scale"))
        throw std::runtime_error("WaveNet config is missing \"head_scale\"");
    wc.head_scale = config.at("head_scale").get<float>();
    wc.in_channels = config.value("in_channels", 1);

    // Must come before the head is read, because back() on an empty vector is undefined behaviour.
    if (wc.layer_array_params.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");

    if (wc.with_head)
        wc.head_params = read_post_stack_head(config.at("head"), wc.layer_array_params.back().head_size);
    wc.lookback = checked_lookback(wc.layer_array_params, wc.head_params ? &*wc.head_params : nullptr);
    return wc;
}

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, std::move(head_params),
                                     std::move(weights), std::move(condition_dsp), expected_sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const json& config, double expected_sample_rate)
{
    // Slimming is tested first, so a configuration that asks for it doesn't reach the fast path
    // even if its shape would fit.
    if (!slimmable_method(config).empty())
        return make_slimmable_config(config, expected_sample_rate);

    int channels = 0;
    if (a2_fast::is_a2_shape(config, channels))
        return a2_fast::create_a2_fast_config(config);

    return std::make_unique<WaveNetConfig>(parse_config_json(config, expected_sample_rate));
}

namespace {
// Its constructor does the registering during static initialisation, and nothing refers to it by
// name. If this file is linked from a static library and its object is dropped, "WaveNet" is not
// registered.
const ConfigParserHelper kRegisterWaveNet("WaveNet", create_config);
} // namespace

} // namespace wavenet
} // namespace neural
