#pragma once

#include "neural/activations.h"
#include "neural/conv1d.h"
#include "neural/dsp.h"
#include "neural/model.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

// A stack of kernel-2 dilated convolution blocks (each with an optional folded
// batch normalisation and an activation) followed by a pointwise head.
namespace neural::convnet {

struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

// Registered parser for "ConvNet". Refuses an empty dilation list and widths,
// dilations or group counts below 1.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

class ConvNetBlock
{
public:
    // Shapes the block; throws the convolution's divisibility errors.
    void set_size_(int in_channels, int out_channels, int dilation, bool batchnorm,
                   const activations::ActivationConfig& activation_config, int groups);
    // Consumes the convolution weights, then either its bias or the batch
    // normalisation statistics (folded into a scale and an offset).
    void set_weights_(std::vector<float>::iterator& weights);

    void SetMaxBufferSize(int max_buffer_size);
    void size_buffers_(BufferSizer& sizer, int max_buffer_size);
    int GetChannels() const { return conv.GetOutChannels(); }
    // Reads the first num_frames columns of input; the result is in the first
    // num_frames columns of GetOutput().
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return output; }

private:
    Conv1D conv;
    Eigen::VectorXf batchnorm_scale;
    Eigen::VectorXf batchnorm_loc;
    bool batchnorm = false;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};

// The pointwise output head: out_channels x channels weights and a bias.
struct _Head
{
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

class ConvNet : public Buffer
{
public:
    ConvNet(const ConvNetConfig& config, std::vector<float>& weights, double expected_sample_rate);

    // Blocks longer than the maximum block size are run in slices of that size.
    void process(double** input, double** output, const int num_frames) override;
    int GetPrewarmSamples() override { return prewarm_samples; }
    std::int64_t GetWorkPerSample() override;

protected:
    // The blocks' buffers and the input history for the largest block, so
    // that process never has to grow it.
    void size_buffers_(BufferSizer& sizer, int max_buffer_size) override;

private:
    void process_block_(double** input, double** output, int num_frames);
    // The input history kept for blocks of up to max_buffer_size frames.
    std::int64_t history_frames(int max_buffer_size) const;

    std::vector<ConvNetBlock> blocks;
    Eigen::MatrixXf block_input; // in_channels x max_buffer_size
    Eigen::MatrixXf head_output; // out_channels x max_buffer_size
    _Head _head;
    int prewarm_samples = 1;
    std::int64_t num_weights = 0;
    std::vector<double*> slice_inputs;
    std::vector<double*> slice_outputs;
};

} // namespace neural::convnet
