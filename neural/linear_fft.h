#pragma once

#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstdint>
#include <vector>

namespace neural {

enum class LinearImplementation
{
    Auto = 0,
    Direct = 1,
    PartitionedFft = 2
};

// One row of the table that picks, by filter length, how a Linear model runs
// and how its partitioned convolution is laid out.
struct LinearFFTDispatchRow
{
    int maxReceptiveField;
    LinearImplementation automatic;
    int headLength;   // N0: taps computed in the time domain, also the first block
    int largestBlock; // Bmax
};

// Rows ordered by length; the first row whose maxReceptiveField is at least
// the filter length applies.
extern const LinearFFTDispatchRow _LINEAR_FFT_DISPATCH[7];

const LinearFFTDispatchRow& linear_fft_dispatch_row(int receptiveField);

// Placement of one FFT tier: taps offset ... offset + partitions * blockSize - 1.
struct LinearFFTTierLayout
{
    int offset;
    int blockSize;
    int partitions;

    bool operator==(const LinearFFTTierLayout& o) const
    {
        return offset == o.offset && blockSize == o.blockSize && partitions == o.partitions;
    }
};

// Non-uniform partitioning of a filter of receptiveField taps after a head of
// headLength taps: short blocks first (low latency), doubling up to largestBlock.
std::vector<LinearFFTTierLayout> plan_linear_fft_tiers(int receptiveField, int headLength, int largestBlock);

// Working state of the partitioned FFT convolution. Everything the audio thread
// touches is sized here when the state is built.
struct LinearFFTState
{
    using Complex = std::complex<float>;
    using RealFFT = Eigen::FFT<float, Eigen::internal::kissfft_impl<float>>;

    struct TierChannelState
    {
        std::vector<float> block;         // 2B: first B collect input, the rest stay 0
        std::vector<Complex> spectra;     // ring of the last P input-block spectra, P * (B + 1)
        std::vector<Complex> accumulator; // B + 1
        std::vector<float> timeBlock;     // 2B, inverse transform of the accumulator
        int fill = 0;
        int writeSlot = 0;
        int jobSlot = 0;
        std::int64_t jobProgress = 0;
        int jobFramesLeft = 0;
        std::int64_t jobStart = 0;
        bool jobActive = false;
    };

    struct Tier
    {
        RealFFT fft;
        int offset = 0;
        int blockSize = 0;
        int fftSize = 0;
        int bins = 0;
        int partitions = 0;
        bool immediate = false;
        // Multiply-accumulates a job has done once f of its frames have passed:
        // each frame takes an equal share of what is left, rounded up.
        std::vector<std::int64_t> jobSchedule;
        // Per impulse response, P spectra of B + 1 bins, partition p at p * (B + 1).
        std::vector<std::vector<Complex>> responseSpectra;
        std::vector<TierChannelState> channels; // one per channel pair
    };

    struct OutputChannelState
    {
        std::vector<float> ring; // ringLength overlap-add cells
    };

    int head = 0;
    int ringLength = 0;
    std::int64_t sampleCounter = 0;
    std::vector<Tier> tiers;
    std::vector<OutputChannelState> outputs; // one per channel pair
};

} // namespace neural
