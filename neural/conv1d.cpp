/*
 * Runs a dilated convolution over a stream by keeping past input beside the current block in one
 * matrix. Setting the shape zeroes the kernels, reading weights fills them, and sizing the buffers
 * lays out the history; only then can a block be processed. Each block is appended to the history,
 * and every tap adds its product with a shifted window of it to the output. A new shape needs its
 * weights read and its buffers sized again.
 */
#include "neural/conv1d.h"

#include "neural/buffer_sizer.h"
#include "neural/conv_shape.h"
#include "neural/realtime_product.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace neural {

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size, int do_bias, int dilation_, int groups)
{
    set_size_(in_channels, out_channels, kernel_size, do_bias != 0, dilation_, groups);
}

void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_, int groups)
{
    // All checks come before the first assignment, so a shape refused here leaves the layer as it
    // was.
    if (kernel_size < 1)
        throw std::invalid_argument("Conv1D kernel_size must be at least 1 (got " + std::to_string(kernel_size) + ")");
    if (dilation_ < 0)
        throw std::invalid_argument("Conv1D dilation must not be negative (got " + std::to_string(dilation_) + ")");
    detail::check_conv_shape(in_channels, out_channels, groups);
    // Grouped kernels keep only their diagonal blocks, stacked. A channel
    // count of 0 counts as 1: it must not cancel the kernel size or the
    // dilation out of the products.
    const std::int64_t rows = std::max(out_channels, 1), columns = std::max(in_channels, 1);
    // Dividing by groups relies on the shape check above having refused a count below 1.
    const std::int64_t group_columns = std::max(in_channels / groups, 1);
    detail::check_conv_array("Conv1D weights", std::int64_t{kernel_size} * rows * group_columns);
    detail::check_conv_array("Conv1D input history", std::int64_t{dilation_} * (kernel_size - 1) * columns);
    detail::check_conv_kernel_size(kernel_size);

    num_groups = groups;
    dilation = dilation_;
    // Exactly one of the two weight lists is filled and the other is cleared; GetKernelSize takes
    // the tap count from the length of the filled one.
    is_depthwise = in_channels == out_channels && out_channels == groups;
    in_channels_ = in_channels;
    out_channels_ = out_channels;
    if (is_depthwise)
    {
        channels = in_channels;
        depthwise_weight.assign(kernel_size, Eigen::VectorXf::Zero(in_channels));
        weight.clear();
    }
    else
    {
        weight.assign(kernel_size, Eigen::MatrixXf::Zero(out_channels, in_channels / groups));
        depthwise_weight.clear();
        channels = 0;
    }
    // A bias of length zero stands for no bias, which later code tests through bias.size().
    bias = do_bias ? Eigen::VectorXf::Zero(out_channels) : Eigen::VectorXf();
    prewarm_cache = Eigen::VectorXf::Zero(in_channels);
    has_prewarm_cache = false;
}

int Conv1D::GetInChannels() const
{
    return in_channels_;
}

int Conv1D::GetOutChannels() const
{
    return out_channels_;
}

int Conv1D::GetKernelSize() const
{
    return static_cast<int>(is_depthwise ? depthwise_weight.size() : weight.size());
}

std::int64_t Conv1D::GetNumWeights() const
{
    const std::int64_t taps = GetKernelSize();
    // For example, 3 taps, 4 outputs, 4 inputs and 2 groups give 3 * 4 * 2 = 24 kernel weights,
    // plus 4 with a bias.
    const std::int64_t kernel =
        is_depthwise ? taps * channels : taps * out_channels_ * (in_channels_ / std::max(num_groups, 1));
    return kernel + bias.size();
}

template <typename Iterator>
void Conv1D::read_weights(Iterator& weights)
{
    has_prewarm_cache = false;
    const int taps = GetKernelSize();
    if (is_depthwise)
    {
        // The flat list holds all taps of one channel together, while storage is per tap, so the
        // tap index runs fastest.
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < taps; ++k)
                depthwise_weight[k](c) = *(weights++);
    }
    else
    {
        const int out_per_group = out_channels_ / num_groups;
        const int in_per_group = in_channels_ / num_groups;
        // Rows are numbered across groups but columns within one: with 2 outputs per group, output
        // 0 of group 1 lands in row 2.
        for (int g = 0; g < num_groups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    for (int k = 0; k < taps; ++k)
                        weight[k](g * out_per_group + o, i) = *(weights++);
    }
    for (Eigen::Index o = 0; o < bias.size(); ++o)
        bias(o) = *(weights++);
}

