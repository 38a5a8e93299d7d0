#include "neural/wavenet/film.h"

namespace neural {

FiLM::FiLM(int condition_dim, int input_dim, bool shift, int groups)
    : _cond_to_scale_shift(condition_dim, input_dim * (shift ? 2 : 1), true, groups)
    , _do_shift(shift)
    , _input_dim(input_dim)
{
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
    _cond_to_scale_shift.SetMaxBufferSize(max_buffer_size);
    _output.resize(_input_dim, max_buffer_size);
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
    inout.leftCols(num_frames) = _output.leftCols(num_frames);
}

} // namespace neural
