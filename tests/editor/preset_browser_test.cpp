// The preset browser without a display: its lists, loading a preset and the
// PRESETS menu read as data.
#include "preset_test_support.h"

#include "editor/PresetMenu.h"

#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {
using chorusplovan::PresetBrowser;
using chorusplovan::PresetInfo;
using namespace presettest;
namespace presetmenu = chorusplovan::presetmenu;

using PresetBrowserTest = PresetFixture;

// Keeps the order of the list, so comparing the joined names checks the sorting as well as the
// contents.
juce::StringArray namesOf(const std::vector<PresetInfo>& presets)
{
    juce::StringArray names;
    for (const auto& p : presets)
        names.add(p.name);
    return names;
}

// The path is the text of the submenu holding the line; an empty path selects the top level. The
// menu's order is kept, so results can be checked by position.
std::vector<MenuLine> linesIn(const std::vector<MenuLine>& lines, const juce::String& path)
{
    std::vector<MenuLine> result;
    for (const auto& l : lines)
        if (l.path == path)
            result.push_back(l);
    return result;
}

// Every enabled id is unique, and decodes to the action its text names.
void expectEnabledIdsMeanWhatTheySay(const std::vector<MenuLine>& lines, const std::vector<PresetInfo>& factory,
                                     const std::vector<PresetInfo>& user)
{
    std::set<int> seen;
    for (const auto& l : lines)
    {
        // Only lines that can be chosen matter here: separators, submenu titles and disabled
        // notices never return an id to act on.
        if (!l.enabled || l.separator || l.subMenu)
            continue;
        // insert reports false in second when the id was already there, so a repeated id fails
        // with its number.
        EXPECT_TRUE(seen.insert(l.id).second) << "id " << l.id << " twice";

        const auto choice = presetmenu::decode(l.id);
        using presetmenu::Action;
        if (l.path == "Factory")
        {
            // The action is asserted first because the index means a position in the list of that
            // action only. A position outside the list makes at() throw, which fails the test
            // instead of reading past the end.
            ASSERT_EQ(choice.action, Action::loadFactory) << l.text;
            EXPECT_EQ(factory.at(static_cast<size_t>(choice.index)).name, l.text);
        }
        else if (l.path == "User")
        {
            ASSERT_EQ(choice.action, Action::loadUser) << l.text;
            EXPECT_EQ(user.at(static_cast<size_t>(choice.index)).name, l.text);
        }
        else if (l.path == "Delete User Preset...")
        {
            ASSERT_EQ(choice.action, Action::deleteUser) << l.text;
            EXPECT_EQ(user.at(static_cast<size_t>(choice.index)).name, l.text);
        }
        else if (l.text == "Default")
            EXPECT_EQ(choice.action, Action::restoreDefaults);
        else if (l.text == "Save Preset")
            EXPECT_EQ(choice.action, Action::save);
        else
            ADD_FAILURE() << "unexpected enabled item " << l.text << " (" << l.id << ")";
    }
}

// Listing the factory presets must yield them sorted, without a file of their own, and must not
// create the user folder as a side effect.
TEST_F(PresetBrowserTest, FactoryPresetsComeFromTheEmbeddedResources)
{
    const auto factory = browser->getFactoryPresets();
    ASSERT_EQ(factory.size(), 3u);
    EXPECT_EQ(namesOf(factory).joinIntoString("|"), "Classic Chorus|Deep Warble|Subtle Double");
    EXPECT_EQ(factory[1].resourceName, "deep_warble_preset");
    for (const auto& p : factory)
    {
        EXPECT_TRUE(p.isFactory);
        EXPECT_EQ(p.file, juce::File());
    }
    // Nothing was created by looking.
    EXPECT_FALSE(folder().exists());
    EXPECT_TRUE(browser->getUserPresets().empty());
}

