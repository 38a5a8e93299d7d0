// The saved state: its byte layout, the round trip, and blobs from sessions
// that may be damaged or hostile.
#include "processor_test_support.h"

#include "plugin/ExternalNames.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateBlob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using chorusplovan::ChorusPlovanProcessor;
namespace params = chorusplovan::params;

namespace {
// Saves through the same call a host uses, so the tests see the complete framed bytes and not just
// the XML.
juce::MemoryBlock stateOf(ChorusPlovanProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

// Skips the 8 header bytes, four of magic and four of length, and leaves out the closing zero
// byte, 9 in all. The blob must therefore be at least 9 bytes long.
juce::String textOf(const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8, (int) blob.getSize() - 9);
}

// A blob framed correctly around any text.
juce::MemoryBlock frame(const juce::String& xml)
{
    return chorusplovan::stateblob::encode(xml);
}

// Framed bytes as they stand, valid UTF-8 or not.
juce::MemoryBlock rawFrame(const std::string& bytes)
{
    juce::MemoryBlock blob;
    // The false makes the stream start from an empty block instead of appending to existing
    // content.
    juce::MemoryOutputStream out(blob, false);
    // writeInt stores the low byte first, which is the byte order the header uses for both the
    // magic and the length.
    out.writeInt((int) chorusplovan::stateblob::magic);
    out.writeInt((int) bytes.size());
    out.write(bytes.data(), bytes.size());
    out.writeByte(0);
    // The stream may reserve more room than it has filled. Flushing trims the block to the bytes
    // written, and this has to happen before the block is returned.
    out.flush();
    return blob;
}

// On the message thread this also triggers the bypass link at once, so callers that set several
// switches have to mind the order.
void setPlain(ChorusPlovanProcessor& processor, const char* id, float plain)
{
    auto* p = processor.valueTreeState.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(plain));
}

// Gives the plain value held by the parameter itself, which can differ in the last bits from the
// one kept in the state tree.
float plainOf(ChorusPlovanProcessor& processor, const char* id)
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

// The lines the processor's diagnostics log gains while `restore` runs.
template <typename Restore>
juce::StringArray logLinesAddedBy(ChorusPlovanProcessor& p, Restore&& restore)
{
    const auto file = p.diagnostics.getLogFile();
    // Remembers the log's length so that only the bytes added later are read. This relies on the
    // log growing at its end and on new lines being in the file by the time restore returns.
    const auto before = file.getSize();
    restore();
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    juce::StringArray lines;
    lines.addTokens(juce::String::fromUTF8(static_cast<const char*>(bytes.getData()) + before,
                                           (int) (bytes.getSize() - (size_t) before)),
                    "\r\n", "");
    // Splitting at both \r and \n yields an empty piece for every \r\n pair and one after the last
    // line; these must not count as log lines.
    lines.removeEmptyStrings();
    return lines;
}

// Gives each test a processor in its own home, together with one recognisable set of values:
// changeEverything puts them in, and expectChanged proves they are still there or were restored.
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
        // The bypass stays at 0 while the footswitch is 1. If the link ran when it should not, one
        // of the two would move and expectChanged would fail.
        setPlain(p, params::bypass, 0.0f);
        setPlain(p, params::calibrationSource, 1.0f);
        setPlain(p, params::calibrationLevel, -3.5f);
        p.calibrationDevice.set(deviceName);
    }

    // Switches and the device name must match exactly; the continuous parameters get a small
    // tolerance for the trip through their normalised form.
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

    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: \x9fe would be read as one oversized escape.
    const juce::String deviceName = juce::String::fromUTF8("Focusrite & <Scarlett> \"2i2\" Gr\xc3\xb6\xc3\x9f"
                                                           "e \xe2\x9c\x93");
};

