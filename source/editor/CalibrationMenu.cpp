/*
 * Turns a calibration table into a two-category device menu and turns the chosen item id back into
 * a level with its origin. Building and resolving share no stored state: both derive the same
 * categories from the table and rely on the same id arithmetic, so a result must be resolved
 * against a table whose rows are in the same order as when the menu was built. The text functions
 * then word the level and its origin for display.
 */
#include "editor/CalibrationMenu.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace chorusplovan::calibrationmenu {
namespace {
// Holds a reference to the table's list, not a copy, so a Category must not outlive the table it
// was made from.
struct Category
{
    const char* title;
    const std::vector<CalibrationEntry>& entries;
    double fallbackDbu;
    int baseId;
    int notListedId;
};

Category interfacesOf(const CalibrationTable& table)
{
    return {"Audio Interface", table.interfaces, table.interfaceDefaultDbu, interfaceBaseId, notListedInterfaceId};
}

Category preampsOf(const CalibrationTable& table)
{
    return {"Microphone Preamp", table.preamps, table.preampDefaultDbu, preampBaseId, notListedPreampId};
}

juce::String notListedText()
{
    return juce::String("Not listed ") + juce::String::charToString(0x2014) + " use average";
}

juce::String itemText(const CalibrationEntry& entry)
{
    if (entry.generation.isEmpty())
        return entry.model;
    return entry.model + " (" + entry.generation + ")";
}

int offeredCount(const Category& category)
{
    // The minimum is taken before narrowing to int, so a very long list cannot overflow the cast.
    return (int) std::min<size_t>(category.entries.size(), (size_t) maxEntriesPerCategory);
}

// juce::String's ordering compares code points, case-sensitively: "API" and
// "ART" come before "Aphex", and "18i20" before "2i2".
bool byCodePoint(const juce::String& a, const juce::String& b)
{
    return a.compare(b) < 0;
}

juce::PopupMenu buildCategory(const Category& category)
{
    using Item = std::pair<int, juce::String>; // position in the list, item text
    // The comparator is a function pointer, so it must be passed in here: a default-constructed
    // one would be null.
    std::map<juce::String, std::vector<Item>, decltype(&byCodePoint)> brands(&byCodePoint);

    for (int i = 0; i < offeredCount(category); ++i)
    {
        const auto& entry = category.entries[(size_t) i];
        // The table position is stored before sorting, because the item id is built from it and
        // not from the place in the sub-menu.
        brands[entry.brand].emplace_back(i, itemText(entry));
    }

    juce::PopupMenu menu;
    for (auto& [brand, items] : brands)
    {
        // Rows with equal text keep their table order, and each still has its own id.
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return byCodePoint(a.second, b.second); });
        juce::PopupMenu brandMenu;
        for (const auto& [position, text] : items)
            brandMenu.addItem(category.baseId + position, text, true, false);
        menu.addSubMenu(brand, brandMenu);
    }

    menu.addSeparator();
    menu.addItem(category.notListedId, notListedText(), true, false);
    return menu;
}

bool isFinite(double value)
{
    return std::isfinite(value);
}

// The level a row stands for: its published level, else its microphone level,
// else the category's average. A non-finite number counts as missing.
std::optional<Choice> choiceForEntry(const CalibrationEntry& entry, double fallbackDbu)
{
    if (entry.hasLevel && isFinite(entry.level))
        return Choice{entry.level, LevelKind::published, entry.displayName()};
    if (entry.hasMic && isFinite(entry.micDbu))
        return Choice{entry.micDbu, LevelKind::estimatedFromMic, entry.displayName()};
    // The average still carries this device's name, unlike the "Not listed" choice.
    if (isFinite(fallbackDbu))
        return Choice{fallbackDbu, LevelKind::typicalAverage, entry.displayName()};
    return std::nullopt;
}
} // namespace

bool hasNoDevices(const CalibrationTable& table)
{
    // With both lists empty, build would leave only "Cancel".
    return table.interfaces.empty() && table.preamps.empty();
}

juce::PopupMenu build(const CalibrationTable& table)
{
    juce::PopupMenu root;
    for (const auto& category : {interfacesOf(table), preampsOf(table)})
        if (!category.entries.empty())
            root.addSubMenu(category.title, buildCategory(category));

    root.addSeparator();
    root.addItem(cancelId, "Cancel", true, false);
    return root;
}

std::optional<Choice> choiceFor(const CalibrationTable& table, int menuResult)
{
    for (const auto& category : {interfacesOf(table), preampsOf(table)})
    {
        if (menuResult == category.notListedId)
        {
            // Without a finite average this item gives no choice, although the menu still offers
            // it.
            if (!isFinite(category.fallbackDbu))
                return std::nullopt;
            return Choice{category.fallbackDbu, LevelKind::typicalAverage, "Not listed"};
        }

        // Id 2003 gives position 1003 for interfaces, beyond the 1000 offered at most, then
        // position 3 for preamps. Id 0 gives negative positions, and 4095 gives 3095 and 2095, so
        // neither matches a row.
        const int position = menuResult - category.baseId;
        if (position >= 0 && position < offeredCount(category))
            return choiceForEntry(category.entries[(size_t) position], category.fallbackDbu);
    }
    // A dismissed menu (0), "Cancel" and ids without a row change nothing.
    return std::nullopt;
}

juce::String formatLevel(double levelDbu)
{
    // For example, -0.04 rounds to "-0.0" and is returned as "0.0".
    const auto text = juce::String(levelDbu, 1);
    // A level just below zero reads as zero, not as "-0.0".
    return text == "-0.0" ? juce::String("0.0") : text;
}

juce::String resultLine(const juce::String& deviceName, double levelDbu, LevelKind kind)
{
    auto line = formatLevel(levelDbu) + " dBu";
    if (kind == LevelKind::estimatedFromMic)
        line << " (estimated from mic input)";
    else if (kind == LevelKind::typicalAverage)
        line << " (typical average)";

    // An empty name leaves out the colon as well.
    if (deviceName.isNotEmpty())
        line = deviceName + ": " + line;
    return line;
}

juce::String resultMessage(double levelDbu, LevelKind kind)
{
    auto message = "Calibration set to " + formatLevel(levelDbu);
    switch (kind)
    {
    case LevelKind::published:
        return message + " dBu.";
    case LevelKind::estimatedFromMic:
        return message + " dBu (estimated from mic input).\nThis device doesn't publish an instrument input spec.";
    case LevelKind::typicalAverage:
        return message + " dBu (typical average).\nNo data found for this model.";
    }
    // Reached only if kind holds a value outside the three enumerators; the level is then shown
    // without an origin.
    return message + " dBu.";
}
} // namespace chorusplovan::calibrationmenu
