/*
 * Implements one dilated convolution layer. The input's convolution and the condition's pointwise
 * mix are summed into _z and activated; the result then feeds the head output and, through the
 * optional 1x1, the residual sum for the next layer. Optional FiLM stages modulate the signal
 * between these steps. Weights must be set and buffers sized before Process, whose n must not
 * exceed the sized length.
 */
#include "neural/wavenet/layer.h"

#include "neural/buffer_sizer.h"
#include "neural/model_limits.h"

#include <algorithm>

#include <stdexcept>
#include <string>

namespace neural {
namespace wavenet {
namespace detail {

namespace {

// Gated and blended layers need a second half of rows for the secondary activation, so the
// convolution, the mixin and _z all use this factor: a bottleneck of 8 becomes 16 rows.
int gating_factor(GatingMode mode)
{
    return mode == NONE ? 1 : 2;
}

std::unique_ptr<FiLM> make_film(const _FiLMParams& p, int condition_size, int input_dim)
{
    if (!p.active)
        return nullptr;
    return std::make_unique<FiLM>(condition_size, input_dim, p.shift, p.groups);
}

} // namespace

Layer::Layer(const LayerParams& p)
    : _conv(p.channels, p.bottleneck * gating_factor(p.gating_mode), p.kernel_size, 1, p.dilation, p.groups_input)
    , _input_mixin(p.condition_size, p.bottleneck * gating_factor(p.gating_mode), false, p.groups_input_mixin)
    , _gating_mode(p.gating_mode)
    , _bottleneck(p.bottleneck)
    , _channels(p.channels)
{
    const int B = p.bottleneck;
    const int Bg = B * gating_factor(p.gating_mode);
    _activation = activations::Activation::get_activation(p.activation_config);

    if (p.layer1x1_params.active)
        _layer1x1 = std::make_unique<Conv1x1>(B, p.channels, true, p.layer1x1_params.groups);
    else
    {
        if (B != p.channels)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(B) +
                                        ") must equal channels (" + std::to_string(p.channels) + ")");
        if (p.layer1x1_post_film_params.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1_params.active)
        _head1x1 = std::make_unique<Conv1x1>(B, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
    else if (p.head1x1_post_film_params.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");

    // Without gating or a head 1x1 the head signal is exactly _z. Process then leaves _output_head
    // unwritten, so whoever reads the head output must take _z instead.
    _head_output_is_z = _gating_mode == NONE && !p.head1x1_params.active;

    if (_gating_mode != NONE)
    {
        auto secondary = activations::Activation::get_activation(p.secondary_activation_config);
        if (_gating_mode == BLENDED)
            _blending_activation = std::make_unique<gating_activations::BlendingActivation>(_activation, secondary, B);
        else
            _gating_activation = std::make_unique<gating_activations::GatingActivation>(_activation, secondary, B);
    }

    const int cs = p.condition_size;
    _conv_pre_film = make_film(p.conv_pre_film_params, cs, p.channels);
    // Each FiLM is as wide as the signal at its place: Bg rows up to the activation, but only B
    // after it, where just the top half still counts.
    _conv_post_film = make_film(p.conv_post_film_params, cs, Bg);
    _input_mixin_pre_film = make_film(p.input_mixin_pre_film_params, cs, cs);
    _input_mixin_post_film = make_film(p.input_mixin_post_film_params, cs, Bg);
    _activation_pre_film = make_film(p.activation_pre_film_params, cs, Bg);
    _activation_post_film = make_film(p.activation_post_film_params, cs, B);
    if (_layer1x1)
        _layer1x1_post_film = make_film(p.layer1x1_post_film_params, cs, p.channels);
    if (_head1x1)
        _head1x1_post_film = make_film(p.head1x1_post_film_params, cs, p.head1x1_params.out_channels);
}

// The order matters, because set_weights_ hands out the weights in it; moving an entry would load
// existing models wrongly. Inactive stages are null, so callers must test each pointer.
std::array<FiLM*, 8> Layer::films() const
{
    return {_conv_pre_film.get(),         _conv_post_film.get(),      _input_mixin_pre_film.get(),
            _input_mixin_post_film.get(), _activation_pre_film.get(), _activation_post_film.get(),
            _layer1x1_post_film.get(),    _head1x1_post_film.get()};
}

int Layer::GetHeadWidth() const
{
    return _head1x1 ? _head1x1->GetOutChannels() : _bottleneck;
}

// One iterator is passed by reference through the parts, so this sequence is the layout of the
// layer's weights in the model. GetNumWeights has to count the same parts.
void Layer::set_weights_(std::vector<float>::iterator& weights)
{
    _conv.set_weights_(weights);
    _input_mixin.set_weights_(weights);
    if (_layer1x1)
        _layer1x1->set_weights_(weights);
    if (_head1x1)
        _head1x1->set_weights_(weights);
    for (FiLM* f : films())
        if (f)
            f->set_weights_(weights);
}

std::int64_t Layer::GetNumWeights() const
{
    std::int64_t n = _conv.GetNumWeights() + _input_mixin.GetNumWeights();
    if (_layer1x1)
        n += _layer1x1->GetNumWeights();
    if (_head1x1)
        n += _head1x1->GetNumWeights();
    for (const FiLM* f : films())
        if (f)
            n += f->GetNumWeights();
    return n;
}

int Layer::GetHeadWorkRows() const
{
    return std::max(_bottleneck * gating_factor(_gating_mode), _head1x1 ? _head1x1->GetOutChannels() : 0);
}

std::int64_t Layer::GetOverheadWork() const
{
    const std::int64_t rows = _bottleneck * gating_factor(_gating_mode);
    // For 8 channels and a gated bottleneck of 8 without a head 1x1, the bracket is 2 * 8 + 2 * 16
    // + 16 = 64.
    std::int64_t work = kLayerWork + kChannelWork * (2 * std::int64_t{_channels} + 2 * rows + GetHeadWorkRows());
    if (_gating_mode != NONE)
        work += kGatedLayerWork;
    for (const FiLM* f : films())
        if (f)
            work += f->GetOverheadWork();
    return work;
}

void Layer::SetMaxBufferSize(int n)
{
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, n);
}

void Layer::size_buffers_(BufferSizer& sizer, int n)
{
    _conv.size_buffers_(sizer, n);
    _input_mixin.size_buffers_(sizer, n);
    sizer.uninitialised(_z, _bottleneck * gating_factor(_gating_mode), n);
    if (_layer1x1)
        _layer1x1->size_buffers_(sizer, n);
    sizer.uninitialised(_output_next_layer, _channels, n);
    // Process doesn't write this matrix when _head_output_is_z is set, so zeroing keeps its
    // contents defined. _z and _output_next_layer can start uninitialised, as Process fills their
    // first n columns before using them.
    sizer.zeros(_output_head, GetHeadWidth(), n);
    if (_head1x1)
        _head1x1->size_buffers_(sizer, n);
    for (FiLM* f : films())
        if (f)
            f->size_buffers_(sizer, n);
}

void Layer::Process(const Eigen::MatrixXf& x, const Eigen::MatrixXf& c, int n)
{
    if (_conv_pre_film)
    {
        // The modulated copy stays in the FiLM's own buffer, because x is needed unchanged for the
        // residual sum at the end.
        _conv_pre_film->Process(x, c, n);
        _conv.Process(_conv_pre_film->GetOutput(), n);
    }
    else
        _conv.Process(x, n);
    if (_conv_post_film)
        _conv_post_film->Process_(_conv.GetOutput(), c, n);

    if (_input_mixin_pre_film)
    {
        // The condition modulates itself here, again into a separate buffer, since later stages
        // still read the original c.
        _input_mixin_pre_film->Process(c, c, n);
        _input_mixin.process_(_input_mixin_pre_film->GetOutput(), n);
    }
    else
        _input_mixin.process_(c, n);
    if (_input_mixin_post_film)
        _input_mixin_post_film->Process_(_input_mixin.GetOutput(), c, n);

    _z.leftCols(n).noalias() = _conv.GetOutput().leftCols(n) + _input_mixin.GetOutput().leftCols(n);
    if (_activation_pre_film)
        _activation_pre_film->Process_(_z, c, n);

    switch (_gating_mode)
    {
    case NONE:
        // Eigen stores columns one after another, so the first n frames are rows * n consecutive
        // values and can be activated in one call.
        _activation->apply(_z.data(), static_cast<std::int64_t>(_z.rows()) * n);
        break;
    case GATED:
        _gating_activation->apply(_z, n);
        break;
    case BLENDED:
        _blending_activation->apply(_z, n);
        break;
    }

    // This is a view, not a copy: the post-activation FiLM changes _z itself, and both 1x1
    // convolutions and the head output see the result.
    auto z_top = _z.topRows(_bottleneck);
    if (_activation_post_film)
        _activation_post_film->Process_(z_top, c, n);

    if (_layer1x1)
    {
        _layer1x1->process_(z_top, n);
        if (_layer1x1_post_film)
            _layer1x1_post_film->Process_(_layer1x1->GetOutput(), c, n);
    }

    if (_head1x1)
    {
        _head1x1->process_(z_top, n);
        if (_head1x1_post_film)
            _head1x1_post_film->Process_(_head1x1->GetOutput(), c, n);
        _output_head.leftCols(n) = _head1x1->GetOutput().leftCols(n);
    }
    else if (_gating_mode != NONE)
        _output_head.leftCols(n) = z_top.leftCols(n);

    if (_layer1x1)
        _output_next_layer.leftCols(n).noalias() = x.leftCols(n) + _layer1x1->GetOutput().leftCols(n);
    else
        _output_next_layer.leftCols(n) = x.leftCols(n);
}

} // namespace detail
} // namespace wavenet
} // namespace neural