TEST_F(StateTest, ByteLayout)
{
    processor.calibrationDevice.set("UCX II");
    const auto blob = stateOf(processor);
    const auto* bytes = static_cast<const unsigned char*>(blob.getData());
    // The checks below read fixed header positions and the last byte, so a blob without any text
    // has to stop the test here.
    ASSERT_GT(blob.getSize(), 9u);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "VC2!");
    // Assembled byte by byte from the lowest up, so the test checks the stored order whatever the
    // byte order of the machine. The last byte is widened first, because shifting it by 24 as an
    // int could reach the sign bit.
    const juce::uint32 n = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    // The length counts only the text: the total less 8 header bytes and 1 closing zero.
    EXPECT_EQ(n, blob.getSize() - 9);
    EXPECT_EQ(bytes[blob.getSize() - 1], 0);

    const auto text = textOf(blob);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
    // The processor writes the XML on a single line; that a multi-line form also loads is tested
    // further down.
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_FALSE(text.containsChar('\0'));

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMETERS");
    EXPECT_EQ(xml->getStringAttribute("lastCalibratedDeviceName"), "UCX II");
    // Together with the lookup by id below, a count of seven means there is one element per
    // parameter and nothing else under the root.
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
    // Compares the text before the raw bytes, because a difference in text gives a readable
    // failure message.
    EXPECT_EQ(textOf(stateOf(fresh)), textOf(saved));
    EXPECT_EQ(stateOf(fresh), saved);
}

// Loads each broken blob into the same processor. Since the settings are checked after every row,
// a blob that changed even one of them is caught at its own row.
TEST_F(StateTest, BrokenBlobsChangeNothing)
{
    changeEverything(processor);
    const auto good = stateOf(processor);
    const auto goodText = textOf(good);

    // Returns a copy of the good blob with four bytes replaced, lowest byte first. Offset 0 is the
    // magic and offset 4 the length, so only that one field is broken and the rest stays valid.
    const auto withWord = [&](int offset, juce::uint32 word) {
        auto blob = good;
        auto* bytes = static_cast<unsigned char*>(blob.getData()) + offset;
        for (int i = 0; i < 4; ++i)
            bytes[i] = (unsigned char) (word >> (8 * i));
        return blob;
    };

    // A three-byte lead followed by plain letters: JUCE's parser once read
    // past the end of the text on this.
    const std::string badUtf8 = "<?xml version=\"1.0\"?><PARAMETERS lastCalibratedDeviceName=\"Scar\xec"
                                "ett\">"
                                "<PARAM id=\"rate\" value=\"1.0\"/></PARAMETERS>";

    // Wraps a byte sequence in an otherwise acceptable state, so that the sequence is the only
    // possible reason for a refusal. The rate of 1.0 would show up if the state were loaded after
    // all.
    const auto overlong = [](const std::string& sequence) {
        return "<?xml version=\"1.0\"?><PARAMETERS lastCalibratedDeviceName=\"A" + sequence +
               "B\"><PARAM id=\"rate\" value=\"1.0\"/></PARAMETERS>";
    };

    // 100,000 tags of 3 bytes make 300,000 bytes, which is below the 1 MiB size limit, so the
    // nesting has to be what refuses this one.
    const auto deep = juce::String::repeatedString("<a>", 100000);
    // 2 << 20 is 2,097,152 characters, twice the size limit, in a document that is otherwise flat
    // and well formed.
    juce::String huge = "<?xml version=\"1.0\"?><PARAMETERS x=\"" + juce::String::repeatedString("y", 2 << 20) + "\"/>";

    struct Row
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // The wrong magic differs from "VC2!" in its first byte only. The rows with a document type, a
    // processing instruction or a comment are refused for containing one, even though XML itself
    // allows them.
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
        const auto lines = logLinesAddedBy(
            processor, [&] { processor.setStateInformation(row.blob.getData(), (int) row.blob.getSize()); });
        expectChanged(processor);
        // One line saying why, with nothing of the state's text in it.
        ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
        EXPECT_TRUE(lines[0].contains("] WARN  saved state refused, settings kept: ")) << lines[0];
        // Any of these four characters would suggest that a piece of the XML had been copied into
        // the log.
        EXPECT_FALSE(lines[0].containsAnyOf("<&\"=")) << lines[0];
    }
}

// States this plug-in wrote must keep loading, whatever the device name holds.
TEST_F(StateTest, StatesWeWroteLoadWithAnyDeviceName)
{
    // Several names contain markup that would be refused if it stood in the document itself, such
    // as a processing instruction or a document type. Inside an attribute it is escaped text and
    // must come back unchanged, as must tabs, line breaks and the highest code points.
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
        // The blob comes from the processor's own save, so the escaping under test is the
        // plug-in's and not one written by hand.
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
        // Guards the premise: if toString wrote a single line, the row would only repeat the check
        // above.
        ASSERT_TRUE(xml->toString().containsChar('\n'));
        ChorusPlovanProcessor fromMultiLine;
        fromMultiLine.setStateInformation(multiLine.getData(), (int) multiLine.getSize());
        // The layout of the input leaves no trace, because the next save returns to the
        // processor's own single-line form.
        EXPECT_EQ(stateOf(fromMultiLine), saved);
    }
}

