// The saved state: its byte layout, the round trip, and blobs from sessions
// that may be damaged or hostile.
#include "processor_test_support.h"

#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateBlob.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

using chorusplovan::ChorusPlovanProcessor;
namespace params = chorusplovan::params;

namespace {
juce::MemoryBlock stateOf(ChorusPlovanProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

juce::String textOf(const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8, (int) blob.getSize() - 9);
}

// A blob framed correctly around any text.
juce::MemoryBlock frame(const juce::String& xml)
{
    return chorusplovan::stateblob::encode(xml);
}

void setPlain(ChorusPlovanProcessor& processor, const char* id, float plain)
{
    auto* p = processor.valueTreeState.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(plain));
}

float plainOf(ChorusPlovanProcessor& processor, const char* id)
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

class StateTest : public ::testing::Test
{
protected:
    processortest::ScopedTemporaryHome home;
    ChorusPlovanProcessor processor;

    // Every parameter away from its default, with a device name that needs escaping.
    void changeEverything(ChorusPlovanProcessor& p)
    {
        setPlain(p, params::bufferedBypass, 1.0f); // first, so the link leaves the two switches alone
        setPlain(p, params::rate, 2.2f);
        setPlain(p, params::depth, 0.3f);
        setPlain(p, params::footswitch, 1.0f);
        setPlain(p, params::bypass, 0.0f);
        setPlain(p, params::calibrationSource, 1.0f);
        setPlain(p, params::calibrationLevel, -3.5f);
        p.calibrationDevice.set(deviceName);
    }

    void expectChanged(ChorusPlovanProcessor& p)
    {
        EXPECT_NEAR(plainOf(p, params::rate), 2.2f, 1e-5);
        EXPECT_NEAR(plainOf(p, params::depth), 0.3f, 1e-6);
        EXPECT_EQ(plainOf(p, params::footswitch), 1.0f);
        EXPECT_EQ(plainOf(p, params::bypass), 0.0f);
        EXPECT_EQ(plainOf(p, params::bufferedBypass), 1.0f);
        EXPECT_EQ(plainOf(p, params::calibrationSource), 1.0f);
        EXPECT_NEAR(plainOf(p, params::calibrationLevel), -3.5f, 1e-5);
        EXPECT_EQ(p.calibrationDevice.get(), deviceName);
    }

    const juce::String deviceName = juce::String::fromUTF8("Focusrite & <Scarlett> \"2i2\" Gr\xc3\xb6\xc3\x9f"
                                                           "e \xe2\x9c\x93");
};

TEST_F(StateTest, ByteLayout)
{
    processor.calibrationDevice.set("UCX II");
    const auto blob = stateOf(processor);
    const auto* bytes = static_cast<const unsigned char*>(blob.getData());
    ASSERT_GT(blob.getSize(), 9u);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    const juce::uint32 n = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ(n, blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);

    const auto text = textOf(blob);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_FALSE(text.containsChar('\0'));

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMETERS");
    EXPECT_EQ(xml->getStringAttribute("lastCalibratedDeviceName"), "UCX II");
    EXPECT_EQ(xml->getNumChildElements(), 7);
    for (const auto& id : params::allIds())
    {
        const auto* param = xml->getChildByAttribute("id", id);
        ASSERT_NE(param, nullptr) << id;
        EXPECT_EQ(param->getTagName(), "PARAM");
        // Plain values, not normalised ones.
        EXPECT_NEAR(param->getDoubleAttribute("value"), plainOf(processor, id.toRawUTF8()), 1e-6) << id;
    }
}

TEST_F(StateTest, RoundTripIntoAFreshInstanceIsByteIdentical)
{
    changeEverything(processor);
    expectChanged(processor);
    const auto saved = stateOf(processor);

    ChorusPlovanProcessor fresh;
    fresh.setStateInformation(saved.getData(), (int) saved.getSize());
    expectChanged(fresh);
    EXPECT_EQ(textOf(stateOf(fresh)), textOf(saved));
    EXPECT_EQ(stateOf(fresh), saved);
}

