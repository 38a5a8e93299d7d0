#include "neural/container.h"

#include "neural/model_limits.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace neural::container {

namespace {

std::string format_rate(double rate)
{
    std::ostringstream text;
    text << rate;
    return text.str();
}

void validate(const std::vector<Submodel>& submodels, double expected_sample_rate)
{
    if (submodels.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    for (std::size_t i = 1; i < submodels.size(); ++i)
        if (!(submodels[i].max_value > submodels[i - 1].max_value))
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels.back().max_value < 1.0)
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    if (expected_sample_rate != -1.0)
    {
        for (const auto& submodel : submodels)
        {
            const double rate = submodel.model->expected_sample_rate;
            if (rate != -1.0 && rate != expected_sample_rate)
                throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected " +
                                         format_rate(expected_sample_rate) + ", got " + format_rate(rate) + ")");
        }
    }
    // The container declares one input and one output and hands the caller's
    // channel arrays on unchanged, so a submodel reading or writing more
    // channels would run past them.
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        const DSP& model = *submodels[i].model;
        if (model.in_channels != 1 || model.out_channels != 1)
            throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) +
                                     " must have 1 input and 1 output channel (it has " +
                                     std::to_string(model.in_channels) + " input and " +
                                     std::to_string(model.out_channels) + " output channels)");
    }
}

} // namespace

ContainerModel::ContainerModel(std::vector<Submodel> models, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate)
    , submodels(std::move(models))
    , active_index(0)
{
    for (const auto& submodel : submodels)
        if (!submodel.model)
            throw std::runtime_error("ContainerModel: null submodel provided");
    validate(submodels, expected_sample_rate);
    active_index.store(submodels.size() - 1);
}

std::size_t ContainerModel::index_for_size(double size) const
{
    // NaN compares false everywhere and so selects the largest submodel.
    for (std::size_t i = 0; i < submodels.size(); ++i)
        if (submodels[i].max_value > size)
            return i;
    return submodels.size() - 1;
}

void ContainerModel::wait_until_audio_leaves(std::size_t index) const
{
    // Bounded by one block: the audio thread publishes kAudioIdle when its
    // block ends and will not enter `index` again, since it is not published.
    while (audio_index.load(std::memory_order_seq_cst) == index)
        std::this_thread::yield();
}

void ContainerModel::process(double** input, double** output, int num_frames)
{
    // Announce the submodel before running it, then confirm it is still the
    // published one; paired with the control thread's store-then-check, this
    // guarantees a submodel is never reset while a block runs through it.
    std::size_t index = active_index.load(std::memory_order_seq_cst);
    for (;;)
    {
        audio_index.store(index, std::memory_order_seq_cst);
        const std::size_t published = active_index.load(std::memory_order_seq_cst);
        if (published == index)
            break;
        index = published;
    }
    // Leaving the block is announced even when the submodel throws; otherwise
    // a later switch back to it would wait for ever.
    struct LeaveBlock
    {
        std::atomic<std::size_t>& index;
        ~LeaveBlock() { index.store(kAudioIdle, std::memory_order_seq_cst); }
    } leave{audio_index};
    submodels[index].model->process(input, output, num_frames);
}

void ContainerModel::SetSlimmableSize(double size)
{
    const std::size_t target = index_for_size(size);
    if (target == active_index.load())
        return;

    std::lock_guard<std::mutex> lock(switch_mutex);
    const std::size_t previous = active_index.load();
    if (target == previous)
        return;
    // The target may still be running from before the last switch.
    wait_until_audio_leaves(target);
    const double rate = external_sample_rate ? *external_sample_rate : expected_sample_rate;
    submodels[target].model->Reset(rate, max_buffer_size);
    active_index.store(target, std::memory_order_seq_cst);

    // The submodel switched away from gives back its blocks' buffers once the
    // audio thread has left it (it is reset again when it is selected), so
    // that the container keeps no more than its count. It keeps the largest
    // block it was promised.
    wait_until_audio_leaves(previous);
    DSP& resting = *submodels[previous].model;
    const int promised = resting.max_buffer_size;
    resting.SetMaxBufferSize(0);
    resting.max_buffer_size = promised;
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    for (std::size_t i = 0; i + 1 < submodels.size(); ++i)
        breakpoints.push_back(submodels[i].max_value);
    return breakpoints;
}