// In a readable state each bad value is handled by itself: a number that is not finite or not a
// number becomes the default, and one outside the range is clamped. The parameters beside it still
// load.
TEST_F(StateTest, ValuesFromTheBlobAreCheckedOneByOne)
{
    const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Nothing is escaped here, so ids and values must not contain characters that are special in
    // XML.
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
    // 1e30 is a finite number and is clamped to the maximum rate of 3, but 1e400 overflows even a
    // double and so counts as not finite, which gives the default 0.975. The level of -1e300 fits
    // a double but not a float and still has to end at -20.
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
        // Starts every row away from the defaults, so that a default in the result proves a reset.
        // For example, the rate goes from 2.2 to 0.975 when the state does not mention it.
        changeEverything(processor);
        const auto blob = frame(row.xml);
        processor.setStateInformation(blob.getData(), (int) blob.getSize());
        EXPECT_NEAR(plainOf(processor, params::rate), row.rate, 1e-5);
        EXPECT_NEAR(plainOf(processor, params::depth), row.depth, 1e-6);
        EXPECT_NEAR(plainOf(processor, params::calibrationLevel), row.level, 1e-5);
        EXPECT_EQ(processor.calibrationDevice.get(), row.device);
        // Covers the parameters that the row does not list as well, since a single NaN anywhere
        // would be a failure.
        for (auto* p : processor.getParameters())
            EXPECT_TRUE(std::isfinite(p->getValue()));
    }
}

// Byte 6 is the third byte of the length, so writing 0x10 there makes the length at least 16 *
// 65,536 = 1,048,576, far more than the blob holds. The restore uses the bytes that are there and
// still loads everything.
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
    // Prepares a state in which both switches are off. With buffered bypass off again, the bypass
    // has followed the footswitch to 1, and setting the bypass to 0 then takes the footswitch
    // along.
    ChorusPlovanProcessor source;
    setPlain(source, params::bufferedBypass, 1.0f);
    setPlain(source, params::footswitch, 1.0f);
    setPlain(source, params::bufferedBypass, 0.0f);
    setPlain(source, params::bypass, 0.0f); // links the footswitch back off
    ASSERT_EQ(plainOf(source, params::footswitch), 0.0f);

    // A blob whose footswitch is on while the host bypass is off.
    auto text = textOf(stateOf(source)).replace("id=\"footswitch\" value=\"0.0\"", "id=\"footswitch\" value=\"1.0\"");
    // A replace that finds nothing returns the text unchanged, so this makes sure that the
    // disagreement was really put into the blob.
    ASSERT_TRUE(text.contains("id=\"footswitch\" value=\"1.0\"")) << text;
    const auto blob = frame(text);

    // Joined straight away, so the two checks that follow see the restored values before anything
    // has run on the message thread.
    std::thread host([&] { processor.setStateInformation(blob.getData(), (int) blob.getSize()); });
    host.join();
    EXPECT_EQ(plainOf(processor, params::footswitch), 1.0f);
    EXPECT_EQ(plainOf(processor, params::bypass), 0.0f);

    // The link settles the disagreement in favour of the footswitch: it stays at 1 and the bypass
    // moves from 0 to 1.
    processor.syncLinkedBypass();
    EXPECT_EQ(plainOf(processor, params::bypass), 1.0f);

    // On the message thread the link runs at once.
    ChorusPlovanProcessor other;
    other.setStateInformation(blob.getData(), (int) blob.getSize());
    EXPECT_EQ(plainOf(other, params::bypass), 1.0f);
}

