#include "neural/model_limits.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace neural {

void check_model_sample_rate(double rate)
{
    if (rate == -1.0)
        return;
    if (!std::isfinite(rate) || rate < kMinModelSampleRate || rate > kMaxModelSampleRate)
    {
        std::ostringstream message;
        message << "Model sample_rate must be from " << kMinModelSampleRate << " to " << kMaxModelSampleRate
                << " Hz, got " << rate << ".";
        throw std::runtime_error(message.str());
    }
}

void check_prewarm_samples(const std::string& what, std::int64_t samples)
{
    if (samples > kMaxPrewarmSamples)
        throw std::runtime_error(what + " needs a prewarm of " + std::to_string(samples) + " samples, more than the " +
                                 std::to_string(kMaxPrewarmSamples) + " a model may ask for.");
}

void check_prewarm_work(const std::string& what, std::int64_t samples, std::int64_t work)
{
    // Both factors are bounded (samples by kMaxPrewarmSamples, work by
    // kMaxWorkPerSample), but the division keeps the test free of overflow.
    if (samples > 0 && work > kMaxPrewarmWork / samples)
        throw std::runtime_error(what + " needs a prewarm of " + std::to_string(samples) + " samples of " +
                                 std::to_string(work) + " multiply-adds each, more than the " +
                                 std::to_string(kMaxPrewarmWork) + " multiply-adds a model may ask for.");
}

void check_work_per_sample(const std::string& what, std::int64_t work)
{
    if (work > kMaxWorkPerSample)
        throw std::runtime_error(what + " needs " + std::to_string(work) + " multiply-adds per sample, more than the " +
                                 std::to_string(kMaxWorkPerSample) + " a model may ask for.");
}

