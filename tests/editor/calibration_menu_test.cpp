// The device menu built from a calibration table, walked without a display,
// and what each of its results asks for.
#include "editor_test_harness.h"

#include "editor/CalibrationMenu.h"

#include <map>
#include <set>
#include <vector>

using chorusplovan::CalibrationEntry;
using chorusplovan::CalibrationTable;
namespace menu = chorusplovan::calibrationmenu;

namespace {
// Flattens the device menu into a plain list, so its texts, ids and flags can be checked without
// opening a window. walk() turns the PopupMenu tree into WalkedItems that remember their path of
// sub-menu titles, itemsAt() picks one level of that list, and textsOf() reduces a level to
// strings for comparison. The tests then feed ids to choiceFor() and levels to the result text
// functions. Each test loads or builds its own tables, so they can run in any order.
struct WalkedItem
{
    juce::StringArray path; // texts of the sub-menus that hold the item
    juce::String text;
    int id = 0;
    bool enabled = false;
    bool ticked = false;
    bool separator = false;
    bool subMenu = false;
};

// Depth first: a sub-menu's own record comes before the records of its contents, and siblings keep
// their menu order. Results are appended to out, so one vector serves the whole recursion.
void walkInto(const juce::PopupMenu& m, const juce::StringArray& path, std::vector<WalkedItem>& out)
{
    // The iterator stays on one level by default. Descending by hand below is what lets each item
    // learn its path.
    juce::PopupMenu::MenuItemIterator it(m);
    while (it.next())
    {
        const auto& item = it.getItem();
        // An item that opens a sub-menu is recorded too, under the path of the level it sits in,
        // not under its own title.
        out.push_back(
            {path, item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator, item.subMenu != nullptr});
        if (item.subMenu != nullptr)
        {
            // Extends a copy, because path is still needed unchanged for the remaining siblings of
            // this level.
            auto inner = path;
            inner.add(item.text);
            walkInto(*item.subMenu, inner, out);
        }
    }
}

std::vector<WalkedItem> walk(const juce::PopupMenu& m)
{
    std::vector<WalkedItem> items;
    walkInto(m, {}, items);
    return items;
}

// The items directly inside the sub-menu at `path` (the root for an empty path).
std::vector<WalkedItem> itemsAt(const std::vector<WalkedItem>& all, const juce::StringArray& path)
{
    std::vector<WalkedItem> level;
    for (const auto& item : all)
        if (item.path == path)
            level.push_back(item);
    // Paths must match in full, so {"Audio Interface"} gives the brands but none of the devices
    // one level deeper.
    return level;
}

// Separators have no useful text, so they appear as "---". Comparing whole lists then also catches
// a separator that is missing or in the wrong place.
juce::StringArray textsOf(const std::vector<WalkedItem>& items)
{
    juce::StringArray texts;
    for (const auto& item : items)
        texts.add(item.separator ? juce::String("---") : item.text);
    return texts;
}

// The three escaped bytes are the UTF-8 form of an em dash, hence fromUTF8 rather than the plain
// constructor, which expects ASCII. The space after \x94 also ends the hex escape.
const juce::String notListed = juce::String::fromUTF8("Not listed \xe2\x80\x94 use average");

// A made-up row with a finite level of 10.0, which counts as published data. Tests that need
// missing or unusable data change the fields afterwards.
CalibrationEntry row(juce::String brand, juce::String model, juce::String generation = {})
{
    CalibrationEntry entry;
    entry.brand = std::move(brand);
    entry.model = std::move(model);
    entry.generation = std::move(generation);
    entry.hasLevel = true;
    entry.level = 10.0;
    return entry;
}

// Every enabled item that can be chosen (a device, "Not listed" or "Cancel")
// must carry its own id: two equal ids would apply the wrong device.
void expectChoosableIdsUnique(const std::vector<WalkedItem>& items)
{
    // Holds ids from the whole list passed in. Given a complete walk, it therefore also catches an
    // interface and a preamp sharing an id.
    std::set<int> seen;
    for (const auto& item : items)
    {
        // Separators and sub-menu titles are not choices, so their ids do not matter.
        if (item.separator || item.subMenu)
            continue;
        EXPECT_TRUE(item.enabled) << item.text;
        EXPECT_FALSE(item.ticked) << item.text;
        // PopupMenu reports 0 when it is dismissed, so an item with id 0 could not be told from no
        // choice at all.
        EXPECT_NE(item.id, 0) << item.text;
        EXPECT_TRUE(seen.insert(item.id).second) << "id " << item.id << " twice, at " << item.text;
    }
}

TEST(CalibrationMenu, EmbeddedTableRootAndCategories)
{
    const auto table = CalibrationTable::fromEmbeddedResource();
    // The row counts fix the edge ids used in ChoiceForEachResult: 54 interfaces end at 1000 + 53
    // = 1053, and 39 preamps end at 2000 + 38 = 2038. A change to the table's length has to be
    // carried over there.
    ASSERT_EQ(table.interfaces.size(), 54u);
    ASSERT_EQ(table.preamps.size(), 39u);
    const auto items = walk(menu::build(table));

    const auto root = itemsAt(items, {});
    EXPECT_EQ(textsOf(root), juce::StringArray({"Audio Interface", "Microphone Preamp", "---", "Cancel"}));
    EXPECT_TRUE(root[0].subMenu);
    EXPECT_TRUE(root[1].subMenu);
    EXPECT_EQ(root[3].id, menu::cancelId);
    // Pins the number itself, since other tests write 4095 literally.
    EXPECT_EQ(root[3].id, 4095);

    struct Category
    {
        juce::String title;
        // A reference into table, which therefore has to outlive the loop.
        const std::vector<CalibrationEntry>& entries;
        int baseId;
        int notListedId;
    };
    for (const Category& category : {Category{"Audio Interface", table.interfaces, 1000, 10},
                                     Category{"Microphone Preamp", table.preamps, 2000, 11}})
    {
        SCOPED_TRACE(category.title);
        const auto level = itemsAt(items, {category.title});
        // The smallest valid level is one brand, the separator and "Not listed". This also
        // guarantees that level.back() exists.
        ASSERT_GE(level.size(), 3u);

        // Brands, each once, in code-point order, then the separator and "Not listed".
        juce::StringArray expectedBrands;
        for (const auto& entry : category.entries)
            expectedBrands.addIfNotAlreadyThere(entry.brand);
        std::sort(expectedBrands.begin(), expectedBrands.end(),
                  [](const juce::String& a, const juce::String& b) { return a.compare(b) < 0; });
        // Added after the sort, so these two stay last whatever the brands are called.
        expectedBrands.add("---");
        expectedBrands.add(notListed);
        EXPECT_EQ(textsOf(level), expectedBrands);
        EXPECT_EQ(level.back().id, category.notListedId);

        // Every row of the list exactly once, in its brand's sub-menu, under its
        // own id, with its model and generation as text; items sorted by code point.
        int devices = 0;
        for (const auto& item : items)
        {
            // A path of two titles, category and brand, marks a device. Brand titles and "Not
            // listed" have only one.
            if (item.path.size() != 2 || item.path[0] != category.title)
                continue;
            ++devices;
            // An id is the base plus the row's index in the table, not its place in the sorted
            // menu: 1016 is interface row 16. Sorting the menu must not change which row an id
            // means.
            const int position = item.id - category.baseId;
            ASSERT_TRUE(position >= 0 && position < (int) category.entries.size()) << item.text;
            const auto& entry = category.entries[(size_t) position];
            EXPECT_EQ(item.path[1], entry.brand);
            EXPECT_EQ(item.text,
                      entry.generation.isEmpty() ? entry.model : entry.model + " (" + entry.generation + ")");
        }
        // With the range check above and the uniqueness check at the end, an equal count proves
        // that no row is left out or shown twice.
        EXPECT_EQ(devices, (int) category.entries.size());

        for (const auto& brand : level)
        {
            if (!brand.subMenu)
                continue;
            const auto texts = textsOf(itemsAt(items, {category.title, brand.text}));
            // Equal neighbours are allowed, because a row listed twice in the table gives two
            // items with the same text.
            for (int i = 1; i < texts.size(); ++i)
                EXPECT_LE(texts[i - 1].compare(texts[i]), 0) << brand.text << ": " << texts[i - 1] << " / " << texts[i];
        }
    }

    expectChoosableIdsUnique(items);
}

TEST(CalibrationMenu, EmbeddedTableExamples)
{
    const auto table = CalibrationTable::fromEmbeddedResource();
    const auto items = walk(menu::build(table));

    // Returns every matching id, not just the first, so duplicate rows show up in the result.
    const auto idsOf = [&](const juce::StringArray& path, const juce::String& text) {
        std::vector<int> ids;
        for (const auto& item : itemsAt(items, path))
            if (item.text == text)
                ids.push_back(item.id);
        return ids;
    };

    EXPECT_EQ(idsOf({"Audio Interface", "Focusrite"}, "Scarlett 2i2 (3rd Gen)"), std::vector<int>({1000}));
    // The table lists this row twice: two items, two ids, the same device.
    EXPECT_EQ(idsOf({"Audio Interface", "Zoom"}, "UAC-2 (all)"), std::vector<int>({1014, 1020}));
    EXPECT_EQ(idsOf({"Audio Interface", "Behringer"}, "UMC22 / UMC-series (all)"), std::vector<int>({1016}));
    // Preamps have no generation: the bare model.
    EXPECT_EQ(idsOf({"Microphone Preamp", "API"}, "512c"), std::vector<int>({2000}));
    EXPECT_EQ(idsOf({"Audio Interface"}, notListed), std::vector<int>({10}));
    EXPECT_EQ(idsOf({"Microphone Preamp"}, notListed), std::vector<int>({11}));

    // Upper case before lower case: "Aphex" after "API" and "ART".
    const auto preampBrands = textsOf(itemsAt(items, {"Microphone Preamp"}));
    EXPECT_LT(preampBrands.indexOf("API"), preampBrands.indexOf("ART"));
    EXPECT_EQ(preampBrands.indexOf("ART") + 1, preampBrands.indexOf("Aphex"));
    // "iTrack Pocket" after every capitalised Focusrite item.
    const auto focusrite = textsOf(itemsAt(items, {"Audio Interface", "Focusrite"}));
    EXPECT_EQ(focusrite[focusrite.size() - 1], "iTrack Pocket (all)");
    // Digits compare one by one: "18i20" sorts before "2i2".
    EXPECT_LT(focusrite.indexOf("Scarlett (general) (4th Gen)"), focusrite.indexOf("Scarlett 2i2 (3rd Gen)"));
}

TEST(CalibrationMenu, MadeUpTables)
{
    // 1001 interfaces: the last one's id would be preamp 0's.
    CalibrationTable large;
    // Zero padding makes text order equal number order, and i % 7 spreads the rows over Brand0 to
    // Brand6.
    for (int i = 0; i < 1001; ++i)
        large.interfaces.push_back(row("Brand" + juce::String(i % 7), "Model " + juce::String(i).paddedLeft('0', 4)));
    large.preamps.push_back(row("Pre", "One"));
    large.preamps.push_back(row("Pre", "Two"));
    {
        const auto items = walk(menu::build(large));
        expectChoosableIdsUnique(items);
        int interfaces = 0, preamps = 0;
        for (const auto& item : items)
        {
            interfaces += (item.path.size() == 2 && item.path[0] == "Audio Interface") ? 1 : 0;
            preamps += (item.path.size() == 2 && item.path[0] == "Microphone Preamp") ? 1 : 0;
        }
        // Interface ids run from 1000 to 1999, which is room for 1000 rows. Row 1000 would need id
        // 2000, so it is left out of the menu.
        EXPECT_EQ(interfaces, 1000);
        EXPECT_EQ(preamps, 2);

        ASSERT_TRUE(menu::choiceFor(large, 2000).has_value());
        EXPECT_EQ(menu::choiceFor(large, 2000)->deviceName, "Pre One");
        ASSERT_TRUE(menu::choiceFor(large, 1999).has_value());
        // Id 1999 is row 999, and 999 % 7 is 5, hence Brand5.
        EXPECT_EQ(menu::choiceFor(large, 1999)->deviceName, "Brand5 Model 0999");
    }

    // 2100 preamps: no id may reach "Cancel" (4095) or beyond the preamp range.
    CalibrationTable manyPreamps;
    // Without a limit, row 1000 would get id 3000 and row 2095 would get 2000 + 2095 = 4095.
    for (int i = 0; i < 2100; ++i)
        manyPreamps.preamps.push_back(row("P", juce::String(i)));
    {
        const auto items = walk(menu::build(manyPreamps));
        expectChoosableIdsUnique(items);
        EXPECT_EQ(textsOf(itemsAt(items, {})), juce::StringArray({"Microphone Preamp", "---", "Cancel"}));
        for (const auto& item : items)
            if (item.path.size() == 2)
            {
                EXPECT_TRUE(item.id >= 2000 && item.id <= 2999) << item.id;
            }
        // The table does have a row 2095, yet its would-be id still means "Cancel" and chooses
        // nothing.
        EXPECT_FALSE(menu::choiceFor(manyPreamps, 4095).has_value());
    }

    // Only interfaces: no preamp category and no preamp "Not listed".
    CalibrationTable interfacesOnly;
    interfacesOnly.interfaces.push_back(row("Zed", "A"));
    {
        const auto items = walk(menu::build(interfacesOnly));
        EXPECT_EQ(textsOf(itemsAt(items, {})), juce::StringArray({"Audio Interface", "---", "Cancel"}));
        EXPECT_FALSE(menu::choiceFor(interfacesOnly, 2000).has_value());
    }

    const CalibrationTable empty;
    // One filled list of either kind is enough for the table to count as having devices.
    EXPECT_TRUE(menu::hasNoDevices(empty));
    EXPECT_FALSE(menu::hasNoDevices(interfacesOnly));
    EXPECT_FALSE(menu::hasNoDevices(manyPreamps));
}

TEST(CalibrationMenu, ChoiceForEachResult)
{
    const auto embedded = CalibrationTable::fromEmbeddedResource();

    CalibrationTable odd;
    auto noData = row("Odd", "Silent");
    noData.hasLevel = false;
    auto infiniteLevel = row("Odd", "Infinite", "v1");
    // Not finite although hasLevel is set, so the mic value of 3.5 has to be used instead.
    infiniteLevel.level = std::numeric_limits<double>::infinity();
    infiniteLevel.hasMic = true;
    infiniteLevel.micDbu = 3.5;
    auto nanEverywhere = row("Odd", "Broken");
    nanEverywhere.level = std::numeric_limits<double>::quiet_NaN();
    // The order decides the ids in the cases below: 1000 is Silent, 1001 Infinite and 1002 Broken.
    odd.interfaces = {noData, infiniteLevel, nanEverywhere};
    odd.interfaceDefaultDbu = 9.5;
    // The same three rows, but with no finite average to fall back on either.
    CalibrationTable noFallback = odd;
    noFallback.interfaceDefaultDbu = std::numeric_limits<double>::infinity();

    // When chosen is false, the level, kind and device columns are placeholders and are not
    // compared.
    struct Case
    {
        const char* name;
        const CalibrationTable& table;
        int id;
        bool chosen;
        double level;
        menu::LevelKind kind;
        const char* device;
    };
    using K = menu::LevelKind;
    // The ids cover both sides of each edge: 1053 and 1054, 2038 and 2039, 999 below the first
    // device and 3000 above the preamp range. The later rows follow the fallback order of level,
    // then mic, then average, and finally no choice.
    const Case cases[] = {
        {"published level", embedded, 1000, true, 12.5, K::published, "Focusrite Scarlett 2i2 (3rd Gen)"},
        {"dBV level", embedded, 1015, true, 11.218, K::published, "Steinberg UR22C (all)"},
        {"mic estimate", embedded, 1016, true, -4.0, K::estimatedFromMic, "Behringer UMC22 / UMC-series (all)"},
        {"last interface", embedded, 1053, true, 18.0, K::published,
         "Apogee Duet 3 (2020 USB-C/DSP (distinct from the 2016 'Duet' 3rd-gen model above))"},
        {"preamp", embedded, 2000, true, 14.0, K::published, "API 512c"},
        {"last preamp", embedded, 2038, true, 14.0, K::published, "Buzz Audio MA-2.2 / MA-1.1"},
        {"interface not listed", embedded, 10, true, 13.0, K::typicalAverage, "Not listed"},
        {"preamp not listed", embedded, 11, true, 23.2, K::typicalAverage, "Not listed"},
        {"dismissed", embedded, 0, false, 0, K::published, ""},
        {"cancel", embedded, 4095, false, 0, K::published, ""},
        {"beyond the interfaces", embedded, 1054, false, 0, K::published, ""},
        {"beyond the preamps", embedded, 2039, false, 0, K::published, ""},
        {"below the devices", embedded, 999, false, 0, K::published, ""},
        {"above the devices", embedded, 3000, false, 0, K::published, ""},
        {"negative", embedded, -1, false, 0, K::published, ""},
        {"row without data", odd, 1000, true, 9.5, K::typicalAverage, "Odd Silent"},
        {"infinite level falls back to mic", odd, 1001, true, 3.5, K::estimatedFromMic, "Odd Infinite (v1)"},
        {"NaN level falls back to average", odd, 1002, true, 9.5, K::typicalAverage, "Odd Broken"},
        {"no finite level at all", noFallback, 1000, false, 0, K::published, ""},
        {"infinite average", noFallback, 10, false, 0, K::published, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto choice = menu::choiceFor(c.table, c.id);
        // Has to stop the test on a mismatch, because the lines below dereference choice.
        ASSERT_EQ(choice.has_value(), c.chosen);
        if (!c.chosen)
            continue;
        EXPECT_DOUBLE_EQ(choice->level, c.level);
        EXPECT_EQ(choice->kind, c.kind);
        EXPECT_EQ(choice->deviceName, juce::String(c.device));
    }
}

TEST(CalibrationMenu, ResultTexts)
{
    using K = menu::LevelKind;
    struct Case
    {
        double level;
        K kind;
        const char* device;
        const char* line;
        const char* message;
    };
    // Levels are shown with one decimal: 11.199999809265137 reads 11.2, and -0.04 reads 0.0
    // without a minus sign. An empty device name drops the ": " prefix as well. The message never
    // names the device, but adds a second line when the level is not a published one.
    const Case cases[] = {
        {12.5, K::published, "Focusrite Scarlett 2i2 (3rd Gen)", "Focusrite Scarlett 2i2 (3rd Gen): 12.5 dBu",
         "Calibration set to 12.5 dBu."},
        {-4.0, K::estimatedFromMic, "Behringer UMC22 / UMC-series (all)",
         "Behringer UMC22 / UMC-series (all): -4.0 dBu (estimated from mic input)",
         "Calibration set to -4.0 dBu (estimated from mic input).\nThis device doesn't publish an instrument input "
         "spec."},
        {23.2, K::typicalAverage, "Not listed", "Not listed: 23.2 dBu (typical average)",
         "Calibration set to 23.2 dBu (typical average).\nNo data found for this model."},
        {13.0, K::published, "", "13.0 dBu", "Calibration set to 13.0 dBu."},
        {11.199999809265137, K::published, "X", "X: 11.2 dBu", "Calibration set to 11.2 dBu."},
        {-0.04, K::published, "X", "X: 0.0 dBu", "Calibration set to 0.0 dBu."},
        {40.0, K::published, "X", "X: 40.0 dBu", "Calibration set to 40.0 dBu."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(menu::resultLine(c.device, c.level, c.kind), juce::String(c.line));
        EXPECT_EQ(menu::resultMessage(c.level, c.kind), juce::String(c.message));
    }
}

TEST(CalibrationEntry, DisplayName)
{
    // The generation is put in brackets after the model, and an empty one leaves no brackets
    // behind, as the next check shows.
    EXPECT_EQ(row("Focusrite", "Scarlett 2i2", "3rd Gen").displayName(), "Focusrite Scarlett 2i2 (3rd Gen)");
    EXPECT_EQ(row("API", "512c").displayName(), "API 512c");
    const auto embedded = CalibrationTable::fromEmbeddedResource();
    EXPECT_EQ(embedded.preamps[35].displayName(), "Aphex 1788A (8-channel remote preamp)");
}
} // namespace
