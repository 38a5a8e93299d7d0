#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace neural {

class BufferSizer;

// Streaming, causal, dilated 1-D convolution over blocks of frames (rows are
// channels, columns are frames). Keeps the input history its taps reach back
// into, so any split of a stream into blocks gives the same output.
//   y(t) = bias + sum_k W_k x(t - (K - 1 - k) * dilation)
// Tap 0 meets the oldest frame, tap K - 1 the current one. Groups keep and
// multiply only their diagonal blocks; in == out == groups selects a
// per-channel (depthwise) form.
class Conv1D
{
public:
    Conv1D() = default;
    // do_bias: nonzero means the layer has a bias.
    Conv1D(int in_channels, int out_channels, int kernel_size, int do_bias, int dilation, int groups);

    // Throws std::invalid_argument for a kernel size below 1, a negative
    // dilation or channel count, or a group count below 1; std::runtime_error
    // when a channel count is not divisible by the group count.
    void set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups);

    // Consumes, in order: per tap weights (see the .cpp for the element order),
    // then out_channels bias values when the layer has a bias. Advances the
    // iterator past what it reads. Invalidates the prewarm cache.
    void set_weights_(std::vector<float>::iterator& weights);
    void set_weights_(std::vector<float>::const_iterator& weights);

    // Sizes the history and the output for blocks up to max_buffer_size
    // frames and clears the history. Allocates.
    void SetMaxBufferSize(int max_buffer_size);
    // What SetMaxBufferSize does, with the given sizer (which may only count).
    void size_buffers_(BufferSizer& sizer, int max_buffer_size);

    // Convolves the first num_frames columns of input (in_channels rows) into
    // the first num_frames columns of GetOutput(). Never allocates.
    // Throws std::invalid_argument for a block larger than the promised
    // maximum or an input of the wrong shape.
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    // Saves the last input frame as the settled state; call after running at
    // least one block of silence since SetMaxBufferSize.
    void CacheStateAsPrewarmed();
    // Restores the saved settled state without running any samples.
    void PrewarmFromCache();

    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }
    int GetInChannels() const;
    int GetOutChannels() const;
    int GetKernelSize() const;
    int GetDilation() const { return dilation; }
    int GetNumGroups() const { return num_groups; }
    bool HasBias() const { return bias.size() > 0; }
    bool IsDepthwise() const { return is_depthwise; }
    bool HasPrewarmCache() const { return has_prewarm_cache; }
    int GetMaxBufferSize() const { return max_buffer_size; }
    // Number of flat weights set_weights_ consumes.
    std::int64_t GetNumWeights() const;

private:
    // Input history: room for lookback frames, one maximum block and another
    // lookback of slack, so that each tap reads one contiguous column run.
    struct InputRing
    {
        Eigen::MatrixXf storage;
        std::int64_t write_pos = 0;
        std::int64_t lookback = 0;
        std::int64_t block_capacity = 0;
    };

    template <typename Iterator>
    void read_weights(Iterator& weights);

    // Per tap, the groups' diagonal blocks stacked: out x (in / groups).
    std::vector<Eigen::MatrixXf> weight;
    std::vector<Eigen::VectorXf> depthwise_weight;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int num_groups = 1;
    InputRing input_ring;
    Eigen::VectorXf prewarm_cache;
    bool has_prewarm_cache = false;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
    // Shape as requested; tap matrices alone cannot tell 0-channel layers apart.
    int in_channels_ = 0;
    int out_channels_ = 0;
};

} // namespace neural