TEST_F(PresetBrowserTest, MenuWithoutUserPresets)
{
    const auto lines = linesOf(browser->buildMenu());

    const auto top = linesIn(lines, "");
    // Seven lines, with no delete submenu, as there is nothing to delete.
    ASSERT_EQ(top.size(), 7u);
    EXPECT_EQ(top[0].id, 0xffff);
    EXPECT_EQ(top[0].text, "No preset selected");
    EXPECT_FALSE(top[0].enabled);
    EXPECT_TRUE(top[1].separator);
    EXPECT_TRUE(top[2].subMenu && top[2].text == "Factory");
    EXPECT_TRUE(top[3].subMenu && top[3].text == "User");
    EXPECT_TRUE(top[4].separator);
    EXPECT_EQ(top[5].id, 4500);
    EXPECT_EQ(top[5].text, "Default");
    EXPECT_TRUE(top[5].enabled);
    EXPECT_EQ(top[6].id, 3000);
    EXPECT_EQ(top[6].text, "Save Preset");

    const auto factory = linesIn(lines, "Factory");
    ASSERT_EQ(factory.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        // The id is 1000 plus the position in the list, which is how a choice finds its preset
        // again.
        EXPECT_EQ(factory[(size_t) i].id, 1000 + i);
        EXPECT_TRUE(factory[(size_t) i].enabled);
    }
    EXPECT_EQ(factory[1].text, "Deep Warble");

    const auto user = linesIn(lines, "User");
    ASSERT_EQ(user.size(), 1u);
    // The User submenu is kept and explains itself with a disabled line, so it never opens empty.
    EXPECT_EQ(user[0].id, 4093);
    EXPECT_EQ(user[0].text, "(no user presets yet -- Save Preset)");
    EXPECT_FALSE(user[0].enabled);

    // An empty user list is enough, because the only line in the User submenu is disabled and is
    // skipped before any lookup.
    expectEnabledIdsMeanWhatTheySay(lines, browser->getFactoryPresets(), {});
}

// A long name is cut for its menu line, which ends in an ellipsis; the
// item still stands for its preset.
TEST(PresetMenu, LongNamesAreShortenedForDisplay)
{
    const auto ellipsis = juce::String::charToString(0x2026);
    // 200 times 5 characters, 1000 in all. The other name has exactly 64 and must pass uncut,
    // which fixes the limit from both sides.
    const auto longName = juce::String::repeatedString("Lush ", 200);
    const auto exact = juce::String::repeatedString("e", 64);
    std::vector<chorusplovan::PresetInfo> user{{longName, false, juce::File("/tmp/a.preset"), {}},
                                               {exact, false, juce::File("/tmp/b.preset"), {}}};

    std::map<juce::String, juce::String> texts; // path + id -> text
    // The menu is built from plain lists, without a browser or files. Path and id together form
    // the key, since the same name appears in two submenus.
    for (const auto& line : linesOf(chorusplovan::presetmenu::build({}, user, longName)))
        texts[line.path + "/" + juce::String(line.id)] = line.text;

    // 12 x 5 = 60 characters, 3 more from the next word, and the ellipsis: 64 in all, so the
    // ellipsis counts toward the limit.
    const auto shortened = juce::String::repeatedString("Lush ", 12) + "Lus" + ellipsis;
    EXPECT_EQ(texts["User/2000"], shortened);
    EXPECT_EQ(texts["User/2001"], exact);
    EXPECT_EQ(texts["Delete User Preset.../4000"], shortened);
    // The title has id 65535 and an empty path. Its name is shortened by the same rule, but the
    // "Preset: " in front is not counted.
    EXPECT_EQ(texts["/65535"], "Preset: " + shortened);
    EXPECT_EQ(shortened.length(), 64);
}

// With no presets at all the Factory submenu disappears and a disabled notice takes a line of its
// own. The current name is still shown, even though neither list contains it.
TEST(PresetMenu, WithoutAnyPresets)
{
    const auto lines = linesOf(presetmenu::build({}, {}, "Lost"));
    const auto top = linesIn(lines, "");
    ASSERT_EQ(top.size(), 7u);
    EXPECT_EQ(top[0].text, "Preset: Lost");
    EXPECT_TRUE(top[2].subMenu && top[2].text == "User");
    EXPECT_EQ(top[3].id, 4094);
    EXPECT_EQ(top[3].text, "No presets available yet");
    EXPECT_FALSE(top[3].enabled);
    EXPECT_TRUE(top[4].separator);
    EXPECT_EQ(top[5].text, "Default");
    EXPECT_EQ(top[6].text, "Save Preset");
    EXPECT_TRUE(linesIn(lines, "Factory").empty());
    EXPECT_TRUE(linesIn(lines, "Delete User Preset...").empty());
}

