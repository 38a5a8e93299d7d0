#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace neural {

// Model files are outside input. Besides the memory bounds of the layers
// (conv_shape.h), loading refuses what would make the host work for minutes:
// every Reset runs a model's prewarm, silence as long as its receptive field,
// through the whole model.

// A top-level "sample_rate", when given, must be a rate audio is recorded at.
constexpr double kMinModelSampleRate = 100.0;
constexpr double kMaxModelSampleRate = 384000.0;

// The longest prewarm a model (with everything nested in it) may ask for:
// 2^18 samples, about 5.5 s at 48 kHz.
constexpr std::int64_t kMaxPrewarmSamples = std::int64_t{1} << 18;

// The most prewarm work a model may ask for, counted as prewarm samples times
// the work of each (DSP::GetWorkPerSample): a standard-sized WaveNet asks for
// about 10^8, and 2^31 is half a second or so per Reset.
constexpr std::int64_t kMaxPrewarmWork = std::int64_t{1} << 31;

// The most work one sample of a model may cost, in multiply-adds or the time
// they take: a standard-sized WaveNet costs about 3 x 10^4. A block of 4096
// samples at this bound costs what the longest prewarm may, so that no
// file's first block takes longer than its Reset.
constexpr std::int64_t kMaxWorkPerSample = std::int64_t{1} << 19;

// A Linear model's impulse responses, as the file gives them and as Reset
// resamples them to the processing rate: at most 2^18 taps each (about 5.5 s
// at 48 kHz), at most 2^20 taps over all its channel pairs (which bounds its
// histories, spectra and the work of each sample), and at most 2048 channels.
constexpr std::int64_t kMaxLinearTaps = std::int64_t{1} << 18;
constexpr std::int64_t kMaxLinearPairTaps = kMaxWorkPerSample;
constexpr int kMaxLinearChannels = 2048;

// How deep the JSON of a model file may nest, and how many models may sit
// inside one another (Sequential, container, condition model). A real model
// file is 5 to 10 levels deep, with at most two or three models nested; the
// loader, copying and walking the tree, never recurses deeper than this.
constexpr int kMaxModelFileDepth = 64;
constexpr int kMaxModelNesting = 8;

// The memory a model keeps beyond its weights, the buffers for the largest
// block a host promises included: at most 2^28 bytes. Every model counts its
// own from its shape, in the code that sizes the buffers
// (DSP::GetBlockMemoryBytes), and the count is checked before anything is
// allocated: at Reset, and while a file's models are built. A WaveNet runs
// longer blocks in slices of kMaxSliceFrames, so that its buffers stop growing
// there (and a deep model's blocks stay in the caches).
constexpr std::int64_t kMaxBlockMemoryBytes = std::int64_t{1} << 28;
constexpr int kMaxSliceFrames = 1024;

// What a model's parts cost beyond their weights, in multiply-adds per
// sample: every weight is one, and each call, layer, channel and recurrent
// step adds what its activations, copies and calls cost. A call costs the
// most when a block is a single frame (a host may hand over such blocks):
// measured there, a shape of one-channel parts costs at most about three
// times as long per counted multiply-add as a dense layer at block 512
// (bench_model_limits_bench, "ns_per_work"). A dense layer's multiply-add
// takes some 0.06 ns.
// A WaveNet layer or layer array, a post-stack head convolution: the dozen
// calls of each block, some 90 ns at one frame.
constexpr std::int64_t kLayerWork = 256;
// A gated or blended layer's activation: two more calls for every frame.
constexpr std::int64_t kGatedLayerWork = 320;
// A channel of such a layer: its activation, sums and copies.
constexpr std::int64_t kChannelWork = 32;
// A FiLM site: a pointwise convolution of the condition and a pass over the
// rows it modulates (and one more to copy them back); its calls cost about
// three quarters of a layer's.
constexpr std::int64_t kFilmSiteWork = 3 * kLayerWork / 4;
// A ConvNet block: its convolution, batch normalisation and activation
// calls, some 60 ns at one frame.
constexpr std::int64_t kConvNetBlockWork = 320;
// A model in a Sequential: its call and the copy between stages.
constexpr std::int64_t kNestedModelWork = 128;
// An LSTM layer's step, and each unit of it: an exact tanh takes as long as
// some 30 multiply-adds.
constexpr std::int64_t kRecurrentStepWork = 320;
constexpr std::int64_t kRecurrentUnitWork = 128;

// Throws std::runtime_error unless rate is -1 (not given) or a finite number
// from kMinModelSampleRate to kMaxModelSampleRate.
void check_model_sample_rate(double rate);

// Throws std::runtime_error naming the limit when a receptive field or
// prewarm of this many samples exceeds kMaxPrewarmSamples. what names the model
// or part of it in the message.
void check_prewarm_samples(const std::string& what, std::int64_t samples);

// Throws std::runtime_error naming the limit when prewarm samples times
// the work of a sample exceeds kMaxPrewarmWork.
void check_prewarm_work(const std::string& what, std::int64_t samples, std::int64_t work);

// Throws std::runtime_error naming the limit when the work of a sample exceeds
// kMaxWorkPerSample.
void check_work_per_sample(const std::string& what, std::int64_t work);

// Throws std::runtime_error naming the limit when a model file's JSON (or the
// part of it given as value, found depth levels below the file's top) nests
// deeper than kMaxModelFileDepth. Walks the tree without recursion.
void check_json_depth(const nlohmann::json& value, int depth = 0);

// Throws std::runtime_error naming the limit when a model sits inside more
// than kMaxModelNesting others.
void check_model_nesting(int enclosing_models);

// Throws std::runtime_error naming the limit when a model's buffers for
// blocks of this many frames, bytes in all, would take more than
// kMaxBlockMemoryBytes.
void check_block_memory(std::int64_t bytes, int frames);

// Counts the buffers that the models of one model file keep from the moment
// they are built (a ConvNet's input history, say), before a block is
// promised: a model calls this before it allocates them. Throws
// std::runtime_error naming the limit when the models built so far in the
// load, with these, would keep more than kMaxBlockMemoryBytes. Outside a
// load only these bytes are checked.
void reserve_built_memory(const std::string& what, std::int64_t bytes);

// Opens the count of reserve_built_memory for the outermost load on this
// thread; the loads nested in it add to the same count.
class BuiltMemoryCount
{
public:
    BuiltMemoryCount();
    ~BuiltMemoryCount();
    BuiltMemoryCount(const BuiltMemoryCount&) = delete;
    BuiltMemoryCount& operator=(const BuiltMemoryCount&) = delete;

private:
    bool outermost;
};

// The error naming the limit when impulse responses of this many taps, over
// this many channel pairs, exceed kMaxLinearTaps or kMaxLinearPairTaps; empty
// when they do not. Callers check before they resample or allocate, and throw
// the kind of error their own contract names.
std::string linear_taps_error(double taps, std::int64_t pairs);

} // namespace neural
