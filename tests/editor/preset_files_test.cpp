// The preset file reader and writer on their own: any bytes parse safely,
// the size limit is exact, and the writer refuses what is not a file target.
#include "preset_test_support.h"

#include "editor/PresetFiles.h"

namespace {
namespace presetfiles = chorusplovan::presetfiles;

presetfiles::PresetContent parse(const std::string& text)
{
    return presetfiles::parsePreset(text.data(), text.size());
}

TEST(PresetParser, ReadsNameAndValuesIndependently)
{
    const auto good = parse(R"({"params": {"rate": 0.25, "depth": 2}, "name": "Slow"})");
    EXPECT_EQ(good.name, "Slow");
    ASSERT_TRUE(good.values.has_value());
    EXPECT_EQ(good.values->rate, 0.25);
    EXPECT_EQ(good.values->depth, 1.0);

    // A bad value keeps the name readable (the list shows it) but applies nothing.
    const auto badValue = parse(R"({"name": "Broken", "params": {"rate": false}})");
    EXPECT_EQ(badValue.name, "Broken");
    EXPECT_FALSE(badValue.values.has_value());

    EXPECT_FALSE(presetfiles::parsePreset(nullptr, 100).values.has_value());
    const std::string nested =
        R"({"name": "Deep", "params": {"rate": 0.1, "x": )" + std::string(40, '[') + std::string(40, ']') + "}}";
    EXPECT_TRUE(parse(nested).name.isEmpty()); // deeper than any preset: not parsed at all
}

// Random bytes and random damage to a good preset: no crash, no exception,
// and whatever values come out are finite and within 0 ... 1.
TEST(PresetParser, SurvivesArbitraryBytes)
{
    const std::string good = R"({"name": "Classic", "params": {"depth": 0.614, "rate": 0.3496}})";
    juce::Random random(1234);
    for (int round = 0; round < 20000; ++round)
    {
        std::string bytes;
        if (round % 2 == 0)
        {
            bytes.resize(static_cast<size_t>(random.nextInt(200)));
            for (auto& c : bytes)
                c = static_cast<char>(random.nextInt(256));
        }
        else
        {
            bytes = good;
            for (int n = random.nextInt(4) + 1; --n >= 0;)
                bytes[static_cast<size_t>(random.nextInt(static_cast<int>(bytes.size())))] =
                    "{}[]\":,.e-+09 \\\xff"[random.nextInt(17)];
        }

        const auto content = presetfiles::parsePreset(bytes.data(), bytes.size());
        if (content.values)
        {
            ASSERT_TRUE(content.values->rate >= 0.0 && content.values->rate <= 1.0) << bytes;
            ASSERT_TRUE(content.values->depth >= 0.0 && content.values->depth <= 1.0) << bytes;
        }
    }
}

TEST(PresetFileReader, TakesAtMost64KiB)
{
    editortest::ScopedTemporaryHome home;
    const auto file = home.get().getChildFile("size.preset");
    for (const size_t size : {size_t{1}, size_t{65536}, size_t{65537}})
    {
        const std::string bytes(size, ' ');
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        const auto read = presetfiles::readPresetFile(file);
        EXPECT_EQ(read.has_value(), size <= 65536) << size;
        if (read)
        {
            EXPECT_EQ(read->getSize(), size);
        }
    }
    EXPECT_FALSE(presetfiles::readPresetFile(juce::File()).has_value());
    EXPECT_FALSE(presetfiles::readPresetFile(home.get()).has_value());
}

TEST(PresetFileWriter, RefusesWhatIsNotAFileTarget)
{
    editortest::ScopedTemporaryHome home;
    EXPECT_FALSE(presetfiles::writePresetFile(juce::File(), "{}"));
    const auto folder = home.get().getChildFile("d.preset");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    EXPECT_FALSE(presetfiles::writePresetFile(folder, "{}"));
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(presettest::entriesIn(home.get()).joinIntoString("|"), "d.preset");

    // A missing folder is not created here: the save does that beforehand.
    EXPECT_FALSE(presetfiles::writePresetFile(home.get().getChildFile("none/x.preset"), "{}"));
    EXPECT_FALSE(home.get().getChildFile("none").exists());
}

// The name read from a preset file, as the preset list shows it and a save
// writes it again.
TEST(PresetParser, NamesAreCleanedWhereTheyAreRead)
{
    struct Row
    {
        const char* what;
        std::string name; // JSON string literal
        juce::String read;
    };
    const Row rows[] = {
        {"escaped pair", R"("\uD83C\uDFB8 Warble")", juce::String::fromUTF8("\xf0\x9f\x8e\xb8 Warble")},
        {"raw character beyond U+FFFF", "\"\xf0\x9f\x8e\xb8\"", juce::String::fromUTF8("\xf0\x9f\x8e\xb8")},
        // The cap is the one a save writes with: a saved name reads back whole.
        {"at the cap", "\"" + std::string(1024, 'n') + "\"", juce::String::repeatedString("n", 1024)},
        {"beyond the cap", "\"" + std::string(1100, 'n') + "\"", juce::String::repeatedString("n", 1024)},
        {"escaped quotes beyond the cap", "\"" + juce::String::repeatedString("\\\"", 3000).toStdString() + "\"",
         juce::String::repeatedString("\"", 1024)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto text = R"({"name": )" + row.name + R"(, "params": {"rate": 0.2, "depth": 0.7}})";
        const auto content = presetfiles::parsePreset(text.data(), text.size());
        EXPECT_EQ(content.name, row.read);
        EXPECT_EQ(presetfiles::readPresetName(text.data(), text.size()), row.read);

        // Written back and read again: the same name and the same bytes.
        const auto written = presetfiles::presetFileText(content.name, 0.2, 0.7);
        const auto again = presetfiles::parsePreset(written.data(), written.size());
        EXPECT_EQ(again.name, content.name);
        EXPECT_EQ(presetfiles::presetFileText(again.name, 0.2, 0.7), written);
    }
}
} // namespace
