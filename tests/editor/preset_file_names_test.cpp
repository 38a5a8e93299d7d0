// Preset file names outside ASCII: every character the naming rule keeps
// stays in the file name, distinct names give distinct visible files, and
// files saved under the shorter names of earlier versions stay listed,
// loadable and, once saved again, are replaced.
#include "support/file_size_limit.h"
#include "preset_test_support.h"

#include "editor/PresetFileNames.h"
#include "editor/PresetFiles.h"

namespace {
using chorusplovan::PresetBrowser;
using chorusplovan::PresetInfo;
using namespace presettest;
namespace presetnames = chorusplovan::presetnames;

using PresetFileNamesTest = PresetFixture;

juce::String chars(std::initializer_list<juce::juce_wchar> codePoints)
{
    juce::String s;
    for (auto c : codePoints)
        s += juce::String::charToString(c);
    return s;
}

// The 14 characters a file name loses, and for each a letter whose code
// point has the same low byte (U+0100 + the ASCII code): "ż" for "|".
const juce::String removed = "\"#@,;:<>*^|?\\/";

juce::String lookAlikes()
{
    juce::String s;
    for (auto p = removed.getCharPointer(); !p.isEmpty();)
        s += juce::String::charToString(0x100 + p.getAndAdvance());
    return s;
}

juce::String storedNameOf(const juce::File& file)
{
    const auto bytes = chorusplovan::presetfiles::readPresetFile(file);
    return bytes ? PresetBrowser::readName(static_cast<const char*>(bytes->getData()), (int) bytes->getSize())
                 : juce::String("<unreadable>");
}

juce::String presetText(const juce::String& name, double depth)
{
    const auto text = chorusplovan::presetfiles::presetFileText(name, 0.5, depth);
    return juce::String::fromUTF8(text.data(), (int) text.size());
}

TEST_F(PresetFileNamesTest, EveryKeptCharacterStaysInTheFileName)
{
    struct Row
    {
        const char* what;
        juce::String name;
        juce::String fileName;
    };
    const std::vector<Row> rows{
        {"Japanese", utf8(u8"日本語"), utf8(u8"日本語.preset")},
        {"Polish", utf8(u8"żółw"), utf8(u8"żółw.preset")},
        {"one CJK character", utf8(u8"本"), utf8(u8"本.preset")},
        {"one Polish character", utf8(u8"ż"), utf8(u8"ż.preset")},
        {"one character outside the BMP, low byte ','", chars({0x2A12C}), chars({0x2A12C}) + ".preset"},
        {"Russian", utf8(u8"молоко"), utf8(u8"молоко.preset")},
        {"a look-alike of every removed character", lookAlikes(), lookAlikes() + ".preset"},
        {"removed ASCII among kept letters", utf8(u8"a/本:b|ż"), utf8(u8"a本bż.preset")},
        {"Greek and accents", utf8(u8"Ωmega café"), utf8(u8"Ωmega café.preset")},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        folder().deleteRecursively();
        ASSERT_TRUE(browser->savePreset(row.name));
        EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), row.fileName);
        EXPECT_EQ(presetnames::legalFileStem(row.name) + ".preset", row.fileName);

        const auto user = browser->getUserPresets();
        ASSERT_EQ(user.size(), 1u);
        EXPECT_EQ(user[0].name, row.name);
        EXPECT_EQ(user[0].file.getFileName(), row.fileName);
    }
}

// Names that differ only in characters outside ASCII land in files of their
// own: none replaces another, none is hidden, each loads its own values.
TEST_F(PresetFileNamesTest, NamesDifferingOnlyOutsideAsciiGetFilesOfTheirOwn)
{
    const std::vector<juce::String> names{
        "Mix",
        utf8(u8"Mix ż"),
        utf8(u8"Mix ļ"), // U+013C, low byte '<'
        utf8(u8"Mix Ŀ"), // U+013F, low byte '?'
        utf8(u8"Mix 本"),
        utf8(u8"Mix 日"),
        utf8(u8"日本語"),
        utf8(u8"日語"),
        utf8(u8"本"),
        chars({0x672C, 0x672C}), // "本本"
        utf8(u8"ółw"),
        utf8(u8"żółw"),
    };
    for (size_t i = 0; i < names.size(); ++i)
    {
        setNormalised(params::depth, static_cast<float>(i) / 20.0f);
        ASSERT_TRUE(browser->savePreset(names[i])) << names[i];
    }

    const auto files = entriesIn(folder());
    ASSERT_EQ(files.size(), static_cast<int>(names.size())) << files.joinIntoString("|");
    for (const auto& f : files)
        EXPECT_FALSE(f.startsWithChar('.')) << f;

    const auto user = browser->getUserPresets();
    ASSERT_EQ(user.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        const auto* preset = findPreset(user, names[i]);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->file.getFileName(), names[i] + ".preset");
        browser->loadPreset(*preset);
        EXPECT_NEAR(normalised(params::depth), static_cast<float>(i) / 20.0f, 1e-6f);
    }
}

