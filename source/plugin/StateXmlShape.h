#pragma once

#include <cstddef>

// The shape of the XML text this plug-in writes into its state, checked before
// JUCE's parser sees a restored text. The parser loops for ever on some markup
// (a processing instruction inside an element followed by text), expands a
// document type's entities without a limit and recurses once per level, so a
// shared session must not reach it with anything our encoder never writes.
//
// Accepted, and nothing else:
//   - an optional XML declaration "<?xml ...?>" at the very start;
//   - one root element; elements hold only attributes, whitespace and child
//     elements (no text, comments, CDATA, processing instructions or document
//     types), nested at most maxDepth deep, each closed by its own name;
//   - names of ASCII letters, digits and "_:.-", not starting with a digit,
//     "." or "-";
//   - attribute values in double or single quotes without "<"; an "&" only in
//     &amp; &quot; &apos; &lt; &gt; or a decimal or hexadecimal character
//     reference to a Unicode scalar value other than U+0000;
//   - whitespace (space, tab, CR, LF) between the pieces.
namespace chorusplovan::stateblob {
bool hasWrittenShape(const char* text, std::size_t numBytes, int maxDepth);
} // namespace chorusplovan::stateblob
