#pragma once

#include "plugin/StateXmlShape.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// The framing of the saved plug-in state: a little-endian magic word, a
// little-endian length n, n bytes of single-line UTF-8 XML and one zero byte.
// Hosts keep these blobs in their sessions, so the layout never changes.
namespace chorusplovan::stateblob {
inline constexpr juce::uint32 magic = 0x21324356; // the bytes "VC2!"
inline constexpr size_t headerSize = 8;

// Sessions can be shared between users, so a blob is refused before parsing
// when it is far larger or deeper than any state this plug-in writes.
inline constexpr size_t maxTextBytes = 1 << 20;
inline constexpr int maxXmlDepth = 32;

juce::MemoryBlock encode(const juce::String& xmlText);

// What a blob holds: its root element and the root's children, or nothing and
// the reason, which names the limit the blob broke.
struct Parsed
{
    std::optional<StateXml> xml; // its views point into the blob's bytes
    std::string refusal;         // empty when xml has a value
};

// Reads a blob in one pass over its bytes. Refused: wrong framing, text that
// is not well-formed UTF-8, breaks the limits above or holds anything our
// encoder never writes (see StateXmlShape.h: no text, comments, processing
// instructions or document types). Only min(n, size - 8) bytes are taken as
// text, up to the first zero byte.
Parsed parse(const void* data, size_t numBytes);
} // namespace chorusplovan::stateblob
