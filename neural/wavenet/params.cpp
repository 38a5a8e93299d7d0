/*
 * Builds the description a layer array is made from and cuts one layer's share out of it. The
 * array record takes over the per-layer lists and throws std::invalid_argument unless they agree
 * in length; the layer record then indexes those lists without a check of its own. The lists are
 * public, so code that changes one after construction has to keep the lengths equal.
 */
#include "neural/wavenet/params.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace neural {
namespace wavenet {

namespace {
// n is the length of dilations, which the message gives as the reference; other belongs to the
// list named by what. Three dilations with two kernel sizes are reported as size (3) against size
// (2).
void require_same_length(const char* what, size_t n, size_t other)
{
    if (other != n)
        throw std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(n) + ") must match " + what +
                                    " size (" + std::to_string(other) + ")");
}
} // namespace

LayerArrayParams::LayerArrayParams(int input_size_, int condition_size_, int head_size_, int head_dilation_,
                                   int head_kernel_size_, int channels_, int bottleneck_,
                                   std::vector<int> kernel_sizes_, std::vector<int> dilations_,
                                   std::vector<activations::ActivationConfig> activation_configs_,
                                   std::vector<GatingMode> gating_modes_, bool head_bias_, int groups_input_,
                                   int groups_input_mixin_, Layer1x1Params layer1x1_params_,
                                   Head1x1Params head1x1_params_,
                                   std::vector<activations::ActivationConfig> secondary_activation_configs_,
                                   _FiLMParams conv_pre_film_params_, _FiLMParams conv_post_film_params_,
                                   _FiLMParams input_mixin_pre_film_params_, _FiLMParams input_mixin_post_film_params_,
                                   _FiLMParams activation_pre_film_params_, _FiLMParams activation_post_film_params_,
                                   _FiLMParams layer1x1_post_film_params_, _FiLMParams head1x1_post_film_params_)
    : input_size(input_size_)
    , condition_size(condition_size_)
    , head_size(head_size_)
    , head_dilation(head_dilation_)
    , head_kernel_size(head_kernel_size_)
    , channels(channels_)
    , bottleneck(bottleneck_)
    , kernel_sizes(std::move(kernel_sizes_))
    , dilations(std::move(dilations_))
    , activation_configs(std::move(activation_configs_))
    , gating_modes(std::move(gating_modes_))
    , head_bias(head_bias_)
    , groups_input(groups_input_)
    , groups_input_mixin(groups_input_mixin_)
    , layer1x1_params(layer1x1_params_)
    , head1x1_params(head1x1_params_)
    , secondary_activation_configs(std::move(secondary_activation_configs_))
    , conv_pre_film_params(conv_pre_film_params_)
    , conv_post_film_params(conv_post_film_params_)
    , input_mixin_pre_film_params(input_mixin_pre_film_params_)
    , input_mixin_post_film_params(input_mixin_post_film_params_)
    , activation_pre_film_params(activation_pre_film_params_)
    , activation_post_film_params(activation_post_film_params_)
    , layer1x1_post_film_params(layer1x1_post_film_params_)
    , head1x1_post_film_params(head1x1_post_film_params_)
{
    if (head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    // Together with the length checks below, a non-empty kernel_sizes means that the array has at
    // least one layer.
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    // The members are measured, not the arguments: the lists have been moved out of the arguments
    // by now.
    const size_t n = dilations.size();
    require_same_length("kernel_sizes", n, kernel_sizes.size());
    require_same_length("activation_configs", n, activation_configs.size());
    require_same_length("gating_modes", n, gating_modes.size());
    // Needed for each layer, even one whose gating mode is NONE, because LayerParams reads entry l
    // whatever the mode.
    require_same_length("secondary_activation_configs", n, secondary_activation_configs.size());
}

// l must lie in 0 to num_layers() - 1. Each list gives its entry l and the shared settings are
// copied as they are: with dilations 1, 2, 4 and l = 2 the layer gets dilation 4 and the array's
// channels. Everything is held by value, so the record does not need the array to stay alive.
LayerParams::LayerParams(const LayerArrayParams& a, int l)
    : condition_size(a.condition_size)
    , channels(a.channels)
    , bottleneck(a.bottleneck)
    , kernel_size(a.kernel_sizes[l])
    , dilation(a.dilations[l])
    , activation_config(a.activation_configs[l])
    , gating_mode(a.gating_modes[l])
    , groups_input(a.groups_input)
    , groups_input_mixin(a.groups_input_mixin)
    , layer1x1_params(a.layer1x1_params)
    , head1x1_params(a.head1x1_params)
    , secondary_activation_config(a.secondary_activation_configs[l])
    , conv_pre_film_params(a.conv_pre_film_params)
    , conv_post_film_params(a.conv_post_film_params)
    , input_mixin_pre_film_params(a.input_mixin_pre_film_params)
    , input_mixin_post_film_params(a.input_mixin_post_film_params)
    , activation_pre_film_params(a.activation_pre_film_params)
    , activation_post_film_params(a.activation_post_film_params)
    , layer1x1_post_film_params(a.layer1x1_post_film_params)
    , head1x1_post_film_params(a.head1x1_post_film_params)
{
}

} // namespace wavenet
} // namespace neural
