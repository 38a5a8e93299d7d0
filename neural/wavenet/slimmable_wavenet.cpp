/*
 * Runs a WaveNet whose layer arrays can be narrowed while audio is playing. A size is turned into
 * one channel count per array, the full weights are walked in layout order to keep the leading
 * rows and columns, and a complete new model is built from them by the control call. That model is
 * handed over through the atomic slot staged; process swaps it in at the start of a block and
 * parks the old one in retired, where a later control call frees it. Control calls that touch this
 * state serialise on control_mutex, which process does not take.
 */
#include "neural/wavenet/slimmable_wavenet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "neural/conv_shape.h"
#include "neural/model_limits.h"
#include "neural/wavenet/config.h"
#include "neural/wavenet/wavenet.h"

namespace neural::slimmable_wavenet {

namespace {

const char* const kSliceMethod = "slice_channels_uniform";

using WeightIt = std::vector<float>::const_iterator;

// Called before a tensor is read, so short weights throw instead of being read past their end.
// count is wide because a product of shape values may pass the int range.
void require(WeightIt it, WeightIt end, long long count)
{
    if (end - it < count)
        throw std::runtime_error("SlimmableWavenet: the full weights end before the model's layout does");
}

// Dilated convolution of one group, weights ordered output, input, tap.
void extract_conv1d(WeightIt& it, WeightIt end, int kernel_size, int in, int out, int keep_in, int keep_out,
                    std::vector<float>& destination)
{
    // All out * in * kernel_size weights plus out biases are stepped over, kept or not, so the
    // iterator lands on the next tensor. With 2 inputs, 4 outputs and kernel 3 that is 28 weights;
    // keeping 1 input and 2 outputs copies 6 weights and 2 biases.
    require(it, end, static_cast<long long>(out) * in * kernel_size + out);
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            for (int k = 0; k < kernel_size; ++k, ++it)
                if (o < keep_out && i < keep_in)
                    destination.push_back(*it);
    for (int o = 0; o < out; ++o, ++it)
        if (o < keep_out)
            destination.push_back(*it);
}

int gate_factor(wavenet::GatingMode mode)
{
    return mode == wavenet::GatingMode::NONE ? 1 : 2;
}

// A FiLM with a shift stores a second set of rows for it; the scale alone needs one.
int shift_factor(const wavenet::_FiLMParams& film)
{
    return film.active && film.shift ? 2 : 1;
}

void check_sliceable(const wavenet::LayerArrayParams& p)
{
    // The head rechannel is cut with extract_conv1x1, which reads one weight per input and output;
    // a longer kernel holds more.
    if (p.head_kernel_size != 1)
        throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                 "kernel_size > 1 is not implemented)");
    // The extractors expect full out by in tensors, which a grouped convolution does not store: 8
    // by 8 in two groups holds 32 weights, not 64.
    if (p.groups_input != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1_params.active && p.head1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
    // A grouped FiLM stores fewer weights than its full tensor, so cutting
    // rows out of it would misread every weight after it.
    for (const auto* film : {&p.conv_pre_film_params, &p.conv_post_film_params, &p.input_mixin_pre_film_params,
                             &p.input_mixin_post_film_params, &p.activation_pre_film_params,
                             &p.activation_post_film_params, &p.layer1x1_post_film_params, &p.head1x1_post_film_params})
        if (film->active && film->groups != 1)
            throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
}

// Cuts the weights of one layer array down to `channels` (c') and returns its
// narrowed parameters. `input_size` is i', `head_size` is o'.
wavenet::LayerArrayParams slice_layer_array(const wavenet::LayerArrayParams& p, int channels, int input_size,
                                            int head_size, WeightIt& it, WeightIt end, std::vector<float>& destination)
{
    check_sliceable(p);
    const int c = p.channels;
    const int c_kept = channels;
    const int b = p.bottleneck;
    // The bottleneck shrinks with the channels, rounded down but held at 1 or more: b = 8 and c =
    // 16 with 6 kept channels give 3, and with 1 kept channel give 0, raised to 1. Without a
    // layer1x1 the kept bottleneck is the kept channel count.
    const int b_kept = p.layer1x1_params.active ? std::max(1, b * c_kept / c) : c_kept;
    const int d = p.condition_size;
    const bool has_head1x1 = p.head1x1_params.active;
    const int h = p.head1x1_params.out_channels;

    using SS = SlimmableWavenet;
    // The extractions from here on follow the order of LayerArray::set_weights_. Each one reads at
    // the full widths and writes at the kept ones, so a missing or misplaced call would shift
    // everything after it.
    SS::extract_conv1x1(it, end, p.input_size, c, input_size, c_kept, false, destination);
    for (std::size_t l = 0; l < p.dilations.size(); ++l)
    {
        const int g = gate_factor(p.gating_modes[l]);
        extract_conv1d(it, end, p.kernel_sizes[l], c, g * b, c_kept, g * b_kept, destination);
        SS::extract_conv1x1(it, end, d, g * b, d, g * b_kept, false, destination);
        if (p.layer1x1_params.active)
            SS::extract_conv1x1(it, end, b, c, b_kept, c_kept, true, destination);
        if (has_head1x1)
            SS::extract_conv1x1(it, end, b, h, b_kept, h, true, destination);

        // FiLM points in weight order: rows full and kept, per unit of s.
        const struct
        {
            const wavenet::_FiLMParams& film;
            int rows;
            int kept_rows;
            bool present;
        } films[] = {
            {p.conv_pre_film_params, c, c_kept, true},
            {p.conv_post_film_params, g * b, g * b_kept, true},
            {p.input_mixin_pre_film_params, d, d, true},
            {p.input_mixin_post_film_params, g * b, g * b_kept, true},
            {p.activation_pre_film_params, g * b, g * b_kept, true},
            {p.activation_post_film_params, b, b_kept, true},
            {p.layer1x1_post_film_params, c, c_kept, p.layer1x1_params.active},
            {p.head1x1_post_film_params, h, h, has_head1x1},
        };
        for (const auto& point : films)
        {
            // A point that is absent or inactive stored no weights, so the iterator must not move
            // for it. An active one is a biased 1x1 fed by the condition: with a shift and b = 8
            // cut to 3, activation_post has 16 rows and keeps 6.
            if (!point.present || !point.film.active)
                continue;
            const int s = shift_factor(point.film);
            SS::extract_conv1x1(it, end, d, s * point.rows, d, s * point.kept_rows, true, destination);
        }
    }
    // The head rechannel reads the h rows of head1x1 where there is one, which slimming leaves
    // alone, and otherwise the bottleneck, which narrows.
    const int head_width = has_head1x1 ? h : b;
    const int head_width_kept = has_head1x1 ? h : b_kept;
    SS::extract_conv1x1(it, end, head_width, p.head_size, head_width_kept, head_size, p.head_bias, destination);

    return wavenet::LayerArrayParams(
        input_size, p.condition_size, head_size, p.head_dilation, p.head_kernel_size, c_kept, b_kept, p.kernel_sizes,
        p.dilations, p.activation_configs, p.gating_modes, p.head_bias, p.groups_input, p.groups_input_mixin,
        p.layer1x1_params, p.head1x1_params, p.secondary_activation_configs, p.conv_pre_film_params,
        p.conv_post_film_params, p.input_mixin_pre_film_params, p.input_mixin_post_film_params,
        p.activation_pre_film_params, p.activation_post_film_params, p.layer1x1_post_film_params,
        p.head1x1_post_film_params);
}

// An empty result marks an array that is not slimmable and keeps its full width at each size.
// Slimmable settings with another method throw instead of being ignored.
std::vector<int> read_allowed_channels(const nlohmann::json& layer, int channels)
{
    if (!layer.is_object() || !layer.contains("slimmable") || !layer.at("slimmable").is_object())
        return {};
    const nlohmann::json& slimmable = layer.at("slimmable");
    const std::string method = slimmable.value("method", std::string());
    if (method != kSliceMethod)
        throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    if (slimmable.contains("kwargs") && slimmable.at("kwargs").is_object() &&
        slimmable.at("kwargs").contains("allowed_channels"))
        return slimmable.at("kwargs").at("allowed_channels").get<std::vector<int>>();
    // Every width up to the full one: refused at once, naming the limit, when
    // the full one is wider than any convolution may be.
    neural::detail::check_conv_shape(channels, channels, 1);
    std::vector<int> all;
    for (int n = 1; n <= channels; ++n)
        all.push_back(n);
    return all;
}

} // namespace

// Same walk as extract_conv1d with a single tap and an optional bias. With 3 inputs, 2 outputs and
// a bias it steps over 8 weights; keeping 2 inputs and 1 output copies 2 weights and 1 bias.
void SlimmableWavenet::extract_conv1x1(WeightIt& it, WeightIt end, int in, int out, int keep_in, int keep_out,
                                       bool bias, std::vector<float>& destination)
{
    require(it, end, static_cast<long long>(out) * in + (bias ? out : 0));
    for (int r = 0; r < out; ++r)
        for (int col = 0; col < in; ++col, ++it)
            if (r < keep_out && col < keep_in)
                destination.push_back(*it);
    if (bias)
        for (int r = 0; r < out; ++r, ++it)
            if (r < keep_out)
                destination.push_back(*it);
}

SlimmableWavenet::SlimmableWavenet(std::vector<wavenet::LayerArrayParams> params, std::vector<std::vector<int>> allowed,
                                   int in_channels_, float head_scale_, bool with_head_, nlohmann::json condition,
                                   std::vector<float> weights, double expected_sample_rate_)
    : DSP(in_channels_, params.empty() ? 0 : params.back().head_size, expected_sample_rate_)
{
    if (allowed.size() != params.size())
        throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    // all_of is true for an empty vector as well, so a model without layer arrays also stops here.
    if (std::all_of(allowed.begin(), allowed.end(), [](const auto& list) { return list.empty(); }))
        throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    for (std::size_t k = 0; k < allowed.size(); ++k)
    {
        const auto& list = allowed[k];
        if (list.empty())
            continue;
        // greater_equal catches equal neighbours too: 4, 8, 8 is refused just like 8, 4.
        if (std::adjacent_find(list.begin(), list.end(), std::greater_equal<int>()) != list.end())
            throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        // Makes size 1 select the full widths, which run on the uncut weights.
        if (list.back() != params[k].channels)
            throw std::runtime_error(
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        // A width below one would build layers without rows at the first
        // size that selects it.
        if (list.front() < 1)
            throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be at least 1");
    }
    if (with_head_)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

    layer_array_params = std::move(params);
    allowed_channels = std::move(allowed);
    wavenet_in_channels = in_channels_;
    head_scale = head_scale_;
    with_head = false;
    condition_dsp = std::move(condition);
    full_weights = std::move(weights);

    requested_channels = full_channels();
    active_channels = requested_channels;
    active_model = _create_wavenet_for_channels(active_channels);
    full_work = active_model->GetWorkPerSample();
}

SlimmableWavenet::~SlimmableWavenet()
{
    // No audio call may be running any more. The staged and retired records are raw pointers owned
    // by this object, so they have to be deleted by hand.
    delete staged.exchange(nullptr);
    collect_retired();
}

std::vector<int> SlimmableWavenet::full_channels() const
{
    std::vector<int> channels;
    for (const auto& p : layer_array_params)
        channels.push_back(p.channels);
    return channels;
}

std::vector<int> SlimmableWavenet::channels_for_size(double size) const
{
    std::vector<int> target;
    for (std::size_t k = 0; k < layer_array_params.size(); ++k)
    {
        const auto& list = allowed_channels[k];
        if (list.empty())
        {
            target.push_back(layer_array_params[k].channels);
            continue;
        }
        // n entries split 0 to 1 into n equal steps: with 4 entries, size 0.5 gives floor(2.0) =
        // 2, the third entry, and 0.1 gives 0, the first. One size is applied to each array's own
        // list, so arrays with different lists may step at different sizes.
        const int n = static_cast<int>(list.size());
        // Sizes at or below 0 and NaN select the smallest entry; the casts
        // below only ever see values inside the list.
        int index = 0;
        if (size >= 1.0)
            index = n - 1;
        else if (size > 0.0)
            index = std::min(n - 1, static_cast<int>(std::floor(n * size)));
        target.push_back(list[static_cast<std::size_t>(index)]);
    }
    return target;
}

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    for (const auto& list : allowed_channels)
    {
        // The steps of channels_for_size lie at i / n, so 4 entries give 0.25, 0.5 and 0.75, while
        // a list with one entry or none gives nothing.
        const std::size_t n = list.size();
        for (std::size_t i = 1; i < n; ++i)
            breakpoints.push_back(static_cast<double>(i) / static_cast<double>(n));
    }
    std::sort(breakpoints.begin(), breakpoints.end());
    // unique drops only neighbours, hence the sort. Exact comparison is enough, since 1/2 and 2/4
    // divide to the same double.
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    return breakpoints;
}

std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels) const
{
    std::vector<wavenet::LayerArrayParams> params;
    std::vector<float> weights;
    // The full widths bypass the slicing and its layout checks, so a layout that check_sliceable
    // refuses can still run at full size and throws only when a narrower one is asked for.
    if (channels == full_channels())
    {
        params = layer_array_params;
        weights = full_weights;
    }
    else
    {
        weights.reserve(full_weights.size());
        WeightIt it = full_weights.cbegin();
        const WeightIt end = full_weights.cend();
        const std::size_t arrays = layer_array_params.size();
        for (std::size_t k = 0; k < arrays; ++k)
        {
            // Arrays after the first are fed by the array before them, so their input narrows with
            // that one's channels; the first keeps the model's own input width.
            const int input_size = k == 0 ? layer_array_params[0].input_size : channels[k - 1];
            const int head_size = k + 1 < arrays ? channels[k + 1] : layer_array_params[k].head_size;
            params.push_back(
                slice_layer_array(layer_array_params[k], channels[k], input_size, head_size, it, end, weights));
        }
        require(it, end, 1);
        weights.push_back(*it); // the head scale
    }

    std::unique_ptr<DSP> condition;
    // Built anew from its JSON for each model, so the running model and a staged one do not share
    // a condition model or its state.
    if (!condition_dsp.is_null())
        condition = get_dsp(condition_dsp, DspLoadOptions{});
    const double rate = reset_sample_rate > 0.0 ? reset_sample_rate : expected_sample_rate;
    auto model = std::make_unique<wavenet::WaveNet>(wavenet_in_channels, params, head_scale, false, std::nullopt,
                                                    std::move(weights), std::move(condition), rate);
    // Has to come before prepare_new_model, which may call Reset on this model.
    model->SetPrewarmOnReset(prewarm_on_reset);
    return model;
}

