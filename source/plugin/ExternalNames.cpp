#include "plugin/ExternalNames.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace chorusplovan::names {
namespace {
using CodePoint = std::uint32_t;
constexpr CodePoint replacement = 0xfffd;

bool isHighSurrogate(CodePoint c)
{
    return c >= 0xd800 && c <= 0xdbff;
}

bool isLowSurrogate(CodePoint c)
{
    return c >= 0xdc00 && c <= 0xdfff;
}

// next() gives the following code point, or 0 at the end of the name.
template <typename NextCodePoint>
juce::String cleanFrom(int maxCharacters, NextCodePoint next)
{
    std::vector<juce::juce_wchar> kept;
    kept.reserve((size_t) std::max(0, maxCharacters) + 1);
    auto c = next();
    while (c != 0 && (int) kept.size() < maxCharacters)
    {
        auto following = next();
        if (isHighSurrogate(c) && isLowSurrogate(following))
        {
            kept.push_back((juce::juce_wchar)(0x10000 + ((c - 0xd800) << 10) + (following - 0xdc00)));
            following = next();
        }
        else if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        {
            kept.push_back((juce::juce_wchar) replacement);
        }
        else
        {
            kept.push_back((juce::juce_wchar) c);
        }
        c = following;
    }
    kept.push_back(0);
    return juce::String(juce::CharPointer_UTF32(kept.data()));
}
} // namespace

juce::String clean(const juce::String& name, int maxCharacters)
{
    // A JUCE string ends at its terminating zero, and its reader never steps
    // past it, even over a broken sequence.
    auto text = name.getCharPointer();
    return cleanFrom(maxCharacters,
                     [&text] { return text.isEmpty() ? CodePoint(0) : (CodePoint) text.getAndAdvance(); });
}

juce::String clean(std::u32string_view codePoints, int maxCharacters)
{
    std::size_t pos = 0;
    return cleanFrom(maxCharacters, [&] {
        if (pos >= codePoints.size())
            return CodePoint(0);
        // A zero inside the name would end a JUCE string there.
        const auto c = (CodePoint) codePoints[pos++];
        return c == 0 ? replacement : c;
    });
}
} // namespace chorusplovan::names