// The blob holds the name the processor already has, so every read must return exactly that name,
// however the two threads interleave. An empty, partial or mixed name would fail.
TEST_F(StateTest, DeviceNameMayBeReadWhileAnotherThreadRestores)
{
    changeEverything(processor);
    const auto blob = stateOf(processor);
    // Shared by both threads, hence atomic; it is set only after the last restore, so the reads
    // continue for as long as restores are running.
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

// Every parameter's normalised value, in the processor's order.
std::vector<float> valuesOf(ChorusPlovanProcessor& p)
{
    // The values stay normalised and are compared exactly, so two processors match only if each
    // float is identical.
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

// Moves every parameter to the other end of its range from reference's value,
// and the device name elsewhere, so that a restore has to set each of them.
void setOtherValues(ChorusPlovanProcessor& p, const std::vector<float>& reference)
{
    // The reference must come from valuesOf, because the two lists are matched by position. A
    // value of 0.5 or more is sent to 0 and a smaller one to 1.
    auto parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost(reference[(size_t) i] < 0.5f ? 1.0f : 0.0f);
    p.calibrationDevice.set("somewhere else");
}

// The parameters the big states below carry, with the link's switches agreeing.
const juce::String storedParams = "<PARAM id=\"rate\" value=\"2.5\"/><PARAM id=\"depth\" value=\"0.25\"/>"
                                  "<PARAM id=\"footswitch\" value=\"1\"/><PARAM id=\"bypass\" value=\"1\"/>"
                                  "<PARAM id=\"bufferedBypass\" value=\"0\"/>"
                                  "<PARAM id=\"calibrationSource\" value=\"1\"/>"
                                  "<PARAM id=\"calibrationLevel\" value=\"7.5\"/>";

// The level gets a tolerance because 7.5 comes back from its range as 7.5000005; the switches have
// to match exactly.
void expectStoredParams(ChorusPlovanProcessor& p)
{
    EXPECT_NEAR(plainOf(p, params::rate), 2.5f, 1e-5);
    EXPECT_NEAR(plainOf(p, params::depth), 0.25f, 1e-6);
    EXPECT_EQ(plainOf(p, params::footswitch), 1.0f);
    EXPECT_EQ(plainOf(p, params::bypass), 1.0f);
    EXPECT_EQ(plainOf(p, params::bufferedBypass), 0.0f);
    EXPECT_EQ(plainOf(p, params::calibrationSource), 1.0f);
    EXPECT_NEAR(plainOf(p, params::calibrationLevel), 7.5f, 1e-5);
}

std::string repeated(const std::string& piece, int count)
{
    std::string text;
    // Some callers build close to a megabyte, so the memory is reserved once instead of growing
    // piece by piece.
    text.reserve(piece.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// count attributes " a<hex>=<value>" with distinct names.
std::string unknownAttributes(int count, const std::string& value)
{
    // The value is inserted as it stands and so must bring its own quotes. Each name takes 8
    // characters, as in " a0001f=", which means that 100,000 attributes with \"\" as value come to
    // 1,000,000 bytes, just below the limit of 1,048,576.
    std::string text;
    char name[16];
    for (int i = 0; i < count; ++i)
    {
        // Five hex digits keep the names distinct up to 1,048,575, more than any row asks for, and
        // the 8 characters with their end mark fit the 16-byte buffer.
        std::snprintf(name, sizeof(name), " a%05x=", i);
        text += name;
        text += value;
    }
    return text;
}

// rootAttributes must begin with a space, because it directly follows the tag name. moreChildren
// comes after the stored parameters, so a repeated PARAM placed there is always the later one.
std::string stateWith(const std::string& rootAttributes, const std::string& moreChildren = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS" + rootAttributes + ">" + storedParams.toStdString() +
           moreChildren + "</PARAMETERS>";
}

// The largest states that pass the checks, each built to be slow in some part
// of a restore: all of them load, in one pass over their bytes (JUCE's reader
// and its attribute lists took minutes on the first few), and save into a
// small state that loads again into a fresh instance, byte for byte.
TEST_F(StateTest, StatesAtTheSizeLimitLoadAndSaveSmall)
{
    const auto utf8 = [](const char* text) { return juce::String::fromUTF8(text); };
    const juce::String guitar = utf8("\xf0\x9f\x8e\xb8");
    // The replacement character U+FFFD, which stands in for each half of a surrogate pair that has
    // no partner.
    const juce::String patch = utf8("\xef\xbf\xbd");
    const std::string device = " lastCalibratedDeviceName=";

    struct Row
    {
        const char* what;
        std::string text;
        juce::String device;
    };
    // Names are cut at 256 characters, not bytes, so 256 four-byte characters are kept whole. The
    // references &#55356; and &#57272; are D83C and DFB8 in hex and join to U+1F3B8. In the row of
    // duplicates the first rate, 2.5, must win over the 30,000 later ones of 0.3.
    const Row rows[] = {
        {"100,000 unknown attributes", stateWith(unknownAttributes(100000, "\"\"")), {}},
        {"10,000 unknown attributes of 95 bytes",
         stateWith(unknownAttributes(10000, "\"" + std::string(93, 'v') + "\"") + device + "\"UCX\""), "UCX"},
        {"unknown attributes after the device name",
         stateWith(device + "\"UCX\"" + unknownAttributes(65000, "\"&amp;\"")), "UCX"},
        {"250,000 &#1; in the device name", stateWith(device + "\"" + repeated("&#1;", 250000) + "\""),
         juce::String::repeatedString(juce::String::charToString(1), 256)},
        {"200,000 &amp; in the device name", stateWith(device + "\"" + repeated("&amp;", 200000) + "\""),
         juce::String::repeatedString("&", 256)},
        {"170,000 &quot; in the device name", stateWith(device + "\"" + repeated("&quot;", 170000) + "\""),
         juce::String::repeatedString("\"", 256)},
        {"200 KB of raw quotes in single quotes", stateWith(device + "'" + std::string(200000, '"') + "'"),
         juce::String::repeatedString("\"", 256)},
        {"100,000 character references beyond U+FFFF", stateWith(device + "\"" + repeated("&#x1F3B8;", 100000) + "\""),
         juce::String::repeatedString(guitar, 256)},
        {"raw characters beyond U+FFFF", stateWith(device + "\"amp \xf0\x9f\x8e\xb8\""), "amp " + guitar},
        {"surrogate pairs as references", stateWith(device + "\"amp &#55356;&#57272; &#xD83C;&#xDFB8;\""),
         "amp " + guitar + " " + guitar},
        {"lone surrogates as references", stateWith(device + "\"&#55356;x&#57272;\""), patch + "x" + patch},
        {"250,000 unknown elements", stateWith({}, repeated("<U/>", 250000)), {}},
        {"PARAM elements of unknown ids with many attributes",
         stateWith({}, repeated("<PARAM id=\"x\"" + unknownAttributes(100, "\"1\"") + "/>", 900)),
         {}},
        {"the stored values first, then a flood of duplicates",
         stateWith({}, repeated("<PARAM id=\"rate\" value=\"0.3\"/>", 30000)),
         {}},
        {"unknown elements nested to the deepest level",
         stateWith({}, repeated(repeated("<U a=\"1\">", 31) + repeated("</U>", 31), 2500)),
         {}},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Keeps the row honest: a text over the limit would be refused for its size and never
        // reach the slow path it was built for.
        ASSERT_LE(row.text.size(), chorusplovan::stateblob::maxTextBytes);
        const auto blob = rawFrame(row.text);

        // The values set here differ from the ones in the state, so a restore that was silently
        // refused cannot pass for a loaded one.
        changeEverything(processor);
        processor.setStateInformation(blob.getData(), (int) blob.getSize());
        expectStoredParams(processor);
        EXPECT_EQ(processor.calibrationDevice.get(), row.device);

        // Nothing unknown is carried into the next save.
        const auto saved = stateOf(processor);
        // The input may be close to a megabyte, but seven parameters and a name of at most 256
        // characters fit easily in 4096 bytes.
        EXPECT_LT(saved.getSize(), 4096u);
        EXPECT_FALSE(textOf(saved).contains(" a0000")) << textOf(saved).substring(0, 200);

        ChorusPlovanProcessor fresh;
        // Moves the new instance away from the expected values first; otherwise a value that the
        // restore skipped could match by chance.
        setOtherValues(fresh, valuesOf(processor));
        fresh.setStateInformation(saved.getData(), (int) saved.getSize());
        EXPECT_EQ(valuesOf(fresh), valuesOf(processor));
        EXPECT_EQ(fresh.calibrationDevice.get(), row.device);
        EXPECT_EQ(stateOf(fresh), saved);
    }
}

TEST_F(StateTest, StatesBeyondTheLimitsAreRefusedNamingTheLimit)
{
    // A device name that fills the text to the limit, and one byte more.
    const auto filled = [](std::size_t extra) {
        const std::string prefix = " lastCalibratedDeviceName=\"";
        // Solves for the fill length: the base state, the prefix, the fill and one closing quote
        // must add up to the limit plus extra. With extra 0 the text is exactly at the limit, with
        // 1 it is one byte over.
        const auto fill = chorusplovan::stateblob::maxTextBytes + extra - stateWith({}).size() - prefix.size() - 1;
        return stateWith(prefix + std::string(fill, 'x') + "\"");
    };
    const auto atLimit = filled(0);
    // Checks that arithmetic, since a text a few bytes short would not test the boundary.
    ASSERT_EQ(atLimit.size(), chorusplovan::stateblob::maxTextBytes);
    const auto overLimit = filled(1);

    struct Row
    {
        const char* what;
        std::string text;
        const char* limit; // empty: loads
    };
    // The root counts as a level, so 31 nested elements make 32 and load, while 32 make 33 and are
    // refused. The other refused rows name the failed check, "shape" or "UTF-8", instead of a
    // number.
    const Row rows[] = {
        {"exactly 1 MiB", atLimit, ""},
        {"one byte over 1 MiB", overLimit, "1 MiB"},
        {"32 levels", stateWith({}, repeated("<U>", 31) + repeated("</U>", 31)), ""},
        {"33 levels", stateWith({}, repeated("<U>", 32) + repeated("</U>", 32)), "32 levels"},
        {"a reference to U+0000", stateWith(" lastCalibratedDeviceName=\"&#0;\""), "shape"},
        {"a reference beyond U+10FFFF", stateWith(" lastCalibratedDeviceName=\"&#x110000;\""), "shape"},
        {"a raw surrogate", stateWith(" lastCalibratedDeviceName=\"\xed\xa0\xbc\""), "UTF-8"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const auto blob = rawFrame(row.text);
        // The parser is also called directly, so its result and its reason can be compared with
        // what the processor does and logs for the same bytes.
        const auto parsed = chorusplovan::stateblob::parse(blob.getData(), blob.getSize());
        changeEverything(processor);
        const auto lines =
            logLinesAddedBy(processor, [&] { processor.setStateInformation(blob.getData(), (int) blob.getSize()); });
        if (*row.limit == '\0')
        {
            EXPECT_TRUE(parsed.xml.has_value()) << parsed.refusal;
            expectStoredParams(processor);
            // A state that loads must write nothing to the log, so a warning there always means a
            // refusal.
            EXPECT_TRUE(lines.isEmpty()) << lines.joinIntoString("\n");
        }
        else
        {
            EXPECT_FALSE(parsed.xml.has_value());
            EXPECT_NE(parsed.refusal.find(row.limit), std::string::npos) << parsed.refusal;
            expectChanged(processor);
            ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
            // The reason given by the parser has to reach the log, so that the line tells which
            // limit was met.
            EXPECT_TRUE(lines[0].contains(row.limit)) << lines[0];
        }
    }
}

// Through the processor, as names really arrive: in calibration.json as JUCE's
// writer or a hand edit left them, and in sessions. Whatever arrives, the
// processor's state saves, restores into a fresh instance with every
// parameter, and saves again to the same bytes; calibration.json reads back
// the name it was written with.
TEST(StatePropertyTest, OddNamesSurviveEveryRoundTrip)
{
    const auto utf8 = [](const char* text) { return juce::String::fromUTF8(text); };
    // Each as the text of the "device" member of calibration.json.
    const juce::String jsonNames[] = {
        juce::JSON::toString(utf8("amp \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf")), // the writer's surrogate escapes
        "\"\\uD83C\\uDFB8 and a lone \\uD83C and \\uDFB8\"",
        juce::JSON::toString(juce::String::repeatedString("\"", 255) + utf8("\xf0\x9f\x8e\xb8")),
        juce::JSON::toString(juce::String::repeatedString(utf8("\xc3\xa9\xc3\xbc"), 200)), // accents beyond the cap
        juce::JSON::toString(juce::String::repeatedString("&<>'\"", 60)),
        juce::JSON::toString(utf8("tab\tline\nreturn\r \x01 end")),
        "\"" + juce::String::repeatedString("\\uD83C\\uDFB8", 300) + "\"",
        "\"\"",
    };
    // Parameter states as plain values of rate, depth, footswitch, bypass,
    // bufferedBypass, calibrationSource, calibrationLevel.
    const float states[][7] = {
        {0.975f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 12.2f},
        {3.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, -20.0f},
        {0.3f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 40.0f},
        {1.234567f, 0.3333333f, 0.0f, 1.0f, 1.0f, 0.0f, 0.1f},
    };
    // The order in which the parameters are set, which differs from the order of the columns in
    // states; column translates between the two. For instance ids[1] is the rate and column[1] is
    // 0, the first number of a state.
    const char* const ids[] = {params::bufferedBypass,  params::rate,   params::depth,
                               params::footswitch,      params::bypass, params::calibrationSource,
                               params::calibrationLevel};
    const int column[] = {4, 0, 1, 2, 3, 5, 6}; // buffered bypass first: the link then leaves the switches alone

    for (const auto& jsonName : jsonNames)
        for (const auto& state : states)
        {
            SCOPED_TRACE(jsonName.substring(0, 80) + " rate " + juce::String(state[0]));
            processortest::ScopedTemporaryHome home;
            const auto file = home.library().getChildFile("Plovan").getChildFile("calibration.json");
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            // The name is inserted without quotes because each entry is already a complete JSON
            // string with its own.
            ASSERT_TRUE(file.replaceWithText("{\"source\": 1, \"level\": 3.5, \"device\": " + jsonName + "}"));

            ChorusPlovanProcessor original;
            // The name as restored becomes the reference for everything that follows. It may be
            // shorter than the input or have characters replaced, but from here on it must not
            // change again.
            const auto name = original.calibrationDevice.get();
            EXPECT_LE(name.length(), chorusplovan::names::maxLength);
            // A D83C left by itself in the string would mean that a surrogate half was neither
            // joined with its partner nor replaced.
            EXPECT_TRUE(name.isEmpty() || !name.containsChar((juce::juce_wchar) 0xd83c));
            for (int i = 0; i < 7; ++i)
                setPlain(original, ids[i], state[column[i]]);

            // calibration.json written and read again gives the same name.
            original.persistCalibration();
            ChorusPlovanProcessor reader;
            // The reader's constructor loads the file just written. Its source and level are
            // compared exactly, so the JSON must carry every bit of the single-precision values.
            EXPECT_EQ(reader.calibrationDevice.get(), name);
            EXPECT_EQ(plainOf(reader, params::calibrationSource), plainOf(original, params::calibrationSource));
            EXPECT_EQ(plainOf(reader, params::calibrationLevel), plainOf(original, params::calibrationLevel));

            const auto saved = stateOf(original);
            ChorusPlovanProcessor fresh;
            // Needed here above all: the new instance has already read the same calibration.json,
            // so without this step it would hold the right name before the state was restored.
            setOtherValues(fresh, valuesOf(original));
            fresh.setStateInformation(saved.getData(), (int) saved.getSize());
            EXPECT_EQ(valuesOf(fresh), valuesOf(original));
            EXPECT_EQ(fresh.calibrationDevice.get(), name);
            EXPECT_EQ(stateOf(fresh), saved);

            // The session saved from there restores to the same name and bytes again.
            ChorusPlovanProcessor again;
            setOtherValues(again, valuesOf(fresh));
            const auto savedAgain = stateOf(fresh);
            again.setStateInformation(savedAgain.getData(), (int) savedAgain.getSize());
            // Compared with the first save rather than the second, so a small drift in each round
            // could not go unnoticed.
            EXPECT_EQ(stateOf(again), saved);
        }
}

// A value whose range gives back another float (7.5 normalised and back is
// 7.5000005): restored twice, JUCE keeps 7.5 in the tree the second time while
// the parameter holds 7.5000005. The save holds what the parameter holds, so a
// fresh instance saves the same bytes.
TEST_F(StateTest, RestoringAStateTwiceSavesWhatTheParametersHold)
{
    const auto blob = rawFrame(stateWith({}));
    processor.setStateInformation(blob.getData(), (int) blob.getSize());
    // The second restore meets parameters that already hold the converted values, which is the
    // situation where the tree and the parameter can differ.
    processor.setStateInformation(blob.getData(), (int) blob.getSize());
    const auto saved = stateOf(processor);

    ChorusPlovanProcessor fresh;
    setOtherValues(fresh, valuesOf(processor));
    fresh.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(valuesOf(fresh), valuesOf(processor));
    // Had the save taken 7.5 from the tree, the new instance would load it, hold 7.5000005 and
    // write a different text.
    EXPECT_EQ(textOf(stateOf(fresh)), textOf(saved));
}
} // namespace
