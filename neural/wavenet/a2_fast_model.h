#pragma once

// The fixed-shape WaveNet that the plug-in's captures run on. Geometry, activation
// and channel count are compile-time constants; each layer keeps its input history
// in a power-of-two ring whose first max-block columns are mirrored past its end,
// so every tap reads its window as one contiguous run of columns.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/wavenet/a2_fast.h"

namespace neural {
namespace wavenet {
namespace a2_fast {

using AlignedFloats = std::vector<float, Eigen::aligned_allocator<float>>;

// A history ring of CH-float columns: [0, capacity) is the ring, the max_block
// columns after it mirror [0, max_block).
struct ColumnRing
{
  AlignedFloats storage;
  AlignedFloats warm; // one settled column: the prewarm cache
  int capacity = 0;
  int mask = 0;
  int write_pos = 0;

  void size_for(int channels, int max_block, int lookback);
  // Appends n columns; returns the column where they start.
  int write(const float* columns, int n, int channels, int max_block);
  void cache_last_column(int channels);
  void fill_from_warm(int channels, int max_block, int lookback);
};

template <int CH>
class A2FastModel : public DSP
{
public:
  struct Layer
  {
    int kernel_size = 0;
    int dilation = 0;
    int lookback = 0;
    AlignedFloats conv_weights; // tap k, input i, output o at k*CH*CH + i*CH + o
    AlignedFloats conv_bias;
    AlignedFloats mixin_weights;
    AlignedFloats layer1x1_weights; // input i, output o at i*CH + o
    AlignedFloats layer1x1_bias;
    ColumnRing ring;
  };

  A2FastModel(const std::vector<float>& weights, double expected_sample_rate);

  void process(double** input, double** output, const int num_frames) override;
  void prewarm() override;
  int GetPrewarmSamples() override { return warmup_length; }
  void SetMaxBufferSize(const int maxBufferSize) override;

private:
  void run_layer(Layer& layer, int first_column, int n);
  void run_head(int first_column, int n);

  Layer layers[kNumLayers];
  AlignedFloats rechannel_weights;
  AlignedFloats head_weights; // tap k, channel i at k*CH + i
  float head_bias = 0.0f;
  float head_scale = 1.0f;
  ColumnRing head_ring;
  AlignedFloats residual;
  AlignedFloats head_sum;
  AlignedFloats pre_activation;
  AlignedFloats condition;
  AlignedFloats output_buffer;
  int warmup_length = 0;
  bool warm_cached = false;
};

extern template class A2FastModel<8>;
extern template class A2FastModel<3>;

} // namespace a2_fast
} // namespace wavenet
} // namespace neural
