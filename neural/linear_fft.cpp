// The partitioned FFT convolution of the Linear model.
//
// The head (the first N0 taps) is convolved in the time domain, so the output
// has no delay beyond the filter's own. Every later stretch of the response
// belongs to a tier of uniform blocks: input blocks are transformed, multiplied
// with the spectra of the tier's response partitions and overlap-added into a
// per-pair output ring. A later tier's multiply-accumulate work for one block
// is spread over the B samples after the block is complete (its offset of 2B
// leaves exactly that much time), and the tiers' blocks are staggered, so the
// cost per sample stays nearly flat. Samples are handled in runs that end where
// some tier's block completes; within a run every step is the same as sample
// by sample, only done in bulk.
#include "neural/linear.h"

#include "neural/buffer_sizer.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace neural {
namespace {

using Complex = LinearFFTState::Complex;

std::int64_t wrap(std::int64_t position, int length)
{
    const std::int64_t r = position % length;
    return r < 0 ? r + length : r;
}

// acc[j] += a[j] * b[j] with the plain product formula, vectorised.
void multiply_accumulate(Complex* acc, const Complex* a, const Complex* b, Eigen::Index count)
{
    Eigen::Map<Eigen::ArrayXcf>(acc, count) +=
        Eigen::Map<const Eigen::ArrayXcf>(a, count) * Eigen::Map<const Eigen::ArrayXcf>(b, count);
}

// Adds values into a ring starting at cell start, wrapping at the end.
void add_into_ring(std::vector<float>& ring, std::int64_t start, const float* values, int count)
{
    const int length = static_cast<int>(ring.size());
    int cell = static_cast<int>(wrap(start, length));
    int done = 0;
    while (done < count)
    {
        const int chunk = std::min(count - done, length - cell);
        Eigen::Map<Eigen::ArrayXf>(ring.data() + cell, chunk) += Eigen::Map<const Eigen::ArrayXf>(values + done, chunk);
        done += chunk;
        cell = 0;
    }
}

} // namespace

std::vector<LinearFFTTierLayout> plan_linear_fft_tiers(int receptiveField, int headLength, int largestBlock)
{
    std::vector<LinearFFTTierLayout> tiers;
    const std::int64_t length = receptiveField;
    std::int64_t covered = headLength;
    std::int64_t block = headLength;
    while (covered < length)
    {
        const std::int64_t remaining = length - covered;
        std::int64_t partitions = 0;
        if (tiers.empty())
            partitions = std::min<std::int64_t>((remaining + block - 1) / block, 3);
        else if (block == largestBlock)
            partitions = (remaining + largestBlock - 1) / largestBlock;
        else
            partitions = std::min<std::int64_t>((remaining + block - 1) / block, 2);
        tiers.push_back({static_cast<int>(covered), static_cast<int>(block), static_cast<int>(partitions)});
        covered += partitions * block;
        if (block < largestBlock)
            block = std::min<std::int64_t>(2 * block, largestBlock);
    }
    return tiers;
}

