/*
 * Runs a chain of layer arrays over blocks of audio, with an optional model that turns the input
 * into the conditioning signal and an optional convolutional head at the end. The constructor
 * checks that neighbouring parts agree in width, then hands out one flat weight vector in a fixed
 * order. size_buffers_ must have set the slice length and buffers before process_block runs;
 * process cuts longer blocks to that length. Within a slice the signal passes from array to array,
 * while a second signal, the head sum, travels beside it and becomes the output.
 */
#include "neural/wavenet/wavenet.h"

#include "neural/buffer_sizer.h"
#include "neural/model_limits.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace neural {
namespace wavenet {

namespace {

// Runs while the DSP base is being initialised, before the constructor's body, so an empty list is
// refused here and the later calls to arrays.back() are valid. When with_head is set without
// parameters, this falls back to the last head_size and the constructor's body then throws.
int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<HeadParams>& head_params)
{
    if (arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    if (with_head && head_params)
        return head_params->out_channels;
    return arrays.back().head_size;
}

std::string str(long long v)
{
    return std::to_string(v);
}

} // namespace

WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& arrays, float head_scale, bool with_head,
                 std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
                 double expected_sample_rate_)
    : DSP(in_channels_, output_channels(arrays, with_head, head_params), expected_sample_rate_)
    , _head_scale(head_scale)
{
    _condition_dsp = std::move(condition_dsp);
    // The condition model is fed the same channels as the WaveNet itself, so the two input widths
    // must be equal.
    if (_condition_dsp && _condition_dsp->in_channels != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + str(in_channels) +
                                 ") don't match input channels of condition DSP (" + str(_condition_dsp->in_channels) +
                                 "!\n");

    // This check has to come before the next one, which dereferences head_params.
    if (with_head && !head_params)
        throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
    if (with_head && head_params->in_channels != arrays.back().head_size)
        throw std::runtime_error("WaveNet head in_channels (" + str(head_params->in_channels) +
                                 ") must match last layer array head_size (" + str(arrays.back().head_size) + ")");
    if (!with_head && head_params)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
    // Starts from the number of weights supplied. The head convolutions and the layer arrays draw
    // on this one budget, so it must outlive both construction loops.
    detail::WeightBudget budget(static_cast<std::int64_t>(weights.size()));
    if (with_head)
    {
        const HeadParams& hp = *head_params;
        _head = std::make_unique<detail::Head>();
        _head->in_channels = hp.in_channels;
        _head->channels = hp.channels;
        _head->out_channels = hp.out_channels;
        if (hp.kernel_sizes.empty())
            throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
        const size_t m = hp.kernel_sizes.size();
        for (size_t j = 0; j < m; ++j)
        {
            const int k = hp.kernel_sizes[j];
            if (k < 1)
                throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
            auto activation = activations::Activation::get_activation(hp.activation);
            if (!activation)
                throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
            // The first convolution takes the head's input width and the last gives its output
            // width. With in_channels 8, channels 16, out_channels 1 and three kernels the shapes
            // are 8 to 16, 16 to 16 and 16 to 1; a single kernel goes straight from 8 to 1.
            const int in = j == 0 ? hp.in_channels : hp.channels;
            const int out = j + 1 == m ? hp.out_channels : hp.channels;
            _head->convs.emplace_back(in, out, k, 1, 1, 1);
            budget.take(_head->convs.back().GetNumWeights());
            _head->activations.push_back(std::move(activation));
        }
    }

    // Without a condition model the input itself is the condition, so its width is the channel
    // count of the input.
    const int condition_dim = _condition_dsp ? _condition_dsp->out_channels : in_channels;
    _layer_arrays.reserve(arrays.size());
    for (size_t i = 0; i < arrays.size(); ++i)
    {
        const LayerArrayParams& p = arrays[i];
        if (_condition_dsp && p.condition_size != _condition_dsp->out_channels)
            throw std::runtime_error("condition_size of layer " + str(i) + " (" + str(p.condition_size) +
                                     ") doesn't match output channels of condition DSP (" +
                                     str(_condition_dsp->out_channels) + "!\n");
        _layer_arrays.emplace_back(p, &budget);
        if (i >= 1 && p.channels != arrays[i - 1].head_size)
            throw std::runtime_error("channels of layer " + str(i) + " (" + str(p.channels) +
                                     ") doesn't match head_size of preceding layer (" + str(arrays[i - 1].head_size) +
                                     "!\n");
        // What actually flows between the blocks: refuse shapes that would not fit
        // rather than meet them on the audio thread.
        if (p.condition_size != condition_dim)
            throw std::runtime_error("condition_size of layer " + str(i) + " (" + str(p.condition_size) +
                                     ") doesn't match the condition width (" + str(condition_dim) + ")");
        // The first array reads the raw input, later ones the layer output of the array before
        // them, which has that array's channels as its rows.
        const int feeding_rows = i == 0 ? in_channels : arrays[i - 1].channels;
        if (p.input_size != feeding_rows)
            throw std::runtime_error("input_size of layer " + str(i) + " (" + str(p.input_size) + ") doesn't match " +
                                     (i == 0 ? "the WaveNet's input channels (" : "channels of preceding layer (") +
                                     str(feeding_rows) + ")");
        // process_block copies the preceding array's head output straight into this array's head
        // input, so the row counts must be equal.
        if (i >= 1 && p.head_width() != arrays[i - 1].head_size)
            throw std::runtime_error("head input width of layer " + str(i) + " (" + str(p.head_width()) +
                                     ") doesn't match head_size of preceding layer (" + str(arrays[i - 1].head_size) +
                                     ")");
    }

    // Needs the head and all layer arrays in place, because it counts their weights before reading
    // any.
    set_weights_(weights);

    // Adds up how far back the output can depend on past input. With no condition model, array
    // lookbacks of 1000 and 500 and head kernels of 3 and 1, this gives 1 + 1500 + 2 + 0 = 1503
    // samples.
    _prewarm_samples = _condition_dsp ? _condition_dsp->GetPrewarmSamples() : 1;
    for (const detail::LayerArray& array : _layer_arrays)
        _prewarm_samples += array.GetLookback();
    if (_head)
        for (const Conv1D& conv : _head->convs)
            _prewarm_samples += conv.GetKernelSize() - 1;

    // Sized once here so that slicing in process just overwrites pointers.
    _slice_input.assign(in_channels, nullptr);
    _slice_output.assign(out_channels, nullptr);
    if (_condition_dsp)
    {
        _condition_dsp_input.resize(in_channels);
        _condition_dsp_output.resize(_condition_dsp->out_channels);
    }
}

