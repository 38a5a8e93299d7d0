// calibration.json and first_run.json in the user's library folder.
#include "support/file_size_limit.h"
#include "processor_test_support.h"

#include "plugin/AtomicFile.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UserFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

using chorusplovan::ChorusPlovanProcessor;
namespace params = chorusplovan::params;

namespace {
// Reads the value in the parameter's own units, such as Hz or dBu, not the normalised 0..1 one.
// The id must name an existing parameter, because the pointer that comes back is used without a
// check.
float plainOf(ChorusPlovanProcessor& processor, const char* id)
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

// The host-facing setter takes a normalised value, so the plain one is converted first. That round
// trip through the range can change the last bits of a float, which is why levels are compared
// with EXPECT_NEAR further down.
void setPlain(ChorusPlovanProcessor& processor, const char* id, float plain)
{
    auto* p = processor.valueTreeState.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(plain));
}

// Builds the path and creates nothing, so each test decides what lies there before a processor is
// constructed.
juce::File calibrationFileIn(const processortest::ScopedTemporaryHome& home)
{
    return home.library().getChildFile("Plovan").getChildFile("calibration.json");
}

// A calibration file saved earlier, which a failed save must leave alone.
const juce::String oldCalibration = R"({"source": 1, "level": 20.0, "device": "Old"})";

// The folder comes first, since a fresh temporary home has no product folder yet; if creating it
// fails, the write is not tried and the result is false.
bool writeOldCalibration(const juce::File& file)
{
    return file.getParentDirectory().createDirectory() && file.replaceWithText(oldCalibration);
}

// Lists the direct children of a folder, files and folders alike. Comparing the whole list with a
// single name proves both that the file is there and that nothing else was left beside it.
juce::StringArray filesIn(const juce::File& folder)
{
    juce::StringArray names;
    // Hidden files too: a leftover temporary file would be one.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());
    // Directory order is up to the file system, so the names are sorted to make the comparison
    // repeatable.
    names.sort(false);
    return names;
}

// Each row puts something at the calibration path, constructs a processor and checks what its
// constructor took from it. Input that cannot be used at all leaves the defaults: source 0, level
// 12.2 and no device.
TEST(CalibrationFile, RestoreTable)
{
    // What occupies the calibration path before construction: nothing, a file with the row's
    // content, or a directory of that name.
    enum class Place
    {
        none,
        file,
        folder
    };
    struct Row
    {
        const char* what;
        Place place;
        juce::String content;
        float source, level;
        const char* device;
    };
    // The input holds 5000 escaped quotes and the restored name keeps 256 of them. The string must
    // stay alive as long as the rows, because its row stores only the c_str() pointer.
    const std::string cappedName(256, '"');
    // Two outcomes must not be confused. A readable object gives 0 for a missing key, so "{}" ends
    // at level 0, while an unreadable file keeps the default 12.2. Readable values are clamped:
    // source 2 becomes 1, level 55 becomes 40 and -99.5 becomes -20. A level of 1e999 rejects the
    // whole object, so its source 1 and its device "Z" are dropped too.
    const Row rows[] = {
        {"no file", Place::none, {}, 0.0f, 12.2f, ""},
        // JUCE's writer stores a character beyond U+FFFF as two escapes, its
        // reader returns them as two halves: the restore pairs them again.
        {"surrogate escapes", Place::file, R"({"source": 1, "level": 3, "device": "\uD83C\uDFB8 amp"})", 1.0f, 3.0f,
         "\xf0\x9f\x8e\xb8 amp"},
        {"a lone surrogate escape", Place::file, R"({"source": 1, "level": 3, "device": "a\udfb8"})", 1.0f, 3.0f,
         "a\xef\xbf\xbd"},
        {"a name beyond the cap", Place::file,
         "{\"level\": 3, \"device\": \"" + juce::String::repeatedString("\\\"", 5000) + "\"}", 0.0f, 3.0f,
         cappedName.c_str()},
        {"empty object: missing keys read as zero", Place::file, "{}", 0.0f, 0.0f, ""},
        {"out of range", Place::file, R"({"source": 2, "level": 55, "device": "X"})", 1.0f, 40.0f, "X"},
        {"below range", Place::file, R"({"source": -1, "level": -99.5, "device": "Y"})", 0.0f, -20.0f, "Y"},
        {"level as non-numeric text", Place::file, R"({"source": 1, "level": "loud"})", 1.0f, 0.0f, ""},
        {"level as numeric text", Place::file, R"({"source": "1", "level": "12.5", "device": 7})", 1.0f, 12.5f, "7"},
        {"true as source", Place::file, R"({"source": true, "level": 3})", 1.0f, 3.0f, ""},
        {"non-finite level restores nothing", Place::file, R"({"source": 1, "level": 1e999, "device": "Z"})", 0.0f,
         12.2f, ""},
        {"not an object", Place::file, "[1, 2, 3]", 0.0f, 12.2f, ""},
        {"not JSON", Place::file, "source=1", 0.0f, 12.2f, ""},
        {"empty file", Place::file, "", 0.0f, 12.2f, ""},
        {"deeply nested", Place::file, juce::String::repeatedString("[", 300000), 0.0f, 12.2f, ""},
        {"a folder in its place", Place::folder, {}, 0.0f, 12.2f, ""},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new home for each row keeps one row's file from reaching the next. It is declared
        // before the processor, so it also outlives it.
        processortest::ScopedTemporaryHome home;
        const auto file = calibrationFileIn(home);
        if (row.place == Place::file)
        {
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText(row.content));
        }
        else if (row.place == Place::folder)
        {
            ASSERT_TRUE(file.createDirectory());
        }

        // Construction has to follow the file setup, because the restore happens in the
        // constructor and nothing here asks for it again.
        ChorusPlovanProcessor processor;
        EXPECT_EQ(processor.getCalibrationFile(), file);
        EXPECT_EQ(plainOf(processor, params::calibrationSource), row.source);
        EXPECT_NEAR(plainOf(processor, params::calibrationLevel), row.level, 1e-5);
        EXPECT_EQ(processor.calibrationDevice.get(), row.device);
    }
}