// With hundreds of user presets the positions would run into the fixed ids
// (4093 ... 4095, "Default" at 4500, "Save Preset" at 3000): the lists stop
// short of them and say how many are left out.
TEST_F(PresetBrowserTest, ManyUserPresetsKeepEveryIdMeaningWhatItSays)
{
    // More than either submenu can number: loading has the ids 2000 to 2999, deleting 4000 to
    // 4092.
    constexpr int count = 1200;
    for (int i = 1; i <= count; ++i)
        writeUserFile("p" + juce::String(i) + ".preset",
                      R"({"name": "Preset )" + juce::String(i) + R"(", "params": {"rate": 0.1, "depth": 0.2}})");

    const auto factory = browser->getFactoryPresets();
    const auto user = browser->getUserPresets();
    ASSERT_EQ(user.size(), static_cast<size_t>(count));
    EXPECT_EQ(user[1].name, "Preset 2"); // natural order: 2 before 10

    const auto lines = linesOf(browser->buildMenu());
    expectEnabledIdsMeanWhatTheySay(lines, factory, user);

    const auto userLines = linesIn(lines, "User");
    // 1000 presets and the notice; 1200 - 1000 = 200 are left out. The next id would be 3000,
    // which is "Save Preset".
    ASSERT_EQ(userLines.size(), 1001u);
    EXPECT_EQ(userLines[999].id, 2999);
    EXPECT_EQ(userLines[999].text, "Preset 1000");
    EXPECT_FALSE(userLines[1000].enabled);
    EXPECT_EQ(userLines[1000].text, "(200 more not shown)");

    const auto deleteLines = linesIn(lines, "Delete User Preset...");
    // 93 presets and the notice; 1200 - 93 = 1107 are left out. The next id would be 4093, the
    // first of the fixed ones.
    ASSERT_EQ(deleteLines.size(), 94u);
    EXPECT_EQ(deleteLines[92].id, 4092);
    EXPECT_EQ(deleteLines[92].text, "Preset 93");
    EXPECT_FALSE(deleteLines[93].enabled);
    EXPECT_EQ(deleteLines[93].text, "(1107 more not shown)");

    // Choosing any fixed id does only its own thing: no preset is loaded or
    // offered for deletion by "Default", "Save Preset" or the disabled lines.
    int asked = 0;
    // Stands in for the question and never calls back, so no file is deleted. The count shows how
    // often a deletion was offered.
    browser->askToConfirmDelete = [&asked](const PresetInfo&, std::function<void(int)>) { ++asked; };
    setNormalised(params::rate, 0.9f);
    // 0 is what a JUCE menu returns when it is dismissed. The others are the ids of disabled
    // lines, neighbours of the fixed ids and values outside the ranges.
    for (int id : {0, 4093, 4094, 4095, 0xffff, 3001, 4999, 5000, -1})
        browser->handleMenuResult(id, nullptr);
    EXPECT_EQ(asked, 0);
    auto& rate = parameter(params::rate);
    // The parameter moves in steps, so 0.9 may be stored slightly off. The expected value takes
    // the same way through the range and back.
    EXPECT_FLOAT_EQ(normalised(params::rate), rate.convertTo0to1(rate.convertFrom0to1(0.9f)));
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());

    // The last valid id of each range still has to work: 4092 asks exactly once, and 2999 is
    // position 999, "Preset 1000".
    browser->handleMenuResult(4092, nullptr);
    EXPECT_EQ(asked, 1);
    browser->handleMenuResult(2999, nullptr);
    EXPECT_EQ(browser->getCurrentPresetName(), "Preset 1000");
}

