#pragma once

// The yardstick of the benchmarks' fraction counters: this core's single-precision
// multiply-add peak, measured with independent fused multiply-add chains at the
// widest vectors the processor runs, and the thread's CPU time (other processes on
// a busy machine do not count against it).
//
// On a shared (virtual) machine the same core delivers a fifth more or less over
// periods of tens of seconds, so the fraction counters take their yardstick in
// short bursts between the benchmark's own iterations (PeakAlongside): work and
// peak are then measured in the same moments.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace benchsupport {

typedef float v8 __attribute__((vector_size(32)));
typedef float v16 __attribute__((vector_size(64)));
constexpr int kChains = 12;

template <typename V>
__attribute__((always_inline)) inline float fma_chains(float seed, long iterations)
{
    V acc[kChains];
    for (int i = 0; i < kChains; ++i)
        acc[i] = V{} + seed * i;
    V m = V{} + 0.999999f, a = V{} + 1e-7f;
    for (long it = 0; it < iterations; ++it)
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

inline float fma_chains8(float seed, long iterations)
{
    return fma_chains<v8>(seed, iterations);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx512f"))) inline float fma_chains16(float seed, long iterations)
{
    return fma_chains<v16>(seed, iterations);
}
#endif

// The vector width the peak loops use: the widest this processor runs.
inline int peak_width()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (__builtin_cpu_supports("avx512f"))
        return 16;
#endif
    return 8;
}

// One run of the peak loop at the widest width; returns the multiply-adds done.
inline double fma_chains_widest(long iterations)
{
    float sink = 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (peak_width() == 16)
        sink = fma_chains16(0.001f, iterations);
    else
#endif
        sink = fma_chains8(0.001f, iterations);
    benchmark::DoNotOptimize(sink);
    return double(iterations) * kChains * peak_width();
}

inline double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The peak taken alongside a benchmark's loop: a short burst of the peak loop
// after every so many iterations, with the benchmark's timer paused, so the
// yardstick sees the same moments of the machine as the work does. Bursts come
// about every kWorkBetweenBursts of work and last about a tenth of that.
class PeakAlongside
{
public:
    // `iteration_seconds`: a rough CPU time of one iteration, measured before the loop.
    explicit PeakAlongside(double iteration_seconds)
    {
        const double per_burst = kWorkBetweenBursts / std::max(iteration_seconds, 1e-9);
        iterations_between_bursts = std::max(1L, static_cast<long>(per_burst));
    }

    // Call at the end of every iteration of `for (auto _ : state)`.
    void after_iteration(benchmark::State& state)
    {
        if (++since_burst < iterations_between_bursts)
            return;
        since_burst = 0;
        state.PauseTiming();
        burst();
        state.ResumeTiming();
    }

    // Multiply-adds per second over all bursts (one is taken if there were none).
    double macs_per_second()
    {
        if (burst_seconds <= 0.0)
            burst();
        return burst_macs / burst_seconds;
    }

    // CPU time spent in bursts, to take out of a total measured around the loop.
    double seconds_in_bursts() const { return burst_seconds; }

private:
    static constexpr double kWorkBetweenBursts = 0.002;
    static constexpr long kBurstIterations = 100000; // about 0.2 ms

    void burst()
    {
        const double start = thread_seconds();
        burst_macs += fma_chains_widest(kBurstIterations);
        burst_seconds += thread_seconds() - start;
    }

    long iterations_between_bursts = 1;
    long since_burst = 0;
    double burst_macs = 0.0;
    double burst_seconds = 0.0;
};

} // namespace benchsupport
