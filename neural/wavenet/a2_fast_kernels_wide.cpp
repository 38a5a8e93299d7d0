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

// Defined while the target setting is on, so every instantiation is built for it.
// Thirty-two vector registers hold the running sums of every output for two
// vectors of frames.
template <int CH>
void layer6_wide(const LayerArgs& a, int n)
{
    layer_block<CH, 6, v16, CH, 2>(a, n);
}

template <int CH>
void layer15_wide(const LayerArgs& a, int n)
{
    layer_block<CH, 15, v16, CH, 2>(a, n);
}

template <int CH>
void head_wide(const HeadArgs& a, int n)
{
    head_block<CH, 16, v16>(a, n);
}

} // namespace

template <int CH>
const KernelSet& wide_kernels()
{
    static const KernelSet set = {&layer6_wide<CH>, &layer15_wide<CH>, &head_wide<CH>, 16, "16-wide"};
    return set;
}

template const KernelSet& wide_kernels<8>();
template const KernelSet& wide_kernels<3>();

} // namespace kernels
} // namespace a2_fast
} // namespace wavenet
} // namespace neural

#pragma GCC pop_options

#endif
