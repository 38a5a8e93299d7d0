#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan
{
class ChorusPlovanProcessor;

// The editor's preset manager: lists factory and user presets, loads, saves
// and deletes them. A plain object owned by the editor.
class PresetBrowser
{
public:
    explicit PresetBrowser(ChorusPlovanProcessor& processorToUse);
    ~PresetBrowser();

    // Opens the preset menu at the target (the editor's PRESETS button).
    void showMenu(juce::Component* target);

private:
    ChorusPlovanProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};
} // namespace chorusplovan
