#pragma once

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
// the weights that run on each of them: a standard-sized WaveNet asks for
// about 10^8, and 2^31 is a second or so of work per Reset.
constexpr std::int64_t kMaxPrewarmWork = std::int64_t{1} << 31;

// Throws std::runtime_error unless rate is -1 (not given) or a finite number
// from kMinModelSampleRate to kMaxModelSampleRate.
void check_model_sample_rate(double rate);

// Throws std::runtime_error naming the limit when a receptive field or
// prewarm of this many samples exceeds kMaxPrewarmSamples. what names the model
// or part of it in the message.
void check_prewarm_samples(const std::string& what, std::int64_t samples);

// Throws std::runtime_error naming the limit when prewarm samples times
// weights exceeds kMaxPrewarmWork.
void check_prewarm_work(const std::string& what, std::int64_t samples, std::int64_t weights);

} // namespace neural
