/*
 * Turns a model's counts into refusals: the checks compare one number with its limit from the
 * header, let the limit itself through and throw std::runtime_error above it. The only state is a
 * byte counter kept for each thread. BuiltMemoryCount opens and closes it around a load, and
 * reserve_built_memory adds to it in between. linear_taps_error throws nothing and hands its
 * message back instead.
 */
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
    // The marker is the exact value -1, which a double holds without rounding, so comparing with
    // == is reliable.
    if (rate == -1.0)
        return;
    // NaN compares false with both bounds, so without isfinite it would pass as a valid rate.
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

// Integer division rounds down, yet the test is exact for whole numbers. With 2^18 samples the
// quotient is 2^31 / 2^18 = 8192, so work of 8192 passes and 8193 throws. Testing samples > 0
// first also keeps zero out of the divisor.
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

// The bytes of built buffers counted in the load running on this thread, or
// -1 outside a load.
thread_local std::int64_t built_bytes = -1;

} // namespace

void check_json_depth(const nlohmann::json& value, int depth)
{
    // The value itself counts as one level. From depth 0, 64 arrays inside one another pass and
    // the 65th throws, even when it is empty.
    std::vector<std::pair<const json*, int>> pending{{&value, depth + 1}};
    while (!pending.empty())
    {
        // Copied out rather than referenced, because pop_back and the later emplace_back would
        // leave a reference dangling.
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (level > kMaxModelFileDepth)
            throw std::runtime_error("Model file is nested more than the " + std::to_string(kMaxModelFileDepth) +
                                     " levels deep a model file may be.");
        // Scalars are filtered out before they are queued, so a long weights array adds no entry
        // for each of its numbers.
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

void check_block_memory(std::int64_t bytes, int frames)
{
    if (bytes > kMaxBlockMemoryBytes)
        throw std::runtime_error("Model needs " + std::to_string(bytes) + " bytes of buffers for blocks of " +
                                 std::to_string(frames) + " frames, more than the " +
                                 std::to_string(kMaxBlockMemoryBytes) + " bytes a model may keep.");
}

void reserve_built_memory(const std::string& what, std::int64_t bytes)
{
    // Outside a load the counter is -1, which max turns into 0, so the total is then just these
    // bytes.
    const std::int64_t total = std::max<std::int64_t>(built_bytes, 0) + bytes;
    if (total > kMaxBlockMemoryBytes)
        throw std::runtime_error(what + " would keep " + std::to_string(bytes) +
                                 " bytes of buffers, with the models "
                                 "built before it " +
                                 std::to_string(total) + ", more than the " + std::to_string(kMaxBlockMemoryBytes) +
                                 " bytes a model may keep.");
    // Stored only after the check, so a refused reservation leaves the count as it was.
    if (built_bytes >= 0)
        built_bytes = total;
}

BuiltMemoryCount::BuiltMemoryCount()
    : outermost(built_bytes < 0)
{
    // A nested load finds the counter at 0 or more and leaves it alone, which keeps one total for
    // the whole file.
    if (outermost)
        built_bytes = 0;
}

BuiltMemoryCount::~BuiltMemoryCount()
{
    // Runs during stack unwinding too, so a load that throws still closes its count.
    if (outermost)
        built_bytes = -1;
}

std::string linear_taps_error(double taps, std::int64_t pairs)
{
    std::ostringstream message;
    // With the default six digits, 1048577 would print as 1.04858e+06.
    message << std::setprecision(15);
    // Written as a negated <= so that NaN is refused here too. The second test multiplies as
    // doubles, so it cannot overflow an integer: 2^18 taps for 2 pairs make 2^19 and pass, while 3
    // pairs are refused.
    if (!(taps <= static_cast<double>(kMaxLinearTaps)))
        message << "Linear impulse response of " << taps << " taps is longer than the " << kMaxLinearTaps
                << " taps a model may have.";
    else if (taps * static_cast<double>(pairs) > static_cast<double>(kMaxLinearPairTaps))
        message << "Linear impulse responses of " << taps << " taps for " << pairs
                << " channel pairs are more than the " << kMaxLinearPairTaps
                << " taps a model may have over all its channels.";
    return message.str();
}

} // namespace neural
