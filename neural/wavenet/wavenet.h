#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "neural/activations.h"
#include "neural/conv1d.h"
#include "neural/dsp.h"
#include "neural/wavenet/layer_array.h"
#include "neural/wavenet/params.h"

namespace neural {
namespace wavenet {

namespace detail {

// The optional small network after the last layer array: an activation before
// each convolution, none after the last.
struct Head
{
    std::vector<Conv1D> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations;
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
};

} // namespace detail

// The general WaveNet: layer arrays in series fed by the input (or a condition
// model's output), scaled by the head scale, optionally followed by a head.
class WaveNet : public DSP
{
public:
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale, bool with_head,
            std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
            double expected_sample_rate);

    void prewarm() override;
    // Blocks longer than the promised maximum are run in slices of the maximum.
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    void SetPrewarmOnReset(bool prewarm) override;
    std::int64_t GetWorkPerSample() override;

protected:
    // The blocks of every layer, the condition model's and the head's, for
    // slices of the largest block up to kMaxSliceFrames.
    void size_buffers_(BufferSizer& sizer, int max_buffer_size) override;
    virtual void _process_condition(int num_frames);
    virtual void _set_condition_array(double** input, int num_frames);
    virtual int _get_condition_dim() const { return in_channels; }

private:
    void process_block(double** input, double** output, int num_frames);
    std::vector<Conv1D*> all_convs();
    void set_weights_(std::vector<float>& weights);

    Eigen::MatrixXf _condition_input;
    Eigen::MatrixXf _condition_output;
    std::unique_ptr<DSP> _condition_dsp;
    std::vector<std::vector<double>> _condition_dsp_input;
    std::vector<std::vector<double>> _condition_dsp_output;
    std::vector<double*> _condition_dsp_input_ptrs;
    std::vector<double*> _condition_dsp_output_ptrs;
    std::vector<detail::LayerArray> _layer_arrays;
    float _head_scale;
    std::unique_ptr<detail::Head> _head;
    Eigen::MatrixXf _head_input;
    int _prewarm_samples = 0;
    std::int64_t _num_weights = 0;
    // The longest block the layers run at once: the largest block, at most
    // kMaxSliceFrames.
    int _slice_frames = 0;
    // Per-channel pointers into a slice of the caller's arrays.
    std::vector<double*> _slice_input;
    std::vector<double*> _slice_output;
};

} // namespace wavenet
} // namespace neural
