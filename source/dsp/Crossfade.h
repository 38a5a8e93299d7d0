#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Linear crossfades between the chain's output and an alternative signal (the
// buffered tone, or the latency-aligned dry input), driven by a smoother whose
// value is the share of the alternative: 0 = chain only, 1 = alternative only.
namespace chorusplovan::crossfade {

// Starts a ramp towards target from wherever the smoother is, over its full
// ramp length, unless target is approximately the present target. (JUCE 7's
// setTargetValue compares exactly, so a target that differs by rounding
// would restart a ramp.)
void setTarget(juce::SmoothedValue<float>& mix, float target) noexcept;

// Mixes channels c < numChannels of chunk towards the same channels of
// alternative. While ramping the smoother advances one value per sample,
// shared by every channel; at rest at 1 or above the alternative replaces the
// chunk; at rest below 1 the chunk is left alone.
void apply(juce::SmoothedValue<float>& mix, const juce::AudioBuffer<float>& alternative,
           juce::AudioBuffer<float>& chunk, int numChannels) noexcept;

} // namespace chorusplovan::crossfade
