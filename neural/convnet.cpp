#include "neural/convnet.h"

#include "neural/buffer_sizer.h"
#include "neural/conv_shape.h"
#include "neural/model_limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace neural::convnet {

namespace {

constexpr int kKernelSize = 2;

int largest_dilation(const std::vector<int>& dilations)
{
    if (dilations.empty())
        throw std::runtime_error("ConvNet dilations must not be empty.");
    return *std::max_element(dilations.begin(), dilations.end());
}

// Weights the configuration consumes, from its numbers alone: a short list is
// refused before any layer is shaped, so an absurd width in a small file
// cannot allocate its tap matrices first. In double, so nothing overflows.
double weights_needed(const ConvNetConfig& config)
{
    const double width = config.channels;
    const int groups = std::max(config.groups, 1); // zero groups are refused by the convolution
    double total = 0.0;
    for (size_t b = 0; b < config.dilations.size(); ++b)
    {
        const int in = b == 0 ? config.in_channels : config.channels;
        const bool depthwise = in == config.channels && config.channels == config.groups;
        total += depthwise ? kKernelSize * width : kKernelSize * width * static_cast<double>(in / groups);
        // Either the convolution's bias, or the running mean, running variance,
        // weight and bias per channel and one eps.
        total += config.batchnorm ? 4.0 * width + 1.0 : width;
    }
    return total + static_cast<double>(config.out_channels) * (width + 1.0);
}

// One more than the sum of the dilations; the caller has refused dilations
// below 1 or above the history bound, so the sum cannot overflow.
int64_t prewarm_samples_for(const std::vector<int>& dilations)
{
    int64_t total = 1;
    for (int d : dilations)
        total += d;
    return total;
}

const ConfigParserHelper convnetRegistration("ConvNet", create_config);

} // namespace

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    auto c = std::make_unique<ConvNetConfig>();
    c->channels = config.at("channels").get<int>();
    c->dilations = config.at("dilations").get<std::vector<int>>();
    c->batchnorm = config.at("batchnorm").get<bool>();
    c->activation = activations::ActivationConfig::from_json(config.at("activation"));
    c->groups = config.value("groups", 1);
    c->in_channels = config.value("in_channels", 1);
    c->out_channels = config.value("out_channels", 1);

    if (c->channels < 1)
        throw std::runtime_error("ConvNet channels must be at least 1, got " + std::to_string(c->channels) + ".");
    if (c->dilations.empty())
        throw std::runtime_error("ConvNet dilations must not be empty.");
    if (c->in_channels > neural::detail::kMaxConvChannels)
        throw std::runtime_error("ConvNet in_channels must be at most " +
                                 std::to_string(neural::detail::kMaxConvChannels) + ", got " +
                                 std::to_string(c->in_channels) + ".");
    // The input history holds 32 receptive fields per input channel and is
    // allocated before any weight is read: bound it like a convolution's arrays.
    const int64_t max_dilation = neural::detail::kMaxConvArrayFloats / (32 * int64_t{std::max(c->in_channels, 1)});
    for (int d : c->dilations)
    {
        if (d < 1)
            throw std::runtime_error("ConvNet dilations must be at least 1, got " + std::to_string(d) + ".");
        if (d > max_dilation)
            throw std::runtime_error("ConvNet dilations must be at most " + std::to_string(max_dilation) + ", got " +
                                     std::to_string(d) + ".");
    }
    // Every Reset runs this many samples of silence through the blocks.
    check_prewarm_samples("ConvNet receptive field", prewarm_samples_for(c->dilations));
    if (c->groups < 1)
        throw std::runtime_error("ConvNet groups must be at least 1, got " + std::to_string(c->groups) + ".");
    return c;
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<ConvNet>(*this, weights, expected_sample_rate);
}

// ---------------------------------------------------------------------------

void ConvNetBlock::set_size_(int in_channels, int out_channels, int dilation, bool batchnorm_,
                             const activations::ActivationConfig& activation_config, int groups)
{
    batchnorm = batchnorm_;
    conv.set_size_(in_channels, out_channels, kKernelSize, !batchnorm, dilation, groups);
    batchnorm_scale.resize(batchnorm ? out_channels : 0);
    batchnorm_loc.resize(batchnorm ? out_channels : 0);
    output.resize(out_channels, 0);
    activation = activations::Activation::get_activation(activation_config);
}

void ConvNetBlock::set_weights_(std::vector<float>::iterator& weights)
{
    conv.set_weights_(weights);
    if (!batchnorm)
        return;

    const Eigen::Index n = batchnorm_scale.size();
    Eigen::VectorXf running_mean(n), running_var(n), weight(n), bias(n);
    for (Eigen::VectorXf* v : {&running_mean, &running_var, &weight, &bias})
        for (Eigen::Index j = 0; j < n; ++j)
            (*v)(j) = *(weights++);
    const float eps = *(weights++);

    // Folded into one multiply-add per value at run time.
    for (Eigen::Index j = 0; j < n; ++j)
    {
        batchnorm_scale(j) = weight(j) / std::sqrt(running_var(j) + eps);
        batchnorm_loc(j) = bias(j) - batchnorm_scale(j) * running_mean(j);
    }
}

void ConvNetBlock::SetMaxBufferSize(int max_buffer_size)
{
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, max_buffer_size);
}

void ConvNetBlock::size_buffers_(BufferSizer& sizer, int max_buffer_size)
{
    conv.size_buffers_(sizer, max_buffer_size);
    sizer.zeros(output, conv.GetOutChannels(), max_buffer_size);
}

