/*
 * Scans raw text by position and byte count, without recursion, so deep nesting costs these checks
 * no stack. The two depth counters track the current level and the highest one reached, and give
 * up as soon as the level passes maxDepth. They bound nesting only: neither tag names nor bracket
 * kinds are matched, and unclosed ones are no error. The functions share no state, so they can be
 * called in any order.
 */
#include "shared/InputLimits.h"

#include <cstring>

namespace tarnwick::limits {
namespace {
bool startsWith(const char* text, size_t pos, size_t numBytes, const char* prefix)
{
    const auto n = std::strlen(prefix);
    // The length test comes first so that memcmp never reads beyond numBytes; the text needs no
    // terminating zero.
    return pos + n <= numBytes && std::memcmp(text + pos, prefix, n) == 0;
}

// Position just after the first occurrence of terminator at or after pos, or numBytes.
size_t skipPast(const char* text, size_t pos, size_t numBytes, const char* terminator)
{
    for (; pos < numBytes; ++pos)
        if (startsWith(text, pos, numBytes, terminator))
            return pos + std::strlen(terminator);
    // An unterminated comment or CDATA section swallows the rest, which ends the caller's loop.
    return numBytes;
}
} // namespace

int xmlDepth(const char* text, size_t numBytes, int maxDepth)
{
    int depth = 0, deepest = 0;
    size_t pos = 0;

    while (pos < numBytes)
    {
        if (text[pos] != '<')
        {
            ++pos;
            continue;
        }

        if (startsWith(text, pos, numBytes, "<!--"))
        {
            pos = skipPast(text, pos + 4, numBytes, "-->");
            continue;
        }
        if (startsWith(text, pos, numBytes, "<![CDATA["))
        {
            pos = skipPast(text, pos + 9, numBytes, "]]>");
            continue;
        }

        const bool closing = pos + 1 < numBytes && text[pos + 1] == '/';
        const bool declaration = pos + 1 < numBytes && (text[pos + 1] == '?' || text[pos + 1] == '!');

        // Walk to the end of the tag, stepping over quoted attribute values.
        char quote = 0;
        bool selfClosing = false;
        ++pos;
        for (; pos < numBytes; ++pos)
        {
            const char c = text[pos];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                // The step past "<" above guarantees that a byte exists before this one. In <a
                // b="x/"> that byte is the quote, so the tag counts as an opening one.
                selfClosing = text[pos - 1] == '/';
                ++pos;
                break;
            }
        }

        if (declaration)
            continue;
        // The floor at zero keeps stray closing tags from building up a negative level that would
        // hide later openings from the limit.
        if (closing)
            depth = std::max(0, depth - 1);
        else if (!selfClosing)
        {
            if (++depth > maxDepth)
                return -1;
            deepest = std::max(deepest, depth);
        }
        else
        {
            // An empty element counts as a level of its own but leaves depth alone: <a><b/></a>
            // gives 2.
            if (depth + 1 > maxDepth)
                return -1;
            deepest = std::max(deepest, depth + 1);
        }
    }

    return deepest;
}

int jsonDepth(const char* text, size_t numBytes, int maxDepth)
{
    int depth = 0, deepest = 0;
    // JUCE's parser takes single-quoted strings as well as double-quoted ones.
    char quote = 0;

    for (size_t pos = 0; pos < numBytes; ++pos)
    {
        const char c = text[pos];
        if (quote != 0)
        {
            // Steps over the escaped character, so in {"a\"[":1} the bracket stays inside the
            // string and the result is 1.
            if (c == '\\')
                ++pos;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return -1;
            deepest = std::max(deepest, depth);
        }
        else if (c == '}' || c == ']')
            depth = std::max(0, depth - 1);
    }

    return deepest;
}

bool isWellFormedUtf8(const char* text, size_t numBytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t pos = 0;
    while (pos < numBytes)
    {
        const unsigned char lead = bytes[pos];
        if (lead < 0x80)
        {
            ++pos;
            continue;
        }

        // The range the second byte must fall in, and how many bytes follow
        // the lead; the third and fourth bytes are always 80-BF.
        int trailing = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            trailing = 1;
        else if (lead == 0xe0)
            trailing = 2, low = 0xa0;
        else if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef)
            trailing = 2;
        else if (lead == 0xed)
            trailing = 2, high = 0x9f;
        else if (lead == 0xf0)
            trailing = 3, low = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3)
            trailing = 3;
        else if (lead == 0xf4)
            trailing = 3, high = 0x8f;
        else
            return false; // 80-C1 and F5-FF never lead

        // The remaining count includes the lead, so it must exceed trailing: E2 82 at the end
        // leaves 2 bytes for a trailing of 2 and fails. This also keeps the reads below in bounds.
        if (numBytes - pos <= (size_t) trailing)
            return false;
        // Only the second byte has a narrowed range: ED A0 80 fails here because A0 is above 9F.
        if (bytes[pos + 1] < low || bytes[pos + 1] > high)
            return false;
        for (int i = 2; i <= trailing; ++i)
            if (bytes[pos + (size_t) i] < 0x80 || bytes[pos + (size_t) i] > 0xbf)
                return false;
        pos += (size_t) trailing + 1;
    }
    return true;
}
} // namespace tarnwick::limits
