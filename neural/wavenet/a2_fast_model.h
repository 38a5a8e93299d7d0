#pragma once

// The fixed-shape WaveNet that the plug-in's captures run on. Geometry, activation
// and channel count are compile-time constants; each layer keeps its input history
// so that every tap reads its window as one contiguous run (HistoryRing below).
// Signals are stored as channel rows (frames contiguous), and the kernels run
// along time, one vector of frames at a time, on the widest vectors the processor
// offers.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "neural/buffer_sizer.h"
#include "neural/dsp.h"
#include "neural/model.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_kernels.h"

namespace neural {
namespace wavenet {
namespace a2_fast {

using AlignedFloats = std::vector<float, Eigen::aligned_allocator<float>>;

// A layer's input history as channel rows, kept so that every tap reads its
// window as one contiguous run, in one of two ways:
// - wrapped, for histories longer than a block: positions [0, capacity) are a
//   ring and the `mirror` positions after it repeat [0, mirror);
// - linear, for histories no longer than a block: blocks follow one another,
//   and when the next would run past the end the history is moved back to the
//   start. That costs the history's frames every other block, where a mirror
//   would repeat most of the frames written to a ring this short.
// A little padding follows for reads of whole vectors past the block's end.
struct HistoryRing
{
    AlignedFloats storage;
    AlignedFloats warm; // one settled frame per channel: the prewarm cache
    int capacity = 0;
    int mirror = 0;
    int stride = 0; // floats between rows
    int write_pos = 0;
    int lookback = 0;
    int channels = 0;
    bool linear = false;

    // Sizes for blocks of up to `block` frames with `lookback` frames of history.
    void size_for(BufferSizer& sizer, int channels, int block, int lookback);
    // Reserves the next n frames for a block; returns the ring position of the first.
    int begin_block(int n);
    // The ring position that a position counted from the ring's start falls on.
    int wrap(int position) const;
    // Where a kernel writes a block that begin_block reserved at `start`.
    kernels::RingTarget target(int start);
    // Writes weight[c] x values[t] into row c at the frames reserved at `start`.
    void write_scaled(int start, const float* values, const float* weights, int n);
    void cache_last_frame();
    void fill_from_warm();
    const float* row0(int position) const { return storage.data() + position; }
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
        AlignedFloats conv_weights; // tap k, output o, input i at (k*CH + o)*CH + i
        AlignedFloats conv_bias;
        AlignedFloats mixin_weights;
        AlignedFloats layer1x1_weights; // output o, input i at o*CH + i
        AlignedFloats layer1x1_bias;
        HistoryRing ring;
    };

    A2FastModel(const std::vector<float>& weights, double expected_sample_rate);

    // Blocks longer than kMaxSliceFrames run in slices of that length, with
    // the output of short blocks.
    void process(double** input, double** output, int num_frames) override;
    void prewarm() override;
    int GetPrewarmSamples() override { return warmup_length; }
    std::int64_t GetWorkPerSample() override;

    // Which kernel set this model runs ("8-wide" or "16-wide").
    const char* kernel_name() const { return kernels.name; }

private:
    void run_layer(Layer& layer, int first_frame, const kernels::RingTarget& next, int n);
    void process_slice(const double* input, double* output, int n);
    void size_buffers_(BufferSizer& sizer, int max_buffer_size) override;

    const kernels::KernelSet& kernels;
    Layer layers[kNumLayers];
    AlignedFloats rechannel_weights;
    AlignedFloats head_weights; // tap k, channel i at k*CH + i
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    int block_stride = 0; // floats between rows of the block buffers
    int slice_frames = 0; // the longest block the layers run at once
    // Per channel row: the head's last kHeadHistory input frames, then the block's
    // sum of the layers' activations, so the head reads its taps as one run.
    AlignedFloats head_sum;
    AlignedFloats head_warm;  // one settled frame per channel: the prewarm cache
    AlignedFloats activation; // a layer's activations, CH rows of the block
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
