#pragma once

#include <juce_core/juce_core.h>

#include <string_view>
#include <vector>

namespace chorusplovan {
// One audio interface or preamp of the embedded calibration table.
struct CalibrationEntry
{
    juce::String brand;
    juce::String model;
    juce::String generation;
    bool isPreamp = false;
    bool hasLevel = false;
    double level = 0.0; // instrument-input level in dBu (preamps: minimum gain in dB)
    bool hasMic = false;
    double micDbu = 0.0; // maximum mic-input level, the fallback without an instrument level
    bool approximate = false;
    juce::String confidence;
    juce::String source;

    // How the device is named to the user and stored as the calibration
    // device: brand and model, then the generation in parentheses if any.
    juce::String displayName() const;
};

// The embedded list of interfaces and preamps with their published input levels.
struct CalibrationTable
{
    std::vector<CalibrationEntry> interfaces;
    std::vector<CalibrationEntry> preamps;
    double interfaceDefaultDbu = 13.0;
    double preampDefaultDbu = 23.2;

    // Parses a table document. A document that does not parse, or any malformed
    // row, leaves both lists empty (the calibration menu then stays hidden); a
    // fallback level read before the fault keeps its new value. Never throws.
    static CalibrationTable parse(std::string_view json);

    // The table compiled into the plug-in.
    static CalibrationTable fromEmbeddedResource();
};
} // namespace chorusplovan
