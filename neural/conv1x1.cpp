/*
 * Applies a pointwise convolution to blocks of frames. The constructor picks one of two storage
 * forms, a vector of per-channel gains or a matrix of stacked group blocks, and loading, counting
 * and processing branch on that choice. Kernel and bias stay zero until weights are read, and the
 * output matrix must be sized before a block with frames can run.
 */
#include "neural/conv1x1.h"

#include "neural/buffer_sizer.h"
#include "neural/conv_shape.h"
#include "neural/realtime_product.h"

#include <stdexcept>
#include <string>

namespace neural {

Conv1x1::Conv1x1(int in_channels, int out_channels, bool bias_, int groups)
{
    // Must come first: it rejects a group count below 1 before the division that shapes the weight
    // matrix.
    detail::check_conv_shape(in_channels, out_channels, groups);
    num_groups = groups;
    do_bias = bias_;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    // Groups is at least 1 here, so a layer with zero channels is not depthwise. 4 in, 4 out and 4
    // groups keep 4 gains; 4 in, 4 out and 2 groups keep a 4 x 2 matrix.
    is_depthwise = in_channels == out_channels && out_channels == groups;
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight = Eigen::VectorXf::Zero(in_channels);
        weight.resize(0, 0);
    }
    else
    {
        weight = Eigen::MatrixXf::Zero(out_channels, in_channels / groups);
        channels = 0;
    }
    if (do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
}

std::int64_t Conv1x1::GetNumWeights() const
{
    const std::int64_t kernel = is_depthwise ? channels : static_cast<std::int64_t>(weight.rows()) * weight.cols();
    return kernel + (do_bias ? GetOutChannels() : 0);
}

template <typename Iterator>
void Conv1x1::read_weights(Iterator& weights)
{
    if (is_depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwise_weight(c) = *(weights++);
    }
    else
    {
        // With 4 rows and 2 groups this is 2, so group 1 fills rows 2 and 3.
        const Eigen::Index out_per_group = weight.rows() / num_groups;
        for (int g = 0; g < num_groups; ++g)
            for (Eigen::Index o = 0; o < out_per_group; ++o)
                for (Eigen::Index i = 0; i < weight.cols(); ++i)
                    weight(g * out_per_group + o, i) = *(weights++);
    }
    if (do_bias)
        for (Eigen::Index o = 0; o < bias.size(); ++o)
            bias(o) = *(weights++);
}

void Conv1x1::set_weights_(std::vector<float>::iterator& weights)
{
    read_weights(weights);
}

void Conv1x1::set_weights_(std::vector<float>::const_iterator& weights)
{
    read_weights(weights);
}

void Conv1x1::SetMaxBufferSize(int max_buffer_size)
{
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, max_buffer_size);
}

void Conv1x1::size_buffers_(BufferSizer& sizer, int max_buffer_size)
{
    if (max_buffer_size < 0)
        throw std::invalid_argument("Conv1x1 maximum block size must not be negative");
    sizer.uninitialised(output, GetOutChannels(), max_buffer_size);
}

void Conv1x1::process_(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    // More frames than the output holds would write past it; refuse instead.
    if (num_frames < 0 || num_frames > output.cols())
        throw std::invalid_argument("Conv1x1 block of " + std::to_string(num_frames) +
                                    " frames exceeds the prepared maximum of " + std::to_string(output.cols()));
    if (input.rows() != GetInChannels() || input.cols() < num_frames)
        throw std::invalid_argument("Conv1x1 input has the wrong shape");

    auto out = output.leftCols(num_frames);
    const auto in = input.leftCols(num_frames);
    if (is_depthwise)
        out.noalias() = depthwise_weight.asDiagonal() * in;
    else
    {
        // The output still holds the previous block and the group products are added onto it, so
        // it is cleared first. An input overlapping the output would be cleared too.
        out.setZero();
        detail::accumulate_grouped_product(out, weight, in, num_groups);
    }
    if (do_bias)
        out.colwise() += bias;
}

} // namespace neural
