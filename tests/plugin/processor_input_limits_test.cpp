// The nesting scans that guard JUCE's recursive parsers: they must never see
// less nesting than the parser will, whatever the quoting.
#include "plugin/InputLimits.h"

#include <gtest/gtest.h>

#include <string>

namespace limits = chorusplovan::limits;

namespace {
// The scan returns the deepest nesting it met, or -1 once that exceeds the limit passed in, which
// is 16 for each row.
TEST(InputLimits, JsonDepth)
{
    // Forty brackets are well past the limit of 16 and are never closed, so the scan has to refuse
    // on depth alone.
    const std::string deep(40, '[');
    struct Row
    {
        const char* what;
        std::string text;
        int expected;
    };
    // Objects and arrays count alike: {"a": [1, {"b": []}]} opens four levels. Brackets inside a
    // string count for nothing, and an escaped quote does not end the string, so only the [[]]
    // after it raises that row to 3.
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

TEST(InputLimits, XmlDepth)
{
    // Opening tags with no closing ones, so each adds a level: 40 against a limit of 16.
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    struct Row
    {
        const char* what;
        std::string text;
        int expected;
    };
    // The XML declaration adds no level, so a state counts as 2: the root and one PARAM. A quote
    // hides markup only inside a tag; in plain text it must not, or the tags after it would go
    // uncounted.
    const Row rows[] = {
        {"a state", R"(<?xml version="1.0"?><PARAMETERS d="x"><PARAM id="rate" value="1"/></PARAMETERS>)", 2},
        {"markup inside quotes", R"(<P d="<a><a><a>"/>)", 1},
        {"markup inside a comment", "<P><!-- <a><a><a> --></P>", 1},
        {"too deep", deep, -1},
        {"too deep after a quote in text", "<P>\"" + deep, -1},
        {"a gap after the bracket still opens an element",
         "<P>" + std::string(40 * 4, ' ') +
             [] {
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
} // namespace
