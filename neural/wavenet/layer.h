#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "neural/activations.h"
#include "neural/conv1d.h"
#include "neural/conv1x1.h"
#include "neural/wavenet/film.h"
#include "neural/wavenet/gating.h"
#include "neural/wavenet/params.h"

namespace neural {
namespace wavenet {
namespace detail {

// One dilated layer: convolution of the residual stream plus the mixed-in
// condition, an activation (plain, gated or blended), then the residual update
// and the head contribution, with optional FiLM modulation at eight points.
class Layer
{
public:
    explicit Layer(const LayerParams& params);

    void set_weights_(std::vector<float>::iterator& weights);
    std::int64_t GetNumWeights() const;
    void SetMaxBufferSize(int max_buffer_size);
    void size_buffers_(BufferSizer& sizer, int max_buffer_size);
    // What the layer's calls and channels cost per sample beyond its weights.
    std::int64_t GetOverheadWork() const;
    // The rows the layer's activations and head contribution span, for the
    // work its array's head path costs.
    int GetHeadWorkRows() const;
    void Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);

    // The residual stream after this layer.
    const Eigen::MatrixXf& GetOutputNextLayer() const { return _output_next_layer; }
    // What this layer adds to the head accumulator (first head-width rows).
    const Eigen::MatrixXf& GetOutputHead() const { return _head_output_is_z ? _z : _output_head; }
    Conv1D& GetConv() { return _conv; }
    const Conv1D& GetConv() const { return _conv; }
    int GetHeadWidth() const;

private:
    // The eight FiLM sites in weight order; null where a site is inactive.
    std::array<FiLM*, 8> films() const;

    Conv1D _conv;
    Conv1x1 _input_mixin;
    std::unique_ptr<Conv1x1> _layer1x1;
    std::unique_ptr<Conv1x1> _head1x1;
    Eigen::MatrixXf _z;
    Eigen::MatrixXf _output_next_layer;
    Eigen::MatrixXf _output_head;
    std::shared_ptr<activations::Activation> _activation;
    GatingMode _gating_mode;
    int _bottleneck;
    bool _head_output_is_z;
    std::unique_ptr<gating_activations::GatingActivation> _gating_activation;
    std::unique_ptr<gating_activations::BlendingActivation> _blending_activation;
    std::unique_ptr<FiLM> _conv_pre_film;
    std::unique_ptr<FiLM> _conv_post_film;
    std::unique_ptr<FiLM> _input_mixin_pre_film;
    std::unique_ptr<FiLM> _input_mixin_post_film;
    std::unique_ptr<FiLM> _activation_pre_film;
    std::unique_ptr<FiLM> _activation_post_film;
    std::unique_ptr<FiLM> _layer1x1_post_film;
    std::unique_ptr<FiLM> _head1x1_post_film;
    int _channels;
};

} // namespace detail
} // namespace wavenet
} // namespace neural
