#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace neural {

class BufferSizer;

// Base of every neural model. Blocks of double samples go in and out, one
// array per channel; everything inside a model is single precision.
// Lifecycle: construct -> [SetPrewarmOnReset] -> Reset(rate, max block)
// -> process(...) per block, never more frames than the promised maximum.
class DSP
{
public:
    // Throws std::runtime_error "Channel counts must be positive" when either
    // count is below 1.
    DSP(int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    // Runs silence through the model until its state has settled. Allocates;
    // belongs to preparation, never to the audio thread.
    virtual void prewarm();
    // input: in_channels arrays, output: out_channels arrays, each holding at
    // least num_frames samples. The base copies matching channels and zeroes
    // the surplus outputs.
    virtual void process(double** input, double** output, int num_frames);
    virtual bool SupportsArbitrarySampleRate() { return false; }
    virtual int GetPrewarmSamples() { return 0; }
    // Stores the processing rate, sizes for max_buffer_size and prewarms when
    // prewarm_on_reset is set.
    virtual void Reset(double sample_rate, int max_buffer_size);
    virtual void SetPrewarmOnReset(bool prewarm);
    // Stores max_buffer_size and sizes the model's buffers for blocks up to
    // this many frames (size_buffers_); overrides must do the same. Throws
    // std::runtime_error naming the limit, before anything is sized, when the
    // buffers would be larger than model_limits.h allows.
    virtual void SetMaxBufferSize(int max_buffer_size);

    // The bytes the model's buffers take once sized for blocks of up to
    // max_buffer_size frames, models inside it included, beyond its weights:
    // by a Reset at sample_rate (the Linear model's responses follow the
    // rate), or by SetMaxBufferSize at the rate it has (kSameRate). Counted by
    // the code that sizes them (size_buffers_ with a counting sizer), so that
    // the count is what the model keeps. Allocates nothing.
    virtual std::int64_t GetBlockMemoryBytes(int max_buffer_size, double sample_rate);
    static constexpr double kSameRate = 0.0;
    // The work of one sample, models inside it included, in multiply-adds:
    // its weights and what its calls, layers, channels and steps cost beyond
    // them (model_limits.h), from the model's own shape.
    virtual std::int64_t GetWorkPerSample();

    // Capture loudness from the model file's metadata; set only by the loader.
    std::optional<double> loudness;
    // Rate the model was trained at; -1 when the model file gives none.
    double expected_sample_rate;
    // Processing rate last given to Reset.
    std::optional<double> external_sample_rate;
    // Largest block promised through SetMaxBufferSize; 0 until set.
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int in_channels;
    int out_channels;
    // Levels from the metadata keys "input_level_dbu" / "output_level_dbu";
    // set only by the loader.
    std::optional<float> input_level_dbu;
    std::optional<float> output_level_dbu;

protected:
    // Throws when blocks of this many frames need more buffers than allowed.
    void check_block_memory_(int max_buffer_size);
    // Sizes every buffer the model keeps for blocks of up to max_buffer_size
    // frames, or only counts them: SetMaxBufferSize and GetBlockMemoryBytes
    // both run it. The base keeps none.
    virtual void size_buffers_(BufferSizer& sizer, int max_buffer_size);
};

// A model that keeps a per-channel float history of its input, long enough
// for its receptive field. The history is a linear buffer used as a sliding
// window: each block is written at input_buffer_offset with receptive_field
// samples of past in front of it; the subclass advances the offset itself
// after computing a block.
class Buffer : public DSP
{
public:
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);
    // As above with a history of input_buffer_size samples per channel, for a
    // subclass that sizes the history itself.
    Buffer(int in_channels, int out_channels, int receptive_field, int input_buffer_size, double expected_sample_rate);

    // Stores a block of input at input_buffer_offset, rewinding or growing the
    // histories first when the block would not fit, and clears the output
    // scratch to the block length.
    virtual void _update_buffers_(double** input, int num_frames);
    // Moves the receptive_field samples before the offset to the start.
    virtual void _rewind_buffers_();
    void _set_receptive_field(int receptive_field, int input_buffer_size);

    // Sizes each input history to history frames of zeros (the offset back at
    // the receptive field) and each output scratch to scratch frames.
    void size_histories_(BufferSizer& sizer, std::int64_t history, std::int64_t scratch);

    int receptive_field = 0;
    std::int64_t input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};

} // namespace neural
