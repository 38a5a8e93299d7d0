#pragma once

#include "neural/wavenet/a2_fast_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PLOVAN_HAVE_WIDE_KERNELS 1
#endif

namespace neural {
namespace wavenet {
namespace a2_fast {
namespace kernels {

// The fastest kernel set this processor runs, chosen once per model.
template <int CH>
const KernelSet& select_kernels();

// Whether models built from now on may use the wide kernels (default true); lets
// tests and benchmarks run the 8-wide kernels on any processor.
void allow_wide_kernels(bool allowed);

#if defined(PLOVAN_HAVE_WIDE_KERNELS)
// 16 frames per vector; only called when the processor has AVX-512.
template <int CH>
const KernelSet& wide_kernels();
#endif

} // namespace kernels
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
