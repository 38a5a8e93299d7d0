#include "neural/model_limits.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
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

// Each array's rechannel and head; each layer's blocks: the convolution's,
// the mixin's and the activation's (twice as many rows when gated), the 1x1's,
// the residual and the head's; each convolution of a post-stack head.
std::int64_t wavenet_layers_work(const json& config)
{
    const json& body = config.is_object() && config.contains("model") ? config.at("model") : config;
    if (!body.is_object())
        return 0;
    std::int64_t work = 0;
    if (body.contains("layers") && body.at("layers").is_array())
    {
        for (const json& array : body.at("layers"))
        {
            const std::int64_t channels = count_or(array, "channels", 1);
            const std::int64_t bottleneck = count_or(array, "bottleneck", channels) * (gated(array) ? 2 : 1);
            std::int64_t head = bottleneck;
            if (array.is_object() && array.contains("head1x1"))
                head = std::max(head, count_or(array.at("head1x1"), "out_channels", 0));
            const std::int64_t layers =
                array.is_object() && array.contains("dilations") && array.at("dilations").is_array()
                    ? static_cast<std::int64_t>(array.at("dilations").size())
                    : 0;
            work += 2 * kLayerWork + kChannelWork * (channels + head);
            work += layers * (kLayerWork + kChannelWork * (2 * channels + 2 * bottleneck + head));
        }
    }
    if (body.contains("head") && body.at("head").is_object())
    {
        const json& head = body.at("head");
        const std::int64_t convs = head.contains("kernel_sizes") && head.at("kernel_sizes").is_array()
                                       ? static_cast<std::int64_t>(head.at("kernel_sizes").size())
                                       : 0;
        work += convs * (kLayerWork + kChannelWork * count_or(head, "channels", 1));
    }
    if (body.contains("condition_dsp"))
        work += nested_model_work(body.at("condition_dsp"));
    return work;
}

} // namespace

std::int64_t work_per_sample(const std::string& architecture, const json& config, std::int64_t own_weights)
{
    std::int64_t work = own_weights;
    if (architecture == "WaveNet")
        work += wavenet_layers_work(config);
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
