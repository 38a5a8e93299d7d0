// The checks made before outside text reaches a parser: the nesting scans must
// never see less nesting than the parser will, whatever the quoting, and the
// UTF-8 check must follow the standard's table of well-formed sequences.
#include "shared/InputLimits.h"

#include <gtest/gtest.h>

#include <string>

namespace limits = tarnwick::limits;

namespace {
// Expected depths count objects and arrays alike, and -1 means the text nests deeper than the
// limit of 16 passed in the loop.
TEST(InputLimits, JsonDepth)
{
    // Never closed: the scan has to give up on the opening brackets alone.
    const std::string deep(40, '[');
    struct Row
    {
        const char* what;
        std::string text;
        int expected;
    };
    // In "nested" the openings {, [, { and [ give 4. In the escaped quote row the string runs on
    // past \" and hides its four brackets, so only {, [ and [ count, giving 3; ending the string
    // early would give a larger number.
    const Row rows[] = {
        {"flat object", R"({"a": 1})", 1},
        {"nested", R"({"a": [1, {"b": []}]})", 4},
        {"brackets inside a string", R"({"a": "[[[[{{{{"})", 1},
        {"escaped quote inside a string", R"({"a": "\"[[[[", "b": [[]]})", 3},
        {"too deep", deep, -1},
        {"too deep after a string", R"({"a": "x", "b": )" + deep, -1},
        // JUCE's parser also takes single-quoted strings; a double quote inside
        // one must not hide the brackets that follow.
        {"too deep after a single-quoted double quote", R"({"a": '"', "b": )" + deep, -1},
        {"single-quoted brackets", R"({"a": '[[[[[['})", 1},
        {"apostrophe inside a double-quoted string", R"({"a": "it's", "b": [[]]})", 3},
    };
    for (const auto& row : rows)
        EXPECT_EQ(limits::jsonDepth(row.text.data(), row.text.size(), 16), row.expected) << row.what;
}

// Depth here is the number of elements open at once, again with a limit of 16 and -1 beyond it.
TEST(InputLimits, XmlDepth)
{
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    struct Row
    {
        const char* what;
        std::string text;
        int expected;
    };
    // The XML declaration adds no level, while a self-closing element counts as one: PARAMETERS is
    // 1 and PARAM inside it 2. A quote in element text opens no string, so the 40 tags after it
    // must still be counted.
    const Row rows[] = {
        {"a state", R"(<?xml version="1.0"?><PARAMETERS d="x"><PARAM id="rate" value="1"/></PARAMETERS>)", 2},
        {"markup inside quotes", R"(<P d="<a><a><a>"/>)", 1},
        {"markup inside a comment", "<P><!-- <a><a><a> --></P>", 1},
        {"too deep", deep, -1},
        {"too deep after a quote in text", "<P>\"" + deep, -1},
        {"a gap after the bracket still opens an element",
         "<P>" + std::string(40 * 4, ' ') +
             [] {
                 // Forty openings with a space after the bracket; a scan that wanted a name right
                 // after < would see only the P and return 1.
                 std::string s;
                 for (int i = 0; i < 40; ++i)
                     s += "< a>";
                 return s;
             }(),
         -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(limits::xmlDepth(row.text.data(), row.text.size(), 16), row.expected) << row.what;
}

// The range allowed for a second byte depends on the lead byte, so the rows sit on both sides of
// each limit.
TEST(InputLimits, WellFormedUtf8FollowsTheStandardTable)
{
    struct Row
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
    };
    // The accepted edges include c2 80 for U+0080, ed 9f bf for U+D7FF just below the surrogates,
    // ee 80 80 for U+E000 just above them, and f4 8f bf bf for U+10FFFF. Some literals are split
    // so that a hex escape does not take in a following letter that is also a hex digit, as with
    // \x98 and a.
    const Row rows[] = {
        {"empty", "", true},
        {"ASCII", "PARAMETERS id=\"rate\"", true},
        {"two bytes, lowest and highest", "\xc2\x80\xdf\xbf", true},
        {"three bytes at the edges of each range",
         "\xe0\xa0\x80\xe1\x80\x80\xec\xbf\xbf\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", true},
        {"four bytes at the edges of each range", "\xf0\x90\x80\x80\xf1\x80\x80\x80\xf3\xbf\xbf\xbf\xf4\x8f\xbf\xbf",
         true},
        {"German and a check mark",
         "Gr\xc3\xb6\xc3\x9f"
         "e \xe2\x9c\x93",
         true},
        {"overlong two-byte form (C0)", "\xc0\x80", false},
        {"overlong two-byte form (C1)", "\xc1\xbf", false},
        {"overlong three-byte form (E0 80-9F)", "\xe0\x80\x80", false},
        {"overlong three-byte form at the top (E0 9F BF)", "\xe0\x9f\xbf", false},
        {"surrogate (ED A0-BF)", "\xed\xa0\x80", false},
        {"last surrogate", "\xed\xbf\xbf", false},
        {"overlong four-byte form (F0 80-8F)", "\xf0\x80\x80\x80", false},
        {"overlong four-byte form at the top (F0 8F BF BF)", "\xf0\x8f\xbf\xbf", false},
        {"above U+10FFFF (F4 90)", "\xf4\x90\x80\x80", false},
        {"lead byte F5", "\xf5\x80\x80\x80", false},
        {"lead byte FF", "\xff", false},
        {"lone continuation byte", "a\x80", false},
        {"two-byte form cut short at the end", "a\xc3", false},
        {"three-byte form cut short at the end", "\xe2\x9c", false},
        {"four-byte form cut short before ASCII",
         "\xf0\x9f\x98"
         "a",
         false},
        {"continuation byte missing before ASCII",
         "Scar\xec"
         "ett",
         false},
        {"third byte not a continuation", "\xe2\x9c\xc3", false},
    };
    // The size is passed in bytes, so a sequence cut short must be refused at the end given.
    for (const auto& row : rows)
        EXPECT_EQ(limits::isWellFormedUtf8(row.bytes.data(), row.bytes.size()), row.wellFormed) << row.what;
}
} // namespace