void Conv1D::set_weights_(std::vector<float>::iterator& weights)
{
    read_weights(weights);
}

void Conv1D::set_weights_(std::vector<float>::const_iterator& weights)
{
    read_weights(weights);
}

void Conv1D::SetMaxBufferSize(int max_buffer_size_)
{
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, max_buffer_size_);
}

void Conv1D::size_buffers_(BufferSizer& sizer, int max_buffer_size_)
{
    if (max_buffer_size_ < 0)
        throw std::invalid_argument("Conv1D maximum block size must not be negative");
    const std::int64_t taps = GetKernelSize();
    // With 3 taps and dilation 2 the lookback is 4 frames, so blocks of up to 64 need 2 * 4 + 64 =
    // 72 columns.
    const std::int64_t lookback = taps > 0 ? static_cast<std::int64_t>(dilation) * (taps - 1) : 0;
    sizer.zeros(input_ring.storage, in_channels_, 2 * lookback + max_buffer_size_);
    sizer.zeros(output, out_channels_, max_buffer_size_);
    // A counting sizer must stop here, or the positions below would no longer match the buffers
    // really held.
    if (!sizer.allocates())
        return;
    max_buffer_size = max_buffer_size_;
    input_ring.lookback = lookback;
    input_ring.block_capacity = max_buffer_size_;
    // Starting after one lookback of zeros lets the oldest tap reach back without a negative
    // column.
    input_ring.write_pos = lookback;
}

void Conv1D::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    // A larger block would write past the ring; refuse rather than corrupt.
    if (num_frames < 0 || num_frames > max_buffer_size)
        throw std::invalid_argument("Conv1D block of " + std::to_string(num_frames) +
                                    " frames exceeds the prepared maximum of " + std::to_string(max_buffer_size));
    if (input.rows() != in_channels_ || input.cols() < num_frames)
        throw std::invalid_argument("Conv1D input has the wrong shape");

    InputRing& ring = input_ring;
    const std::int64_t lookback = ring.lookback;
    // Moves the last lookback frames to the front when the block no longer fits. This happens only
    // once write_pos exceeds twice the lookback, so the copied columns never overlap their
    // destination.
    if (ring.write_pos + num_frames > ring.storage.cols())
    {
        ring.storage.leftCols(lookback) = ring.storage.middleCols(ring.write_pos - lookback, lookback);
        ring.write_pos = lookback;
    }
    // Stored before the taps run, because the last tap reads the current block from the history.
    ring.storage.middleCols(ring.write_pos, num_frames) = input.leftCols(num_frames);

    auto out = output.leftCols(num_frames);
    out.setZero();
    const int taps = GetKernelSize();
    for (int k = 0; k < taps; ++k)
    {
        // With 3 taps, dilation 2 and write_pos 4, the taps start at columns 0, 2 and 4.
        const std::int64_t start = ring.write_pos + static_cast<std::int64_t>(k - taps + 1) * dilation;
        const auto past = ring.storage.middleCols(start, num_frames);
        if (is_depthwise)
            out += depthwise_weight[k].asDiagonal() * past;
        else
            detail::accumulate_grouped_product(out, weight[k], past, num_groups);
    }
    if (bias.size() > 0)
        out.colwise() += bias;
    ring.write_pos += num_frames;
}

void Conv1D::CacheStateAsPrewarmed()
{
    // The newest frame sits just before write_pos. With no lookback and no block run yet, this is
    // -1 and zeros are cached instead.
    const std::int64_t last = input_ring.write_pos - 1;
    if (last >= 0 && last < input_ring.storage.cols())
        prewarm_cache = input_ring.storage.col(last);
    else
        prewarm_cache = Eigen::VectorXf::Zero(in_channels_);
    has_prewarm_cache = true;
}

void Conv1D::PrewarmFromCache()
{
    if (input_ring.storage.rows() != prewarm_cache.size())
        input_ring.storage.resize(prewarm_cache.size(), input_ring.storage.cols());
    // Every column gets the cached frame, so all taps see a constant past whatever their dilation.
    input_ring.storage.colwise() = prewarm_cache;
    input_ring.write_pos = input_ring.lookback;
}

} // namespace neural