TEST_F(StateTest, BrokenBlobsChangeNothing)
{
    changeEverything(processor);
    const auto good = stateOf(processor);
    const auto goodText = textOf(good);

    const auto withWord = [&](int offset, juce::uint32 word) {
        auto blob = good;
        auto* bytes = static_cast<unsigned char*>(blob.getData()) + offset;
        for (int i = 0; i < 4; ++i)
            bytes[i] = (unsigned char) (word >> (8 * i));
        return blob;
    };

    // Framed bytes as they stand, valid UTF-8 or not.
    const auto rawFrame = [](const std::string& bytes) {
        juce::MemoryBlock blob;
        juce::MemoryOutputStream out(blob, false);
        out.writeInt((int) chorusplovan::stateblob::magic);
        out.writeInt((int) bytes.size());
        out.write(bytes.data(), bytes.size());
        out.writeByte(0);
        out.flush();
        return blob;
    };
    // A three-byte lead followed by plain letters: JUCE's parser once read
    // past the end of the text on this.
    const std::string badUtf8 = "<?xml version=\"1.0\"?><PARAMETERS lastCalibratedDeviceName=\"Scar\xec"
                                "ett\">"
                                "<PARAM id=\"rate\" value=\"1.0\"/></PARAMETERS>";

    const auto overlong = [](const std::string& sequence) {
        return "<?xml version=\"1.0\"?><PARAMETERS lastCalibratedDeviceName=\"A" + sequence +
               "B\"><PARAM id=\"rate\" value=\"1.0\"/></PARAMETERS>";
    };

    const auto deep = juce::String::repeatedString("<a>", 100000);
    juce::String huge = "<?xml version=\"1.0\"?><PARAMETERS x=\"" + juce::String::repeatedString("y", 2 << 20) + "\"/>";

    struct Row
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    const Row rows[] = {
        {"empty", {}},
        {"exactly 8 bytes", juce::MemoryBlock(good.getData(), 8)},
        {"wrong magic", withWord(0, 0x21324357)},
        {"zero length", withWord(4, 0)},
        {"negative length", withWord(4, 0x80000001u)},
        {"not XML", frame("this is not xml")},
        {"truncated XML", frame(goodText.substring(0, goodText.length() / 2))},
        {"another root", frame(goodText.replace("PARAMETERS", "STATE"))},
        {"deeply nested", frame("<?xml version=\"1.0\"?><PARAMETERS>" + deep)},
        {"oversized", frame(huge)},
        // JUCE's parser expands document-type entities recursively, without a limit.
        {"self-referencing entity", frame("<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY x \"&zx;\">]>"
                                          "<PARAMETERS lastCalibratedDeviceName=\"&x;\"/>")},
        {"not UTF-8", rawFrame(badUtf8)},
        {"not UTF-8 in a quoted attribute at the very end", rawFrame("<PARAMETERS x=\"\xf0")},
        {"entity defined in a document type",
         frame("<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY e \"Evil\">]>"
               "<PARAMETERS lastCalibratedDeviceName=\"&e;\"/>")},
        // JUCE's parser loops for ever on a processing instruction inside an
        // element followed by text.
        {"processing instruction followed by text", rawFrame("<PARAMETERS><?x?>a</PARAMETERS>")},
        {"processing instruction in a parameter", rawFrame("<?xml version=\"1.0\"?><PARAMETERS><PARAM id=\"rate\" "
                                                           "value=\"1\"><?x?>a</PARAM></PARAMETERS>")},
        {"comment", frame(goodText.replace("<PARAM ", "<!-- x --><PARAM "))},
        // Overlong forms and surrogates: JUCE counted their bytes differently,
        // and the next save lost the end of the text.
        {"overlong two-byte form", rawFrame(overlong("\xc0\xaf"))},
        {"overlong two-byte form (C1)", rawFrame(overlong("\xc1\x81"))},
        {"overlong three-byte form", rawFrame(overlong("\xe0\x80\xaf"))},
        {"overlong four-byte form", rawFrame(overlong("\xf0\x80\x80\xaf"))},
        {"surrogate", rawFrame(overlong("\xed\xa0\x80"))},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        processor.setStateInformation(row.blob.getData(), (int) row.blob.getSize());
        expectChanged(processor);
    }
}

// States this plug-in wrote must keep loading, whatever the device name holds.
TEST_F(StateTest, StatesWeWroteLoadWithAnyDeviceName)
{
    const char* const names[] = {
        "",
        "Focusrite & <Scarlett> \"2i2\"",
        "it's <?x?>a ]]> --> <!DOCTYPE x>",
        "tab\tline\nreturn\r end",
        "Gr\xc3\xb6\xc3\x9f"
        "e \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb8",
        "&amp; &#10; &lt;",
        "\xef\xbf\xbf\xf4\x8f\xbf\xbf",
    };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        changeEverything(processor);
        processor.calibrationDevice.set(juce::String::fromUTF8(name));
        const auto saved = stateOf(processor);

        ChorusPlovanProcessor fresh;
        fresh.setStateInformation(saved.getData(), (int) saved.getSize());
        EXPECT_EQ(fresh.calibrationDevice.get(), juce::String::fromUTF8(name));
        EXPECT_EQ(stateOf(fresh), saved);

        // The same state written in the multi-line format: whitespace between
        // the elements and the wrapped attributes is fine.
        auto xml = juce::parseXML(textOf(saved));
        ASSERT_NE(xml, nullptr);
        const auto multiLine = frame(xml->toString());
        ASSERT_TRUE(xml->toString().containsChar('\n'));
        ChorusPlovanProcessor fromMultiLine;
        fromMultiLine.setStateInformation(multiLine.getData(), (int) multiLine.getSize());
        EXPECT_EQ(stateOf(fromMultiLine), saved);
    }
}

