#pragma once

#include "editor/PresetInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The PRESETS menu: its item ids, how it is built from the preset lists and
// what a chosen id asks for.
namespace chorusplovan::presetmenu {
enum ItemId : int
{
    factoryFirst = 1000, // + position in the factory list
    userFirst = 2000,    // + position in the user list
    save = 3000,
    deleteFirst = 4000,   // + position in the user list
    noUserPresets = 4093, // disabled
    noPresets = 4094,     // disabled
    inert = 4095,         // disabled lines that only inform
    restoreDefaults = 4500,
    header = 0xffff // disabled first line
};

// How many entries each list shows: every id of a shown entry stays inside
// its own range, below the next fixed id. Beyond that, one disabled line
// says how many more there are.
inline constexpr int maxFactoryItems = userFirst - factoryFirst;
inline constexpr int maxUserItems = save - userFirst;
inline constexpr int maxDeleteItems = noUserPresets - deleteFirst;

// The widest a name is drawn in a menu line, in pixels of the menu's font:
// wider names (64 code points of wide script) are cut and end in an ellipsis,
// so that one name never makes the menu wider than a small screen, where the
// framework would squeeze every line of it.
inline constexpr float maxNameWidth = 800.0f;

// A name as its menu line shows it: on one line (presetnames::menuText) and
// at most maxNameWidth wide in the default look-and-feel's menu font.
juce::String lineText(const juce::String& name);

// The lists a menu was built from. Its choice is answered from them, so it
// acts on the preset its line showed even when files came or went while the
// menu was open.
struct ShownPresets
{
    std::vector<PresetInfo> factory;
    std::vector<PresetInfo> user;
};

juce::PopupMenu build(const ShownPresets& shown, const juce::String& currentPresetName);
juce::PopupMenu build(const std::vector<PresetInfo>& factoryPresets, const std::vector<PresetInfo>& userPresets,
                      const juce::String& currentPresetName);

enum class Action
{
    nothing,
    restoreDefaults,
    loadFactory,
    loadUser,
    save,
    deleteUser
};

struct Choice
{
    Action action = Action::nothing;
    int index = -1; // position in the list the action refers to
};

// What a chosen id asks for; ids no enabled item carries ask for nothing.
Choice decode(int id);

// The preset whose line carried a choice in a menu built from shown; null
// for choices that name no preset or a position the menu did not show.
const PresetInfo* shownPreset(const Choice& choice, const ShownPresets& shown);
} // namespace chorusplovan::presetmenu
