// The shape a restored state text must have: everything our encoder writes
// passes, the markup that hangs, expands or recurses in JUCE's parser is
// refused, and what is kept of it reads as JUCE's parser would read it.
#include "plugin/StateXmlShape.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {
using chorusplovan::stateblob::decodeAttributeValue;
using chorusplovan::stateblob::hasWrittenShape;
using chorusplovan::stateblob::readWrittenShape;

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The root counts as the first level: nested(2) is <a><a></a></a>, and nested(0) is empty.
std::string nested(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i)
    {
        open += "<a>";
        close += "</a>";
    }
    return open + close;
}

TEST(StateXmlShape, AcceptsWhatTheEncoderWrites)
{
    const char* const texts[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS lastCalibratedDeviceName=\"UCX II\">"
        "<PARAM id=\"rate\" value=\"0.975\"/><PARAM id=\"depth\" value=\"0.5\"/></PARAMETERS>",
        // Every escape the encoder uses, and a device name full of markup.
        "<?xml version=\"1.0\"?><PARAMETERS lastCalibratedDeviceName=\"&amp;&quot;&lt;&gt;&apos;&#10;&#246;&#x2713;"
        "&#1114111;&lt;?x?&gt;]]&gt;--&gt;\"/>",
        "<PARAMETERS/>",
        "<PARAMETERS a='single quoted \"'/>",
        // Pretty-printed, as the encoder's multi-line format would write it.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMETERS lastCalibratedDeviceName=\"\">\n"
        "  <PARAM id=\"rate\"\r\n         value=\"1\"/>\n</PARAMETERS>\n",
        "<PARAMETERS><PARAM id = \"rate\" value=\"1\" ></PARAM ></PARAMETERS>",
        "<P:x a.b-c_d=\"\"/>",
        // Halves of a character beyond U+FFFF, as states saved from a name read
        // back from calibration.json carry them; the name cleaner pairs them.
        "<PARAMETERS lastCalibratedDeviceName=\"&#55356;&#57272; &#xD800;\"/>",
    };
    // Each literal is copied into a string because the checker takes a pointer and a length
    // instead of relying on a terminating zero.
    for (const std::string text : texts)
        EXPECT_TRUE(hasWrittenShape(text.data(), text.size(), 32)) << text;

    // The limit is inclusive: 32 levels pass here, and the table of refused texts has the same
    // markup with 33.
    const auto deepest = nested(32);
    EXPECT_TRUE(hasWrittenShape(deepest.data(), deepest.size(), 32));
}

