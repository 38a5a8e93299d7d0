#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The checks that keep bad numbers out of, and away from, the pedal chain.
namespace chorusplovan::guards {

// Input samples are clamped here: far above any real signal, low enough that
// the captures and the chorus cannot overflow.
constexpr float kInputLimit = 64.0f;
// A chunk is silent when no sanitised sample is above this magnitude.
constexpr float kSilenceThreshold = 1.0e-7f;

// In place over every channel: NaN becomes 0, anything beyond +-kInputLimit
// (infinities included) becomes +-kInputLimit. Returns whether the sanitised
// chunk is silent (a chunk without samples or channels counts as silent).
bool sanitiseAndTestSilence(juce::AudioBuffer<float>& chunk) noexcept;

// In place over every channel: non-finite samples become 0. Returns whether
// any was found.
bool zeroNonFinite(juce::AudioBuffer<float>& chunk) noexcept;

// Raw parameter value, or fallback when the pointer is missing or the value is
// non-finite or outside [minValue, maxValue]. A restored state can carry any
// number; the chain must only ever see values of the parameter's own range.
float readParameter(const std::atomic<float>* raw, float minValue, float maxValue, float fallback) noexcept;

// A switch parameter (raw range 0..1) is on at 0.5 and above; missing,
// non-finite or out-of-range values read as off, its default.
bool readSwitch(const std::atomic<float>* raw) noexcept;

} // namespace chorusplovan::guards
