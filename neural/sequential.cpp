/*
 * Runs several models in series behind the interface of a single one. SequentialConfig::create
 * loads the children from JSON, and the SequentialModel constructor refuses a chain whose channels
 * or sample rates do not fit together. Reset then sizes the buffers between neighbours and resets
 * every child, and process passes each block down the chain through those buffers. Buffers must be
 * sized before process runs, because it relies on the pointers gathered at that time.
 */
#include "neural/sequential.h"

#include "neural/buffer_sizer.h"
#include "neural/model_limits.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace neural::sequential {

namespace {

const char* const kEmptyModelsMessage = "Sequential: 'models' must be a non-empty array";

// Hands its argument back so that the constructor can check the list inside its initialisers,
// where front() on an empty vector or a null child would be undefined behaviour.
const std::vector<std::unique_ptr<DSP>>& checked(const std::vector<std::unique_ptr<DSP>>& models)
{
    if (models.empty())
        throw std::runtime_error(kEmptyModelsMessage);
    for (const auto& model : models)
        if (!model)
            throw std::runtime_error("SequentialModel: null model provided");
    return models;
}

// The chain runs at one rate: children without a rate of their own (-1)
// follow the others.
double chain_sample_rate(const std::vector<std::unique_ptr<DSP>>& models, double expected_sample_rate)
{
    // A rate given by the caller binds all children. With -1, the first child that has a rate sets
    // it: children at -1, 48000 and -1 give 48000, and a later one at 44100 throws. If none has a
    // rate, the result stays -1.
    double rate = expected_sample_rate;
    for (const auto& model : checked(models))
    {
        const double child_rate = model->expected_sample_rate;
        if (child_rate == -1.0)
            continue;
        if (rate == -1.0)
        {
            rate = child_rate;
        }
        else if (child_rate != rate)
        {
            std::ostringstream message;
            message << "SequentialModel: submodel sample rate mismatch (expected " << rate << ", got " << child_rate
                    << ")";
            throw std::runtime_error(message.str());
        }
    }
    return rate;
}

} // namespace

// The base class is initialised before the models member, so children is still intact when its
// channels and rates are read, and is moved from only afterwards. The order in which the base's
// arguments are evaluated is not fixed, so each of them checks the list for itself.
SequentialModel::SequentialModel(std::vector<std::unique_ptr<DSP>> children, double expected_sample_rate)
    : DSP(checked(children).front()->in_channels, checked(children).back()->out_channels,
          chain_sample_rate(children, expected_sample_rate))
    , models(std::move(children))
{
    for (std::size_t i = 1; i < models.size(); ++i)
    {
        const int out = models[i - 1]->out_channels;
        const int in = models[i]->in_channels;
        if (out != in)
            throw std::runtime_error("SequentialModel: channel mismatch between submodels " + std::to_string(i - 1) +
                                     " and " + std::to_string(i) + " (" + std::to_string(out) +
                                     " output channels versus " + std::to_string(in) + " input channels)");
    }
    // The list is known to be non-empty here, so this cannot wrap below zero. A single child gives
    // no junctions.
    const std::size_t junctions = models.size() - 1;
    stage_buffers.resize(junctions);
    stage_pointers.resize(junctions);
    // Only the number of channels is settled here; the frames follow in _size_stage_buffers.
    for (std::size_t i = 0; i < junctions; ++i)
        stage_buffers[i].resize(static_cast<std::size_t>(models[i]->out_channels));
}

// One walk serves both counting and allocating, so the bytes checked and the buffers made come
// from the same shape.
void SequentialModel::_size_stage_buffers(BufferSizer& sizer, int size)
{
    // After child i, its output: as many channels as it really writes.
    const std::int64_t frames = std::max(size, 0);
    // The last child gets no buffer, since it writes straight to the caller's output.
    for (std::size_t i = 0; i + 1 < models.size(); ++i)
    {
        for (auto& samples : stage_buffers[i])
            sizer.values(samples, frames, 0.0);
        if (!sizer.allocates())
            continue;
        // Resizing can move the samples, so the old addresses are dropped and gathered again.
        // process would otherwise write through stale pointers.
        stage_pointers[i].clear();
        for (auto& samples : stage_buffers[i])
            stage_pointers[i].push_back(samples.data());
    }
}

void SequentialModel::size_buffers_(BufferSizer& sizer, int size)
{
    _size_stage_buffers(sizer, size);
    for (auto& model : models)
        sizer.model(*model, size);
}

std::int64_t SequentialModel::GetBlockMemoryBytes(int size, double sample_rate)
{
    BufferSizer sizer = BufferSizer::counting();
    _size_stage_buffers(sizer, size);
    // Each child reports its own total, which for a nested chain includes its own junctions.
    for (auto& model : models)
        sizer.add(model->GetBlockMemoryBytes(size, sample_rate));
    return sizer.bytes();
}

