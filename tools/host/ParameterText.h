#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// Values for the plug-in's parameters as a user types them on the command
// line, turned into normalised values the same way in every format.
//
// A format's own text conversion cannot be trusted for that: a VST3 host asks
// the plug-in, so "1" turns a switch on, while JUCE's LV2 host looks the text
// up among the scale point labels and silently falls back to the default for
// anything else. So only what every format shows alike is used: the texts of
// a discrete parameter's states, and the plain ends of a continuous range.
namespace plovanhost {
// The normalised value that `text` asks of `parameter`:
// - a discrete parameter (a switch or a choice) takes the text of one of its
//   states ("NORMAL", "DI", any case), its index as a whole number (0 or 1 for
//   a switch: the plug-in's own plain value), or on/off, true/false, yes/no
//   when it has two states;
// - a continuous parameter takes a number in its own units within its range.
// Anything else gives nullopt and an error sentence that names `id`.
std::optional<float> normalisedValueForText(juce::AudioProcessorParameter& parameter, const juce::String& id,
                                            const juce::String& text, juce::String& error);

// Whether the parameter now holds `normalised`, as far as its states or its
// displayed number tell (formats may round a continuous value on the way).
bool holdsValue(const juce::AudioProcessorParameter& parameter, float normalised);

// A plain number: digits, sign, point and exponent only, finite.
std::optional<double> parseNumber(const juce::String& text);
} // namespace plovanhost
