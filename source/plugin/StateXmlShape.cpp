/*
 * Scans the XML text of a saved state and keeps the root and its direct children as views into the
 * caller's bytes. A Scanner walks the text once with a single position: an optional declaration
 * first, then the elements, with a stack of open tags to match closings. Attribute values are
 * checked during the scan but stay encoded; decodeAttributeValue turns references and UTF-8 into
 * code points later, when a caller wants the text. The text buffer must therefore outlive the
 * result.
 */
#include "plugin/StateXmlShape.h"

#include <cstdint>
#include <cstring>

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

// Digits, dots and hyphens may follow the first character but not start a name. Bytes of 0x80 and
// above match neither test, so accepted names are pure ASCII.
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

constexpr char32_t replacementCharacter = 0xfffd;

// The code point that starts at pos, which moves past it. The scanned text is
// well-formed UTF-8 when it comes from a state blob; anything else gives
// U+FFFD per bad byte rather than a read past the end.
char32_t nextUtf8(std::string_view text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    // Number of continuation bytes the lead byte announces; -1 marks 0x80 to 0xBF, which cannot
    // start a character.
    const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
    if (extra < 0 || lead > 0xf4 || text.size() - pos < (std::size_t) extra)
        return replacementCharacter;
    // Keeps the lead's payload bits: 5, 4 or 3 for one, two or three continuation bytes. E2 82 AC
    // gives 2, then 0x82, then 0x20AC.
    char32_t code = lead & (0x3f >> extra);
    for (int i = 0; i < extra; ++i)
    {
        const auto next = static_cast<unsigned char>(text[pos + (std::size_t) i]);
        if ((next & 0xc0) != 0x80)
            return replacementCharacter;
        code = (code << 6) | (next & 0x3f);
    }
    // Moved only once the whole sequence has passed; after a bad byte, decoding resumes right
    // behind the lead.
    pos += (std::size_t) extra;
    return code;
}

