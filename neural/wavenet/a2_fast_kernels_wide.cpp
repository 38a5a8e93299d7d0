// The kernel sets for processors with AVX-512 (16 frames per vector). The target
// setting covers only the kernels included below, and the kernel header includes
// nothing, so no code shared with other units is built for this target.
#include "neural/wavenet/a2_fast_kernels_select.h"

#if defined(PLOVAN_HAVE_WIDE_KERNELS)

#pragma GCC push_options
#pragma GCC target("avx512f")
#include "neural/wavenet/a2_fast_kernel_bodies.inc"

namespace neural {
namespace wavenet {
namespace a2_fast {
namespace kernels {

namespace {

typedef float v16 __attribute__((vector_size(64)));

void layer6_wide_8(const LayerArgs& a, int n)
{
    layer_block<8, 6, v16, 2>(a, n);
}
void layer15_wide_8(const LayerArgs& a, int n)
{
    layer_block<8, 15, v16, 2>(a, n);
}
void head_wide_8(const HeadArgs& a, int n)
{
    head_block<8, 16, v16>(a, n);
}
void layer6_wide_3(const LayerArgs& a, int n)
{
    layer_block<3, 6, v16, 2>(a, n);
}
void layer15_wide_3(const LayerArgs& a, int n)
{
    layer_block<3, 15, v16, 2>(a, n);
}
void head_wide_3(const HeadArgs& a, int n)
{
    head_block<3, 16, v16>(a, n);
}

} // namespace

#pragma GCC pop_options

template <>
const KernelSet& wide_kernels<8>()
{
    static const KernelSet set = {&layer6_wide_8, &layer15_wide_8, &head_wide_8, 16, "16-wide"};
    return set;
}

template <>
const KernelSet& wide_kernels<3>()
{
    static const KernelSet set = {&layer6_wide_3, &layer15_wide_3, &head_wide_3, 16, "16-wide"};
    return set;
}

} // namespace kernels
} // namespace a2_fast
} // namespace wavenet
} // namespace neural

#endif
