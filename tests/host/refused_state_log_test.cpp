// A saved state that the plug-in refuses, handed to the built VST3 and LV2
// bundles through JUCE's hosting code as a host restores a session: the
// settings stay as they were, and the diagnostics log in the test's own HOME
// gains exactly one line naming what was wrong, without the state's contents.
// A good state changes the settings and leaves no line.
#include "PluginHost.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {
using plovanhost::Format;

using Environment = hosttest::HostWithJuceRuntime;
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment());

juce::File bundleOf(Format format)
{
    return juce::File(format == Format::vst3 ? PLOVAN_VST3_BUNDLE : PLOVAN_LV2_BUNDLE);
}

juce::File logFile()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("HOME", {}))
        .getChildFile(".config/Logs/Tarnwick/Plovan-diagnostics.log");
}

// Every crafted state names this device: no log line may repeat it.
constexpr const char* secretDevice = "Studio B desk 7f3a";

std::string paramsText(const std::string& rootAttributes, const std::string& inside, const char* root = "PARAMETERS")
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + root + " lastCalibratedDeviceName=\"" +
           secretDevice + "\"" + rootAttributes + ">" + inside + "<PARAM id=\"rate\" value=\"0.7\"/></" + root + ">";
}

void appendLittleEndian(std::string& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back((char) (value >> (8 * i)));
}

// The processor's framing: magic "VC2!", the text length, the text, a zero byte.
std::string processorBlob(const std::string& text, const char* magic = "VC2!")
{
    std::string blob(magic, 4);
    appendLittleEndian(blob, text.size(), 4);
    return blob + text + std::string(1, '\0');
}

// JUCE's VST3 trailer after the processor's bytes: a zero word, no private
// data, the length `length` as stored, and the identifier.
std::string withTrailer(const std::string& bytes, std::uint64_t length)
{
    std::string framed = bytes;
    appendLittleEndian(framed, 0, 8);
    appendLittleEndian(framed, length, 8);
    return framed + "JUCEPrivateData";
}

std::string base64Of(const std::string& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding().toStdString();
}

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct Row
{
    const char* what;
    // Set: `bytes` are what this format's wrapper reads (VST3 component state,
    // LV2 state string). Unset: `bytes` are the processor's, framed as each
    // wrapper saves them.
    std::optional<Format> only;
    std::string bytes;
    const char* reason; // in the one log line; null for a good state
};

std::vector<Row> rows()
{
    const auto good = processorBlob(paramsText({}, {}));
    const auto goodBase64 = base64Of(good);
    const auto characters = goodBase64.substr(goodBase64.find('.') + 1);
    const auto tooLong = processorBlob(paramsText(" pad=\"" + std::string(1 << 20, 'x') + "\"", {}));
    const auto tooDeep = processorBlob(paramsText({}, repeated("<U>", 40) + repeated("</U>", 40)));
    return {
        {"a good state", std::nullopt, good, nullptr},
        {"text over 1 MiB", std::nullopt, tooLong, "1 MiB"},
        {"elements 41 levels deep", std::nullopt, tooDeep, "32 levels"},
        {"text between elements", std::nullopt, processorBlob(paramsText({}, "loose text")), "shape"},
        {"a comment", std::nullopt, processorBlob(paramsText({}, "<!-- note -->")), "shape"},
        {"another root element", std::nullopt, processorBlob(paramsText({}, {}, "SETTINGS")),
         "root element other than PARAMETERS"},
        {"a byte that is not UTF-8", std::nullopt, processorBlob(paramsText(" note=\"\xff\"", {})), "UTF-8"},
        {"another plug-in's magic word", std::nullopt, processorBlob(paramsText({}, {}), "VC3!"), "magic"},
        // A trailer whose length does not fit is read as absent: the good blob
        // in front of it loads, and nothing was refused.
        {"VST3 trailer length one more than fits", Format::vst3, withTrailer(good, good.size() + 1), nullptr},
        {"VST3 trailer length that wraps the size", Format::vst3, withTrailer(good, ~std::uint64_t{0} - 40), nullptr},
        {"VST3 trailer length that does not fit, bad blob in front", Format::vst3,
         withTrailer(processorBlob(paramsText({}, {}), "VC3!"), ~std::uint64_t{0}), "magic"},
        {"VST3 trailer with nothing in front", Format::vst3, withTrailer({}, 0), "no bytes in front"},
        {"LV2 count -1", Format::lv2, "-1." + characters, "negative byte count"},
        {"LV2 count 2000000000", Format::lv2, "2000000000." + characters, "more than its text holds"},
        {"LV2 count one more than the text holds", Format::lv2,
         std::to_string(characters.size() * 6 / 8 + 1) + "." + characters, "more than its text holds"},
        // JUCE's base64 alphabet has the dot too: the text of a string without one.
        {"LV2 string without a dot", Format::lv2, juce::String(characters).removeCharacters(".").toStdString(),
         "without a byte count"},
    };
}

