#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "neural/conv1d.h"
#include "neural/conv1x1.h"
#include "neural/wavenet/layer.h"
#include "neural/wavenet/params.h"

namespace neural {
namespace wavenet {
namespace detail {

// The weights a model file provides, taken as the model's parts are built:
// a file whose parts need more than it has is refused as soon as they do,
// before the rest (a dilations list of a few bytes may ask for thousands of
// layers) is allocated.
class WeightBudget
{
public:
    explicit WeightBudget(std::int64_t provided_)
        : provided(provided_)
    {
    }
    // Throws std::runtime_error "Weight mismatch: provided <n> weights, but
    // the model expects more." once the parts taken need more than provided.
    void take(std::int64_t weights);

private:
    std::int64_t provided;
    std::int64_t taken = 0;
};

// A stack of layers sharing a residual stream and a head accumulator; a head
// convolution turns the accumulated head signal into the array's head output.
class LayerArray
{
public:
    // Takes the weights of each part from the budget, when given, as it is built.
    explicit LayerArray(const LayerArrayParams& params, WeightBudget* budget = nullptr);

    void set_weights_(std::vector<float>::iterator& weights);
    std::int64_t GetNumWeights() const;
    void SetMaxBufferSize(int max_buffer_size);
    void size_buffers_(BufferSizer& sizer, int max_buffer_size);
    // What the array's calls and channels cost per sample beyond its weights.
    std::int64_t GetOverheadWork() const;
    // The caller fills the first num_frames columns of GetHeadInputs() first.
    void ProcessInner(const Eigen::MatrixXf& layer_inputs, const Eigen::MatrixXf& condition, int num_frames);

    Eigen::MatrixXf& GetHeadInputs() { return _head_inputs; }
    const Eigen::MatrixXf& GetLayerOutputs() const { return _layer_outputs; }
    const Eigen::MatrixXf& GetHeadOutputs() const { return _head_rechannel.GetOutput(); }
    int GetHeadInputChannels() const { return _head_input_channels; }

    // Every dilated convolution, in prewarm-cache order: each layer's, then the head's.
    std::vector<Conv1D*> GetConvs();
    int GetLookback() const;

private:
    Conv1x1 _rechannel;
    std::vector<Layer> _layers;
    Eigen::MatrixXf _layer_outputs;
    Eigen::MatrixXf _head_inputs;
    Conv1D _head_rechannel;
    int _head_input_channels;
    int _channels;
};

} // namespace detail
} // namespace wavenet
} // namespace neural