// Reads the weights in the order layer arrays, head convolutions, head scale. The total must match
// exactly and is checked first, so the unchecked iterator can't run past the end: arrays needing
// 100 and a head needing 20 require 121 values.
void WaveNet::set_weights_(std::vector<float>& weights)
{
    std::int64_t needed = 1; // the head scale
    for (const detail::LayerArray& array : _layer_arrays)
        needed += array.GetNumWeights();
    if (_head)
        for (const Conv1D& conv : _head->convs)
            needed += conv.GetNumWeights();
    const auto provided = static_cast<std::int64_t>(weights.size());
    if (provided < needed)
        throw std::runtime_error("Weight mismatch: provided " + str(provided) +
                                 " weights, but the model expects more.");
    if (provided > needed)
        throw std::runtime_error("Weight mismatch: assigned " + str(needed) + " weights, but " + str(provided) +
                                 " were provided.");

    _num_weights = needed;
    auto it = weights.begin();
    for (detail::LayerArray& array : _layer_arrays)
        array.set_weights_(it);
    if (_head)
        for (Conv1D& conv : _head->convs)
            conv.set_weights_(it);
    // The last value in the weights replaces the head scale given to the constructor.
    _head_scale = *it++;
}

// Gathers pointers into the layer arrays and the head, valid while those vectors keep their
// elements. The condition model's own convolutions are not among them, which is why prewarm takes
// its shortcut only without such a model.
std::vector<Conv1D*> WaveNet::all_convs()
{
    std::vector<Conv1D*> convs;
    for (detail::LayerArray& array : _layer_arrays)
        for (Conv1D* conv : array.GetConvs())
            convs.push_back(conv);
    if (_head)
        for (Conv1D& conv : _head->convs)
            convs.push_back(&conv);
    return convs;
}

