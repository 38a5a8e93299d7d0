#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "neural/conv1x1.h"

namespace neural {

class BufferSizer;

// Feature-wise modulation: a pointwise convolution of the condition gives a
// per-channel scale (and, with shift, an offset) for a signal.
class FiLM
{
public:
    FiLM(int condition_dim, int input_dim, bool shift, int groups);

    void set_weights_(std::vector<float>::iterator& weights) { _cond_to_scale_shift.set_weights_(weights); }
    std::int64_t GetNumWeights() const { return _cond_to_scale_shift.GetNumWeights(); }
    void SetMaxBufferSize(int max_buffer_size);
    void size_buffers_(BufferSizer& sizer, int max_buffer_size);
    // What the site's calls and passes cost per sample beyond its weights.
    std::int64_t GetOverheadWork() const;

    // Writes the modulated first num_frames columns of input into the output.
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::MatrixXf& condition, int num_frames);
    // The same, written back into inout.
    void Process_(Eigen::Ref<Eigen::MatrixXf> inout, const Eigen::MatrixXf& condition, int num_frames);

    Eigen::MatrixXf& GetOutput() { return _output; }

private:
    Conv1x1 _cond_to_scale_shift;
    Eigen::MatrixXf _output;
    bool _do_shift;
    int _input_dim;
};

} // namespace neural
