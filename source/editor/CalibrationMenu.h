#pragma once

#include "plugin/CalibrationTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace chorusplovan::calibrationmenu {
// Menu item ids. A device's id is its category's base plus its position in
// the table's list, so one category offers at most maxEntriesPerCategory
// devices: a longer list would run into the next category's ids.
inline constexpr int interfaceBaseId = 1000;
inline constexpr int preampBaseId = 2000;
inline constexpr int maxEntriesPerCategory = 1000;
inline constexpr int notListedInterfaceId = 10;
inline constexpr int notListedPreampId = 11;
inline constexpr int cancelId = 4095;

// Where a calibration level came from; the numbers are the result kinds the
// panel shows (published level, microphone estimate, category average).
enum class LevelKind
{
    published = 0,
    estimatedFromMic = 1,
    typicalAverage = 2
};

// What one menu result asks for: the level in dBu as the table gives it,
// where that level came from, and the device name to remember.
struct Choice
{
    double level = 0.0;
    LevelKind kind = LevelKind::published;
    juce::String deviceName;
};

// True when the table offers nothing to choose: the menu is then never shown.
bool hasNoDevices(const CalibrationTable& table);

// The device menu: "Audio Interface" and "Microphone Preamp", each with one
// sub-menu per brand (brands and items in code-point order) and a "Not
// listed" item, then "Cancel". Categories without devices are left out.
juce::PopupMenu build(const CalibrationTable& table);

// The calibration a menu result stands for, or nothing for a dismissed menu,
// "Cancel", an id the table has no row for, or a row without any finite level.
std::optional<Choice> choiceFor(const CalibrationTable& table, int menuResult);

// A level in dBu as the panel writes it: one decimal ("13.0", "-4.0").
juce::String formatLevel(double levelDbu);

// The panel's line after a calibration, e.g. "Zoom U-22: 8.7 dBu".
juce::String resultLine(const juce::String& deviceName, double levelDbu, LevelKind kind);

// The text of the confirmation box.
juce::String resultMessage(double levelDbu, LevelKind kind);
} // namespace chorusplovan::calibrationmenu
