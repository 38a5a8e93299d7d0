// Names from outside: surrogate halves paired or patched, and a cap on length,
// whichever way the name arrived.
#include "plugin/ExternalNames.h"
#include "shared/InputLimits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace names = chorusplovan::names;

namespace {
// What JUCE's JSON reader makes of a JSON string literal.
juce::String fromJson(const char* literal)
{
    return juce::JSON::parse(juce::String("[\"") + literal + "\"]")[0].toString();
}

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// Stops at the string's terminator, so the result never holds a zero; CleanTable builds that case
// by hand.
std::u32string codePointsOf(const juce::String& text)
{
    std::u32string points;
    for (auto c = text.getCharPointer(); !c.isEmpty();)
        points.push_back((char32_t) c.getAndAdvance());
    return points;
}

TEST(ExternalNames, CleanTable)
{
    const juce::String guitar = utf8("\xf0\x9f\x8e\xb8");
    const juce::String patch = utf8("\xef\xbf\xbd");
    struct Row
    {
        const char* what;
        juce::String name, cleaned;
    };
    // Literals break after \x9f because the hex escape would otherwise swallow the e that follows.
    // In the last row 255 letters and two guitars make 257 characters, so the cap of 256 drops
    // just the second guitar.
    const Row rows[] = {
        {"empty", {}, {}},
        {"plain", "UCX II", "UCX II"},
        {"accents and a character beyond U+FFFF",
         utf8("Gr\xc3\xb6\xc3\x9f"
              "e \xf0\x9f\x8e\xb8"),
         utf8("Gr\xc3\xb6\xc3\x9f"
              "e \xf0\x9f\x8e\xb8")},
        {"pair from JSON escapes", fromJson("amp \\uD83C\\uDFB8!"), "amp " + guitar + "!"},
        {"lone high half", fromJson("a\\uD83Cb"), "a" + patch + "b"},
        {"lone low half", fromJson("a\\uDFB8"), "a" + patch},
        {"halves the wrong way round", fromJson("\\uDFB8\\uD83C"), patch + patch},
        {"high half before a pair", fromJson("\\uD83C\\uD83C\\uDFB8"), patch + guitar},
        {"control characters stay", "tab\tline\n", "tab\tline\n"},
        {"capped", juce::String::repeatedString("\"", 300), juce::String::repeatedString("\"", 256)},
        {"a pair counts once", juce::String::repeatedString("e", 255) + fromJson("\\uD83C\\uDFB8\\uD83C\\uDFB8"),
         juce::String::repeatedString("e", 255) + guitar},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(names::clean(row.name), row.cleaned);
        // The same name given as code points must clean to the same text as the string does.
        EXPECT_EQ(names::clean(codePointsOf(row.name)), row.cleaned);
    }

    // Zero and the first value past U+10FFFF are each patched, and the text after them is kept.
    EXPECT_EQ(names::clean(std::u32string{U'a', 0, 0x110000, U'b'}), "a" + patch + patch + "b");
    const std::u32string huge(1 << 20, U'\u00e9');
    EXPECT_EQ(names::clean(huge), juce::String::repeatedString(utf8("\xc3\xa9"), names::maxLength));
}

// Any sequence of code units comes out as well-formed text of at most
// maxLength characters that cleaning leaves as it is.
TEST(ExternalNames, CleanedNamesAreWellFormedAndStayClean)
{
    std::mt19937 random(11);
    // 0xd83c followed by 0xdfb8 joins to 0x1f3b8: 0x10000 + (0x3c << 10) + 0x3b8. Other orders
    // leave lone halves.
    const char32_t pool[] = {U'a', U'"', U'&', 0xe9, 0xd83c, 0xdfb8, 0xdbff, 0xdc00, 0xfffd, 0xffff, 0x1f3b8, 0x10ffff};
    std::uniform_int_distribution<int> pick(0, (int) std::size(pool) - 1), length(0, 300);
    for (int trial = 0; trial < 2000; ++trial)
    {
        std::u32string units;
        // The length is drawn once per trial: 0 gives an empty name, and anything above maxLength
        // exercises the cap.
        for (int i = length(random); --i >= 0;)
            units.push_back(pool[pick(random)]);
        const auto cleaned = names::clean(units);
        // length() counts characters, as the cap does, while the UTF-8 check needs the byte count.
        ASSERT_LE(cleaned.length(), names::maxLength);
        ASSERT_TRUE(tarnwick::limits::isWellFormedUtf8(cleaned.toRawUTF8(), cleaned.getNumBytesAsUTF8()));
        ASSERT_EQ(names::clean(cleaned), cleaned);
        ASSERT_EQ(names::clean(codePointsOf(cleaned)), cleaned);
    }
}
} // namespace
