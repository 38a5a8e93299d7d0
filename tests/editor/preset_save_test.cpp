// Saving user presets: the file's exact bytes, file names made from display
// names, collisions and a save that cannot be completed.
#include "support/file_size_limit.h"
#include "preset_test_support.h"

#include "editor/PresetFileNames.h"
#include "editor/PresetFiles.h"

namespace {
using chorusplovan::PresetBrowser;
using namespace presettest;

using PresetSaveTest = PresetFixture;

juce::String repeated(const juce::String& s, int n)
{
    juce::String r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

juce::String stored(const juce::File& file)
{
    const auto bytes = chorusplovan::presetfiles::readPresetFile(file);
    if (!bytes)
        return "<unreadable>";
    return PresetBrowser::readName(static_cast<const char*>(bytes->getData()), (int) bytes->getSize());
}

// Makes a scratch folder the working directory for the test's lifetime:
// a file name taken for a relative path would land there.
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const juce::File& folder)
        : previous(juce::File::getCurrentWorkingDirectory())
    {
        folder.createDirectory();
        folder.setAsCurrentWorkingDirectory();
    }
    ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }

private:
    juce::File previous;
};

TEST_F(PresetSaveTest, WritesTheExactLayout)
{
    setNormalised(params::rate, 1.0f);
    setNormalised(params::depth, 0.25f);
    const auto name = utf8(u8"Warm \"Ü\" \\ 1");
    ASSERT_TRUE(browser->savePreset(name));

    EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), utf8(u8"Warm Ü  1.preset"));
    const auto file = folder().getChildFile(utf8(u8"Warm Ü  1.preset"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const std::string expected = "{\n"
                                 "  \"name\": \"Warm \\\"\xc3\x9c\\\" \\\\ 1\",\n"
                                 "  \"params\": {\n"
                                 "    \"depth\": 0.25,\n"
                                 "    \"rate\": 1.0\n"
                                 "  }\n"
                                 "}";
    EXPECT_EQ(bytes.toString().toStdString(), expected);
    EXPECT_EQ(browser->getCurrentPresetName(), name);
    EXPECT_EQ(linesOf(browser->buildMenu())[0].text, "Preset: " + name);

    // Numbers are the parameter's float value as a double, written in the
    // shortest form that reads back to it.
    setNormalised(params::depth, 0.3f);
    ASSERT_TRUE(browser->savePreset("Thirty"));
    const auto text = folder().getChildFile("Thirty.preset").loadFileAsString();
    EXPECT_TRUE(text.contains("\"depth\": 0.30000001192092896,")) << text;

    // What was saved loads back to the same values.
    const float rate = normalised(params::rate), depth = normalised(params::depth);
    browser->handleMenuResult(1000, nullptr);
    browser->loadPreset({"Thirty", false, folder().getChildFile("Thirty.preset"), {}});
    EXPECT_EQ(normalised(params::rate), rate);
    EXPECT_EQ(normalised(params::depth), depth);
}

// Display names and the file each one is saved to.
TEST_F(PresetSaveTest, FileNamesFromDisplayNames)
{
    const auto emoji = juce::String::charToString(0x1F3B8); // four bytes of UTF-8
    const auto xs = repeated("x", 200);
    const auto nearDot = repeated("a", 140) + ".bak";
    const auto farDot = repeated("a", 100) + "." + repeated("b", 99);
    const auto accents = repeated(utf8(u8"é"), 300);
    // Names no preset needs, pasted by accident: what is stored is cut so
    // the file can always be read back (readers refuse files over 64 KiB),
    // and a megabyte is handled without stalling.
    const auto pastedMegabyte = juce::String::repeatedString("y", 1 << 20);
    const auto spaceAtTheCut = "  " + juce::String::repeatedString("z", 1023) + "   w";
    const auto control = juce::String::charToString(1); // written as a six-byte escape
    const auto escapes = juce::String::repeatedString(control, 20000);

    struct Row
    {
        juce::String name;
        juce::String storedName;
        juce::String fileName;
    };
    const std::vector<Row> rows{
        {"", "Untitled Preset", "Untitled Preset.preset"},
        {"  \t ", "Untitled Preset", "Untitled Preset.preset"},
        {"  Lead  ", "Lead", "Lead.preset"},
        {"a/b:c", "a/b:c", "abc.preset"},
        {"\"#@,;:<>*^|?\\/", "\"#@,;:<>*^|?\\/", ".preset"},
        {"Tab\tName" + juce::String::charToString(1) + "!", "Tab\tName" + juce::String::charToString(1) + "!",
         "TabName!.preset"},
        {xs, xs, repeated("x", 128) + ".preset"},
        {nearDot, nearDot, repeated("a", 124) + ".bak.preset"},
        {farDot, farDot, repeated("a", 100) + "." + repeated("b", 27) + ".preset"},
        {"~", "~", "~.preset"},
        {"~Warm", "~Warm", "~Warm.preset"},
        {"~/x", "~/x", "~x.preset"},
        {"..", "..", "...preset"},
        {repeated(emoji, 128), repeated(emoji, 128), repeated(emoji, 62) + ".preset"},
        {accents, accents, repeated(utf8(u8"é"), 124) + ".preset"},
        {pastedMegabyte, juce::String::repeatedString("y", 1024), repeated("y", 128) + ".preset"},
        {spaceAtTheCut, juce::String::repeatedString("z", 1023), repeated("z", 128) + ".preset"},
        {escapes, juce::String::repeatedString(control, 1024), ".preset"},
    };

    ScopedWorkingDirectory workingDirectory(home.get().getChildFile("cwd"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name.substring(0, 40).toStdString());
        folder().deleteRecursively();
        ASSERT_TRUE(browser->savePreset(row.name));

        EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), row.fileName);
        // Not getChildFile: it would take "~..." for a path of its own.
        const juce::File file(folder().getFullPathName() + "/" + row.fileName);
        EXPECT_LE(file.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_EQ(stored(file), row.storedName);
        EXPECT_EQ(browser->getCurrentPresetName(), row.storedName);

        const auto user = browser->getUserPresets();
        ASSERT_EQ(user.size(), 1u);
        EXPECT_EQ(user[0].name, row.storedName);
        EXPECT_EQ(user[0].file, file);
    }

    // Nothing went to the working directory or anywhere else in the home.
    EXPECT_EQ(entriesIn(home.get().getChildFile("cwd")).size(), 0);
    EXPECT_EQ(entriesIn(home.get()).joinIntoString("|"), ".config|cwd");
    EXPECT_EQ(entriesIn(home.library()).joinIntoString("|"), "Logs|Plovan");
    EXPECT_EQ(entriesIn(home.library().getChildFile("Plovan")).joinIntoString("|"), "Presets");
}

