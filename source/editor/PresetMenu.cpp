/*
 * Turns the preset lists into a popup menu and a chosen item id back into an action and a preset.
 * An id is a range's first id plus a list position, so build and decode must agree on the ranges
 * and their limits. A caller builds the menu, passes the chosen id to decode, then gives the
 * result to shownPreset with the same lists the menu was built from; other lists could yield a
 * different preset at that position.
 */
#include "editor/PresetMenu.h"

#include "editor/OneLineText.h"
#include "editor/PresetFileNames.h"

namespace chorusplovan::presetmenu {
namespace {
juce::String moreLine(size_t hidden)
{
    return "(" + juce::String(static_cast<juce::int64>(hidden)) + " more not shown)";
}

// One item per preset from firstId on, at most maxItems, then a disabled
// line counting the rest.
void addPresetItems(juce::PopupMenu& menu, const std::vector<PresetInfo>& presets, int firstId, int maxItems)
{
    // The limit keeps firstId + i inside its range: with 100 user presets the delete list gets ids
    // 4000 to 4092 and a line counting the other 7.
    const auto shown = std::min(presets.size(), static_cast<size_t>(maxItems));
    for (size_t i = 0; i < shown; ++i)
        menu.addItem(firstId + static_cast<int>(i), lineText(presets[i].name));
    if (presets.size() > shown)
        menu.addItem(inert, moreLine(presets.size() - shown), false);
}
} // namespace

juce::String lineText(const juce::String& name)
{
    // Cut by code points first, so the width measurement in elided only sees a short line.
    const auto line = presetnames::menuText(name);
    return onelinetext::elided(line, juce::LookAndFeel::getDefaultLookAndFeel().getPopupMenuFont(), maxNameWidth);
}

juce::PopupMenu build(const ShownPresets& shown, const juce::String& currentPresetName)
{
    return build(shown.factory, shown.user, currentPresetName);
}

juce::PopupMenu build(const std::vector<PresetInfo>& factoryPresets, const std::vector<PresetInfo>& userPresets,
                      const juce::String& currentPresetName)
{
    juce::PopupMenu menu;
    menu.addItem(header,
                 currentPresetName.isEmpty() ? juce::String("No preset selected")
                                             : "Preset: " + lineText(currentPresetName),
                 false);
    menu.addSeparator();

    if (!factoryPresets.empty())
    {
        juce::PopupMenu factory;
        addPresetItems(factory, factoryPresets, factoryFirst, maxFactoryItems);
        menu.addSubMenu("Factory", factory);
    }

    juce::PopupMenu user;
    if (userPresets.empty())
        user.addItem(noUserPresets, "(no user presets yet -- Save Preset)", false);
    else
        addPresetItems(user, userPresets, userFirst, maxUserItems);
    menu.addSubMenu("User", user);

    if (factoryPresets.empty() && userPresets.empty())
        menu.addItem(noPresets, "No presets available yet", false);

    menu.addSeparator();
    menu.addItem(restoreDefaults, "Default");
    menu.addItem(save, "Save Preset");

    if (!userPresets.empty())
    {
        juce::PopupMenu remove;
        // Filled from the user list in the same order as the "User" submenu, so a delete position
        // also indexes shown.user.
        addPresetItems(remove, userPresets, deleteFirst, maxDeleteItems);
        menu.addSubMenu("Delete User Preset...", remove);
    }
    return menu;
}

Choice decode(int id)
{
    if (id == restoreDefaults)
        return {Action::restoreDefaults, -1};
    if (id == save)
        return {Action::save, -1};
    // Each range is half-open: 2005 gives loadUser with index 5, while 4093 is already past the
    // delete range and falls through to nothing, as does the 0 JUCE reports for a dismissed menu.
    if (id >= factoryFirst && id < factoryFirst + maxFactoryItems)
        return {Action::loadFactory, id - factoryFirst};
    if (id >= userFirst && id < userFirst + maxUserItems)
        return {Action::loadUser, id - userFirst};
    if (id >= deleteFirst && id < deleteFirst + maxDeleteItems)
        return {Action::deleteUser, id - deleteFirst};
    return {};
}

// The result points into shown, so it is valid only while that object lives and its lists are not
// changed.
const PresetInfo* shownPreset(const Choice& choice, const ShownPresets& shown)
{
    const auto at = [&choice](const std::vector<PresetInfo>& list) -> const PresetInfo* {
        return choice.index >= 0 && static_cast<size_t>(choice.index) < list.size()
                   ? &list[static_cast<size_t>(choice.index)]
                   : nullptr;
    };
    switch (choice.action)
    {
    case Action::loadFactory:
        return at(shown.factory);
    case Action::loadUser:
    case Action::deleteUser:
        return at(shown.user);
    case Action::nothing:
    case Action::restoreDefaults:
    case Action::save:
        break;
    }
    return nullptr;
}
} // namespace chorusplovan::presetmenu