TEST_F(PresetBrowserTest, DeepWarbleAndDefault)
{
    const auto factory = browser->getFactoryPresets();
    browser->handleMenuResult(1000 + 1, nullptr);

    // 0.72 normalised on the square-law range 0.3 ... 3 Hz is 1.69968 Hz,
    // which the parameter's 0.005 Hz steps make 1.700 Hz.
    EXPECT_NEAR(plain(params::rate), 1.700f, 1e-5f);
    EXPECT_FLOAT_EQ(plain(params::depth), 1.0f);
    EXPECT_EQ(browser->getCurrentPresetName(), "Deep Warble");
    EXPECT_EQ(linesOf(browser->buildMenu())[0].text, "Preset: Deep Warble");

    browser->handleMenuResult(4500, nullptr);
    // Half of the square-law range: 0.3 + 2.7 x 0.5 x 0.5 = 0.975 Hz. Restoring the defaults also
    // clears the preset name, so the menu title goes back to its first text.
    EXPECT_NEAR(plain(params::rate), 0.975f, 1e-6f);
    EXPECT_FLOAT_EQ(plain(params::depth), 0.5f);
    EXPECT_EQ(linesOf(browser->buildMenu())[0].text, "No preset selected");
}

// Bad preset files change nothing; the documented defaults fill in missing
// values and out-of-range ones are limited.
TEST_F(PresetBrowserTest, MalformedFilesLoadSafely)
{
    // The text is a std::string because one row holds bytes that are not valid UTF-8.
    struct Row
    {
        const char* what;
        std::string text;
        bool applies;              // false: nothing may change
        float rate = 0, depth = 0; // normalised, when it applies
    };
    // Two sizes on purpose: 200,000 bytes exceed the 64 KiB limit for a preset, while 60,000 stay
    // below it, so the nesting itself has to be refused without exhausting the stack.
    const std::string deep(200000, '[');
    const std::string deepButSmall(60000, '[');
    // Where one value is bad the other is usually valid, which shows that a file is applied as a
    // whole or not at all. Missing values become 0.5, and numbers outside 0 to 1 are moved to the
    // nearer end.
    const std::vector<Row> rows{
        {"top-level string", R"("Deep")", false},
        {"top-level boolean", "true", false},
        {"top-level array", R"([{"name": "A", "params": {"rate": 0.1, "depth": 0.1}}])", false},
        {"top-level number", "0.5", false},
        {"empty file", "", false},
        {"invalid JSON", R"({"params": {"rate": 0.1, "depth": 0.1})", false},
        {"trailing comma", R"({"params": {"rate": 0.1, "depth": 0.1,}})", false},
        {"NaN literal", R"({"params": {"rate": NaN, "depth": 0.1}})", false},
        {"infinite by overflow", R"({"params": {"rate": 1e999, "depth": 0.1}})", false},
        {"negative overflow", R"({"params": {"rate": 0.1, "depth": -1e999}})", false},
        {"rate as string", R"({"params": {"rate": "0.1", "depth": 0.1}})", false},
        {"depth as boolean", R"({"params": {"rate": 0.1, "depth": true}})", false},
        {"rate null", R"({"params": {"rate": null, "depth": 0.1}})", false},
        {"params missing", R"({"rate": 0.1, "depth": 0.1})", false},
        {"params array", R"({"params": [0.1, 0.1]})", false},
        {"200,000 nested brackets", deep, false},
        {"60,000 nested brackets", deepButSmall, false},
        {"nested brackets inside params", R"({"params": {"rate": )" + deepButSmall + "]", false},
        {"invalid UTF-8", "{\"name\": \"\xff\xfe\", \"params\": {\"rate\": 0.1, \"depth\": 0.1}}", false},
        {"values missing", R"({"params": {}})", true, 0.5f, 0.5f},
        {"only depth", R"({"params": {"depth": 0.2}})", true, 0.5f, 0.2f},
        {"out of range", R"({"params": {"rate": 1.7, "depth": -0.3}})", true, 1.0f, 0.0f},
        {"integers and foreign keys", R"({"x": [1], "params": {"depth": 0, "rate": 1, "y": {}}})", true, 1.0f, 0.0f},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto file = writeUserFile("bad.preset", juce::String::fromUTF8(row.text.data(), (int) row.text.size()));
        // Going through a juce::String need not preserve invalid bytes, so the file is written
        // again with the raw ones.
        if (row.what == std::string("invalid UTF-8"))
            file.replaceWithData(row.text.data(), row.text.size());

        // Repeated for every row, since an earlier row may have been applied. The values to
        // compare with are read only after this load.
        browser->handleMenuResult(1000 + 2, nullptr); // "Subtle Double": a known state
        const float rateBefore = normalised(params::rate), depthBefore = normalised(params::depth);

        // No usable "name": listed under the file name, unless too large to be a preset.
        const auto user = browser->getUserPresets();
        if (row.text.size() <= 64 * 1024)
        {
            ASSERT_EQ(user.size(), 1u);
            EXPECT_EQ(user[0].name, "bad");
        }
        else
            EXPECT_TRUE(user.empty());
        // Also empty for the array row, although the object inside it has a name: only a top-level
        // object counts.
        EXPECT_TRUE(PresetBrowser::readName(row.text.data(), (int) row.text.size()).isEmpty());
        // Loaded directly and not by menu id, because the oversized file is not in the list.
        browser->loadPreset(userFile(file));

        if (!row.applies)
        {
            // Compared exactly, and the name is checked as well: a refused file must not appear as
            // the current preset.
            EXPECT_EQ(normalised(params::rate), rateBefore);
            EXPECT_EQ(normalised(params::depth), depthBefore);
            EXPECT_EQ(browser->getCurrentPresetName(), "Subtle Double");
        }
        else
        {
            // The row's normalised value goes through the parameter's own range, so rate 1.7 is
            // expected as the value for 1.0.
            EXPECT_NEAR(plain(params::rate), parameter(params::rate).convertFrom0to1(row.rate), 1e-6f);
            EXPECT_NEAR(plain(params::depth), parameter(params::depth).convertFrom0to1(row.depth), 1e-6f);
            EXPECT_EQ(browser->getCurrentPresetName(), "bad");
        }
    }
}

