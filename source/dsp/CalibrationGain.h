#pragma once

#include <juce_dsp/juce_dsp.h>

#include <optional>

// The calibration gain around each neural capture: the capture was trained at a
// known analog level, so the digital signal is scaled to drive it as hard as the
// user's real source would drive the pedal, and scaled back afterwards.
namespace chorusplovan::calibration {

// Level a "Line" source is taken to have, in dBu.
constexpr float kLineLevelDbu = 4.0f;
// Output make-up so the captured stage sits at unity against the dry path.
constexpr float kOutputMakeupDb = 6.75f;
// Gains at or below this are applied as silence.
constexpr float kSilenceDb = -100.0f;

// Equality the gain memory uses to decide between holding and ramping: within
// the smallest normal float, or within one float epsilon of the larger
// magnitude; non-finite values only equal themselves. (JUCE 7's
// approximatelyEqual is absolute-only, which would ramp needlessly at high gains.)
bool approximatelyEqual(float a, float b) noexcept;

// Calibration target in dBu from the raw parameter values: source rounds to the
// nearest integer (ties to even); 0 is "Line" (+4 dBu), anything else is "DI"
// at the given level.
float targetLevelDbu(float sourceRaw, float levelRaw) noexcept;

// 10^(dB/20) in single precision, or 0 at or below kSilenceDb.
float decibelsToGain(float decibels) noexcept;

struct StageGains
{
    float input = 1.0f;
    std::optional<float> output; // absent when the capture declares no output level
};

// Linear gains before and after a capture whose metadata declares inputLevelDbu
// (and, optionally, outputLevelDbu), driven at targetDbu. Together they always
// amount to output level - input level + kOutputMakeupDb.
StageGains gainsFor(float targetDbu, float inputLevelDbu, std::optional<float> outputLevelDbu) noexcept;

// Scales the block in place by a gain moving geometrically from currentGain (on
// the first sample) to targetGain (on the last), then stores targetGain. Jumps
// straight to the target when there is nothing to ramp from (currentGain <= 0,
// e.g. the -1 of "not applied since reset"), to (targetGain <= 0), over (one
// sample), or when the two are approximately equal.
void applyGainRamped(juce::dsp::AudioBlock<float>& block, float& currentGain, float targetGain) noexcept;

} // namespace chorusplovan::calibration
