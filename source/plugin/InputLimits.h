#pragma once

#include <juce_core/juce_core.h>

// JUCE's XML and JSON parsers recurse once per nesting level without a limit, so
// text from outside (host sessions, user files) is measured before it is parsed.
namespace chorusplovan::limits {
// Deepest element nesting of an XML text, or -1 when it exceeds maxDepth
// (the scan stops there). Markup inside quotes, comments and declarations is skipped.
int xmlDepth(const char* text, size_t numBytes, int maxDepth);

// Deepest bracket nesting ({ and [) of a JSON text outside strings (double- or
// single-quoted, as JUCE reads them), or -1 when it exceeds maxDepth.
int jsonDepth(const char* text, size_t numBytes, int maxDepth);
} // namespace chorusplovan::limits