// The character a reference at pos (its "&") stands for, pos moved past its
// ";"; or nothing, pos unchanged, when no accepted reference starts there.
std::optional<char32_t> decodeReference(std::string_view text, std::size_t& pos)
{
    const auto rest = text.substr(pos + 1);
    // The semicolon is part of each entry, so "&ampx;" does not match.
    static constexpr std::pair<std::string_view, char32_t> named[] = {
        {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};
    for (const auto& [name, character] : named)
        if (rest.substr(0, name.size()) == name)
        {
            pos += 1 + name.size();
            return character;
        }

    if (rest.empty() || rest[0] != '#')
        return std::nullopt;
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    std::size_t i = hex ? 2 : 1;
    std::uint32_t code = 0;
    int digits = 0;
    for (; i < rest.size() && rest[i] != ';'; ++i)
    {
        // Eight digits at most, leading zeros included, keep the sum within 32 bits: the largest
        // hex value is 0xFFFFFFFF.
        const int digit = hex ? hexDigit(rest[i]) : (rest[i] >= '0' && rest[i] <= '9' ? rest[i] - '0' : -1);
        if (digit < 0 || ++digits > 8)
            return std::nullopt;
        code = code * (hex ? 16u : 10u) + (std::uint32_t) digit;
    }
    if (digits == 0 || i >= rest.size() || code == 0 || code > 0x10ffff)
        return std::nullopt;
    // Skips the ampersand, the i characters before the semicolon, and the semicolon. For "&#x41;"
    // i ends at 4, so pos moves 6 and the result is 65.
    pos += 1 + i + 1;
    return code;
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
    // Past the end this yields a zero character, which no caller accepts as syntax, so truncated
    // text fails without a separate end check.
    char peek(std::size_t ahead = 0) const { return pos + ahead < size ? text[pos + ahead] : '\0'; }

    // Consumes the whole literal or nothing, which lets callers try alternatives in turn. The
    // subtraction cannot wrap because pos never exceeds size.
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

    // Attributes up to (not including) the "/>", ">" or "?>" that ends the tag,
    // kept in found when it is given.
    bool attributes(std::vector<RawAttribute>* found = nullptr)
    {
        for (;;)
        {
            const bool spaced = skipSpace();
            const char c = peek();
            if (c == '/' || c == '>' || c == '?')
                return true;
            std::string_view attributeName;
            // Whitespace is required before each attribute, so a="1"b="2" is refused.
            if (!spaced || !name(attributeName))
                return false;
            skipSpace();
            if (!accept("="))
                return false;
            skipSpace();
            std::string_view value;
            if (!attributeValue(value))
                return false;
            if (found != nullptr)
                found->push_back({attributeName, value});
        }
    }

    // The optional declaration; only at the very start.
    bool declaration()
    {
        // A missing declaration is fine and consumes nothing.
        if (!accept("<?xml"))
            return true;
        if (!isSpace(peek()) && peek() != '?')
            return false;
        if (!attributes() || !accept("?>"))
            return false;
        // JUCE ends the declaration at the first "?>", even inside quotes.
        const std::string_view scanned(text, pos);
        // pos - 2 is where the "?>" just accepted begins; an earlier match means a quoted value
        // contained one.
        return scanned.find("?>") == pos - 2;
    }

    // The root element and everything in it, then only whitespace.
    bool document(int maxDepth, StateXml& kept)
    {
        // Names of the elements still open, outermost first; its size is the current depth.
        std::vector<std::string_view> open;
        skipSpace();
        // Each round reads one start tag, then all closing tags that follow it. In <A><B/></A>, A
        // is pushed, B closes itself, and </A> empties the stack and ends the loop. Character data
        // fails because startTag insists on "<".
        do
        {
            if (!startTag(open, maxDepth, kept))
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
    // Only the root and its children are kept: nothing deeper is ever read.
    bool startTag(std::vector<std::string_view>& open, int maxDepth, StateXml& kept)
    {
        // Stays null below the children: such elements are still checked in full, but not stored.
        // The pointer into children holds because nothing is appended again during this call.
        RawElement* element = nullptr;
        if (open.empty())
            element = &kept.root;
        else if (open.size() == 1)
            element = &kept.children.emplace_back();

        std::string_view tag;
        if (!accept("<") || !name(tag) || !attributes(element != nullptr ? &element->attributes : nullptr))
            return false;
        if (element != nullptr)
            element->tag = tag;
        // Self-closing elements count as a level too: with maxDepth 1, <A/> passes and <A><B/></A>
        // does not.
        if ((int) open.size() + 1 > maxDepth)
            return false;
        if (accept("/>"))
            return true;
        if (!accept(">"))
            return false;
        open.push_back(tag);
        return true;
    }

    bool attributeValue(std::string_view& value)
    {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        ++pos;
        const auto start = pos;
        for (;;)
        {
            if (atEnd())
                return false;
            const char c = text[pos];
            if (c == quote)
            {
                value = std::string_view(text + start, pos - start);
                ++pos;
                return true;
            }
            if (c == '<')
                return false;
            if (c == '&')
            {
                if (!entity())
                    return false;
                // entity() already stands behind the semicolon; advancing again would skip a
                // character unchecked, possibly the closing quote.
                continue;
            }
            ++pos;
        }
    }

    // Must accept the same references as decodeReference, or a value that passes the scan would
    // later decode with a literal ampersand in it.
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
        return code >= 1 && code <= 0x10ffff;
    }

    const char* text;
    std::size_t size;
    std::size_t pos = 0;
};
} // namespace

// On failure the partly filled result is discarded, so callers never see half a document.
std::optional<StateXml> readWrittenShape(const char* text, std::size_t numBytes, int maxDepth)
{
    if (text == nullptr)
        return std::nullopt;
    Scanner scanner(text, numBytes);
    StateXml kept;
    if (!scanner.declaration() || !scanner.document(maxDepth, kept))
        return std::nullopt;
    return kept;
}

bool hasWrittenShape(const char* text, std::size_t numBytes, int maxDepth)
{
    return readWrittenShape(text, numBytes, maxDepth).has_value();
}

std::u32string decodeAttributeValue(std::string_view raw)
{
    std::u32string decoded;
    // An upper bound, since each decoded character uses at least one byte.
    decoded.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size())
    {
        if (raw[pos] == '&')
            if (const auto reference = decodeReference(raw, pos))
            {
                decoded.push_back(*reference);
                continue;
            }
        // Also takes an ampersand that starts no accepted reference, and keeps it as a plain
        // character.
        decoded.push_back(nextUtf8(raw, pos));
    }
    return decoded;
}

// Names match exactly, including case. The scanner lets duplicates through, and the first one wins
// here. The pointer is valid as long as the element's attribute list is unchanged.
const RawAttribute* findAttribute(const RawElement& element, std::string_view name)
{
    for (const auto& attribute : element.attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}
} // namespace chorusplovan::stateblob
