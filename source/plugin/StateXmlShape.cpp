#include "plugin/StateXmlShape.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace chorusplovan::stateblob {
namespace {
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One pass over the text; every method either consumes a piece of the
// accepted shape and returns true, or returns false.
class Scanner
{
public:
    Scanner(const char* textToScan, std::size_t numBytes)
        : text(textToScan)
        , size(numBytes)
    {
    }

    bool atEnd() const { return pos >= size; }
    char peek(std::size_t ahead = 0) const { return pos + ahead < size ? text[pos + ahead] : '\0'; }

    bool accept(const char* literal)
    {
        const auto n = std::strlen(literal);
        if (size - pos < n || std::memcmp(text + pos, literal, n) != 0)
            return false;
        pos += n;
        return true;
    }

    // True when at least one whitespace character was skipped.
    bool skipSpace()
    {
        const auto start = pos;
        while (!atEnd() && isSpace(text[pos]))
            ++pos;
        return pos != start;
    }

    bool name(std::string_view& found)
    {
        if (!isNameStart(peek()))
            return false;
        const auto start = pos;
        while (!atEnd() && isNameChar(text[pos]))
            ++pos;
        found = std::string_view(text + start, pos - start);
        return true;
    }

    // Attributes up to (not including) the "/>", ">" or "?>" that ends the tag.
    bool attributes()
    {
        for (;;)
        {
            const bool spaced = skipSpace();
            const char c = peek();
            if (c == '/' || c == '>' || c == '?')
                return true;
            std::string_view attributeName;
            if (!spaced || !name(attributeName))
                return false;
            skipSpace();
            if (!accept("="))
                return false;
            skipSpace();
            if (!attributeValue())
                return false;
        }
    }

    // The optional declaration; only at the very start.
    bool declaration()
    {
        if (!accept("<?xml"))
            return true;
        if (!isSpace(peek()) && peek() != '?')
            return false;
        if (!attributes() || !accept("?>"))
            return false;
        // JUCE ends the declaration at the first "?>", even inside quotes.
        const std::string_view scanned(text, pos);
        return scanned.find("?>") == pos - 2;
    }

    // The root element and everything in it, then only whitespace.
    bool document(int maxDepth)
    {
        std::vector<std::string_view> open;
        skipSpace();
        do
        {
            if (!startTag(open, maxDepth))
                return false;
            for (;;)
            {
                skipSpace();
                if (open.empty() || !accept("</"))
                    break;
                std::string_view closing;
                if (!name(closing) || closing != open.back())
                    return false;
                skipSpace();
                if (!accept(">"))
                    return false;
                open.pop_back();
            }
        } while (!open.empty());
        skipSpace();
        return atEnd();
    }

private:
    bool startTag(std::vector<std::string_view>& open, int maxDepth)
    {
        std::string_view tag;
        if (!accept("<") || !name(tag) || !attributes())
            return false;
        if ((int) open.size() + 1 > maxDepth)
            return false;
        if (accept("/>"))
            return true;
        if (!accept(">"))
            return false;
        open.push_back(tag);
        return true;
    }

    bool attributeValue()
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        ++pos;
        for (;;)
        {
            if (atEnd())
                return false;
            const char c = text[pos];
            if (c == quote)
            {
                ++pos;
                return true;
            }
            if (c == '<')
                return false;
            if (c == '&')
            {
                if (!entity())
                    return false;
                continue;
            }
            ++pos;
        }
    }

    bool entity()
    {
        ++pos; // the ampersand
        for (const char* named : {"amp;", "quot;", "apos;", "lt;", "gt;"})
            if (accept(named))
                return true;
        if (!accept("#"))
            return false;

        const bool hex = accept("x");
        const int base = hex ? 16 : 10;
        std::int64_t code = 0;
        int digits = 0;
        for (; !atEnd() && text[pos] != ';'; ++pos)
        {
            const int digit = hex ? hexDigit(text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
            if (digit < 0 || ++digits > 8)
                return false;
            code = code * base + digit;
        }
        if (digits == 0 || !accept(";"))
            return false;
        const bool surrogate = code >= 0xd800 && code <= 0xdfff;
        return code >= 1 && code <= 0x10ffff && !surrogate;
    }

    const char* text;
    std::size_t size;
    std::size_t pos = 0;
};
} // namespace

bool hasWrittenShape(const char* text, std::size_t numBytes, int maxDepth)
{
    if (text == nullptr)
        return false;
    Scanner scanner(text, numBytes);
    return scanner.declaration() && scanner.document(maxDepth);
}
} // namespace chorusplovan::stateblob