void Linear::_configure_fft_state(BufferSizer& sizer, std::int64_t taps)
{
    // Counting sizes the same storage without building it: the stand-ins
    // below take the place of the state's parts and are never touched.
    const int length = static_cast<int>(taps);
    const LinearFFTDispatchRow& row = linear_fft_dispatch_row(length);
    const int head = std::min(row.headLength, length);
    const int pairs = _pair_count();
    const bool build = sizer.allocates();
    const auto responseCount = static_cast<std::int64_t>(trainedResponses.size());

    sizer.add(responseCount * head * static_cast<std::int64_t>(sizeof(float)));
    if (build)
    {
        headKernels.clear();
        for (const auto& response : responses)
            headKernels.emplace_back(std::make_reverse_iterator(response.begin() + head),
                                     std::make_reverse_iterator(response.begin()));
    }

    auto state = build ? std::make_unique<LinearFFTState>() : nullptr;
    LinearFFTState::Tier unusedTier;
    LinearFFTState::TierChannelState unusedChannel;
    const std::vector<LinearFFTTierLayout> layouts = plan_linear_fft_tiers(length, head, row.largestBlock);
    if (build)
    {
        state->head = head;
        state->tiers.reserve(layouts.size());
    }

    int largest = head;
    sizer.add(static_cast<std::int64_t>(layouts.size() * sizeof(LinearFFTState::Tier)));
    for (const LinearFFTTierLayout& layout : layouts)
    {
        if (build)
            state->tiers.emplace_back();
        LinearFFTState::Tier& tier = build ? state->tiers.back() : unusedTier;
        const int B = layout.blockSize;
        const int fftSize = 2 * B;
        const int bins = B + 1;
        const bool immediate = &layout == &layouts.front();
        largest = std::max(largest, B);

        const std::int64_t total = static_cast<std::int64_t>(layout.partitions) * bins;
        const int jobFrames = immediate ? 1 : B;
        sizer.values(tier.jobSchedule, jobFrames + 1, std::int64_t{0});
        // The plans and twiddles Eigen's FFT keeps for this size: about four
        // spectra's worth.
        sizer.add(4 * static_cast<std::int64_t>(fftSize) * static_cast<std::int64_t>(sizeof(Complex)));

        const auto binCount = static_cast<std::size_t>(bins);
        const auto spectraSize = static_cast<std::int64_t>(layout.partitions) * bins;
        sizer.add(responseCount * spectraSize * static_cast<std::int64_t>(sizeof(Complex)));
        if (build)
        {
            tier.fft.SetFlag(LinearFFTState::RealFFT::HalfSpectrum);
            tier.offset = layout.offset;
            tier.blockSize = B;
            tier.fftSize = fftSize;
            tier.bins = bins;
            tier.partitions = layout.partitions;
            tier.immediate = immediate;
            for (int f = 1; f <= jobFrames; ++f)
            {
                // Each frame takes an equal share of what is left, rounded up.
                const std::int64_t done = tier.jobSchedule[static_cast<std::size_t>(f - 1)];
                const int framesLeft = jobFrames - f + 1;
                tier.jobSchedule[static_cast<std::size_t>(f)] = done + (total - done + framesLeft - 1) / framesLeft;
            }

            std::vector<float> padded(static_cast<std::size_t>(fftSize));
            for (const auto& response : responses)
            {
                std::vector<Complex> spectra(static_cast<std::size_t>(spectraSize));
                for (int p = 0; p < tier.partitions; ++p)
                {
                    std::fill(padded.begin(), padded.end(), 0.0f);
                    const std::int64_t first =
                        static_cast<std::int64_t>(tier.offset) + static_cast<std::int64_t>(p) * B;
                    const std::int64_t last = std::min<std::int64_t>(first + B, length);
                    std::copy(response.begin() + first, response.begin() + last, padded.begin());
                    tier.fft.fwd(spectra.data() + static_cast<std::size_t>(p) * binCount, padded.data(), fftSize);
                }
                tier.responseSpectra.push_back(std::move(spectra));
            }
            tier.channels.resize(static_cast<std::size_t>(pairs));
        }
        sizer.add(pairs * static_cast<std::int64_t>(sizeof(LinearFFTState::TierChannelState)));

        for (int pair = 0; pair < pairs; ++pair)
        {
            LinearFFTState::TierChannelState& channel =
                build ? tier.channels[static_cast<std::size_t>(pair)] : unusedChannel;
            sizer.values(channel.block, fftSize, 0.0f);
            sizer.values(channel.spectra, spectraSize, Complex(0.0f, 0.0f));
            sizer.values(channel.accumulator, bins, Complex(0.0f, 0.0f));
            sizer.values(channel.timeBlock, fftSize, 0.0f);
            // Later tiers run half a block out of step with the first one, and
            // (being each twice the last) never complete on the same sample.
            if (build)
                channel.fill = immediate ? 0 : B / 2;
        }

        if (build)
        {
            // Builds every plan and twiddle table the audio thread will use.
            std::vector<Complex> dummySpectrum(binCount);
            std::vector<float> zeros(static_cast<std::size_t>(fftSize), 0.0f);
            tier.fft.fwd(dummySpectrum.data(), zeros.data(), fftSize);
            tier.fft.inv(zeros.data(), dummySpectrum.data(), fftSize);
        }
    }

    const int ringLength = 4 * largest;
    LinearFFTState::OutputChannelState unusedOutput;
    sizer.add(pairs * static_cast<std::int64_t>(sizeof(LinearFFTState::OutputChannelState)));
    if (build)
        state->outputs.resize(static_cast<std::size_t>(pairs));
    for (int pair = 0; pair < pairs; ++pair)
        sizer.values(build ? state->outputs[static_cast<std::size_t>(pair)].ring : unusedOutput.ring, ringLength, 0.0f);
    if (!build)
        return;
    state->ringLength = ringLength;
    state->sampleCounter = 0;
    fftState = std::move(state);
}

