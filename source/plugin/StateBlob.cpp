#include "plugin/StateBlob.h"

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

Parsed parse(const void* data, size_t numBytes)
{
    const auto refuse = [](std::string why) { return Parsed{std::nullopt, std::move(why)}; };
    if (data == nullptr || numBytes <= headerSize)
        return refuse("no more than the " + std::to_string(headerSize) + "-byte header");

    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return refuse("not a state of this plug-in (wrong magic word)");

    const auto declared = juce::ByteOrder::littleEndianInt(bytes + 4);
    if (declared == 0 || declared > (juce::uint32) 0x7fffffff)
        return refuse("text length field of 0 or beyond 2^31 - 1");

    auto textBytes = std::min((size_t) declared, numBytes - headerSize);
    const char* text = bytes + headerSize;

    // The trailing zero (and anything after it) is not part of the text.
    textBytes = (size_t) (std::find(text, text + textBytes, '\0') - text);

    if (textBytes == 0)
        return refuse("empty text");
    if (textBytes > maxTextBytes)
        return refuse("text longer than the limit of " + std::to_string(maxTextBytes) + " bytes (1 MiB)");
    // Strictly well-formed UTF-8 first: JUCE reads past the end of a cut
    // sequence, and counts overlong forms and surrogates differently from
    // their bytes, so that the next save loses the end of the text.
    if (!tarnwick::limits::isWellFormedUtf8(text, textBytes))
        return refuse("text that is not well-formed UTF-8");
    if (tarnwick::limits::xmlDepth(text, textBytes, maxXmlDepth) < 0)
        return refuse("elements nested deeper than the limit of " + std::to_string(maxXmlDepth) + " levels");

    auto xml = readWrittenShape(text, textBytes, maxXmlDepth);
    if (!xml.has_value())
        return refuse("XML of another shape than the plug-in writes (text, comments, document types, "
                      "processing instructions or unknown references)");
    return Parsed{std::move(xml), {}};
}
} // namespace chorusplovan::stateblob
