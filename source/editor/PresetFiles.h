#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

// Reading and writing preset files: a small JSON object holding a display name
// and the normalised values of the "rate" and "depth" parameters. Everything
// read here comes from outside (the user's folder, other versions of the
// plug-in), so every reader takes any bytes without crashing or hanging.
namespace chorusplovan::presetfiles {
// A real preset is a few dozen bytes; anything far larger is not one.
inline constexpr std::size_t maxPresetBytes = 64 * 1024;

// Value a reader takes for a missing "rate" or "depth".
inline constexpr double missingValue = 0.5;

// The parameter values a preset applies, already limited to 0 ... 1.
struct PresetValues
{
    double rate = missingValue;
    double depth = missingValue;
};

// What a preset's bytes hold. `values` is empty when the preset must change
// nothing: not JSON, not an object, no "params" object, or a value that is
// present but not a finite number.
struct PresetContent
{
    juce::String name; // empty when missing or not a string
    std::optional<PresetValues> values;
};

// Parses preset bytes. Safe for any input, including null data.
PresetContent parsePreset(const char* data, std::size_t size);

// The "name" member of preset bytes, or an empty string.
juce::String readPresetName(const char* data, std::size_t size);

// The whole content of a preset file, or nothing when it is not a regular
// file (directories, FIFOs, devices, links to them), is larger than
// maxPresetBytes or cannot be read. Never blocks on a special file.
std::optional<juce::MemoryBlock> readPresetFile(const juce::File& file);

// The name a user preset file is listed under: its "name", or the file name
// without extension when that is empty. Nothing when the file cannot be read.
std::optional<juce::String> listedPresetName(const juce::File& file);

// The text of a preset file: two-space indent, "name" first, "depth" before
// "rate", shortest round-trip numbers, raw UTF-8, no final newline.
std::string presetFileText(const juce::String& name, double rate, double depth);

// Writes text into target through a temporary sibling that is renamed over it
// only once the whole text is known to be on disk, so the old file survives a
// full disk or a crash. Returns false, with the target untouched and no
// temporary file left, when anything fails.
bool writePresetFile(const juce::File& target, const std::string& text);
} // namespace chorusplovan::presetfiles
