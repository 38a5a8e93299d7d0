#include "neural/model_limits.h"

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

void check_prewarm_work(const std::string& what, std::int64_t samples, std::int64_t weights)
{
    // Both factors are bounded (samples by kMaxPrewarmSamples, weights by the
    // file's size), but the division keeps the test free of overflow.
    if (samples > 0 && weights > kMaxPrewarmWork / samples)
        throw std::runtime_error(what + " needs a prewarm of " + std::to_string(samples) + " samples through " +
                                 std::to_string(weights) + " weights, more than the " +
                                 std::to_string(kMaxPrewarmWork) + " sample-weights a model may ask for.");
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
