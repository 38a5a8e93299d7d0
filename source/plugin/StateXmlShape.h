#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The shape of the XML text this plug-in writes into its state, checked and
// read in one pass. A restored text never reaches JUCE's parser: it loops for
// ever on some markup (a processing instruction inside an element followed by
// text), expands a document type's entities without a limit, recurses once per
// level, looks up every attribute from the head of a list and grows a value by
// one character per reference, so that a shared session of 1 MiB could stall
// the host for minutes.
//
// Accepted, and nothing else (the caller has already checked that the text
// is well-formed UTF-8):
//   - an optional XML declaration "<?xml ...?>" at the very start, holding
//     any attributes of the form below (none required, none checked), ended
//     by the first "?>";
//   - one root element; elements hold only attributes, whitespace and child
//     elements (no text, comments, CDATA, processing instructions or document
//     types), nested at most maxDepth deep, each closed by its own name
//     (whitespace allowed before the closing ">"); after the root only
//     whitespace;
//   - names of ASCII letters, digits and "_:.-", not starting with a digit,
//     "." or "-";
//   - attributes separated by whitespace, with whitespace allowed around the
//     "="; the same name may appear more than once in an element, and
//     findAttribute then gives the first;
//   - attribute values in double or single quotes holding any characters but
//     their quote and "<", raw control characters and non-characters
//     included; an "&" only in &amp; &quot; &apos; &lt; &gt; or a decimal or
//     hexadecimal character reference (at most 8 digits) to a code point from
//     U+0001 to U+10FFFF, control characters and non-characters included.
//     References to surrogates are taken: states saved while a name held a
//     character beyond U+FFFF as two halves carry them, and the halves are
//     paired again when the name is cleaned (ExternalNames.h). A value is
//     kept as written: a literal tab, CR or LF stays what it is, where an XML
//     parser would make each a space;
//   - whitespace (space, tab, CR, LF) between the pieces.
namespace chorusplovan::stateblob {
// An attribute as it stands in the text: its value is the text between the
// quotes, references not yet decoded (decodeAttributeValue).
struct RawAttribute
{
    std::string_view name;
    std::string_view value;
};

struct RawElement
{
    std::string_view tag;
    std::vector<RawAttribute> attributes; // in the order of the text
};

// The root element and its direct children, in the order of the text; deeper
// elements are checked but not kept. Every view points into the scanned text.
struct StateXml
{
    RawElement root;
    std::vector<RawElement> children;
};

// The root and its children when the text has the accepted shape, else nothing.
// Linear in the length of the text.
std::optional<StateXml> readWrittenShape(const char* text, std::size_t numBytes, int maxDepth);

bool hasWrittenShape(const char* text, std::size_t numBytes, int maxDepth);

// The code points of a raw attribute value of the accepted shape, each
// reference replaced by what it stands for, in one pass. References to
// surrogates give those code points unchanged.
std::u32string decodeAttributeValue(std::string_view rawValue);

// The first attribute of that exact name (JUCE's lookup is case-sensitive and
// takes the first of duplicates), or nothing.
const RawAttribute* findAttribute(const RawElement& element, std::string_view name);
} // namespace chorusplovan::stateblob
