#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace neural {

class BufferSizer;

// Pointwise (kernel size 1) convolution: each output frame mixes only the
// input frame at the same time, so the layer keeps no history. Groups keep
// and multiply only their diagonal blocks; in == out == groups selects a
// per-channel (depthwise) scaling.
class Conv1x1
{
public:
    // An empty layer (no channels); assign a constructed one before use.
    Conv1x1() = default;
    // Throws std::invalid_argument for a negative channel count or a group
    // count below 1; std::runtime_error when a channel count is not divisible
    // by the group count.
    Conv1x1(int in_channels, int out_channels, bool bias, int groups);

    // Consumes, in order: the weights (depthwise: one per channel; otherwise
    // row-major within each diagonal block, group by group), then
    // out_channels bias values when the layer has a bias.
    void set_weights_(std::vector<float>::iterator& weights);
    void set_weights_(std::vector<float>::const_iterator& weights);

    // Gives the output room for blocks up to max_buffer_size frames. Allocates.
    void SetMaxBufferSize(int max_buffer_size);
    // What SetMaxBufferSize does, with the given sizer (which may only count).
    void size_buffers_(BufferSizer& sizer, int max_buffer_size);

    // Writes the first num_frames columns of GetOutput() from the same
    // columns of input (in_channels rows, any column stride); later columns
    // keep their values. Never allocates. Throws std::invalid_argument for
    // more frames than the output holds or an input of the wrong shape.
    void process_(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }
    int GetInChannels() const { return in_channels_; }
    int GetOutChannels() const { return out_channels_; }
    int GetNumGroups() const { return num_groups; }
    bool HasBias() const { return do_bias; }
    bool IsDepthwise() const { return is_depthwise; }
    // Number of flat weights set_weights_ consumes.
    std::int64_t GetNumWeights() const;

private:
    template <typename Iterator>
    void read_weights(Iterator& weights);

    // The groups' diagonal blocks stacked: out x (in / groups).
    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int num_groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
    int in_channels_ = 0;
    int out_channels_ = 0;
};

} // namespace neural