// The host's saved state with `pluginBytes` in place of the plug-in's own:
// the component state in JUCE's VST3 host XML, the state string in the LV2
// host's Turtle text.
juce::MemoryBlock hostStateWith(Format format, const juce::MemoryBlock& hostState, const std::string& pluginBytes)
{
    if (format == Format::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
        if (component == nullptr)
            return {};
        component->deleteAllChildElements();
        component->addTextElement(base64Of(pluginBytes));
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary(*xml, state);
        return state;
    }
    const auto turtle = hostState.toString();
    const auto key = turtle.indexOf(":StateString>");
    const auto open = turtle.indexOfChar(key, '"');
    const auto close = turtle.indexOfChar(open + 1, '"');
    if (key < 0 || open < 0 || close < 0)
        return {};
    const auto edited = turtle.substring(0, open + 1) + juce::String(pluginBytes) + turtle.substring(close);
    return juce::MemoryBlock(edited.toRawUTF8(), edited.getNumBytesAsUTF8());
}

std::string asPluginBytes(Format format, const Row& row)
{
    if (row.only.has_value())
        return row.bytes;
    return format == Format::vst3 ? withTrailer(row.bytes, 0) : base64Of(row.bytes);
}

// The log's lines written since it was `before` bytes long.
juce::StringArray linesSince(juce::int64 before)
{
    juce::MemoryBlock bytes;
    logFile().loadFileAsData(bytes);
    const auto added = juce::String::fromUTF8(static_cast<const char*>(bytes.getData()) + before,
                                              (int) (bytes.getSize() - (size_t) before));
    return juce::StringArray::fromLines(added.trimEnd());
}

class RefusedStateLogTest : public ::testing::TestWithParam<Format>
{
};

TEST_P(RefusedStateLogTest, RefusedStatesKeepTheSettingsAndLeaveOneLineNamingWhy)
{
    const auto format = GetParam();
    juce::String error;
    auto plugin = Environment::host->load(bundleOf(format), 48000.0, 256, error);
    ASSERT_NE(plugin, nullptr) << error;

    // A session's settings, other than a fresh instance's and than the good row's.
    const auto startBytes = processorBlob("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS "
                                          "lastCalibratedDeviceName=\"start\"><PARAM id=\"rate\" value=\"2.5\"/>"
                                          "<PARAM id=\"depth\" value=\"0.25\"/></PARAMETERS>");
    const auto start =
        hostStateWith(format, plovanhost::saveState(*plugin), asPluginBytes(format, {"start", {}, startBytes, {}}));
    ASSERT_FALSE(start.isEmpty());

    for (const auto& row : rows())
    {
        if (row.only.has_value() && *row.only != format)
            continue;
        SCOPED_TRACE(row.what);
        plovanhost::restoreState(*plugin, start);
        const auto before = plovanhost::saveState(*plugin);
        const auto logBefore = logFile().getSize();

        const auto state = hostStateWith(format, before, asPluginBytes(format, row));
        ASSERT_FALSE(state.isEmpty());
        plovanhost::restoreState(*plugin, state);

        const auto after = plovanhost::saveState(*plugin);
        const auto lines = linesSince(logBefore);
        if (row.reason == nullptr)
        {
            EXPECT_NE(after, before);
            EXPECT_TRUE(lines.isEmpty()) << lines.joinIntoString("\n");
            continue;
        }
        EXPECT_EQ(after, before);
        ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
        EXPECT_TRUE(lines[0].contains("WARN  saved state refused, settings kept: ")) << lines[0];
        EXPECT_TRUE(lines[0].contains(row.reason)) << lines[0];
        EXPECT_FALSE(lines[0].contains(secretDevice)) << lines[0];
        EXPECT_LT(lines[0].length(), 400) << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusedStateLogTest, ::testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return plovanhost::formatName(info.param); });
} // namespace