TEST(PresetFileNames, OnlyADirectChildOfTheFolderIsATarget)
{
    namespace names = chorusplovan::presetnames;
    const juce::File folder("/tmp/presets");
    EXPECT_EQ(names::fileDirectlyIn(folder, "~Warm.preset").getFullPathName(), "/tmp/presets/~Warm.preset");
    EXPECT_EQ(names::fileDirectlyIn(folder, "...preset").getFullPathName(), "/tmp/presets/...preset");
    for (const char* bad : {"", ".", "..", "a/b.preset", "../x.preset", "/etc/x.preset"})
        EXPECT_EQ(names::fileDirectlyIn(folder, bad), juce::File()) << bad;
    EXPECT_EQ(names::fileDirectlyIn(juce::File(), "x.preset"), juce::File());

    EXPECT_TRUE(names::isTemporaryFileName(names::temporaryFileName()));
    EXPECT_FALSE(names::isTemporaryFileName("saving_0123456789ABCDEF0123456789abcdef.preset"));
    EXPECT_FALSE(names::isTemporaryFileName("saving_0123456789abcdef0123456789abcde.preset"));
}

// Different names can share a file name stem; a save never replaces a preset
// of another name, only the one of its own name.
TEST_F(PresetSaveTest, CollidingNamesNeverReplaceEachOther)
{
    setNormalised(params::depth, 0.1f);
    ASSERT_TRUE(browser->savePreset("A/B"));
    ASSERT_TRUE(browser->savePreset("AB"));
    ASSERT_TRUE(browser->savePreset("A:B"));
    EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), "AB (2).preset|AB (3).preset|AB.preset");
    EXPECT_EQ(stored(folder().getChildFile("AB.preset")), "A/B");
    EXPECT_EQ(stored(folder().getChildFile("AB (2).preset")), "AB");
    EXPECT_EQ(stored(folder().getChildFile("AB (3).preset")), "A:B");

    // Saving "AB" again replaces its own file without asking.
    setNormalised(params::depth, 0.9f);
    ASSERT_TRUE(browser->savePreset("AB"));
    EXPECT_EQ(entriesIn(folder()).size(), 3);
    const auto user = browser->getUserPresets();
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(user[1].name, "A:B");
    EXPECT_EQ(user[2].name, "AB");
    browser->handleMenuResult(4500, nullptr);
    browser->loadPreset(user[2]);
    EXPECT_NEAR(normalised(params::depth), 0.9f, 1e-6f);
    browser->loadPreset(user[0]);
    EXPECT_NEAR(normalised(params::depth), 0.1f, 1e-6f);

    // Neither a folder nor a leftover's name is taken.
    ASSERT_TRUE(folder().getChildFile("d.preset").createDirectory().wasOk());
    ASSERT_TRUE(browser->savePreset("d"));
    EXPECT_EQ(stored(folder().getChildFile("d (2).preset")), "d");
    const juce::String leftover = "saving_0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(browser->savePreset(leftover));
    EXPECT_EQ(stored(folder().getChildFile(leftover + " (2).preset")), leftover);
    EXPECT_FALSE(folder().getChildFile(leftover + ".preset").exists());

    // The numbered names still fit the file system.
    const auto longName = repeated(juce::String::charToString(0x1F3B8), 128);
    ASSERT_TRUE(browser->savePreset(longName));
    ASSERT_TRUE(browser->savePreset(longName + "!"));
    ASSERT_TRUE(browser->savePreset(longName + "?"));
    for (const auto& name : entriesIn(folder()))
        EXPECT_LE(name.getNumBytesAsUTF8(), 255u) << name;
    EXPECT_NE(findPreset(browser->getUserPresets(), longName + "?"), nullptr);
}

