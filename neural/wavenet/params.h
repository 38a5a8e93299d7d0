/*
 * Plain records that carry a parsed model description to the code that builds the model. A
 * LayerArrayParams holds the settings an array shares next to lists with one entry per layer, and
 * a LayerParams flattens these into the settings of a single layer. The fields are public; list
 * lengths and the head kernel size are checked when a LayerArrayParams is constructed.
 */
#pragma once

// The parsed description of a WaveNet: one record per layer array, the per-layer
// record each layer is built from, and the post-stack head.

#include <vector>

#include "neural/activations.h"

namespace neural {
namespace wavenet {

// NONE leaves the convolution at bottleneck rows, while the other two modes double them, as
// gate_factor in slimmable_wavenet.cpp counts: a bottleneck of 8 gives 16 rows.
enum GatingMode : int
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2
};

struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

struct Head1x1Params
{
    bool active = false;
    // head_width() reads this only while active is true, so the default of 0 does not become a
    // head width.
    int out_channels = 0;
    int groups = 1;
};

struct _FiLMParams
{
    bool active = false;
    // Doubles the rows of the FiLM weights in shift_factor, and counts there only while active is
    // true.
    bool shift = false;
    int groups = 1;
};

class LayerArrayParams
{
public:
    LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                     int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                     std::vector<activations::ActivationConfig> activation_configs,
                     std::vector<GatingMode> gating_modes, bool head_bias, int groups_input, int groups_input_mixin,
                     Layer1x1Params layer1x1_params, Head1x1Params head1x1_params,
                     std::vector<activations::ActivationConfig> secondary_activation_configs,
                     _FiLMParams conv_pre_film_params, _FiLMParams conv_post_film_params,
                     _FiLMParams input_mixin_pre_film_params, _FiLMParams input_mixin_post_film_params,
                     _FiLMParams activation_pre_film_params, _FiLMParams activation_post_film_params,
                     _FiLMParams layer1x1_post_film_params, _FiLMParams head1x1_post_film_params);

    int input_size;
    // Slimming leaves this width alone: slice_layer_array keeps every condition column.
    int condition_size;
    int head_size;
    // Adds to the lookback only with a head_kernel_size above 1, since dilation * (kernel - 1) is
    // 0 for a kernel of 1.
    int head_dilation;
    int head_kernel_size;
    int channels;
    // Rows that layer1x1 and head1x1 read; also the layer's head contribution when head1x1 is
    // inactive.
    int bottleneck;
    std::vector<int> kernel_sizes;
    // The length of this list is the number of layers; the other per-layer lists must match it.
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film_params;
    _FiLMParams conv_post_film_params;
    _FiLMParams input_mixin_pre_film_params;
    _FiLMParams input_mixin_post_film_params;
    _FiLMParams activation_pre_film_params;
    _FiLMParams activation_post_film_params;
    _FiLMParams layer1x1_post_film_params;
    _FiLMParams head1x1_post_film_params;

    int num_layers() const { return static_cast<int>(dilations.size()); }
    // Rows a layer hands to the head accumulator.
    int head_width() const { return head1x1_params.active ? head1x1_params.out_channels : bottleneck; }
};

// One layer of an array: the array's shared settings plus the entries for layer l.
struct LayerParams
{
    LayerParams(const LayerArrayParams& array, int l);

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation_config;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    activations::ActivationConfig secondary_activation_config;
    _FiLMParams conv_pre_film_params;
    _FiLMParams conv_post_film_params;
    _FiLMParams input_mixin_pre_film_params;
    _FiLMParams input_mixin_post_film_params;
    _FiLMParams activation_pre_film_params;
    _FiLMParams activation_post_film_params;
    _FiLMParams layer1x1_post_film_params;
    _FiLMParams head1x1_post_film_params;
};

// The post-stack head.
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

} // namespace wavenet
} // namespace neural
