#pragma once

// Arguments and kernel sets of the fixed-shape fast WaveNet's block kernels.
// Layout: channel rows with a stride of floats between rows; see
// a2_fast_kernel_bodies.inc for the kernels themselves.

namespace neural {
namespace wavenet {
namespace a2_fast {
namespace kernels {

// Where a layer writes its residual output: the next layer's history ring.
struct RingTarget
{
    float* rows; // row 0 of the ring; null for the last layer, whose residual feeds nothing
    int stride;  // floats between rows
    int start;   // ring position of the block's first frame
    int capacity;
    int mirror; // positions [capacity, capacity + mirror) repeat [0, mirror)
};

struct LayerArgs
{
    const float* const* taps; // per tap: row 0 of the ring at the tap's first frame
    int ring_stride;
    const float* weights; // tap k, output o, input i at (k*CH + o)*CH + i
    const float* bias;
    const float* mixin;
    const float* layer1x1; // output o, input i at o*CH + i
    const float* layer1x1_bias;
    const float* condition;
    float* activation; // CH rows: scratch for the layer's activations
    float* head_sum;   // CH rows
    int block_stride;  // floats between rows of activation and head_sum
    RingTarget next;
};

struct HeadArgs
{
    const float* rows; // row 0 of the head history at the first frame's oldest tap
    int stride;
    const float* weights; // tap k, channel i at k*CH + i
    float bias;
    float scale;
    float* output;
};

// One kernel set per channel count and instruction set.
struct KernelSet
{
    void (*layer6)(const LayerArgs&, int);
    void (*layer15)(const LayerArgs&, int);
    void (*head)(const HeadArgs&, int);
    int vector_frames;
    const char* name;
};

} // namespace kernels
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
