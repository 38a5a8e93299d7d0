// The shape a restored state text must have before JUCE's parser sees it:
// everything our encoder writes passes, and the markup that hangs, expands or
// recurses in the parser is refused.
#include "plugin/StateXmlShape.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using chorusplovan::stateblob::hasWrittenShape;

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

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
    };
    for (const std::string text : texts)
        EXPECT_TRUE(hasWrittenShape(text.data(), text.size(), 32)) << text;

    const auto deepest = nested(32);
    EXPECT_TRUE(hasWrittenShape(deepest.data(), deepest.size(), 32));
}

TEST(StateXmlShape, RefusesWhatTheEncoderNeverWrites)
{
    struct Row
    {
        const char* what;
        std::string text;
    };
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
        {"character reference to a surrogate", "<P a=\"&#xD800;\"/>"},
        {"character reference above U+10FFFF", "<P a=\"&#1114112;\"/>"},
        {"character reference without digits", "<P a=\"&#;\"/>"},
        {"character reference with too many digits", "<P a=\"&#000000001;\"/>"},
        {"hexadecimal reference with a bad digit", "<P a=\"&#x1g;\"/>"},
        {"too deep", nested(33)},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(hasWrittenShape(row.text.data(), row.text.size(), 32)) << row.what;
}
} // namespace
