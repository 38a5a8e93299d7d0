#include "neural/wavenet/a2_fast_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace neural {
namespace wavenet {
namespace a2_fast {

namespace {

constexpr float kSlope = 0.01f;
constexpr int kHeadLookback = kHeadTaps - 1;

// Eight floats: one column of the 8-channel model in one register.
typedef float v8 __attribute__((vector_size(32)));

inline v8 load8(const float* p)
{
  return *reinterpret_cast<const v8*>(p);
}
inline void store8(float* p, v8 v)
{
  *reinterpret_cast<v8*>(p) = v;
}
inline v8 leaky_relu(v8 z)
{
  return z < 0.0f ? z * kSlope : z;
}
inline float leaky_relu(float z)
{
  return z < 0.0f ? z * kSlope : z;
}

int power_of_two_at_least(int n)
{
  int c = 1;
  while (c < n)
    c *= 2;
  return c;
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
      throw std::runtime_error("A2FastModel: weight stream has " + std::to_string((weights.size() - pos) * sizeof(float))
                               + " trailing bytes");
  }

private:
  const std::vector<float>& weights;
  size_t pos = 0;
};

// The 8-channel layer step on a tile of T consecutive columns: every weight column
// loaded once feeds T multiply-adds, which keeps the loads below the multiply-add rate.
template <int K, int T>
inline void layer_tile8(const float* const* taps, const float* weights, const float* bias, const float* mixin,
                        const float* l1x1, const float* l1x1_bias, const float* cond, float* residual,
                        float* head_sum, float* z_scratch, int t0)
{
  v8 acc[T];
  for (int j = 0; j < T; ++j)
    acc[j] = v8{};
  for (int k = 0; k < K; ++k)
  {
    const float* x = taps[k] + t0 * 8;
    const float* wk = weights + k * 64;
    for (int i = 0; i < 8; ++i)
    {
      const v8 w = load8(wk + i * 8);
      for (int j = 0; j < T; ++j)
        acc[j] += w * x[j * 8 + i];
    }
  }
  const v8 b = load8(bias);
  const v8 m = load8(mixin);
  for (int j = 0; j < T; ++j)
  {
    const int t = t0 + j;
    const v8 a = leaky_relu(acc[j] + b + m * cond[t]);
    store8(head_sum + t * 8, load8(head_sum + t * 8) + a);
    store8(z_scratch + j * 8, a);
  }
  for (int j = 0; j < T; ++j)
  {
    const float* a = z_scratch + j * 8;
    v8 r = load8(l1x1) * a[0];
    for (int i = 1; i < 8; ++i)
      r += load8(l1x1 + i * 8) * a[i];
    float* res = residual + (t0 + j) * 8;
    store8(res, load8(res) + r + load8(l1x1_bias));
  }
}

template <int K>
void layer_block8(const float* const* taps, const float* weights, const float* bias, const float* mixin,
                  const float* l1x1, const float* l1x1_bias, const float* cond, float* residual, float* head_sum,
                  float* z_scratch, int n)
{
  constexpr int T = 8;
  int t0 = 0;
  for (; t0 + T <= n; t0 += T)
    layer_tile8<K, T>(taps, weights, bias, mixin, l1x1, l1x1_bias, cond, residual, head_sum, z_scratch, t0);
  for (; t0 + 2 <= n; t0 += 2)
    layer_tile8<K, 2>(taps, weights, bias, mixin, l1x1, l1x1_bias, cond, residual, head_sum, z_scratch, t0);
  for (; t0 < n; ++t0)
    layer_tile8<K, 1>(taps, weights, bias, mixin, l1x1, l1x1_bias, cond, residual, head_sum, z_scratch, t0);
}

template <int K>
void layer_block3(const float* const* taps, const float* weights, const float* bias, const float* mixin,
                  const float* l1x1, const float* l1x1_bias, const float* cond, float* residual, float* head_sum,
                  int n)
{
  for (int t = 0; t < n; ++t)
  {
    float z0 = bias[0] + mixin[0] * cond[t];
    float z1 = bias[1] + mixin[1] * cond[t];
    float z2 = bias[2] + mixin[2] * cond[t];
    for (int k = 0; k < K; ++k)
    {
      const float* x = taps[k] + t * 3;
      const float* w = weights + k * 9;
      z0 += w[0] * x[0] + w[3] * x[1] + w[6] * x[2];
      z1 += w[1] * x[0] + w[4] * x[1] + w[7] * x[2];
      z2 += w[2] * x[0] + w[5] * x[1] + w[8] * x[2];
    }
    z0 = leaky_relu(z0);
    z1 = leaky_relu(z1);
    z2 = leaky_relu(z2);
    float* h = head_sum + t * 3;
    h[0] += z0;
    h[1] += z1;
    h[2] += z2;
    float* r = residual + t * 3;
    r[0] += l1x1_bias[0] + l1x1[0] * z0 + l1x1[3] * z1 + l1x1[6] * z2;
    r[1] += l1x1_bias[1] + l1x1[1] * z0 + l1x1[4] * z1 + l1x1[7] * z2;
    r[2] += l1x1_bias[2] + l1x1[2] * z0 + l1x1[5] * z1 + l1x1[8] * z2;
  }
}

} // namespace

void ColumnRing::size_for(int channels, int max_block, int lookback)
{
  capacity = power_of_two_at_least(std::max(1, max_block + lookback));
  mask = capacity - 1;
  storage.assign(static_cast<size_t>(capacity + max_block) * channels, 0.0f);
  if (warm.size() != static_cast<size_t>(channels))
    warm.assign(channels, 0.0f);
  write_pos = lookback;
}

int ColumnRing::write(const float* columns, int n, int channels, int max_block)
{
  const int start = write_pos;
  const int first = std::min(n, capacity - start);
  float* ring = storage.data();
  std::memcpy(ring + static_cast<size_t>(start) * channels, columns, sizeof(float) * first * channels);
  std::memcpy(ring, columns + static_cast<size_t>(first) * channels, sizeof(float) * (n - first) * channels);
  // Keep the mirror of [0, max_block) current: only columns written this block can differ.
  if (start < max_block)
  {
    const int count = std::min(first, max_block - start);
    std::memcpy(ring + static_cast<size_t>(capacity + start) * channels, ring + static_cast<size_t>(start) * channels,
                sizeof(float) * count * channels);
  }
  if (n > first)
  {
    const int count = std::min(n - first, max_block);
    std::memcpy(ring + static_cast<size_t>(capacity) * channels, ring, sizeof(float) * count * channels);
  }
  write_pos = (start + n) & mask;
  return start;
}

void ColumnRing::cache_last_column(int channels)
{
  const int last = (write_pos - 1) & mask;
  std::copy_n(storage.begin() + static_cast<size_t>(last) * channels, channels, warm.begin());
}

void ColumnRing::fill_from_warm(int channels, int max_block, int lookback)
{
  for (int c = 0; c < capacity + max_block; ++c)
    std::copy_n(warm.begin(), channels, storage.begin() + static_cast<size_t>(c) * channels);
  write_pos = lookback;
}

template <int CH>
A2FastModel<CH>::A2FastModel(const std::vector<float>& weights, double expected_sample_rate)
: DSP(1, 1, expected_sample_rate)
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
          layer.conv_weights[static_cast<size_t>(k) * CH * CH + i * CH + o] = reader.next();
    read_into(layer.conv_bias, CH);
    read_into(layer.mixin_weights, CH);
    layer.layer1x1_weights.assign(CH * CH, 0.0f);
    for (int o = 0; o < CH; ++o)
      for (int i = 0; i < CH; ++i)
        layer.layer1x1_weights[i * CH + o] = reader.next();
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
void A2FastModel<CH>::SetMaxBufferSize(const int maxBufferSize)
{
  DSP::SetMaxBufferSize(maxBufferSize);
  const int n = std::max(0, maxBufferSize);
  const size_t block = static_cast<size_t>(n) * CH;
  residual.assign(block, 0.0f);
  head_sum.assign(block, 0.0f);
  pre_activation.assign(std::max<size_t>(block, 8 * 8), 0.0f);
  condition.assign(n, 0.0f);
  output_buffer.assign(n, 0.0f);
  for (Layer& layer : layers)
    layer.ring.size_for(CH, n, layer.lookback);
  head_ring.size_for(CH, n, kHeadLookback);
}

template <int CH>
void A2FastModel<CH>::run_layer(Layer& layer, int first_column, int n)
{
  const int K = layer.kernel_size;
  const float* taps[15];
  for (int k = 0; k < K; ++k)
  {
    const int column = (first_column - layer.dilation * (K - 1 - k)) & layer.ring.mask;
    taps[k] = layer.ring.storage.data() + static_cast<size_t>(column) * CH;
  }
  const float* w = layer.conv_weights.data();
  const float* b = layer.conv_bias.data();
  const float* m = layer.mixin_weights.data();
  const float* l1 = layer.layer1x1_weights.data();
  const float* l1b = layer.layer1x1_bias.data();
  float* res = residual.data();
  float* hs = head_sum.data();
  const float* cond = condition.data();
  if constexpr (CH == 8)
  {
    float* z = pre_activation.data();
    switch (K)
    {
      case 6: layer_block8<6>(taps, w, b, m, l1, l1b, cond, res, hs, z, n); break;
      case 15: layer_block8<15>(taps, w, b, m, l1, l1b, cond, res, hs, z, n); break;
      default: throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(K));
    }
  }
  else
  {
    switch (K)
    {
      case 6: layer_block3<6>(taps, w, b, m, l1, l1b, cond, res, hs, n); break;
      case 15: layer_block3<15>(taps, w, b, m, l1, l1b, cond, res, hs, n); break;
      default: throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(K));
    }
  }
}

