#include "plugin/StateBlob.h"

#include "plugin/InputLimits.h"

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
    if (limits::xmlDepth(text, textBytes, maxXmlDepth) < 0)
        return std::nullopt;

    // JUCE's string and XML code trusts the UTF-8 it is given: a lead byte
    // without its continuation bytes makes it read past the end of the text.
    if (!juce::CharPointer_UTF8::isValidString(text, (int) textBytes))
        return std::nullopt;

    auto xml = juce::String::fromUTF8(text, (int) textBytes);
    // JUCE's parser expands the entities of a document type recursively and
    // without a limit (a self-referencing entity overflows the stack). No state
    // this plug-in writes has one.
    if (xml.containsIgnoreCase("<!DOCTYPE"))
        return std::nullopt;
    return xml;
}
} // namespace chorusplovan::stateblob