namespace {

using json = nlohmann::json;

// What a layer, a channel of a layer and a recurrent step cost beyond their
// weights, in multiply-adds. Measured on the slowest shapes: an exact tanh
// takes as long as some 30 multiply-adds, a layer's dozen calls per block as
// long as some 60 per sample, and an LSTM step of one unit about 300.
constexpr std::int64_t kLayerWork = 64;
constexpr std::int64_t kChannelWork = 32;
constexpr std::int64_t kRecurrentStepWork = 320;
constexpr std::int64_t kRecurrentUnitWork = 128;
// A FiLM site runs a pointwise convolution of the condition and a pass over
// the rows it modulates (and one more to copy them back); measured on
// one-channel layers, its calls cost about three quarters of a layer's.
constexpr std::int64_t kFilmSiteWork = 3 * kLayerWork / 4;

std::int64_t count_or(const json& object, const char* key, std::int64_t fallback)
{
    if (!object.is_object() || !object.contains(key))
        return fallback;
    const json& value = object.at(key);
    return value.is_number() ? std::max<std::int64_t>(0, value.get<std::int64_t>()) : fallback;
}

std::int64_t nested_model_work(const json& model_file)
{
    if (!model_file.is_object() || !model_file.contains("architecture") || !model_file.at("architecture").is_string())
        return 0;
    const json empty;
    const json& config = model_file.contains("config") ? model_file.at("config") : empty;
    const std::int64_t weights = model_file.contains("weights") && model_file.at("weights").is_array()
                                     ? static_cast<std::int64_t>(model_file.at("weights").size())
                                     : 0;
    return work_per_sample(model_file.at("architecture").get<std::string>(), config, weights);
}

bool gated(const json& array)
{
    if (!array.is_object())
        return false;
    if (array.contains("gating_mode"))
        return !(array.at("gating_mode").is_string() && array.at("gating_mode").get<std::string>() == "none");
    return array.contains("gated") && array.at("gated").is_boolean() && array.at("gated").get<bool>();
}

bool active(const json& object, const char* key, bool absent)
{
    if (!object.is_object() || !object.contains(key))
        return absent;
    const json& part = object.at(key);
    if (part.is_boolean())
        return part.get<bool>();
    if (!part.is_object() || !part.contains("active"))
        return true;
    return part.at("active").is_boolean() && part.at("active").get<bool>();
}

// What a WaveNet's layers cost beyond their weights, and the rows of the
// blocks they keep (floats per frame).
struct WaveNetCosts
{
    std::int64_t work = 0;
    std::int64_t rows = 0;
};

// The FiLM sites of a layer: each a pointwise convolution of the condition
// to a scale (and shift) per modulated row, and the modulated rows.
void add_films(const json& array, std::int64_t channels, std::int64_t rows_b, std::int64_t bottleneck,
               std::int64_t condition, std::int64_t head, std::int64_t layers, WaveNetCosts& costs)
{
    const struct
    {
        const char* key;
        std::int64_t width;
    } sites[] = {{"conv_pre_film", channels},         {"conv_post_film", rows_b},
                 {"input_mixin_pre_film", condition}, {"input_mixin_post_film", rows_b},
                 {"activation_pre_film", rows_b},     {"activation_post_film", bottleneck},
                 {"layer1x1_post_film", channels},    {"head1x1_post_film", head}};
    for (const auto& site : sites)
    {
        if (!active(array, site.key, false))
            continue;
        const json& film = array.at(site.key);
        const bool shift = !film.is_object() || !film.contains("shift") || !film.at("shift").is_boolean() ||
                           film.at("shift").get<bool>();
        const std::int64_t scale_rows = site.width * (shift ? 2 : 1);
        costs.work += layers * (kFilmSiteWork + kChannelWork * (scale_rows + site.width));
        costs.rows += layers * (scale_rows + site.width);
    }
}

// Each array's rechannel and head; each layer's blocks: the convolution's,
// the mixin's and the activation's (twice as many rows when gated), the 1x1's,
// the residual and the head's, and its FiLM sites; each convolution of a
// post-stack head. An inactive 1x1 runs nothing, whatever width it declares.
WaveNetCosts wavenet_costs(const json& config)
{
    const json& body = config.is_object() && config.contains("model") ? config.at("model") : config;
    WaveNetCosts costs;
    if (!body.is_object())
        return costs;
    const std::int64_t inputs = count_or(body, "in_channels", 1);
    costs.rows += 2 * inputs;
    if (body.contains("layers") && body.at("layers").is_array())
    {
        for (const json& array : body.at("layers"))
        {
            const std::int64_t channels = count_or(array, "channels", 1);
            const std::int64_t bottleneck = count_or(array, "bottleneck", channels);
            const std::int64_t rows_b = bottleneck * (gated(array) ? 2 : 1);
            const bool head1x1 = active(array, "head1x1", false);
            const std::int64_t head1x1_width = head1x1 ? count_or(array.at("head1x1"), "out_channels", 0) : 0;
            const std::int64_t head = std::max(rows_b, head1x1_width);
            const std::int64_t head_size = array.is_object() && array.contains("head") && array.at("head").is_object()
                                               ? count_or(array.at("head"), "out_channels", 1)
                                               : count_or(array, "head_size", 1);
            const std::int64_t layers =
                array.is_object() && array.contains("dilations") && array.at("dilations").is_array()
                    ? static_cast<std::int64_t>(array.at("dilations").size())
                    : 0;
            costs.work += 2 * kLayerWork + kChannelWork * (channels + head);
            costs.work += layers * (kLayerWork + kChannelWork * (2 * channels + 2 * rows_b + head));
            costs.rows += 2 * channels + 2 * head + head_size;
            const std::int64_t layer1x1 = active(array, "layer1x1", true) ? channels : 0;
            costs.rows += layers * (2 * channels + 3 * rows_b + layer1x1 + 2 * head);
            add_films(array, channels, rows_b, bottleneck, count_or(array, "condition_size", 1), head1x1_width, layers,
                      costs);
        }
    }
    if (body.contains("head") && body.at("head").is_object())
    {
        const json& head = body.at("head");
        const std::int64_t convs = head.contains("kernel_sizes") && head.at("kernel_sizes").is_array()
                                       ? static_cast<std::int64_t>(head.at("kernel_sizes").size())
                                       : 0;
        const std::int64_t head_channels = count_or(head, "channels", 1);
        costs.work += convs * (kLayerWork + kChannelWork * head_channels);
        costs.rows += (2 * convs + 1) * head_channels;
    }
    if (body.contains("condition_dsp"))
        costs.work += nested_model_work(body.at("condition_dsp"));
    return costs;
}

BlockMemory nested_model_memory(const json& model_file)
{
    if (!model_file.is_object() || !model_file.contains("architecture") || !model_file.at("architecture").is_string())
        return {};
    const json empty;
    return block_memory(model_file.at("architecture").get<std::string>(),
                        model_file.contains("config") ? model_file.at("config") : empty);
}

// A WaveNet runs blocks in slices, and so does its condition model.
BlockMemory wavenet_memory(const json& config)
{
    BlockMemory memory;
    memory.per_slice_frame = static_cast<std::int64_t>(sizeof(float)) * wavenet_costs(config).rows;
    const json& body = config.is_object() && config.contains("model") ? config.at("model") : config;
    if (body.is_object() && body.contains("condition_dsp"))
    {
        const BlockMemory condition = nested_model_memory(body.at("condition_dsp"));
        memory.per_slice_frame += condition.per_frame + condition.per_slice_frame;
    }
    return memory;
}

} // namespace