TEST(StateXmlShape, RefusesWhatTheEncoderNeverWrites)
{
    struct Row
    {
        // Printed in place of the text when a row fails, since a text may be empty or hard to read
        // in a log.
        const char* what;
        std::string text;
    };
    // Each row departs from an accepted text in one respect, so a pass points to one rule. Some
    // rows sit right at a limit: &#1114112; is one more than the highest code point, 1114111,
    // which is accepted above, and the reference with nine digits is refused while one with eight
    // is decoded further down.
    const Row rows[] = {
        // JUCE's parser never returns from this one.
        {"processing instruction followed by text", "<X><?x?>a</X>"},
        {"processing instruction after the declaration", declaration + "<?x?><PARAMETERS/>"},
        {"second declaration", declaration + declaration + "<PARAMETERS/>"},
        {"declaration not at the start", " " + declaration + "<PARAMETERS/>"},
        {"declaration ended inside a quote", "<?xml version=\"?>\"?><PARAMETERS/>"},
        {"processing instruction named like a declaration", "<?xmlx?><PARAMETERS/>"},
        {"document type", declaration + "<!DOCTYPE PARAMETERS [<!ENTITY e \"Evil\">]><PARAMETERS a=\"&e;\"/>"},
        {"comment", "<PARAMETERS><!-- note --></PARAMETERS>"},
        {"CDATA", "<PARAMETERS><![CDATA[x]]></PARAMETERS>"},
        {"text inside an element", "<PARAMETERS>text</PARAMETERS>"},
        {"entity as element content", "<PARAMETERS>&lt;PARAM/&gt;</PARAMETERS>"},
        {"text after the root", "<PARAMETERS/>x"},
        {"second root", "<PARAMETERS/><PARAMETERS/>"},
        {"unclosed root", "<PARAMETERS>"},
        {"closed by another name", "<PARAMETERS></PARAMETER>"},
        {"closing tag first", "</PARAMETERS>"},
        {"nothing but a declaration", declaration},
        {"empty", ""},
        {"space after the bracket", "< PARAMETERS/>"},
        {"name starting with a digit", "<1P/>"},
        {"non-ASCII name", "<P\xc3\xa4/>"},
        {"attributes not separated", "<P a=\"1\"b=\"2\"/>"},
        {"unquoted value", "<P a=1/>"},
        {"value without a closing quote", "<P a=\"1/>"},
        {"bracket inside a value", "<P a=\"<\"/>"},
        {"bare ampersand", "<P a=\"&\"/>"},
        {"unknown entity", "<P a=\"&e;\"/>"},
        {"entity without semicolon", "<P a=\"&amp\"/>"},
        {"upper-case entity", "<P a=\"&AMP;\"/>"},
        {"character reference to zero", "<P a=\"&#0;\"/>"},
        {"character reference above U+10FFFF", "<P a=\"&#1114112;\"/>"},
        {"character reference without digits", "<P a=\"&#;\"/>"},
        {"character reference with too many digits", "<P a=\"&#000000001;\"/>"},
        {"hexadecimal reference with a bad digit", "<P a=\"&#x1g;\"/>"},
        {"too deep", nested(33)},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(hasWrittenShape(row.text.data(), row.text.size(), 32)) << row.what;
}

TEST(StateXmlShape, KeepsTheRootAndItsChildrenOnly)
{
    // The text holds a repeated attribute, an escaped value, and a PARAM hidden one level deeper
    // inside X, so that each rule of what is kept has something to act on.
    const std::string text = declaration + "<PARAMETERS a=\"1\" b='&lt;2&gt;' a=\"3\">"
                                           "<PARAM id=\"rate\" value=\"1\"/>"
                                           "<X><PARAM id=\"depth\" value=\"0\"/></X>"
                                           "<PARAM id=\"depth\"></PARAM></PARAMETERS>";
    const auto xml = readWrittenShape(text.data(), text.size(), 32);
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(xml->root.tag, "PARAMETERS");
    ASSERT_EQ(xml->root.attributes.size(), 3u); // duplicates kept, in order
    EXPECT_EQ(xml->root.attributes[1].name, "b");
    EXPECT_EQ(xml->root.attributes[1].value, "&lt;2&gt;"); // raw, between the quotes
    // With a repeated name the first one wins, so a gives 1 and not 3. Names are compared with
    // case, and an absent one gives a null pointer, which callers have to check before reading the
    // value.
    EXPECT_EQ(chorusplovan::stateblob::findAttribute(xml->root, "a")->value, "1");
    EXPECT_EQ(chorusplovan::stateblob::findAttribute(xml->root, "A"), nullptr);

    // The PARAM inside X is dropped while X itself stays as an empty entry. Its depth of 0
    // therefore cannot be mistaken for a setting placed directly under the root.
    ASSERT_EQ(xml->children.size(), 3u);
    EXPECT_EQ(xml->children[0].tag, "PARAM");
    EXPECT_EQ(xml->children[1].tag, "X");
    EXPECT_TRUE(xml->children[1].attributes.empty());
    EXPECT_EQ(xml->children[2].attributes.size(), 1u);
    EXPECT_EQ(xml->children[2].attributes[0].value, "depth");
}

TEST(StateXmlShape, DecodesEveryReference)
{
    struct Row
    {
        const char* raw;
        // One element per code point, so a character beyond U+FFFF takes one place here and not
        // two.
        std::u32string decoded;
    };
    // The surrogate row lists numbers because a U"" literal cannot name half of a pair; 55356 is
    // 0xd83c and 57272 is 0xdfb8. The literal with the accented letters is split before its e
    // because e is a hex digit and would otherwise be read as part of the escape in front of it.
    const Row rows[] = {
        {"", U""},
        {"plain", U"plain"},
        {"&amp;&quot;&apos;&lt;&gt;", U"&\"'<>"},
        {"&#1;&#10;&#x41;&#xfF;&#1114111;&#x10FFFF;", U"\u0001\nA\u00ff\U0010ffff\U0010ffff"},
        {"&#00000065;", U"A"},
        // Surrogate halves stay as they are: the name cleaner pairs them.
        {"&#55356;&#57272;&#xdc00;", {0xd83c, 0xdfb8, 0xdc00}},
        {"Gr\xc3\xb6\xc3\x9f"
         "e \xf0\x9f\x8e\xb8",
         U"Gr\u00f6\u00dfe \U0001f3b8"},
        {"a\tb\r\nc", U"a\tb\r\nc"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decodeAttributeValue(row.raw), row.decoded) << row.raw;
}

// Random values escaped by JUCE's writer, read back by JUCE's parser and by
// ours: the same characters.
TEST(StateXmlShape, DecodesValuesAsJuceReadsThem)
{
    std::mt19937 random(7);
    // The mix contains &, #, 0 and ;, so a value can itself spell a reference such as &#0;. The
    // writer escapes its ampersand, and decoding must stop after one pass to give those four
    // characters back. Zero as a character is left out because it would end the JUCE string.
    const juce::juce_wchar alphabet[] = {'a',  'Z',  '0',  ' ', '&',  '"',  '\'',   '<',    '>',    ';',     '#',
                                         '\t', '\n', '\r', 1,   0x7f, 0xe9, 0x2713, 0xfffd, 0xffff, 0x1f3b8, 0x10ffff};
    std::uniform_int_distribution<int> pick(0, (int) std::size(alphabet) - 1), length(0, 40);
    for (int trial = 0; trial < 500; ++trial)
    {
        juce::String value;
        // The length is drawn once, when the loop starts; 0 is possible and tests an empty value.
        for (int i = length(random); --i >= 0;)
            value += juce::String::charToString(alphabet[pick(random)]);

        juce::XmlElement element("PARAMETERS");
        element.setAttribute("v", value);
        const auto text = element.toString(juce::XmlElement::TextFormat().singleLine()).toStdString();

        const auto xml = readWrittenShape(text.data(), text.size(), 32);
        // Stops the test here, because the next line reads the result without checking it.
        ASSERT_TRUE(xml.has_value()) << text;
        const auto ours = decodeAttributeValue(xml->root.attributes.at(0).value);
        const auto juces = juce::parseXML(text)->getStringAttribute("v");
        // Confirms first that JUCE's own round trip kept the value. Without that, agreeing with
        // its parser would not show that the characters are right.
        ASSERT_EQ(juces, value);
        std::u32string expected;
        // getAndAdvance moves by a whole character and not by a byte, so 0x1f3b8 arrives as one
        // element, as in the decoder's result.
        for (auto c = juces.getCharPointer(); !c.isEmpty();)
            expected.push_back((char32_t) c.getAndAdvance());
        EXPECT_EQ(ours, expected) << text;
    }
}

// A megabyte of references decodes in one pass (JUCE's parser grows the value
// by one character per reference, copying it each time).
TEST(StateXmlShape, DecodesAMegabyteOfReferences)
{
    // Each reference is four bytes, so the input is 1000000 bytes long and decodes to 250000
    // characters.
    const std::string raw = juce::String::repeatedString("&#1;", 250000).toStdString();
    const auto decoded = decodeAttributeValue(raw);
    EXPECT_EQ(decoded, std::u32string(250000, U'\u0001'));
}
} // namespace