void WaveNet::prewarm()
{
    if (!_condition_dsp)
    {
        const std::vector<Conv1D*> convs = all_convs();
        // One convolution without a cache forces the full run, since restoring a part of them
        // would mix warmed and unwarmed histories.
        const bool cached = std::all_of(convs.begin(), convs.end(), [](Conv1D* c) { return c->HasPrewarmCache(); });
        if (cached && max_buffer_size > 0)
        {
            for (Conv1D* conv : convs)
                conv->PrewarmFromCache();
            return;
        }
    }
    DSP::prewarm();
    // Keeps the state just reached, so that the next prewarm can restore it instead of running the
    // network again.
    if (!_condition_dsp)
        for (Conv1D* conv : all_convs())
            conv->CacheStateAsPrewarmed();
}

void WaveNet::SetPrewarmOnReset(bool prewarm)
{
    DSP::SetPrewarmOnReset(prewarm);
    if (_condition_dsp)
        _condition_dsp->SetPrewarmOnReset(prewarm);
}

// One walk serves both measuring and allocating, depending on the sizer, so a buffer added to the
// model belongs in this walk to be counted as well as created.
void WaveNet::size_buffers_(BufferSizer& sizer, int max_buffer_size_)
{
    // Every layer keeps blocks of the slice length: longer blocks run in
    // slices, so that the memory of a deep model stops growing there.
    const int n = std::min(max_buffer_size_, kMaxSliceFrames);
    sizer.uninitialised(_condition_input, in_channels, n);
    if (_condition_dsp)
    {
        sizer.model(*_condition_dsp, n);
        sizer.uninitialised(_condition_output, _condition_dsp->out_channels, n);
        for (auto& channel : _condition_dsp_input)
            sizer.values(channel, n, 0.0);
        for (auto& channel : _condition_dsp_output)
            sizer.values(channel, n, 0.0);
    }
    else
        sizer.uninitialised(_condition_output, in_channels, n);
    for (detail::LayerArray& array : _layer_arrays)
        array.size_buffers_(sizer, n);
    if (_head)
    {
        for (Conv1D& conv : _head->convs)
            conv.size_buffers_(sizer, n);
        sizer.uninitialised(_head_input, _head->in_channels, n);
    }
    // A sizer that does not allocate leaves the buffers as they were, so the slice length and
    // pointers must keep describing the old ones.
    if (!sizer.allocates())
        return;
    _slice_frames = n;
    // Resizing can move a channel's storage, so the raw pointers are taken again after each
    // allocation.
    _condition_dsp_input_ptrs.clear();
    for (auto& v : _condition_dsp_input)
        _condition_dsp_input_ptrs.push_back(v.data());
    _condition_dsp_output_ptrs.clear();
    for (auto& v : _condition_dsp_output)
        _condition_dsp_output_ptrs.push_back(v.data());
}

// Counts one unit per weight, then adds overhead per layer. For the head that is a fixed part plus
// a part per channel for each convolution, and a condition model adds its own total.
std::int64_t WaveNet::GetWorkPerSample()
{
    std::int64_t work = _num_weights;
    for (const detail::LayerArray& array : _layer_arrays)
        work += array.GetOverheadWork();
    if (_head)
        work += static_cast<std::int64_t>(_head->convs.size()) * (kLayerWork + kChannelWork * _head->channels);
    if (_condition_dsp)
        work += _condition_dsp->GetWorkPerSample();
    return work;
}

