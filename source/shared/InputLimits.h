#pragma once

#include <juce_core/juce_core.h>

// Checks on text from outside (host sessions, user files, the update feed),
// made before a parser sees it. JUCE's XML and JSON parsers recurse once per
// nesting level without a limit, and its string code trusts the UTF-8 it is
// given.
namespace tarnwick::limits {
// Deepest element nesting of an XML text, or -1 when it exceeds maxDepth
// (the scan stops there). Markup inside quotes, comments and declarations is skipped.
int xmlDepth(const char* text, size_t numBytes, int maxDepth);

// Deepest bracket nesting ({ and [) of a JSON text outside strings (double- or
// single-quoted, as JUCE reads them), or -1 when it exceeds maxDepth.
int jsonDepth(const char* text, size_t numBytes, int maxDepth);

// True when the bytes are well-formed UTF-8 by the standard's table: no
// overlong forms (C0, C1, E0 80-9F, F0 80-8F), no surrogates (ED A0-BF), nothing
// above U+10FFFF (F4 90-BF, F5-FF) and no sequence cut short. JUCE's own check
// lets the overlong forms and surrogates through, and then counts their bytes
// differently from the text's length, so that text saved again loses its end.
bool isWellFormedUtf8(const char* text, size_t numBytes);
} // namespace tarnwick::limits