// A full disk, made by a file-size limit that binds the super-user too: the
// old preset must stay byte for byte, with no temporary file beside it, and
// the current name must not claim a save that did not happen.
TEST_F(PresetSaveTest, AFailedWriteKeepsTheOldPreset)
{
    setNormalised(params::depth, 0.1f);
    ASSERT_TRUE(browser->savePreset("Keep"));
    const auto file = folder().getChildFile("Keep.preset");
    juce::MemoryBlock before;
    ASSERT_TRUE(file.loadFileAsData(before));
    browser->handleMenuResult(1001, nullptr);
    ASSERT_EQ(browser->getCurrentPresetName(), "Deep Warble");

    bool savedWithLimit = true, newWithLimit = true;
    {
        const testsupport::ScopedFileSizeLimit limit(8);
        ASSERT_TRUE(limit.isHeld());
        savedWithLimit = browser->savePreset("Keep");
        newWithLimit = browser->savePreset("Fresh");
    }

    EXPECT_FALSE(savedWithLimit);
    EXPECT_FALSE(newWithLimit);
    juce::MemoryBlock after;
    ASSERT_TRUE(file.loadFileAsData(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(entriesIn(folder()).joinIntoString("|"), "Keep.preset");
    EXPECT_EQ(browser->getCurrentPresetName(), "Deep Warble");

    // With room again the same save goes through.
    ASSERT_TRUE(browser->savePreset("Keep"));
    EXPECT_TRUE(file.loadFileAsString().contains("\"depth\": 1.0"));
    EXPECT_EQ(browser->getCurrentPresetName(), "Keep");
}

TEST_F(PresetSaveTest, AFolderThatCannotBeMadeSavesNothing)
{
    // The presets folder's place is taken by a file.
    ASSERT_TRUE(folder().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(folder().replaceWithText("not a folder"));
    EXPECT_FALSE(browser->savePreset("Nowhere"));
    EXPECT_TRUE(browser->getCurrentPresetName().isEmpty());
    EXPECT_TRUE(browser->getUserPresets().empty());
    EXPECT_EQ(folder().loadFileAsString(), "not a folder");
}
} // namespace