TEST(CalibrationFile, PersistThenRestore)
{
    processortest::ScopedTemporaryHome home;
    {
        // The inner scope destroys the first processor before the file is examined, so whatever
        // the second one knows must have come from disk.
        ChorusPlovanProcessor processor;
        setPlain(processor, params::calibrationSource, 1.0f);
        setPlain(processor, params::calibrationLevel, 12.2f);
        processor.calibrationDevice.set(juce::String::fromUTF8("Apollo \xe2\x80\x9cTwin\xe2\x80\x9d"));
        processor.persistCalibration();
    }

    const auto file = calibrationFileIn(home);
    // The raw bytes are loaded rather than a decoded string, so that a byte-order mark at the
    // start would still be visible to the check below.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const auto text = bytes.toString();
    EXPECT_NE((unsigned char) text.toRawUTF8()[0], 0xEF) << "no byte-order mark";
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    EXPECT_TRUE(text.startsWith("{\"source\":")) << text;

    // Constructed only now, after the file was written, so its parameters and device name are the
    // restored ones.
    ChorusPlovanProcessor next;
    const auto json = juce::JSON::parse(text);
    // The source has to be stored as a JSON integer; a 1.0 would fail here even though it converts
    // to the same number.
    EXPECT_TRUE(json.getProperty("source", {}).isInt());
    EXPECT_EQ((int) json.getProperty("source", {}), 1);
    // The parameter's own single-precision value, widened.
    EXPECT_NEAR((double) json.getProperty("level", {}), (double) plainOf(next, params::calibrationLevel), 1e-12);
    // Single precision holds 12.2 as about 12.1999998, so the widened number in the file matches
    // 12.2 only within a tolerance.
    EXPECT_NEAR((double) json.getProperty("level", {}), 12.2, 1e-5);
    EXPECT_EQ(json.getProperty("device", {}).toString(), juce::String::fromUTF8("Apollo \xe2\x80\x9cTwin\xe2\x80\x9d"));

    // Nothing but the file itself is left behind.
    EXPECT_EQ(filesIn(file.getParentDirectory()), juce::StringArray{"calibration.json"});
    EXPECT_EQ(plainOf(next, params::calibrationSource), 1.0f);
    EXPECT_NEAR(plainOf(next, params::calibrationLevel), 12.2f, 1e-5);
    EXPECT_EQ(next.calibrationDevice.get(), juce::String::fromUTF8("Apollo \xe2\x80\x9cTwin\xe2\x80\x9d"));
}

// Asking for the first-run path, or constructing a processor, must not create the file. Only its
// name and its folder are fixed here.
TEST(CalibrationFile, FirstRunFileSitsBesideIt)
{
    processortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor processor;
    EXPECT_EQ(processor.getFirstRunFile().getFileName(), "first_run.json");
    EXPECT_EQ(processor.getFirstRunFile().getParentDirectory(), processor.getCalibrationFile().getParentDirectory());
    EXPECT_FALSE(processor.getFirstRunFile().exists());
}

TEST(CalibrationFile, AFailedWriteKeepsTheOldFile)
{
    // A folder where the file belongs: the rename fails and the folder stays.
    {
        processortest::ScopedTemporaryHome home;
        const auto file = calibrationFileIn(home);
        // Creating the child also creates calibration.json itself as a directory. Because that
        // directory is not empty, a rename cannot put a file in its place.
        ASSERT_TRUE(file.getChildFile("inside").createDirectory());
        ChorusPlovanProcessor processor;
        processor.persistCalibration();
        EXPECT_TRUE(file.getChildFile("inside").isDirectory());
        // The directory is the only entry, so the failed save also removed any temporary file it
        // had made.
        EXPECT_EQ(filesIn(file.getParentDirectory()), juce::StringArray{"calibration.json"});
    }

    // A file where the product folder belongs: nothing can be created.
    {
        processortest::ScopedTemporaryHome home;
        const auto blocker = home.library().getChildFile("Plovan");
        // The library folder has to exist before the blocking file can be written into it.
        ASSERT_TRUE(home.library().createDirectory());
        ASSERT_TRUE(blocker.replaceWithText("not a folder"));
        ChorusPlovanProcessor processor;
        processor.persistCalibration();
        // The blocker's text is unchanged, so the save neither replaced the file nor turned it
        // into a folder.
        EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    }
}

