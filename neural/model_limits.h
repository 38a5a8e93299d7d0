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
// the work of each (work_per_sample below): a standard-sized WaveNet asks for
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

// The memory a model keeps for blocks (it grows with the largest block a
// host promises), counted at Reset: at most 2^28 bytes. A WaveNet runs longer
// blocks in slices of kMaxSliceFrames, so that its buffers stop growing there
// (and a deep model's blocks stay in the caches).
constexpr std::int64_t kMaxBlockMemoryBytes = std::int64_t{1} << 28;
constexpr int kMaxSliceFrames = 1024;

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

// The memory of a model's per-block buffers, in bytes per frame of the
// largest block: per_frame for every frame, per_slice_frame for frames up to
// kMaxSliceFrames.
struct BlockMemory
{
    std::int64_t per_frame = 0;
    std::int64_t per_slice_frame = 0;

    std::int64_t bytes(int frames) const;
};

// Estimated from a config the architecture's parser has accepted, as the
// work below is; nested models included.
BlockMemory block_memory(const std::string& architecture, const nlohmann::json& config);

// Throws std::runtime_error naming the limit when the buffers for blocks of
// this many frames would take more than kMaxBlockMemoryBytes.
void check_block_memory(const BlockMemory& memory, int frames);

// The work of one sample of a model, from its architecture, its config (with
// the models nested in it) and the number of its own weights: every weight is
// a multiply-add, and each layer, channel and recurrent step adds what its
// activations, copies and calls cost beyond its weights, measured on the
// slowest shapes. Reads only what the architecture's parser has accepted.
std::int64_t work_per_sample(const std::string& architecture, const nlohmann::json& config, std::int64_t own_weights);

// The error naming the limit when impulse responses of this many taps, over
// this many channel pairs, exceed kMaxLinearTaps or kMaxLinearPairTaps; empty
// when they do not. Callers check before they resample or allocate, and throw
// the kind of error their own contract names.
std::string linear_taps_error(double taps, std::int64_t pairs);

// The weights of the models nested in a config (Sequential, container,
// condition model): every "weights" array anywhere inside it. They run on
// every sample of the model that holds them.
std::int64_t nested_weight_count(const nlohmann::json& config);

} // namespace neural
