/*
 * Provides the common base for audio models and a variant that keeps past input samples for each
 * channel. A reset stores the sample rate, checks memory, sizes the buffers and may then run
 * silence through the model. Counting and allocating go through the same overridable sizing
 * routine, so the two stay in step. The history variant writes each block at one offset shared by
 * its channels; the derived model advances that offset after using the block.
 */
#include "neural/dsp.h"

#include "neural/buffer_sizer.h"
#include "neural/model_limits.h"

#include <algorithm>
#include <stdexcept>

namespace neural {

namespace {

// Block size used when a model is prewarmed before anyone promised one.
constexpr int kDefaultPrewarmBlock = 4096;

// Histories are sized to the receptive field plus this many blocks, so that a
// rewind (one copy of the receptive field) happens only every few blocks.
constexpr std::int64_t kHistoryBlocks = 32;

// Doubles from 2, so a minimum of 2 or less gives 2 and 4160 gives 8192.
std::int64_t nextPowerOfTwoAtLeast(std::int64_t minimum)
{
    std::int64_t size = 2;
    while (size < minimum)
        size *= 2;
    return size;
}

} // namespace

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate(expected_sample_rate_)
    , in_channels(in_channels_)
    , out_channels(out_channels_)
{
    if (in_channels_ < 1 || out_channels_ < 1)
        throw std::runtime_error("Channel counts must be positive");
}

// Buffers are sized even if there turn out to be no samples to run. Whole chunks can overshoot:
// 5000 samples with a maximum block of 4096 run as two chunks, 8192 frames.
void DSP::prewarm()
{
    if (max_buffer_size == 0)
        SetMaxBufferSize(kDefaultPrewarmBlock);
    const int samples = GetPrewarmSamples();
    if (samples == 0)
        return;
    // No longer than the prewarm itself, so that a short prewarm costs what
    // the loader counted at any largest block.
    const int chunk = std::max(1, std::min(max_buffer_size, samples));
    // The silent blocks count with the model's own buffers, before they are
    // allocated: a model of many channels asks for many of them.
    const std::int64_t silence = static_cast<std::int64_t>(in_channels + out_channels) * chunk * sizeof(double);
    check_block_memory(GetBlockMemoryBytes(max_buffer_size, kSameRate) + silence, max_buffer_size);

    std::vector<std::vector<double>> inputs(in_channels, std::vector<double>(chunk, 0.0));
    std::vector<std::vector<double>> outputs(out_channels, std::vector<double>(chunk, 0.0));
    std::vector<double*> inputPtrs, outputPtrs;
    for (auto& channel : inputs)
        inputPtrs.push_back(channel.data());
    for (auto& channel : outputs)
        outputPtrs.push_back(channel.data());

    // Whole chunks only: the model sees the block size it was prepared for.
    for (long long count = 0; count < samples; count += chunk)
        process(inputPtrs.data(), outputPtrs.data(), chunk);
}

// With 1 input and 2 outputs, the first output is a copy and the second is silence; surplus inputs
// are ignored.
void DSP::process(double** input, double** output, int num_frames)
{
    if (num_frames < 1)
        return;
    const int shared = std::min(in_channels, out_channels);
    for (int c = 0; c < shared; ++c)
        std::copy(input[c], input[c] + num_frames, output[c]);
    for (int c = shared; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0);
}

void DSP::Reset(double sample_rate, int max_buffer_size_)
{
    external_sample_rate = sample_rate;
    // Sizing comes before prewarming, which takes its chunk length from max_buffer_size.
    SetMaxBufferSize(max_buffer_size_);
    if (prewarm_on_reset)
        prewarm();
}

void DSP::SetPrewarmOnReset(bool prewarm)
{
    prewarm_on_reset = prewarm;
}

void DSP::SetMaxBufferSize(int max_buffer_size_)
{
    // Checked before anything is stored, so a throw here leaves the old maximum and buffers in
    // place.
    check_block_memory_(max_buffer_size_);
    max_buffer_size = max_buffer_size_;
    BufferSizer sizer = BufferSizer::allocating();
    size_buffers_(sizer, max_buffer_size_);
}

std::int64_t DSP::GetBlockMemoryBytes(int max_buffer_size_, double /*sample_rate*/)
{
    BufferSizer sizer = BufferSizer::counting();
    size_buffers_(sizer, max_buffer_size_);
    return sizer.bytes();
}

void DSP::size_buffers_(BufferSizer& /*sizer*/, int /*max_buffer_size*/)
{
}

std::int64_t DSP::GetWorkPerSample()
{
    return 0;
}

void DSP::check_block_memory_(int max_buffer_size_)
{
    check_block_memory(GetBlockMemoryBytes(max_buffer_size_, kSameRate), max_buffer_size_);
}

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    _set_receptive_field(receptive_field_, static_cast<int>(kHistoryBlocks) * receptive_field_);
}

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, int input_buffer_size,
               double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    _set_receptive_field(receptive_field_, input_buffer_size);
}

