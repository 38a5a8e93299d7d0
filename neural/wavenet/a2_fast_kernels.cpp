// The kernel sets for the build's own instruction set (8 frames per vector).
#include <atomic>

#include "neural/wavenet/a2_fast_kernels_select.h"
// Builds without AVX warn that 32-byte vectors are passed differently from AVX
// builds. The kernels that take and return them have internal linkage, so every
// caller is compiled in this unit with the same flags: the note cannot apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#include "neural/wavenet/a2_fast_kernel_bodies.inc"

namespace neural {
namespace wavenet {
namespace a2_fast {
namespace kernels {

namespace {
typedef float v8 __attribute__((vector_size(32)));
std::atomic<bool> wide_allowed{true};
} // namespace

void allow_wide_kernels(bool allowed)
{
    wide_allowed = allowed;
}

template <int CH>
const KernelSet& default_kernels()
{
    // Sixteen vector registers: four outputs by three vectors of frames are
    // twelve running sums, enough to cover the multiply-add latency.
    constexpr int outputs = CH % 4 == 0 ? 4 : CH;
    static const KernelSet set = {&layer_block<CH, 6, v8, outputs, 3>, &layer_block<CH, 15, v8, outputs, 3>,
                                  &head_block<CH, 16, v8>, 8, "8-wide"};
    return set;
}

template <int CH>
const KernelSet& select_kernels()
{
#if defined(PLOVAN_HAVE_WIDE_KERNELS)
    if (wide_allowed && __builtin_cpu_supports("avx512f"))
        return wide_kernels<CH>();
#endif
    return default_kernels<CH>();
}

template const KernelSet& select_kernels<8>();
template const KernelSet& select_kernels<3>();

} // namespace kernels
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