std::int64_t ContainerModel::GetBlockMemoryBytes(int size, double sample_rate)
{
    const std::size_t running = active_index.load();
    // The submodels at rest keep what sizing them for no frames leaves. A
    // switch to submodel i sizes it for blocks (at the container's rate) and
    // puts the running one to rest at that rate.
    std::vector<std::int64_t> resting(submodels.size());
    std::int64_t at_rest = 0;
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        resting[i] = submodels[i].model->GetBlockMemoryBytes(0, kSameRate);
        if (i != running)
            at_rest += resting[i];
    }
    DSP& active = *submodels[running].model;
    std::int64_t largest = at_rest + active.GetBlockMemoryBytes(size, sample_rate);
    const std::int64_t running_at_rest = active.GetBlockMemoryBytes(0, sample_rate);
    for (std::size_t i = 0; i < submodels.size(); ++i)
        if (i != running)
            largest = std::max(largest, at_rest - resting[i] + running_at_rest +
                                            submodels[i].model->GetBlockMemoryBytes(size, sample_rate));
    return largest;
}

std::int64_t ContainerModel::GetWorkPerSample()
{
    std::int64_t work = 0;
    for (const auto& submodel : submodels)
        work = std::max(work, submodel.model->GetWorkPerSample());
    return work;
}

void ContainerModel::Reset(double sample_rate, int max_buffer_size_)
{
    std::lock_guard<std::mutex> lock(switch_mutex);
    check_block_memory(GetBlockMemoryBytes(max_buffer_size_, sample_rate), max_buffer_size_);
    external_sample_rate = sample_rate;
    max_buffer_size = max_buffer_size_;
    submodels[active_index.load()].model->Reset(sample_rate, max_buffer_size_);
}

void ContainerModel::SetMaxBufferSize(int size)
{
    std::lock_guard<std::mutex> lock(switch_mutex);
    const double rate = external_sample_rate ? *external_sample_rate : expected_sample_rate;
    check_block_memory(GetBlockMemoryBytes(size, rate), size);
    max_buffer_size = size;
    submodels[active_index.load()].model->SetMaxBufferSize(size);
}

void ContainerModel::SetPrewarmOnReset(bool prewarm)
{
    std::lock_guard<std::mutex> lock(switch_mutex);
    DSP::SetPrewarmOnReset(prewarm);
    for (auto& submodel : submodels)
        submodel.model->SetPrewarmOnReset(prewarm);
}

void ContainerModel::prewarm()
{
    std::lock_guard<std::mutex> lock(switch_mutex);
    submodels[active_index.load()].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
    return submodels[active_index.load()].model->GetPrewarmSamples();
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double rate)
{
    const nlohmann::json absent;
    const nlohmann::json& entries =
        config.is_object() && config.contains("submodels") ? config.at("submodels") : absent;
    if (!entries.is_array() || entries.empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");

    std::vector<Submodel> submodels;
    submodels.reserve(entries.size());
    for (const auto& entry : entries)
    {
        const double max_value = entry.at("max_value").get<double>();
        submodels.push_back(Submodel{max_value, get_dsp(entry.at("model"), DspLoadOptions{})});
    }
    return std::make_unique<ContainerModel>(std::move(submodels), rate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*expected_sample_rate*/)
{
    return std::make_unique<ContainerConfig>(config);
}

namespace {
const ConfigParserHelper kRegistration("SlimmableContainer", create_config);
} // namespace

} // namespace neural::container