std::int64_t BlockMemory::bytes(int frames) const
{
    const std::int64_t n = std::max(frames, 0);
    return per_frame * n + per_slice_frame * std::min<std::int64_t>(n, kMaxSliceFrames);
}

void check_json_depth(const nlohmann::json& value, int depth)
{
    std::vector<std::pair<const json*, int>> pending{{&value, depth + 1}};
    while (!pending.empty())
    {
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (level > kMaxModelFileDepth)
            throw std::runtime_error("Model file is nested more than the " + std::to_string(kMaxModelFileDepth) +
                                     " levels deep a model file may be.");
        for (const json& child : *node)
            if (child.is_structured())
                pending.emplace_back(&child, level + 1);
    }
}

void check_model_nesting(int enclosing_models)
{
    if (enclosing_models > kMaxModelNesting)
        throw std::runtime_error("Model file nests models inside one another more than the " +
                                 std::to_string(kMaxModelNesting) + " levels deep a model file may.");
}

BlockMemory block_memory(const std::string& architecture, const json& config)
{
    // Doubles between models, floats inside them.
    constexpr std::int64_t kFloat = sizeof(float);
    constexpr std::int64_t kDouble = sizeof(double);
    BlockMemory memory;
    if (architecture == "WaveNet")
        return wavenet_memory(config);
    if (architecture == "ConvNet")
    {
        // Each block's convolution input and output and the block's output;
        // the input history keeps 32 blocks.
        const std::int64_t blocks =
            config.is_object() && config.contains("dilations") && config.at("dilations").is_array()
                ? static_cast<std::int64_t>(config.at("dilations").size())
                : 0;
        memory.per_frame = kFloat * (3 * blocks * count_or(config, "channels", 1) + 32 + 2);
    }
    else if (architecture == "Linear" || architecture == "LSTM")
    {
        const std::int64_t channels = count_or(config, "in_channels", 1) + count_or(config, "out_channels", 1);
        memory.per_frame = 2 * kFloat * channels;
    }
    else if (architecture == "Sequential" && config.is_object() && config.contains("models") &&
             config.at("models").is_array())
    {
        for (const json& child : config.at("models"))
        {
            const BlockMemory nested = nested_model_memory(child);
            // The junction after the child holds its output.
            const std::int64_t outputs =
                child.is_object() && child.contains("config") ? count_or(child.at("config"), "out_channels", 1) : 1;
            memory.per_frame += nested.per_frame + kDouble * outputs;
            memory.per_slice_frame += nested.per_slice_frame;
        }
    }
    else if (architecture == "SlimmableContainer" && config.is_object() && config.contains("submodels") &&
             config.at("submodels").is_array())
    {
        for (const json& entry : config.at("submodels"))
        {
            if (!entry.is_object() || !entry.contains("model"))
                continue;
            const BlockMemory nested = nested_model_memory(entry.at("model"));
            memory.per_frame = std::max(memory.per_frame, nested.per_frame);
            memory.per_slice_frame = std::max(memory.per_slice_frame, nested.per_slice_frame);
        }
    }
    return memory;
}

