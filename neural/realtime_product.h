#pragma once

#include <Eigen/Dense>

#include <algorithm>

namespace neural {
namespace detail {

// dst (+)= lhs * rhs without touching the heap, for the audio thread.
// Eigen's general matrix kernel is about twice as fast as the coefficient-wise
// product for our shapes, but it takes heap workspace once its packed panels
// outgrow the stack allowance (EIGEN_STACK_ALLOCATION_LIMIT, 128 KiB). The
// panels are at most lhs.size() and depth x columns floats, so small weight
// matrices go through the fast kernel in column slices that keep both well
// under the allowance; large ones fall back to the coefficient-wise product.
constexpr Eigen::Index kPanelFloats = 16384; // 64 KiB
// Groups whose blocks hold at most this many weights run frame by frame
// (accumulate_grouped_product).
constexpr Eigen::Index kSmallGroupFloats = 256;

template <typename Dst, typename Lhs, typename Rhs>
void accumulate_product(Dst&& dst, const Lhs& lhs, const Rhs& rhs)
{
    const Eigen::Index cols = rhs.cols();
    if (lhs.size() > kPanelFloats || lhs.cols() == 0)
    {
        dst.noalias() += lhs.lazyProduct(rhs);
        return;
    }
    const Eigen::Index slice = std::max<Eigen::Index>(1, kPanelFloats / lhs.cols());
    for (Eigen::Index start = 0; start < cols; start += slice)
    {
        const Eigen::Index n = std::min(slice, cols - start);
        dst.middleCols(start, n).noalias() += lhs * rhs.middleCols(start, n);
    }
}

template <typename Dst, typename Lhs, typename Rhs>
void assign_product(Dst&& dst, const Lhs& lhs, const Rhs& rhs)
{
    dst.setZero();
    accumulate_product(dst, lhs, rhs);
}

// dst (+)= the block-diagonal matrix of groups * rhs, where blocks holds the
// diagonal blocks stacked on each other (dst rows x rhs rows / groups): group
// g maps its share of rhs's rows to its share of dst's rows. A grouped layer
// then costs what its weights say, not what the full matrix would.
template <typename Dst, typename Rhs>
void accumulate_grouped_product(Dst&& dst, const Eigen::MatrixXf& blocks, const Rhs& rhs, int groups)
{
    if (groups == 1)
    {
        accumulate_product(dst, blocks, rhs);
        return;
    }
    const Eigen::Index outPerGroup = blocks.rows() / groups, inPerGroup = blocks.cols();
    if (outPerGroup * inPerGroup > kSmallGroupFloats)
    {
        for (Eigen::Index g = 0; g < groups; ++g)
            accumulate_product(dst.middleRows(g * outPerGroup, outPerGroup),
                               blocks.middleRows(g * outPerGroup, outPerGroup),
                               rhs.middleRows(g * inPerGroup, inPerGroup));
        return;
    }
    // Many small groups: a pass per group would fetch every frame's column
    // once per group; frame by frame, each column is read once.
    for (Eigen::Index t = 0; t < rhs.cols(); ++t)
    {
        const auto x = rhs.col(t);
        auto y = dst.col(t);
        for (Eigen::Index i = 0; i < inPerGroup; ++i)
            for (Eigen::Index g = 0; g < groups; ++g)
            {
                const float input = x(g * inPerGroup + i);
                for (Eigen::Index o = 0; o < outPerGroup; ++o)
                    y(g * outPerGroup + o) += blocks(g * outPerGroup + o, i) * input;
            }
    }
}

} // namespace detail
} // namespace neural