std::int64_t SequentialModel::GetWorkPerSample()
{
    // Every child adds a fixed charge to its own work: two children of 1000 each make 2 x (128 +
    // 1000) = 2256.
    std::int64_t work = 0;
    for (auto& model : models)
        work += kNestedModelWork + model->GetWorkPerSample();
    return work;
}

void SequentialModel::SetPrewarmOnReset(bool prewarm)
{
    DSP::SetPrewarmOnReset(prewarm);
    for (auto& model : models)
        model->SetPrewarmOnReset(prewarm);
}

// Entry i belongs to child i, so states must be filled in the order of models.
void SequentialModel::restore_child_prewarm_states(const std::vector<bool>& states)
{
    for (std::size_t i = 0; i < models.size(); ++i)
        models[i]->SetPrewarmOnReset(states[i]);
}

void SequentialModel::Reset(double sample_rate, int max_buffer_size_)
{
    // The whole chain is counted first, at the rate its children are reset
    // at; they are sized by their own Reset below.
    check_block_memory(GetBlockMemoryBytes(max_buffer_size_, sample_rate), max_buffer_size_);
    // Nothing is stored before the count has passed, so a refused size leaves the previous rate
    // and block limit in place.
    external_sample_rate = sample_rate;
    max_buffer_size = max_buffer_size_;
    BufferSizer sizer = BufferSizer::allocating();
    _size_stage_buffers(sizer, max_buffer_size_);

    // The chain settles as one unit: silence must run through every child
    // together, so the children must not prewarm alone.
    std::vector<bool> states;
    states.reserve(models.size());
    for (auto& model : models)
    {
        // The flag has to be read before the next call overwrites it.
        states.push_back(model->prewarm_on_reset);
        model->SetPrewarmOnReset(false);
    }
    // The children's own flags come back on both paths; without the catch, one failing child would
    // leave all of them switched off.
    try
    {
        for (auto& model : models)
            model->Reset(sample_rate, max_buffer_size_);
    }
    catch (...)
    {
        restore_child_prewarm_states(states);
        throw;
    }
    restore_child_prewarm_states(states);

    // Comes last because the silence runs through children that must already be reset.
    if (prewarm_on_reset)
        prewarm();
}

void SequentialModel::prewarm()
{
    DSP::prewarm();
}

int SequentialModel::GetPrewarmSamples()
{
    // Children in series add up: 1000 and 3000 samples give 4000. The sum is wider than int and
    // capped after each child, so a long chain stops at INT_MAX instead of wrapping.
    long long total = 0;
    for (auto& model : models)
        total = std::min<long long>(total + model->GetPrewarmSamples(), INT_MAX);
    return static_cast<int>(std::max<long long>(total, INT_MIN));
}

void SequentialModel::process(double** input, double** output, int num_frames)
{
    if (num_frames < 0)
        throw std::runtime_error("SequentialModel: num_frames cannot be negative");
    // The junction buffers hold max_buffer_size frames, and a longer block would run past their
    // ends.
    if (num_frames > max_buffer_size)
        throw std::runtime_error("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");

    const std::size_t last = models.size() - 1;
    // With three children the path is input to junction 0, junction 0 to junction 1, and junction
    // 1 to output. A single child is both first and last and connects input directly to output.
    for (std::size_t i = 0; i <= last; ++i)
    {
        double** in = i == 0 ? input : stage_pointers[i - 1].data();
        double** out = i == last ? output : stage_pointers[i].data();
        models[i]->process(in, out, num_frames);
    }
}

std::unique_ptr<DSP> SequentialConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    // Each child carries its own weights, so none at this level could be assigned to a child.
    if (!weights.empty())
        throw std::runtime_error("Sequential: top-level weights must be empty; weights belong to the child models");
    if (!config.is_object() || !config.contains("models"))
        throw std::runtime_error("Sequential: config must contain a 'models' array");
    const nlohmann::json& entries = config.at("models");
    if (!entries.is_array() || entries.empty())
        throw std::runtime_error(kEmptyModelsMessage);

    std::vector<std::unique_ptr<DSP>> children;
    children.reserve(entries.size());
    for (const auto& entry : entries)
    {
        const bool complete = entry.is_object() && entry.contains("version") && entry.contains("architecture") &&
                              entry.contains("config") && entry.contains("weights");
        if (!complete)
            throw std::runtime_error(
                "Sequential: each child must be a complete model with version, architecture, config, and weights");
        // A child may itself be a Sequential, in which case this call leads back to create one
        // level deeper.
        children.push_back(get_dsp(entry, DspLoadOptions{}));
    }
    return std::make_unique<SequentialModel>(std::move(children), expected_sample_rate);
}

// The rate is not needed yet, as create receives it again.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    return std::make_unique<SequentialConfig>(config);
}

namespace {
// Constructed during static initialisation. The registry refuses a second parser under the same
// name.
const ConfigParserHelper kRegistration("Sequential", create_config);
} // namespace

} // namespace neural::sequential
