#include "neural/wavenet/a2_fast_model.h"
#include "neural/wavenet/a2_fast_kernels_select.h"

#include "neural/model_limits.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace neural {
namespace wavenet {
namespace a2_fast {

namespace {

constexpr int kHeadLookback = kHeadTaps - 1;
// Frames of head input kept before the block (one more than the head looks back,
// so the block starts on a 16-float boundary).
constexpr int kHeadHistory = 16;
// Room past every row and block for whole vectors beyond the last frame.
constexpr int kPadding = 64;
// Frames computed past a block's end at most (a vector of the kernels less one
// frame: 7 or 15), rounded up.
constexpr int kVectorSlack = 16;

int round_up16(int n)
{
    return (n + 15) / 16 * 16;
}

// Reads the flat weight vector front to back with the model's messages.
class WeightReader
{
public:
    explicit WeightReader(const std::vector<float>& w)
        : weights(w)
    {
    }
    float next()
    {
        if (pos >= weights.size())
            throw std::runtime_error("A2FastModel: weight stream exhausted");
        return weights[pos++];
    }
    void finish() const
    {
        if (pos < weights.size())
            throw std::runtime_error("A2FastModel: weight stream has " +
                                     std::to_string((weights.size() - pos) * sizeof(float)) + " trailing bytes");
    }

private:
    const std::vector<float>& weights;
    size_t pos = 0;
};

} // namespace

void HistoryRing::size_for(BufferSizer& sizer, int channels_, int block, int lookback_)
{
    const bool linear_ = lookback_ <= block;
    // Room for a block, the taps' reach behind it, and the frames a last vector
    // computes past the block's end; a linear history has a second block's room,
    // so it moves once per two blocks. No larger than that: the history is cycled
    // through once per capacity frames, so a tighter one finds its lines in the
    // nearer caches more often.
    const int span = std::max(1, block + lookback_ + kVectorSlack);
    const int capacity_ = round_up16(linear_ ? span + block : span);
    const int mirror_ = linear_ ? 0 : std::min(block, capacity_);
    const int stride_ = round_up16(capacity_ + mirror_ + kPadding);
    sizer.values(storage, std::int64_t{stride_} * channels_, 0.0f);
    if (!sizer.allocates())
        return;
    channels = channels_;
    lookback = lookback_;
    linear = linear_;
    capacity = capacity_;
    mirror = mirror_;
    stride = stride_;
    if (warm.size() != static_cast<size_t>(channels))
        warm.assign(channels, 0.0f);
    write_pos = wrap(lookback);
}

int HistoryRing::wrap(int position) const
{
    position %= capacity;
    return position < 0 ? position + capacity : position;
}

int HistoryRing::begin_block(int n)
{
    if (linear && write_pos + n + kVectorSlack > capacity)
    {
        // Only the taps' reach is still needed: move it to the start.
        for (int c = 0; c < channels; ++c)
        {
            float* row = storage.data() + static_cast<size_t>(c) * stride;
            std::memmove(row, row + write_pos - lookback, sizeof(float) * lookback);
        }
        write_pos = lookback;
    }
    const int start = write_pos;
    write_pos = wrap(start + n);
    return start;
}

kernels::RingTarget HistoryRing::target(int start)
{
    return {storage.data(), stride, start, capacity, mirror};
}

void HistoryRing::write_scaled(int start, const float* values, const float* weights, int n)
{
    const int first = std::min(n, capacity - start);
    for (int c = 0; c < channels; ++c)
    {
        float* ring = storage.data() + static_cast<size_t>(c) * stride;
        const float w = weights[c];
        for (int t = 0; t < first; ++t)
            ring[start + t] = w * values[t];
        for (int t = first; t < n; ++t)
            ring[t - first] = w * values[t];
        // Keep the mirror current: only positions written now can have changed.
        if (start < mirror)
            std::memcpy(ring + capacity + start, ring + start, sizeof(float) * std::min(first, mirror - start));
        if (n > first)
            std::memcpy(ring + capacity, ring, sizeof(float) * std::min(n - first, mirror));
    }
}

void HistoryRing::cache_last_frame()
{
    const int last = wrap(write_pos - 1);
    for (int c = 0; c < channels; ++c)
        warm[c] = storage[static_cast<size_t>(c) * stride + last];
}

void HistoryRing::fill_from_warm()
{
    for (int c = 0; c < channels; ++c)
        std::fill_n(storage.begin() + static_cast<size_t>(c) * stride, stride, warm[c]);
    write_pos = wrap(lookback);
}

template <int CH>
A2FastModel<CH>::A2FastModel(const std::vector<float>& weights, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate)
    , kernels(kernels::select_kernels<CH>())
{
    WeightReader reader(weights);
    auto read_into = [&reader](AlignedFloats& v, size_t count) {
        v.assign(count, 0.0f);
        for (size_t i = 0; i < count; ++i)
            v[i] = reader.next();
    };

    read_into(rechannel_weights, CH);
    warmup_length = kHeadTaps;
    for (int l = 0; l < kNumLayers; ++l)
    {
        Layer& layer = layers[l];
        layer.kernel_size = kKernelSizes[l];
        layer.dilation = kDilations[l];
        layer.lookback = layer.dilation * (layer.kernel_size - 1);
        warmup_length += layer.lookback;

        const int K = layer.kernel_size;
        layer.conv_weights.assign(static_cast<size_t>(K) * CH * CH, 0.0f);
        // Stored order: output outer, input middle, tap inner.
        for (int o = 0; o < CH; ++o)
            for (int i = 0; i < CH; ++i)
                for (int k = 0; k < K; ++k)
                    layer.conv_weights[(static_cast<size_t>(k) * CH + o) * CH + i] = reader.next();
        read_into(layer.conv_bias, CH);
        read_into(layer.mixin_weights, CH);
        read_into(layer.layer1x1_weights, CH * CH);
        read_into(layer.layer1x1_bias, CH);
    }
    head_weights.assign(kHeadTaps * CH, 0.0f);
    for (int i = 0; i < CH; ++i)
        for (int k = 0; k < kHeadTaps; ++k)
            head_weights[k * CH + i] = reader.next();
    head_bias = reader.next();
    head_scale = reader.next();
    reader.finish();
}

template <int CH>
void A2FastModel<CH>::size_buffers_(BufferSizer& sizer, int max_buffer_size_)
{
    // Longer blocks run in slices, so that the rings and blocks stop growing
    // (and stay in the caches) there.
    const int n = std::clamp(max_buffer_size_, 0, kMaxSliceFrames);
    const int stride = round_up16(kHeadHistory + n + kPadding);
    sizer.values(head_sum, std::int64_t{stride} * CH, 0.0f);
    sizer.values(activation, std::int64_t{stride} * CH, 0.0f);
    sizer.values(condition, stride, 0.0f);
    sizer.values(output_buffer, stride, 0.0f);
    for (Layer& layer : layers)
        layer.ring.size_for(sizer, CH, n, layer.lookback);
    if (!sizer.allocates())
        return;
    block_stride = stride;
    slice_frames = n;
    if (head_warm.size() != CH)
        head_warm.assign(CH, 0.0f);
}

template <int CH>
std::int64_t A2FastModel<CH>::GetWorkPerSample()
{
    // Its weights, and what the general WaveNet of this shape counts beyond
    // them: the layer array, each layer of CH channels and the head.
    constexpr std::int64_t kWeights = CH + 16 * CH + 2;
    std::int64_t work = kWeights + 2 * kLayerWork + kChannelWork * (CH + CH);
    for (const Layer& layer : layers)
        work +=
            static_cast<std::int64_t>(layer.conv_weights.size() + layer.conv_bias.size() + layer.mixin_weights.size() +
                                      layer.layer1x1_weights.size() + layer.layer1x1_bias.size()) +
            kLayerWork + kChannelWork * (2 * CH + 2 * CH + CH);
    return work;
}

template <int CH>
void A2FastModel<CH>::run_layer(Layer& layer, int first_frame, const kernels::RingTarget& next, int n)
{
    const int K = layer.kernel_size;
    if (K != 6 && K != 15)
        throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(K));
    const float* taps[15];
    for (int k = 0; k < K; ++k)
        taps[k] = layer.ring.row0(layer.ring.wrap(first_frame - layer.dilation * (K - 1 - k)));
    const kernels::LayerArgs args = {taps,
                                     layer.ring.stride,
                                     layer.conv_weights.data(),
                                     layer.conv_bias.data(),
                                     layer.mixin_weights.data(),
                                     layer.layer1x1_weights.data(),
                                     layer.layer1x1_bias.data(),
                                     condition.data(),
                                     activation.data(),
                                     head_sum.data() + kHeadHistory,
                                     block_stride,
                                     next};
    switch (K)
    {
    case 6:
        kernels.layer6(args, n);
        break;
    case 15:
        kernels.layer15(args, n);
        break;
    }
}

template <int CH>
void A2FastModel<CH>::process(double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (num_frames > max_buffer_size)
        SetMaxBufferSize(num_frames);
    // The blocks and rings hold slice_frames frames: longer blocks go in
    // slices, which gives the output of short blocks and allocates nothing.
    for (int offset = 0; offset < num_frames; offset += slice_frames)
        process_slice(input[0] + offset, output[0] + offset, std::min(slice_frames, num_frames - offset));
}

template <int CH>
void A2FastModel<CH>::process_slice(const double* in, double* out, int n)
{
    // The kernels work in whole vectors: the frames after the block up to the next
    // vector boundary are computed too, from zeros, and dropped.
    const int padded = n + kVectorSlack;
    for (int t = 0; t < n; ++t)
        condition[t] = static_cast<float>(in[t]);
    std::fill(condition.begin() + n, condition.begin() + padded, 0.0f);
    for (int c = 0; c < CH; ++c)
        std::fill_n(head_sum.begin() + static_cast<size_t>(c) * block_stride + kHeadHistory, padded, 0.0f);

    // Each layer writes its residual output straight into the next layer's ring.
    int first = layers[0].ring.begin_block(n);
    layers[0].ring.write_scaled(first, condition.data(), rechannel_weights.data(), n);
    for (int l = 0; l < kNumLayers; ++l)
    {
        if (l + 1 < kNumLayers)
        {
            HistoryRing& next = layers[l + 1].ring;
            const int next_first = next.begin_block(n);
            run_layer(layers[l], first, next.target(next_first), n);
            first = next_first;
        }
        else
            run_layer(layers[l], first, kernels::RingTarget{}, n);
    }

    const kernels::HeadArgs head_args = {head_sum.data() + kHeadHistory - kHeadLookback,
                                         block_stride,
                                         head_weights.data(),
                                         head_bias,
                                         head_scale,
                                         output_buffer.data()};
    kernels.head(head_args, n);
    // The block's last frames become the next block's head history.
    for (int c = 0; c < CH; ++c)
    {
        float* row = head_sum.data() + static_cast<size_t>(c) * block_stride;
        std::memmove(row, row + n, sizeof(float) * kHeadHistory);
    }

    for (int t = 0; t < n; ++t)
        out[t] = static_cast<double>(output_buffer[t]);
}

template <int CH>
void A2FastModel<CH>::prewarm()
{
    if (!warm_cached)
    {
        DSP::prewarm();
        for (Layer& layer : layers)
            layer.ring.cache_last_frame();
        for (int c = 0; c < CH; ++c)
            head_warm[c] = head_sum[static_cast<size_t>(c) * block_stride + kHeadHistory - 1];
        warm_cached = true;
        return;
    }
    // After the long silence every layer's input is constant, so the settled state is
    // one frame repeated: restoring it replaces thousands of silent frames.
    for (Layer& layer : layers)
        layer.ring.fill_from_warm();
    for (int c = 0; c < CH; ++c)
        std::fill_n(head_sum.begin() + static_cast<size_t>(c) * block_stride, kHeadHistory, head_warm[c]);
}

template class A2FastModel<8>;
template class A2FastModel<3>;

namespace {

class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig(int channels_)
        : channels(channels_)
    {
    }
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override
    {
        if (channels == 8)
            return std::make_unique<A2FastModel<8>>(weights, expected_sample_rate);
        if (channels == 3)
            return std::make_unique<A2FastModel<3>>(weights, expected_sample_rate);
        throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
    }

private:
    int channels;
};

} // namespace

std::unique_ptr<ModelConfig> create_a2_fast_config(const nlohmann::json& config)
{
    int channels = 0;
    if (!is_a2_shape(config, channels))
        throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(channels);
}

} // namespace a2_fast
} // namespace wavenet
} // namespace neural
