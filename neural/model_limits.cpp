#include "neural/model_limits.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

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

} // namespace neural