void Buffer::_set_receptive_field(int receptive_field_, int input_buffer_size)
{
    receptive_field = receptive_field_;
    input_buffers.resize(in_channels);
    for (auto& history : input_buffers)
        history.assign(static_cast<std::size_t>(std::max(input_buffer_size, 0)), 0.0f);
    output_buffers.resize(out_channels);
    // Starting one receptive field in leaves room to look back from the very first sample. An
    // input_buffer_size of 0 leaves the histories empty until they are sized or the first block
    // grows them.
    input_buffer_offset = receptive_field_;
}

void Buffer::size_histories_(BufferSizer& sizer, std::int64_t history, std::int64_t scratch)
{
    for (auto& channel : input_buffers)
        sizer.values(channel, history, 0.0f);
    for (auto& channel : output_buffers)
        sizer.values(channel, scratch, 0.0f);
    // A counting pass leaves the samples alone, so it must not move the write position either.
    if (sizer.allocates())
        input_buffer_offset = receptive_field;
}

void Buffer::_update_buffers_(double** input, int num_frames)
{
    // A receptive field of 64 and 128 frames need 64 + 32 * 128 = 4160 samples, which grows a
    // shorter history to 8192 zeros.
    const std::int64_t minimum = receptive_field + kHistoryBlocks * static_cast<std::int64_t>(num_frames);
    for (auto& history : input_buffers)
    {
        if (static_cast<std::int64_t>(history.size()) < minimum)
            history.assign(static_cast<std::size_t>(nextPowerOfTwoAtLeast(minimum)), 0.0f);
    }

    // The histories share one length, so the first stands for the rest. After a rewind the block
    // fits, because receptive_field + num_frames is no more than the minimum ensured above.
    if (input_buffer_offset + num_frames > static_cast<std::int64_t>(input_buffers[0].size()))
        _rewind_buffers_();

    for (int c = 0; c < in_channels; ++c)
    {
        float* history = input_buffers[c].data() + input_buffer_offset;
        for (int i = 0; i < num_frames; ++i)
            history[i] = static_cast<float>(input[c][i]);
    }

    for (auto& scratch : output_buffers)
        scratch.assign(static_cast<std::size_t>(std::max(num_frames, 0)), 0.0f);
}

// Keeps just the samples a model can still look back on. With a receptive field of 4 and an offset
// of 100, samples 96 to 99 move to 0 to 3 and writing resumes at 4. The offset must not be below
// receptive_field, or the copy would start before the buffer.
void Buffer::_rewind_buffers_()
{
    for (auto& history : input_buffers)
    {
        std::copy(history.begin() + (input_buffer_offset - receptive_field), history.begin() + input_buffer_offset,
                  history.begin());
    }
    input_buffer_offset = receptive_field;
}

} // namespace neural