void Linear::_process_fft(double** output, int num_frames)
{
    LinearFFTState& state = *fftState;
    for (int o = 0; o < out_channels; ++o)
        std::fill(output[o], output[o] + num_frames, static_cast<double>(biases[static_cast<std::size_t>(o)]));

    const int head = state.head;
    const int pairs = _pair_count();
    int done = 0;
    while (done < num_frames)
    {
        // A run ends on the first sample that completes some tier's block.
        int run = num_frames - done;
        for (const auto& tier : state.tiers)
            run = std::min(run, tier.blockSize - tier.channels.front().fill);

        for (int pair = 0; pair < pairs; ++pair)
        {
            for (auto& tier : state.tiers)
                _advance_fft_job(tier, pair, run);

            const float* history = input_buffers[static_cast<std::size_t>(_pair_input(pair))].data();
            const std::int64_t now = input_buffer_offset + done;
            const auto& headTaps = headKernels[static_cast<std::size_t>(_pair_response(pair))];
            const Eigen::Map<const Eigen::VectorXf> kernel(headTaps.data(), head);
            std::vector<float>& ring = state.outputs[static_cast<std::size_t>(pair)].ring;
            int cell = static_cast<int>(wrap(state.sampleCounter, state.ringLength));
            double* out = output[_pair_output(pair)] + done;
            for (int i = 0; i < run; ++i)
            {
                const float tail = ring[static_cast<std::size_t>(cell)];
                ring[static_cast<std::size_t>(cell)] = 0.0f;
                if (++cell == state.ringLength)
                    cell = 0;
                const Eigen::Map<const Eigen::VectorXf> window(history + now + i - head + 1, head);
                const float headSum = kernel.dot(window);
                out[i] = (out[i] + static_cast<double>(headSum)) + static_cast<double>(tail);
            }

            for (auto& tier : state.tiers)
            {
                LinearFFTState::TierChannelState& channel = tier.channels[static_cast<std::size_t>(pair)];
                std::copy(history + now, history + now + run, channel.block.begin() + channel.fill);
                channel.fill += run;
                if (channel.fill == tier.blockSize)
                    _start_fft_job(tier, pair, state.sampleCounter + run - 1);
            }
        }
        state.sampleCounter += run;
        done += run;
    }
}

void Linear::_start_fft_job(LinearFFTState::Tier& tier, int pair, std::int64_t lastSample)
{
    LinearFFTState::TierChannelState& channel = tier.channels[static_cast<std::size_t>(pair)];
    const auto bins = static_cast<std::size_t>(tier.bins);
    tier.fft.fwd(channel.spectra.data() + static_cast<std::size_t>(channel.writeSlot) * bins, channel.block.data(),
                 tier.fftSize);
    channel.jobSlot = channel.writeSlot;
    std::fill(channel.accumulator.begin(), channel.accumulator.end(), Complex(0.0f, 0.0f));
    channel.jobProgress = 0;
    channel.jobFramesLeft = static_cast<int>(tier.jobSchedule.size()) - 1;
    channel.jobStart = lastSample - (tier.blockSize - 1);
    channel.jobActive = true;
    channel.writeSlot = (channel.writeSlot + 1) % tier.partitions;
    std::fill(channel.block.begin(), channel.block.begin() + tier.blockSize, 0.0f);
    if (tier.immediate)
        _advance_fft_job(tier, pair, 1);
    channel.fill = 0;
}

