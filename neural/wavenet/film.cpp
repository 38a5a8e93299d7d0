/*
 * Scales each channel of a signal, and optionally offsets it, by amounts computed for each frame
 * from a condition signal. The buffers must be sized before processing, for at least as many
 * frames as a call passes.
 */
#include "neural/wavenet/film.h"

#include "neural/buffer_sizer.h"
#include "neural/model_limits.h"

namespace neural {

// With shift, the convolution yields two rows per channel: an input_dim of 8 gives 16 rows, 0 to 7
// the scales and 8 to 15 the offsets.
FiLM::FiLM(int condition_dim, int input_dim, bool shift, int groups)
    : _cond_to_scale_shift(condition_dim, input_dim * (shift ? 2 : 1), true, groups)
    , _do_shift(shift)
    , _input_dim(input_dim)
{
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, max_buffer_size);
}

void FiLM::size_buffers_(BufferSizer& sizer, int max_buffer_size)
{
    _cond_to_scale_shift.size_buffers_(sizer, max_buffer_size);
    sizer.uninitialised(_output, _input_dim, max_buffer_size);
}

std::int64_t FiLM::GetOverheadWork() const
{
    return kFilmSiteWork + kChannelWork * (_cond_to_scale_shift.GetOutChannels() + _input_dim);
}

void FiLM::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::MatrixXf& condition, int num_frames)
{
    _cond_to_scale_shift.process_(condition, num_frames);
    const Eigen::MatrixXf& m = _cond_to_scale_shift.GetOutput();
    auto out = _output.leftCols(num_frames);
    const auto scale = m.topRows(_input_dim).leftCols(num_frames);
    if (_do_shift)
        out.noalias() =
            input.leftCols(num_frames).cwiseProduct(scale) + m.middleRows(_input_dim, _input_dim).leftCols(num_frames);
    else
        out.noalias() = input.leftCols(num_frames).cwiseProduct(scale);
}

void FiLM::Process_(Eigen::Ref<Eigen::MatrixXf> inout, const Eigen::MatrixXf& condition, int num_frames)
{
    Process(inout, condition, num_frames);
    // Copying back last means inout is fully read before it is overwritten.
    inout.leftCols(num_frames) = _output.leftCols(num_frames);
}

} // namespace neural