void check_block_memory(const BlockMemory& memory, int frames)
{
    const std::int64_t bytes = memory.bytes(frames);
    if (bytes > kMaxBlockMemoryBytes)
        throw std::runtime_error("Model needs " + std::to_string(bytes) + " bytes of buffers for blocks of " +
                                 std::to_string(frames) + " frames, more than the " +
                                 std::to_string(kMaxBlockMemoryBytes) + " bytes a model may keep.");
}

std::int64_t work_per_sample(const std::string& architecture, const json& config, std::int64_t own_weights)
{
    std::int64_t work = own_weights;
    if (architecture == "WaveNet")
        work += wavenet_costs(config).work;
    else if (architecture == "LSTM")
        work += count_or(config, "num_layers", 0) *
                (kRecurrentStepWork + kRecurrentUnitWork * count_or(config, "hidden_size", 0));
    else if (architecture == "ConvNet")
    {
        const std::int64_t blocks =
            config.is_object() && config.contains("dilations") && config.at("dilations").is_array()
                ? static_cast<std::int64_t>(config.at("dilations").size())
                : 0;
        work += blocks * (kLayerWork + kChannelWork * count_or(config, "channels", 1));
    }
    else if (architecture == "Linear")
    {
        // One response serves every pair of an N -> N model.
        const std::int64_t pairs = std::max(count_or(config, "in_channels", 1), count_or(config, "out_channels", 1));
        work = std::max(work, count_or(config, "receptive_field", 0) * pairs);
    }
    else if (architecture == "Sequential" && config.is_object() && config.contains("models") &&
             config.at("models").is_array())
    {
        for (const json& child : config.at("models"))
            work += kLayerWork + nested_model_work(child); // and the copy between stages
    }
    else if (architecture == "SlimmableContainer" && config.is_object() && config.contains("submodels") &&
             config.at("submodels").is_array())
    {
        // One submodel runs at a time.
        for (const json& entry : config.at("submodels"))
            if (entry.is_object() && entry.contains("model"))
                work = std::max(work, nested_model_work(entry.at("model")));
    }
    return work;
}

std::string linear_taps_error(double taps, std::int64_t pairs)
{
    std::ostringstream message;
    message << std::setprecision(15);
    if (!(taps <= static_cast<double>(kMaxLinearTaps)))
        message << "Linear impulse response of " << taps << " taps is longer than the " << kMaxLinearTaps
                << " taps a model may have.";
    else if (taps * static_cast<double>(pairs) > static_cast<double>(kMaxLinearPairTaps))
        message << "Linear impulse responses of " << taps << " taps for " << pairs
                << " channel pairs are more than the " << kMaxLinearPairTaps
                << " taps a model may have over all its channels.";
    return message.str();
}

std::int64_t nested_weight_count(const nlohmann::json& config)
{
    std::int64_t count = 0;
    std::vector<const nlohmann::json*> pending{&config};
    while (!pending.empty())
    {
        const nlohmann::json* node = pending.back();
        pending.pop_back();
        if (node->is_object())
        {
            for (auto item = node->begin(); item != node->end(); ++item)
            {
                if (item.key() == "weights" && item->is_array())
                    count += static_cast<std::int64_t>(item->size());
                else
                    pending.push_back(&*item);
            }
        }
        else if (node->is_array())
        {
            for (const nlohmann::json& child : *node)
                pending.push_back(&child);
        }
    }
    return count;
}

} // namespace neural