void Linear::_advance_fft_job(LinearFFTState::Tier& tier, int pair, int frames)
{
    LinearFFTState::TierChannelState& channel = tier.channels[static_cast<std::size_t>(pair)];
    if (!channel.jobActive)
        return;

    const std::int64_t total = tier.jobSchedule.back();
    const int jobFrames = static_cast<int>(tier.jobSchedule.size()) - 1;
    channel.jobFramesLeft = std::max(0, channel.jobFramesLeft - frames);
    const std::int64_t target = tier.jobSchedule[static_cast<std::size_t>(jobFrames - channel.jobFramesLeft)];

    const std::vector<Complex>& response = tier.responseSpectra[static_cast<std::size_t>(_pair_response(pair))];
    std::int64_t step = channel.jobProgress;
    while (step < target)
    {
        const int p = static_cast<int>(step / tier.bins);
        const int bin = static_cast<int>(step % tier.bins);
        const int count = static_cast<int>(std::min<std::int64_t>(target - step, tier.bins - bin));
        const int slot = (channel.jobSlot - p + tier.partitions) % tier.partitions;
        multiply_accumulate(channel.accumulator.data() + bin,
                            response.data() + static_cast<std::size_t>(p) * tier.bins + bin,
                            channel.spectra.data() + static_cast<std::size_t>(slot) * tier.bins + bin, count);
        step += count;
    }
    channel.jobProgress = target;

    if (channel.jobProgress == total)
    {
        // A product whose plain formula gives NaN in both parts (infinite
        // operands) leaves NaN in its bin; only then is the sum redone with the
        // complex type's own rules, which keep the infinities.
        const Eigen::Map<const Eigen::ArrayXf> parts(reinterpret_cast<const float*>(channel.accumulator.data()),
                                                     2 * static_cast<Eigen::Index>(tier.bins));
        if (std::isnan(parts.sum())) // one vectorised pass; NaN anywhere makes the sum NaN
            _accumulate_with_infinities(tier, pair);
        tier.fft.inv(channel.timeBlock.data(), channel.accumulator.data(), tier.fftSize);
        add_into_ring(fftState->outputs[static_cast<std::size_t>(pair)].ring, channel.jobStart + tier.offset,
                      channel.timeBlock.data(), tier.fftSize);
        channel.jobActive = false;
    }
}

void Linear::_accumulate_with_infinities(LinearFFTState::Tier& tier, int pair)
{
    LinearFFTState::TierChannelState& channel = tier.channels[static_cast<std::size_t>(pair)];
    const std::vector<Complex>& response = tier.responseSpectra[static_cast<std::size_t>(_pair_response(pair))];
    const auto bins = static_cast<std::size_t>(tier.bins);
    std::fill(channel.accumulator.begin(), channel.accumulator.end(), Complex(0.0f, 0.0f));
    for (int p = 0; p < tier.partitions; ++p)
    {
        const auto slot = static_cast<std::size_t>((channel.jobSlot - p + tier.partitions) % tier.partitions);
        for (std::size_t f = 0; f < bins; ++f)
        {
            const Complex a = response[static_cast<std::size_t>(p) * bins + f];
            const Complex b = channel.spectra[slot * bins + f];
            Complex product(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
            if (std::isnan(product.real()) && std::isnan(product.imag()))
                product = a * b;
            channel.accumulator[f] += product;
        }
    }
}

} // namespace neural