void SlimmableWavenet::prepare_new_model(DSP& model) const
{
    // A Reset also carries the sample rate, so it is preferred over a bare buffer size. If neither
    // has been given yet, the model is left as built.
    if (reset_max_buffer_size > 0)
        model.Reset(reset_sample_rate, reset_max_buffer_size);
    else if (max_buffer_size > 0)
        model.SetMaxBufferSize(max_buffer_size);
}

// Needs control_mutex held, except in the destructor. Old models are freed here so that the audio
// thread does not have to do it.
void SlimmableWavenet::collect_retired()
{
    for (auto& slot : retired)
        delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

void SlimmableWavenet::park_retired(StagedSlimModel* record)
{
    // Runs on the audio thread, so the old model goes into the first empty slot instead of being
    // freed. empty is set again for each slot because a failed exchange writes the slot's value
    // into it.
    for (auto& slot : retired)
    {
        StagedSlimModel* empty = nullptr;
        if (slot.compare_exchange_strong(empty, record, std::memory_order_acq_rel))
            return;
    }
    delete record; // unreachable while every control call collects first
}

void SlimmableWavenet::SetSlimmableSize(double size)
{
    std::lock_guard<std::mutex> lock(control_mutex);
    // Emptying the slots first makes room for the swaps to come: until the next size change at
    // most two records can arrive, one staged earlier and the one staged below.
    collect_retired();
    const std::vector<int> target = channels_for_size(size);
    if (target == requested_channels)
        return; // already running, or already waiting for the audio thread

    // Take any pending model back: from here until a new one is stored, the
    // audio thread keeps running what it runs now.
    StagedSlimModel* pending = staged.exchange(nullptr, std::memory_order_acq_rel);
    // A model still found in staged was never taken, so the audio thread runs the superseded
    // widths; finding none means that it already runs the requested ones.
    const std::vector<int> running = pending ? superseded_channels : requested_channels;
    // Going back to the running widths needs no build: while 16 channels run and 8 are pending, a
    // request for 16 just drops the pending model.
    if (target == running)
    {
        delete pending;
        requested_channels = running;
        requested_bytes = superseded_bytes;
        return;
    }

    // The running cost comes from the stored counts, not from active_model, which process may be
    // using or swapping at this moment.
    const std::int64_t running_bytes = pending ? superseded_bytes : requested_bytes;
    std::unique_ptr<StagedSlimModel> fresh;
    std::int64_t fresh_bytes = 0;
    try
    {
        auto model = _create_wavenet_for_channels(target);
        // The running model stays until the audio thread takes the new one:
        // the two together are checked before the new one is sized.
        const int size = reset_max_buffer_size > 0 ? reset_max_buffer_size : max_buffer_size;
        fresh_bytes = model->GetBlockMemoryBytes(size, reset_sample_rate);
        check_block_memory(running_bytes + fresh_bytes, size);
        prepare_new_model(*model);
        fresh = std::make_unique<StagedSlimModel>(StagedSlimModel{std::move(model), target});
    }
    catch (...)
    {
        // Puts the earlier pending model, if any, back for the audio thread. The requested and
        // superseded fields are written only after the try block, so a failed request leaves them
        // matching what is staged.
        staged.store(pending, std::memory_order_release);
        throw;
    }
    delete pending;
    superseded_channels = running;
    superseded_bytes = running_bytes;
    requested_channels = target;
    requested_bytes = fresh_bytes;
    // Kept as the last step: from here on the audio thread may take the model, and release order
    // makes its finished contents visible to the acquire in process.
    staged.store(fresh.release(), std::memory_order_release);
}

void SlimmableWavenet::process(double** input, double** output, int num_frames)
{
    // At most one switch happens per block, before any sample is processed, and the check takes no
    // lock.
    if (StagedSlimModel* incoming = staged.exchange(nullptr, std::memory_order_acq_rel))
    {
        // After the two swaps the record carries the old model with its widths, so parking it
        // hands both over for later deletion.
        std::swap(active_model, incoming->model);
        std::swap(active_channels, incoming->channels);
        park_retired(incoming);
    }
    if (active_model)
        active_model->process(input, output, num_frames);
}

std::vector<int> SlimmableWavenet::RequestedChannels() const
{
    std::lock_guard<std::mutex> lock(control_mutex);
    return requested_channels;
}

const DSP* SlimmableWavenet::PendingModel() const
{
    std::lock_guard<std::mutex> lock(control_mutex);
    const StagedSlimModel* pending = staged.load(std::memory_order_acquire);
    return pending ? pending->model.get() : nullptr;
}

std::int64_t SlimmableWavenet::held_bytes(int size, double sample_rate)
{
    std::int64_t bytes = active_model ? active_model->GetBlockMemoryBytes(size, sample_rate) : 0;
    if (StagedSlimModel* pending = staged.load(std::memory_order_acquire))
        bytes += pending->model->GetBlockMemoryBytes(size, sample_rate);
    return bytes;
}

// Brings the two counts that SetSlimmableSize budgets with in line with the new block size. With
// nothing pending, both equal the active model's cost.
void SlimmableWavenet::note_held_bytes(int size, double sample_rate)
{
    const std::int64_t active_bytes = active_model ? active_model->GetBlockMemoryBytes(size, sample_rate) : 0;
    StagedSlimModel* pending = staged.load(std::memory_order_acquire);
    superseded_bytes = active_bytes;
    requested_bytes = pending ? pending->model->GetBlockMemoryBytes(size, sample_rate) : active_bytes;
}

std::int64_t SlimmableWavenet::GetBlockMemoryBytes(int size, double sample_rate)
{
    std::lock_guard<std::mutex> lock(control_mutex);
    return held_bytes(size, sample_rate);
}

void SlimmableWavenet::Reset(double sample_rate, int max_buffer_size_)
{
    // The lock keeps out other control calls but not process, so this must not overlap with an
    // audio call.
    std::lock_guard<std::mutex> lock(control_mutex);
    // Checked before anything changes, so a refused size leaves the models and the stored settings
    // as they were.
    check_block_memory(held_bytes(max_buffer_size_, sample_rate), max_buffer_size_);
    collect_retired();
    reset_sample_rate = sample_rate;
    reset_max_buffer_size = max_buffer_size_;
    if (active_model)
        active_model->Reset(sample_rate, max_buffer_size_);
    if (StagedSlimModel* pending = staged.load(std::memory_order_acquire))
        pending->model->Reset(sample_rate, max_buffer_size_);
    note_held_bytes(max_buffer_size_, sample_rate);
}

void SlimmableWavenet::SetMaxBufferSize(int size)
{
    std::lock_guard<std::mutex> lock(control_mutex);
    check_block_memory(held_bytes(size, kSameRate), size);
    max_buffer_size = size;
    // prepare_new_model prefers the size from Reset, so that one has to follow here, or a model
    // built later would get the old size.
    if (reset_max_buffer_size > 0)
        reset_max_buffer_size = size;
    if (active_model)
        active_model->SetMaxBufferSize(size);
    if (StagedSlimModel* pending = staged.load(std::memory_order_acquire))
        pending->model->SetMaxBufferSize(size);
    note_held_bytes(size, kSameRate);
}

void SlimmableWavenet::prewarm()
{
    std::lock_guard<std::mutex> lock(control_mutex);
    if (active_model)
        active_model->prewarm();
    if (StagedSlimModel* pending = staged.load(std::memory_order_acquire))
        pending->model->prewarm();
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarm)
{
    std::lock_guard<std::mutex> lock(control_mutex);
    DSP::SetPrewarmOnReset(prewarm);
    if (active_model)
        active_model->SetPrewarmOnReset(prewarm);
    if (StagedSlimModel* pending = staged.load(std::memory_order_acquire))
        pending->model->SetPrewarmOnReset(prewarm);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double rate)
{
    const nlohmann::json& config_used = config.is_object() && config.contains("model") ? config.at("model") : config;
    wavenet::WaveNetConfig parsed = wavenet::parse_config_json(config_used, rate);
    // The condition model's prewarm comes first and the layers' lookback is added to it; without a
    // condition model 1 sample is counted. A lookback of 14 then gives 15.
    const std::int64_t prewarm =
        (parsed.condition_dsp ? parsed.condition_dsp->GetPrewarmSamples() : 1) + parsed.lookback;

    std::vector<std::vector<int>> allowed;
    const nlohmann::json& layers = config_used.at("layers");
    // Has to run before the parameters are moved below, since it reads each array's channels. If
    // this leaves fewer lists than arrays, the constructor's size check throws.
    for (std::size_t k = 0; k < layers.size() && k < parsed.layer_array_params.size(); ++k)
        allowed.push_back(read_allowed_channels(layers.at(k), parsed.layer_array_params[k].channels));

    nlohmann::json condition;
    // Passed on as JSON because each width builds its own condition model; the one parsed above is
    // used only for its prewarm length.
    if (config_used.contains("condition_dsp") && !config_used.at("condition_dsp").is_null())
        condition = config_used.at("condition_dsp");

    auto model = std::make_unique<SlimmableWavenet>(std::move(parsed.layer_array_params), std::move(allowed),
                                                    parsed.in_channels, parsed.head_scale, parsed.with_head,
                                                    std::move(condition), std::move(weights), rate);
    // The loader sees no prewarm of its own (it belongs to the model inside),
    // so the prewarm of the largest model it can build is checked here, with
    // that model's work: the condition model's prewarm and work run on every
    // sample of it.
    const std::int64_t work = std::max<std::int64_t>(model->GetWorkPerSample(), 1);
    check_work_per_sample("SlimmableWavenet model", work);
    check_prewarm_samples("SlimmableWavenet model", prewarm);
    check_prewarm_work("SlimmableWavenet model", prewarm, work);
    return model;
}

} // namespace neural::slimmable_wavenet
