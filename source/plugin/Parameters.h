#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace chorusplovan::params {
// Parameter IDs: hosts store automation and sessions under these, never rename.
inline constexpr const char* rate = "rate";
inline constexpr const char* depth = "depth";
inline constexpr const char* footswitch = "footswitch";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* bufferedBypass = "bufferedBypass";
inline constexpr const char* calibrationSource = "calibrationSource";
inline constexpr const char* calibrationLevel = "calibrationLevel";

inline constexpr int versionHint = 1;

// Type of the value tree that holds the parameters and root tag of the state.
inline constexpr const char* stateType = "PARAMETERS";

// A switch parameter is on when its raw value is at least this.
inline constexpr float switchThreshold = 0.5f;
inline bool isOn(float rawValue) noexcept
{
    return rawValue >= switchThreshold;
}
// The same for a raw-value pointer; a missing parameter is off.
inline bool isOn(const std::atomic<float>* raw) noexcept
{
    return raw != nullptr && isOn(raw->load());
}

// The seven parameters, in the order hosts list them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// All IDs in layout order.
const juce::StringArray& allIds();
} // namespace chorusplovan::params