void ConvNetBlock::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    conv.Process(input, num_frames);
    auto y = output.leftCols(num_frames);
    y = conv.GetOutput().leftCols(num_frames);
    if (batchnorm)
    {
        y.array().colwise() *= batchnorm_scale.array();
        y.array().colwise() += batchnorm_loc.array();
    }
    // The first num_frames columns are one contiguous run.
    activation->apply(y.data(), y.rows() * static_cast<Eigen::Index>(num_frames));
}

// ---------------------------------------------------------------------------

ConvNet::ConvNet(const ConvNetConfig& config, std::vector<float>& weights, double expected_sample_rate)
    : Buffer(config.in_channels, config.out_channels, largest_dilation(config.dilations), 0, expected_sample_rate)
{
    // A short list is refused before anything is shaped or read, instead of
    // being read past its end.
    const double needed = weights_needed(config);
    if (needed > static_cast<double>(weights.size()))
    {
        std::ostringstream message;
        message << std::fixed << std::setprecision(0) << "ConvNet needs " << needed
                << " weights but the model file has " << weights.size() << ".";
        throw std::runtime_error(message.str());
    }

    blocks.resize(config.dilations.size());
    for (size_t b = 0; b < blocks.size(); ++b)
        blocks[b].set_size_(b == 0 ? config.in_channels : config.channels, config.channels, config.dilations[b],
                            config.batchnorm, config.activation, config.groups);

    auto it = weights.begin();
    for (ConvNetBlock& block : blocks)
        block.set_weights_(it);

    _head.weight.resize(config.out_channels, config.channels);
    _head.bias.resize(config.out_channels);
    for (Eigen::Index o = 0; o < _head.weight.rows(); ++o)
        for (Eigen::Index c = 0; c < _head.weight.cols(); ++c)
            _head.weight(o, c) = *(it++);
    for (Eigen::Index o = 0; o < _head.bias.size(); ++o)
        _head.bias(o) = *(it++);

    if (it != weights.end())
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");

    num_weights = static_cast<std::int64_t>(weights.size());
    prewarm_samples = static_cast<int>(std::min<int64_t>(prewarm_samples_for(config.dilations), INT_MAX));
    slice_inputs.resize(static_cast<size_t>(in_channels));
    slice_outputs.resize(static_cast<size_t>(out_channels));

    // The input history, 32 receptive fields for every input channel at the
    // least, is sized with the blocks' buffers; it counts with the file's
    // other models from the start, so that a file of many is refused before
    // any is filled.
    reserve_built_memory("ConvNet", GetBlockMemoryBytes(0, kSameRate));
}

std::int64_t ConvNet::history_frames(int max_buffer_size) const
{
    // 32 blocks, so that a rewind (a copy of the receptive field) comes once
    // every 32 blocks; and never less than at the start.
    return std::max(32 * std::int64_t{receptive_field},
                    std::int64_t{receptive_field} + 32 * std::int64_t{std::max(max_buffer_size, 0)});
}

void ConvNet::size_buffers_(BufferSizer& sizer, int max_buffer_size)
{
    for (ConvNetBlock& block : blocks)
        block.size_buffers_(sizer, max_buffer_size);
    sizer.zeros(block_input, in_channels, max_buffer_size);
    sizer.zeros(head_output, out_channels, max_buffer_size);
    // The convolutions keep their own history, so clearing the input history
    // here loses nothing that the next block needs.
    size_histories_(sizer, history_frames(max_buffer_size), max_buffer_size);
}

std::int64_t ConvNet::GetWorkPerSample()
{
    std::int64_t work = num_weights;
    for (const ConvNetBlock& block : blocks)
        work += kConvNetBlockWork + kChannelWork * block.GetChannels();
    return work;
}

void ConvNet::process(double** input, double** output, const int num_frames)
{
    if (num_frames < 1)
        return;
    // Outside the contract (no maximum promised yet): size for this block
    // rather than write past the block buffers.
    if (max_buffer_size < 1)
        SetMaxBufferSize(num_frames);
    if (num_frames <= max_buffer_size)
    {
        process_block_(input, output, num_frames);
        return;
    }
    for (int start = 0; start < num_frames; start += max_buffer_size)
    {
        const int length = std::min(max_buffer_size, num_frames - start);
        for (int c = 0; c < in_channels; ++c)
            slice_inputs[static_cast<size_t>(c)] = input[c] + start;
        for (int c = 0; c < out_channels; ++c)
            slice_outputs[static_cast<size_t>(c)] = output[c] + start;
        process_block_(slice_inputs.data(), slice_outputs.data(), length);
    }
}

void ConvNet::process_block_(double** input, double** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    for (int c = 0; c < in_channels; ++c)
        block_input.row(c).head(num_frames) = Eigen::Map<const Eigen::RowVectorXf>(
            input_buffers[static_cast<size_t>(c)].data() + input_buffer_offset, num_frames);

    const Eigen::MatrixXf* x = &block_input;
    for (ConvNetBlock& block : blocks)
    {
        block.Process(*x, num_frames);
        x = &block.GetOutput();
    }

    auto y = head_output.leftCols(num_frames);
    y.noalias() = _head.weight * x->leftCols(num_frames);
    y.colwise() += _head.bias;

    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < num_frames; ++t)
            output[c][t] = static_cast<double>(y(c, t));

    input_buffer_offset += num_frames;
}

} // namespace neural::convnet
