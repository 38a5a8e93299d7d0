/*
 * Decides whether a parsed model configuration can run on the fixed-size fast model, by testing it
 * key by key and giving up at the first mismatch. The checks go from the top-level object into its
 * single layer entry, with small helpers for the per-layer lists and the nested objects. The
 * model's weight reader assumes one exact layout, so each setting that would add, drop or regroup
 * weights has to be ruled out here. Nothing is kept between calls.
 */
#include <cmath>
#include <string>

#include "neural/wavenet/a2_fast.h"

namespace neural {
namespace wavenet {
namespace a2_fast {

using nlohmann::json;

namespace {

bool absent_or_null(const json& j, const char* key)
{
    return !j.contains(key) || j.at(key).is_null();
}

// Order and length both count: the kernel size list needs 23 entries with 15 at indexes 14 and 15
// and 6 elsewhere.
template <size_t N>
bool equals_table(const json& j, const char* key, const std::array<int, N>& table)
{
    if (!j.contains(key))
        return false;
    const json& a = j.at(key);
    if (!a.is_array() || a.size() != N)
        return false;
    for (size_t i = 0; i < N; ++i)
    {
        // The type test comes first, so a string entry gives false instead of making get throw;
        // 6.0 is rejected too, being stored as a float.
        if (!a[i].is_number_integer() || a[i].get<int>() != table[i])
            return false;
    }
    return true;
}

// True for an empty list, so the caller has to check the length as well.
bool all_none_strings(const json& a)
{
    for (const json& e : a)
    {
        if (!e.is_string() || e.get<std::string>() != "none")
            return false;
    }
    return true;
}

bool all_null(const json& a)
{
    for (const json& e : a)
    {
        if (!e.is_null())
            return false;
    }
    return true;
}

// A FiLM point counts as inactive exactly when the general parser would leave it off,
// so one file never means two different networks: an object without "active" is on.
bool film_inactive(const json& layer, const char* key)
{
    if (!layer.contains(key))
        return true;
    const json& f = layer.at(key);
    if (f.is_null())
        return true;
    if (f.is_boolean())
        return !f.get<bool>();
    if (f.is_object())
        return !f.value("active", true);
    // A string, number or array counts as active, which makes the shape test fail.
    return false;
}

bool leaky_relu_list(const json& layer)
{
    if (!layer.contains("activation"))
        return false;
    const json& a = layer.at("activation");
    if (!a.is_array() || a.size() != static_cast<size_t>(kNumLayers))
        return false;
    for (const json& e : a)
    {
        if (!e.is_object() || e.value("type", std::string()) != "LeakyReLU")
            return false;
        const float slope = e.value("negative_slope", 0.0f);
        // A missing slope reads as 0 and fails. 0.010001 is about 1e-6 away and fails too, while
        // rounding of 0.01 passes.
        if (!(std::fabs(slope - 0.01f) <= 1e-7f))
            return false;
    }
    return true;
}

bool head_matches(const json& layer)
{
    if (!layer.contains("head") || !layer.at("head").is_object())
        return false;
    const json& h = layer.at("head");
    // Only the dilation may be left out. The bias is required because the model reads one head
    // bias from the weights, just before the scale.
    return h.value("out_channels", 0) == 1 && h.value("kernel_size", 0) == kHeadTaps &&
           h.value("head_dilation", 1) == 1 && h.value("bias", false);
}

} // namespace

bool is_a2_shape(const json& config, int& channels)
{
    if (!config.is_object() || !config.contains("layers"))
        return false;
    const json& layers = config.at("layers");
    if (!layers.is_array() || layers.size() != 1)
        return false;
    if (!absent_or_null(config, "head") || !absent_or_null(config, "condition_dsp"))
        return false;
    // Only presence and type are tested: the model takes its scale from the last weight.
    if (!config.contains("head_scale") || !config.at("head_scale").is_number())
        return false;
    if (config.value("in_channels", 1) != 1)
        return false;

    const json& L = layers[0];
    if (L.value("input_size", 0) != 1 || L.value("condition_size", 0) != 1)
        return false;
    const int ch = L.value("channels", 0);
    // If both keys are missing they match as 0, and the 8 or 3 test then rejects them.
    if (ch != L.value("bottleneck", 0) || (ch != 8 && ch != 3))
        return false;
    if (!equals_table(L, "kernel_sizes", kKernelSizes) || !equals_table(L, "dilations", kDilations))
        return false;
    if (!leaky_relu_list(L))
        return false;

    if (!absent_or_null(L, "gating_mode"))
    {
        const json& g = L.at("gating_mode");
        if (!g.is_array() || !all_none_strings(g) || g.size() != static_cast<size_t>(kNumLayers))
            return false;
    }
    if (L.contains("gated") && L.at("gated").is_boolean() && L.at("gated").get<bool>())
        return false;
    if (!absent_or_null(L, "secondary_activation"))
    {
        const json& s = L.at("secondary_activation");
        if (!s.is_array() || s.size() != static_cast<size_t>(kNumLayers) || !all_null(s))
            return false;
    }
    if (L.contains("head1x1") && L.at("head1x1").is_object() && L.at("head1x1").value("active", false))
        return false;
    if (!L.contains("layer1x1") || !L.at("layer1x1").is_object())
        return false;
    // The model reads a full CH x CH matrix and a bias for this step in every layer, so it must be
    // active and ungrouped.
    const json& l1 = L.at("layer1x1");
    if (!l1.value("active", false) || l1.value("groups", 1) != 1)
        return false;
    if (!head_matches(L))
        return false;

    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                            "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
    {
        if (!film_inactive(L, key))
            return false;
    }
    if (L.value("groups_input", 1) != 1 || L.value("groups_input_mixin", 1) != 1)
        return false;
    if (!absent_or_null(L, "slimmable"))
        return false;

    // Written only on success; after false the caller's value is unchanged.
    channels = ch;
    return true;
}

} // namespace a2_fast
} // namespace wavenet
} // namespace neural