TEST(PresetReadName, ReadsOnlyAStringName)
{
    const std::string good = R"({"params": {}, "name": "Caf\u00e9 \"Bar\""})";
    EXPECT_EQ(PresetBrowser::readName(good.data(), (int) good.size()), utf8(u8"Café \"Bar\""));
    // No data, no length and a negative length all give an empty name instead of a read.
    EXPECT_TRUE(PresetBrowser::readName(nullptr, 10).isEmpty());
    EXPECT_TRUE(PresetBrowser::readName(good.data(), 0).isEmpty());
    EXPECT_TRUE(PresetBrowser::readName(good.data(), -5).isEmpty());
    // The third text lacks its closing brace. Its name could be read before the error, but broken
    // JSON must give none.
    for (const std::string bad : {R"({"name": 5})", R"(["name"])", R"({"name": "x")", R"({"name": true})"})
        EXPECT_TRUE(PresetBrowser::readName(bad.data(), (int) bad.size()).isEmpty()) << bad;
}

// Special files must neither hang the host nor be read; hidden files are
// presets like any other; leftovers of an interrupted save are not.
TEST_F(PresetBrowserTest, ListingSkipsWhatIsNotAPresetFile)
{
    writeUserFile("Mix 10.preset", R"({"name": "Mix 10", "params": {"rate": 0.1}})");
    writeUserFile("mix 2.preset", R"({"name": "Mix 2", "params": {"rate": 0.1}})");
    writeUserFile("lower.preset", R"({"name": "alpha", "params": {"rate": 0.1}})");
    writeUserFile("zz.preset", R"({"name": "Zed", "params": {"rate": 0.1}})");
    writeUserFile(".preset", R"({"name": "Hidden", "params": {"rate": 0.1}})");
    writeUserFile("Unnamed.preset", R"({"params": {"rate": 0.1}})");
    writeUserFile("saving_notes.preset", R"({"name": "Saving Notes"})");
    // Only "saving_" followed by 32 hexadecimal digits is taken for an interrupted save;
    // "saving_notes" above is an ordinary name and stays listed.
    writeUserFile("saving_0123456789abcdef0123456789abcdef.preset", R"({"name": "Half Saved"})");
    // The extension is matched with its case, so this one is left out.
    writeUserFile("Upper.PRESET", R"({"name": "Wrong Case"})");
    writeUserFile("notes.txt", R"({"name": "Not A Preset"})");

    // Opening a fifo for reading normally blocks until someone writes to it, and /dev/zero, linked
    // below, never ends. Each would hang a reader that trusts the extension.
    ASSERT_EQ(::mkfifo(folder().getChildFile("fifo.preset").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE(folder().getChildFile("d.preset").createDirectory().wasOk());
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(folder().getChildFile("zero.preset"), false));
    // Valid JSON followed by 1 MiB of spaces, so only its size can rule it out.
    const std::string big = R"({"name": "Big", "params": {"rate": 0.1, "depth": 0.1}})" + std::string(1 << 20, ' ');
    ASSERT_TRUE(folder().getChildFile("big.preset").replaceWithData(big.data(), big.size()));

    // A hang would stop the program here instead of running into the test timeout.
    ::alarm(60);
    const auto user = browser->getUserPresets();
    // Numbers sort by value, so "Mix 2" comes before "Mix 10", and capitals come before small
    // letters, which puts "alpha" last. "Unnamed" takes its name from the file.
    EXPECT_EQ(namesOf(user).joinIntoString("|"), "Hidden|Mix 2|Mix 10|Saving Notes|Unnamed|Zed|alpha");

    browser->handleMenuResult(1000, nullptr);
    const float rateBefore = normalised(params::rate), depthBefore = normalised(params::depth);
    for (const char* name : {"fifo.preset", "d.preset", "zero.preset", "big.preset", "missing.preset"})
    {
        // Goes past the list and loads each file directly, since loading needs its own checks: a
        // file can change or vanish after it was listed. "missing.preset" was never created.
        browser->loadPreset(userFile(folder().getChildFile(name)));
        EXPECT_EQ(normalised(params::rate), rateBefore) << name;
        EXPECT_EQ(normalised(params::depth), depthBefore) << name;
        EXPECT_EQ(browser->getCurrentPresetName(), "Classic Chorus") << name;
    }
    // An entry with neither file nor resource must simply return; the alarm still covers this
    // call.
    browser->loadPreset({});
    ::alarm(0);

    const auto* hidden = findPreset(user, "Hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->file.getFileName(), ".preset");
    browser->loadPreset(*hidden);
    EXPECT_EQ(browser->getCurrentPresetName(), "Hidden");
}

TEST_F(PresetBrowserTest, UserPresetLoadsUnderItsListName)
{
    writeUserFile("Slow.preset", R"({"params": {"depth": 0.2}, "name": "Slow Wide"})");
    const auto user = browser->getUserPresets();
    ASSERT_EQ(user.size(), 1u);
    EXPECT_FALSE(user[0].isFactory);
    EXPECT_TRUE(user[0].resourceName.isEmpty());
    EXPECT_EQ(user[0].file, folder().getChildFile("Slow.preset"));

    browser->handleMenuResult(2000, nullptr);
    // The file has no rate, so the default of 0.5 applies, which is 0.975 Hz.
    EXPECT_NEAR(plain(params::rate), 0.975f, 1e-6f);
    EXPECT_NEAR(plain(params::depth), 0.2f, 1e-6f);
    EXPECT_EQ(browser->getCurrentPresetName(), "Slow Wide");

    // A choice refers to what is at its position when it is handled.
    user[0].file.deleteFile();
    // Clears the current name first, so that the empty name at the end shows that the second
    // choice of 2000 loaded nothing.
    browser->handleMenuResult(4500, nullptr);
    browser->handleMenuResult(2000, nullptr);
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
}
} // namespace
