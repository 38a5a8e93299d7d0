#pragma once

#include <juce_core/juce_core.h>

namespace chorusplovan {
// One entry of the preset lists: either a factory preset compiled into the
// plug-in or a user preset file in the presets folder.
struct PresetInfo
{
    juce::String name; // shown in the menu
    bool isFactory = false;
    juce::File file;           // user presets only
    juce::String resourceName; // factory presets only: the embedded resource

    // True when both entries stand for the same preset: the same embedded
    // resource or the same user file, whatever their names or places in a
    // list.
    bool isSamePresetAs(const PresetInfo& other) const
    {
        if (isFactory != other.isFactory)
            return false;
        return isFactory ? resourceName == other.resourceName : file != juce::File() && file == other.file;
    }
};
} // namespace chorusplovan