// Rows are channels and columns are frames. The first n columns are overwritten; the rest keep
// older data, so readers must stay within leftCols(n).
void WaveNet::_set_condition_array(double** input, int n)
{
    for (int c = 0; c < in_channels; ++c)
        for (int t = 0; t < n; ++t)
            _condition_input(c, t) = static_cast<float>(input[c][t]);
}

void WaveNet::_process_condition(int n)
{
    if (!_condition_dsp)
    {
        _condition_output.leftCols(n) = _condition_input.leftCols(n);
        return;
    }
    // The condition model works on double channel arrays, so the float input is widened on the way
    // in and its result narrowed on the way out.
    for (int c = 0; c < in_channels; ++c)
        for (int t = 0; t < n; ++t)
            _condition_dsp_input[c][t] = _condition_input(c, t);
    _condition_dsp->process(_condition_dsp_input_ptrs.data(), _condition_dsp_output_ptrs.data(), n);
    for (int c = 0; c < _condition_dsp->out_channels; ++c)
        for (int t = 0; t < n; ++t)
            _condition_output(c, t) = static_cast<float>(_condition_dsp_output[c][t]);
}

void WaveNet::process(double** input, double** output, int num_frames)
{
    if (num_frames < 1)
        return;
    // If no block size has been set yet, the first block's length becomes the maximum.
    if (max_buffer_size < 1)
        SetMaxBufferSize(num_frames);
    if (num_frames <= _slice_frames)
    {
        process_block(input, output, num_frames);
        return;
    }
    // The blocks and histories hold _slice_frames frames: longer blocks go in
    // slices, which gives the same output as one block and allocates nothing.
    for (int offset = 0; offset < num_frames; offset += _slice_frames)
    {
        for (int c = 0; c < in_channels; ++c)
            _slice_input[c] = input[c] + offset;
        for (int c = 0; c < out_channels; ++c)
            _slice_output[c] = output[c] + offset;
        process_block(_slice_input.data(), _slice_output.data(), std::min(_slice_frames, num_frames - offset));
    }
}

// Expects n to be at most _slice_frames, the width of the buffers.
void WaveNet::process_block(double** input, double** output, int n)
{
    _set_condition_array(input, n);
    _process_condition(n);

    for (size_t i = 0; i < _layer_arrays.size(); ++i)
    {
        detail::LayerArray& array = _layer_arrays[i];
        // The head sum starts from zero in the first array and continues from the preceding
        // array's result in the others. Without the reset, the previous block's values would leak
        // in.
        if (i == 0)
            array.GetHeadInputs().leftCols(n).setZero();
        else
            array.GetHeadInputs().leftCols(n) = _layer_arrays[i - 1].GetHeadOutputs().leftCols(n);
        // The first array gets the raw input even when a condition model exists; that model's
        // output reaches the arrays just as the condition.
        array.ProcessInner(i == 0 ? _condition_input : _layer_arrays[i - 1].GetLayerOutputs(), _condition_output, n);
    }
    const Eigen::MatrixXf& y = _layer_arrays.back().GetHeadOutputs();

    if (_head)
    {
        // Scaled into a separate matrix because the first activation works in place and would
        // otherwise alter the last array's output.
        _head_input.leftCols(n) = _head_scale * y.leftCols(n);
        Eigen::MatrixXf* in = &_head_input;
        for (size_t j = 0; j < _head->convs.size(); ++j)
        {
            // Eigen stores columns one after another, so the first rows times n values are exactly
            // the first n frames. From the second pass on, this rewrites the preceding
            // convolution's output in place.
            _head->activations[j]->apply(in->data(), static_cast<std::int64_t>(in->rows()) * n);
            _head->convs[j].Process(*in, n);
            in = &_head->convs[j].GetOutput();
        }
        for (int c = 0; c < out_channels; ++c)
            for (int t = 0; t < n; ++t)
                output[c][t] = static_cast<double>((*in)(c, t));
        return;
    }
    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = static_cast<double>(_head_scale * y(c, t));
}

} // namespace wavenet
} // namespace neural