// What earlier versions made of a name: they also dropped every character
// whose low byte is that of a removed character.
TEST(PresetEarlierFileNames, EarlierStemsDroppedLookAlikes)
{
    struct Row
    {
        juce::String name;
        juce::String earlierStem;
    };
    const std::vector<Row> rows{
        {utf8(u8"日本語"), utf8(u8"日語")},
        {utf8(u8"żółw"), utf8(u8"ółw")},
        {utf8(u8"本"), ""},
        {utf8(u8"молоко"), ""}, // м, о, л, к share the low bytes of '<', '>', ';', ':'
        {utf8(u8"Звук"), utf8(u8"Зву")},
        {lookAlikes(), ""},
        {"Plain ASCII / name", "Plain ASCII  name"},
        {utf8(u8"Ωmega café"), utf8(u8"Ωmega café")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(presetnames::earlierFileStem(row.name), row.earlierStem) << row.name;

    const auto stem = utf8(u8"日語");
    EXPECT_TRUE(presetnames::isNumberedFileNameOf(utf8(u8"日語.preset"), stem));
    EXPECT_TRUE(presetnames::isNumberedFileNameOf(utf8(u8"日語 (2).preset"), stem));
    EXPECT_TRUE(presetnames::isNumberedFileNameOf(utf8(u8"日語 (17).preset"), stem));
    for (const char* other : {u8"日語 (1).preset", u8"日語 (02).preset", u8"日語 ().preset", u8"日語 (x).preset",
                              u8"日語(2).preset", u8"日語 (2)", u8"日本語.preset", u8"語.preset"})
        EXPECT_FALSE(presetnames::isNumberedFileNameOf(utf8(other), stem)) << other;
    EXPECT_TRUE(presetnames::isNumberedFileNameOf(".preset", ""));
    EXPECT_TRUE(presetnames::isNumberedFileNameOf(" (2).preset", ""));
}

// Files saved by earlier versions, under the shorter names they gave: each
// is listed under the name stored in it and loads. Saving that name again
// writes the full file name and removes the earlier file, so the name is not
// listed twice; files of other names are never touched.
TEST_F(PresetFileNamesTest, EarlierFilesStayListedUntilTheirNameIsSavedAgain)
{
    struct Row
    {
        const char* earlierFile;
        juce::String name; // as stored in the file
        float depth;
        juce::String fileAfterSave; // where the name is saved today
    };
    const std::vector<Row> rows{
        {u8"日語.preset", utf8(u8"日語"), 0.1f, utf8(u8"日語.preset")},
        {u8"日語 (2).preset", utf8(u8"日本語"), 0.2f, utf8(u8"日本語.preset")},
        {u8"ółw.preset", utf8(u8"żółw"), 0.3f, utf8(u8"żółw.preset")},
        {".preset", utf8(u8"本"), 0.4f, utf8(u8"本.preset")},
        {"Mix .preset", utf8(u8"Mix ż"), 0.5f, utf8(u8"Mix ż.preset")},
        {u8"Зву.preset", utf8(u8"Звук"), 0.6f, utf8(u8"Звук.preset")},
    };
    for (const auto& row : rows)
        writeUserFile(utf8(row.earlierFile), presetText(row.name, row.depth));
    // A hand-made file at an earlier file name, holding another name.
    writeUserFile(utf8(u8"ółw (2).preset"), presetText("Shell", 0.7));

    auto user = browser->getUserPresets();
    ASSERT_EQ(user.size(), rows.size() + 1);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.earlierFile);
        const auto* preset = findPreset(user, row.name);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->file.getFileName(), utf8(row.earlierFile));
        browser->handleMenuResult(4500, nullptr);
        browser->loadPreset(*preset);
        EXPECT_NEAR(normalised(params::depth), row.depth, 1e-6f);
        EXPECT_EQ(browser->getCurrentPresetName(), row.name);
    }

    // A save that cannot be written keeps the earlier file.
    {
        bool savedWithLimit = true;
        {
            const testsupport::ScopedFileSizeLimit limit(8);
            ASSERT_TRUE(limit.isHeld());
            savedWithLimit = browser->savePreset(utf8(u8"日本語"));
        }
        EXPECT_FALSE(savedWithLimit);
        EXPECT_EQ(entriesIn(folder()).size(), static_cast<int>(rows.size()) + 1);
    }

    setNormalised(params::depth, 0.9f);
    for (const auto& row : rows)
        ASSERT_TRUE(browser->savePreset(row.name)) << row.name;

    juce::StringArray expected{utf8(u8"ółw (2).preset")};
    for (const auto& row : rows)
        expected.add(row.fileAfterSave);
    expected.sort(false);
    EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), expected.joinIntoString("|"));

    user = browser->getUserPresets();
    ASSERT_EQ(user.size(), rows.size() + 1);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.fileAfterSave);
        const auto* preset = findPreset(user, row.name);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->file.getFileName(), row.fileAfterSave);
        EXPECT_EQ(storedNameOf(preset->file), row.name);
        browser->loadPreset(*preset);
        EXPECT_NEAR(normalised(params::depth), 0.9f, 1e-6f);
    }
    EXPECT_EQ(storedNameOf(folder().getChildFile(utf8(u8"ółw (2).preset"))), "Shell");
}
} // namespace
