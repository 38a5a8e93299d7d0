#pragma once

// The yardstick of the benchmarks' fraction counters: this core's single-precision
// multiply-add peak, measured with independent fused multiply-add chains at the
// widest vectors the processor runs, and the thread's CPU time (other processes on
// a busy machine do not count against it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace benchsupport {

typedef float v8 __attribute__((vector_size(32)));
typedef float v16 __attribute__((vector_size(64)));
constexpr int kChains = 12;
constexpr long kPeakIterations = 4000000;
constexpr int kPeakRuns = 9;

template <typename V>
__attribute__((always_inline)) inline float fma_chains(float seed)
{
    V acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = V{} + seed * i;
    V m = V{} + 0.999999f, a = V{} + 1e-7f;
    for (long it = 0; it < kPeakIterations; ++it)
    {
        for (int i = 0; i < kChains; ++i)
            acc[i] = acc[i] * m + a;
#if defined(__x86_64__)
        asm volatile("" : "+v"(m)); // keeps the multiplier opaque, so every chain stays a real FMA
#else
        benchmark::DoNotOptimize(m);
#endif
    }
    float sink = 0;
    for (int i = 0; i < kChains; ++i)
        sink += acc[i][0];
    return sink;
}

inline float fma_chains8(float seed)
{
    return fma_chains<v8>(seed);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx512f"))) inline float fma_chains16(float seed)
{
    return fma_chains<v16>(seed);
}
#endif

inline double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Multiply-adds per second at the widest vectors this processor has: the best of
// several short runs, so that a moment of contention from other processes does
// not lower the yardstick; measured once per program run (under a second).
inline double measured_peak_macs()
{
    static const double peak = [] {
        int width = 8;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
        if (__builtin_cpu_supports("avx512f"))
            width = 16;
#endif
        double best = 0.0;
        for (int run = 0; run < kPeakRuns; ++run)
        {
            const double start = thread_seconds();
            float sink = 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
            if (width == 16)
                sink = fma_chains16(0.001f);
            else
#endif
                sink = fma_chains8(0.001f);
            const double seconds = thread_seconds() - start;
            benchmark::DoNotOptimize(sink);
            if (seconds > 0.0)
                best = std::max(best, double(kPeakIterations) * kChains * width / seconds);
        }
        return best;
    }();
    return peak;
}

} // namespace benchsupport
