#include "plugin/StateBlob.h"

#include "plugin/StateXmlShape.h"
#include "shared/InputLimits.h"

namespace chorusplovan::stateblob {
juce::MemoryBlock encode(const juce::String& xmlText)
{
    const auto textBytes = xmlText.getNumBytesAsUTF8();
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out(blob, false);
    out.writeInt((int) magic); // little-endian
    out.writeInt((int) textBytes);
    out.write(xmlText.toRawUTF8(), textBytes);
    out.writeByte(0);
    out.flush();
    return blob;
}

std::optional<juce::String> decode(const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes <= headerSize)
        return std::nullopt;

    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return std::nullopt;

    const auto declared = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (declared == 0 || declared > (juce::uint32) 0x7fffffff)
        return std::nullopt;

    auto textBytes = std::min((size_t) declared, numBytes - headerSize);
    const char* text = bytes + headerSize;

    // The trailing zero (and anything after it) is not part of the text.
    textBytes = (size_t) (std::find(text, text + textBytes, '\0') - text);

    if (textBytes == 0 || textBytes > maxTextBytes)
        return std::nullopt;
    // Strictly well-formed UTF-8 first: JUCE reads past the end of a cut
    // sequence, and counts overlong forms and surrogates differently from
    // their bytes, so that the next save loses the end of the text.
    if (!tarnwick::limits::isWellFormedUtf8(text, textBytes))
        return std::nullopt;
    if (tarnwick::limits::xmlDepth(text, textBytes, maxXmlDepth) < 0)
        return std::nullopt;
    if (!hasWrittenShape(text, textBytes, maxXmlDepth))
        return std::nullopt;

    return juce::String::fromUTF8(text, (int) textBytes);
}
} // namespace chorusplovan::stateblob