TEST_F(StateTest, ValuesFromTheBlobAreCheckedOneByOne)
{
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const auto param = [](const char* id, const char* value) {
        return juce::String("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
    };

    struct Row
    {
        const char* what;
        juce::String xml;
        float rate, depth, level;
        const char* device;
    };
    const Row rows[] = {
        {"lower-case root",
         header + "<parameters lastCalibratedDeviceName=\"X\">" + param("rate", "2") + "</parameters>", 2.0f, 0.5f,
         12.2f, "X"},
        {"missing parameters return to their defaults, no device attribute clears the device",
         header + "<PARAMETERS>" + param("depth", "0.9") + "</PARAMETERS>", 0.975f, 0.9f, 12.2f, ""},
        {"non-finite and non-numeric values are defaults",
         header + "<PARAMETERS>" + param("rate", "nan") + param("depth", "inf") + param("calibrationLevel", "loud") +
             "</PARAMETERS>",
         0.975f, 0.5f, 12.2f, ""},
        {"out-of-range values are clamped",
         header + "<PARAMETERS>" + param("rate", "1e30") + param("depth", "-4") + param("calibrationLevel", "-1e300") +
             "</PARAMETERS>",
         3.0f, 0.0f, -20.0f, ""},
        {"overflowing numbers are defaults", header + "<PARAMETERS>" + param("rate", "1e400") + "</PARAMETERS>", 0.975f,
         0.5f, 12.2f, ""},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        changeEverything(processor);
        const auto blob = frame(row.xml);
        processor.setStateInformation(blob.getData(), (int) blob.getSize());
        EXPECT_NEAR(plainOf(processor, params::rate), row.rate, 1e-5);
        EXPECT_NEAR(plainOf(processor, params::depth), row.depth, 1e-6);
        EXPECT_NEAR(plainOf(processor, params::calibrationLevel), row.level, 1e-5);
        EXPECT_EQ(processor.calibrationDevice.get(), row.device);
        for (auto* p : processor.getParameters())
            EXPECT_TRUE(std::isfinite(p->getValue()));
    }
}

TEST_F(StateTest, LengthBeyondTheDataTakesTheRest)
{
    changeEverything(processor);
    auto blob = stateOf(processor);
    ChorusPlovanProcessor fresh;
    static_cast<unsigned char*>(blob.getData())[6] = 0x10; // n far larger than the blob
    fresh.setStateInformation(blob.getData(), (int) blob.getSize());
    expectChanged(fresh);
}

TEST_F(StateTest, RestoringOnAnotherThreadLeavesTheLinkToTheMessageThread)
{
    ChorusPlovanProcessor source;
    setPlain(source, params::bufferedBypass, 1.0f);
    setPlain(source, params::footswitch, 1.0f);
    setPlain(source, params::bufferedBypass, 0.0f);
    setPlain(source, params::bypass, 0.0f); // links the footswitch back off
    ASSERT_EQ(plainOf(source, params::footswitch), 0.0f);

    // A blob whose footswitch is on while the host bypass is off.
    auto text = textOf(stateOf(source)).replace("id=\"footswitch\" value=\"0.0\"", "id=\"footswitch\" value=\"1.0\"");
    ASSERT_TRUE(text.contains("id=\"footswitch\" value=\"1.0\"")) << text;
    const auto blob = frame(text);

    std::thread host([&] { processor.setStateInformation(blob.getData(), (int) blob.getSize()); });
    host.join();
    EXPECT_EQ(plainOf(processor, params::footswitch), 1.0f);
    EXPECT_EQ(plainOf(processor, params::bypass), 0.0f);

    processor.syncLinkedBypass();
    EXPECT_EQ(plainOf(processor, params::bypass), 1.0f);

    // On the message thread the link runs at once.
    ChorusPlovanProcessor other;
    other.setStateInformation(blob.getData(), (int) blob.getSize());
    EXPECT_EQ(plainOf(other, params::bypass), 1.0f);
}

TEST_F(StateTest, DeviceNameMayBeReadWhileAnotherThreadRestores)
{
    changeEverything(processor);
    const auto blob = stateOf(processor);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 200; ++i)
            processor.setStateInformation(blob.getData(), (int) blob.getSize());
        done = true;
    });
    while (!done)
        EXPECT_EQ(processor.calibrationDevice.get(), deviceName);
    host.join();
}
} // namespace