TEST(CalibrationFile, AReadOnlyFolderKeepsTheOldFile)
{
    {
        processortest::ScopedTemporaryHome home;
        const auto file = calibrationFileIn(home);
        ASSERT_TRUE(writeOldCalibration(file));
        // The folder is locked only after the old file is in place, since the setup itself has to
        // write there.
        ASSERT_TRUE(file.getParentDirectory().setReadOnly(true));

        {
            ChorusPlovanProcessor processor;
            // Shows that the old file was really read, so the values set next differ from what is
            // on disk and a successful save would be noticed.
            EXPECT_EQ(processor.calibrationDevice.get(), "Old");
            setPlain(processor, params::calibrationLevel, -5.0f);
            processor.calibrationDevice.set("New");
            processor.persistCalibration();
        }
        // Write permission returns before any check or skip can leave the test; otherwise the
        // temporary home could not be emptied.
        file.getParentDirectory().setReadOnly(false);

        // Permission bits do not stop the super-user, so the save succeeds there and the checks
        // below would fail for a reason unrelated to the code.
        if (::geteuid() == 0)
            GTEST_SKIP() << "the super-user writes into read-only folders";
        EXPECT_EQ(file.loadFileAsString(), oldCalibration);
        EXPECT_EQ(filesIn(file.getParentDirectory()), juce::StringArray{"calibration.json"});
    }
}

// A full disk, made by a file-size limit that binds the super-user too: the
// new text cannot be written, so the old file must survive untouched and no
// temporary file may be left beside it.
TEST(CalibrationFile, AFullDiskKeepsTheOldFile)
{
    processortest::ScopedTemporaryHome home;
    const auto file = calibrationFileIn(home);
    ASSERT_TRUE(writeOldCalibration(file));

    ChorusPlovanProcessor processor;
    setPlain(processor, params::calibrationLevel, -5.0f);
    processor.calibrationDevice.set("New");

    {
        // The saved text begins with {"source": which alone is ten characters, so eight bytes can
        // never hold it. The scope covers only the save, and the limit is lifted before the files
        // are read back and the second save runs.
        const testsupport::ScopedFileSizeLimit limit(8);
        // Without a limit in force the save would succeed and the test would prove nothing about a
        // full disk.
        ASSERT_TRUE(limit.isHeld());
        processor.persistCalibration();
    }

    EXPECT_EQ(file.loadFileAsString(), oldCalibration);
    EXPECT_EQ(filesIn(file.getParentDirectory()), juce::StringArray{"calibration.json"});

    // And once there is room again, the same call writes the new values.
    processor.persistCalibration();
    // The failed attempt left the new values in the processor, so repeating the call is enough and
    // nothing has to be set again.
    EXPECT_TRUE(file.loadFileAsString().contains("New"));
}

TEST(UserFolders, LiveInTheLibraryFolder)
{
    processortest::ScopedTemporaryHome home;
    namespace folders = chorusplovan::folders;
    // These functions follow the temporary home, which is what keeps the tests away from the real
    // user's folders.
    EXPECT_EQ(folders::library(), home.library());
    EXPECT_EQ(folders::product(), home.library().getChildFile("Plovan"));
    EXPECT_EQ(folders::presets(), home.library().getChildFile("Plovan/Presets"));
    EXPECT_EQ(folders::logs(), home.library().getChildFile("Logs/Tarnwick"));

    // Construction opens the diagnostics log folder and nothing else.
    ChorusPlovanProcessor processor;
    EXPECT_TRUE(folders::logs().isDirectory());
    EXPECT_EQ(processor.diagnostics.getLogFile(), folders::logs().getChildFile("Plovan-diagnostics.log"));
    // The product folder first appears when something is saved, so loading the plug-in alone
    // leaves no trace of it.
    EXPECT_FALSE(folders::product().exists());
}

TEST(AtomicFile, ReplacesContentAndCreatesFolders)
{
    processortest::ScopedTemporaryHome home;
    // Neither a nor b exists yet, so the first call has to create both levels.
    const auto target = home.get().getChildFile("a/b/c.txt");
    EXPECT_TRUE(chorusplovan::replaceFileAtomically(target, "first"));
    // The second text is shorter than the first on purpose: writing over the old bytes in place
    // would leave "2ndst" instead of "2nd".
    EXPECT_TRUE(chorusplovan::replaceFileAtomically(target, "2nd"));
    EXPECT_EQ(target.loadFileAsString(), "2nd");
    EXPECT_EQ(filesIn(target.getParentDirectory()), juce::StringArray{"c.txt"});
    // A default-constructed File has no path, and the call must report failure instead of writing
    // somewhere.
    EXPECT_FALSE(chorusplovan::replaceFileAtomically(juce::File(), "x"));
}
} // namespace