template <int CH>
void A2FastModel<CH>::run_head(int first_column, int n)
{
  const float* ring = head_ring.storage.data();
  const int mask = head_ring.mask;
  const int start = first_column - kHeadLookback;
  for (int j = 0; j < n; ++j)
  {
    float y;
    if constexpr (CH == 8)
    {
      v8 acc{};
      for (int k = 0; k < kHeadTaps; ++k)
        acc += load8(head_weights.data() + k * 8) * load8(ring + static_cast<size_t>((start + j + k) & mask) * 8);
      y = head_bias + ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }
    else
    {
      float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
      for (int k = 0; k < kHeadTaps; ++k)
      {
        const float* col = ring + static_cast<size_t>((start + j + k) & mask) * 3;
        const float* hw = head_weights.data() + k * 3;
        s0 += hw[0] * col[0];
        s1 += hw[1] * col[1];
        s2 += hw[2] * col[2];
      }
      y = head_bias + s0 + s1 + s2;
    }
    output_buffer[j] = y * head_scale;
  }
}

template <int CH>
void A2FastModel<CH>::process(double** input, double** output, const int num_frames)
{
  const int n = num_frames;
  if (n <= 0)
    return;
  if (n > max_buffer_size)
    SetMaxBufferSize(n);

  const double* in = input[0];
  for (int t = 0; t < n; ++t)
  {
    const float x = static_cast<float>(in[t]);
    condition[t] = x;
    for (int c = 0; c < CH; ++c)
      residual[static_cast<size_t>(t) * CH + c] = rechannel_weights[c] * x;
  }
  std::fill_n(head_sum.begin(), static_cast<size_t>(n) * CH, 0.0f);

  for (Layer& layer : layers)
  {
    const int first = layer.ring.write(residual.data(), n, CH, max_buffer_size);
    run_layer(layer, first, n);
  }
  const int first = head_ring.write(head_sum.data(), n, CH, max_buffer_size);
  run_head(first, n);

  double* out = output[0];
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
      layer.ring.cache_last_column(CH);
    head_ring.cache_last_column(CH);
    warm_cached = true;
    return;
  }
  // After the long silence every layer's input is constant, so the settled state is
  // one column repeated: restoring it replaces thousands of silent frames.
  for (Layer& layer : layers)
    layer.ring.fill_from_warm(CH, max_buffer_size, layer.lookback);
  head_ring.fill_from_warm(CH, max_buffer_size, kHeadLookback);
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
