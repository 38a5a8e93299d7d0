/*
 * Runs a stack of layers over one block: the input is rechannelled, each layer reads the residual
 * stream left by the one before and adds its share to the head accumulator, and the head
 * convolution reads the sum. Weights are counted, budgeted and loaded part by part. Buffers must
 * be sized before the first block, and the caller fills the accumulator before each one, because
 * the layers only add to it.
 */
#include "neural/wavenet/layer_array.h"

#include "neural/buffer_sizer.h"
#include "neural/model_limits.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace neural {
namespace wavenet {
namespace detail {

void WeightBudget::take(std::int64_t weights)
{
    taken += weights;
    if (taken > provided)
        throw std::runtime_error("Weight mismatch: provided " + std::to_string(provided) +
                                 " weights, but the model expects more.");
}

LayerArray::LayerArray(const LayerArrayParams& p, WeightBudget* budget)
    : _rechannel(p.input_size, p.channels, false, 1)
    , _head_rechannel(p.head_width(), p.head_size, p.head_kernel_size, p.head_bias ? 1 : 0, p.head_dilation, 1)
    , _head_input_channels(p.head_width())
    , _channels(p.channels)
{
    // Each part is taken once it is built, so that its own shape errors come
    // first.
    std::int64_t weights = _rechannel.GetNumWeights() + _head_rechannel.GetNumWeights();
    _layers.reserve(p.num_layers());
    for (int l = 0; l < p.num_layers(); ++l)
    {
        _layers.emplace_back(LayerParams(p, l));
        weights += _layers.back().GetNumWeights();
        if (budget)
            budget->take(weights);
        // Only weights not yet reported are carried on. With 32 for the two rechannels and 100 per
        // layer, the takes are 132, then 100 for each later layer, then 0 after the loop; an array
        // without layers reports its 32 there.
        weights = 0;
    }
    if (budget)
        budget->take(weights);
}

void LayerArray::set_weights_(std::vector<float>::iterator& weights)
{
    // slice_layer_array in slimmable_wavenet.cpp walks the weights in this same order, so the two
    // must change together.
    _rechannel.set_weights_(weights);
    for (Layer& layer : _layers)
        layer.set_weights_(weights);
    _head_rechannel.set_weights_(weights);
}

std::int64_t LayerArray::GetNumWeights() const
{
    std::int64_t n = _rechannel.GetNumWeights() + _head_rechannel.GetNumWeights();
    for (const Layer& layer : _layers)
        n += layer.GetNumWeights();
    return n;
}

void LayerArray::SetMaxBufferSize(int n)
{
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, n);
}

void LayerArray::size_buffers_(BufferSizer& sizer, int n)
{
    _rechannel.size_buffers_(sizer, n);
    _head_rechannel.size_buffers_(sizer, n);
    for (Layer& layer : _layers)
        layer.size_buffers_(sizer, n);
    sizer.uninitialised(_layer_outputs, _channels, n);
    sizer.uninitialised(_head_inputs, _head_input_channels, n);
}

std::int64_t LayerArray::GetOverheadWork() const
{
    // The rechannel and the head rechannel: their calls, and the channels
    // they carry.
    int head_rows = _head_input_channels;
    for (const Layer& layer : _layers)
        head_rows = std::max(head_rows, layer.GetHeadWorkRows());
    std::int64_t work = 2 * kLayerWork + kChannelWork * (std::int64_t{_channels} + head_rows);
    for (const Layer& layer : _layers)
        work += layer.GetOverheadWork();
    return work;
}

void LayerArray::ProcessInner(const Eigen::MatrixXf& layer_inputs, const Eigen::MatrixXf& condition, int n)
{
    _rechannel.process_(layer_inputs, n);
    const Eigen::MatrixXf* input = &_rechannel.GetOutput();
    for (Layer& layer : _layers)
    {
        layer.Process(*input, condition, n);
        _head_inputs.leftCols(n) += layer.GetOutputHead().topRows(_head_input_channels).leftCols(n);
        input = &layer.GetOutputNextLayer();
    }
    _layer_outputs.leftCols(n) = input->leftCols(n);
    _head_rechannel.Process(_head_inputs, n);
}

std::vector<Conv1D*> LayerArray::GetConvs()
{
    // The pointers reach into _layers and this object, so they hold only while the array is
    // neither moved nor destroyed.
    std::vector<Conv1D*> convs;
    for (Layer& layer : _layers)
        convs.push_back(&layer.GetConv());
    convs.push_back(&_head_rechannel);
    return convs;
}

int LayerArray::GetLookback() const
{
    // Each convolution reaches back dilation * (kernel - 1) samples, and stacked reaches add up:
    // kernel 3 with dilations 1, 2 and 4 gives 2 + 4 + 8 = 14, and a head kernel of 1 adds
    // nothing.
    int lookback = 0;
    for (const Layer& layer : _layers)
        lookback += layer.GetConv().GetDilation() * (layer.GetConv().GetKernelSize() - 1);
    return lookback + _head_rechannel.GetDilation() * (_head_rechannel.GetKernelSize() - 1);
}

} // namespace detail
} // namespace wavenet
} // namespace neural
