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

template <typename Dst, typename Rhs>
void accumulate_product(Dst&& dst, const Eigen::MatrixXf& lhs, const Rhs& rhs)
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

template <typename Dst, typename Rhs>
void assign_product(Dst&& dst, const Eigen::MatrixXf& lhs, const Rhs& rhs)
{
    dst.setZero();
    accumulate_product(dst, lhs, rhs);
}

} // namespace detail
} // namespace neural
