#include "editor/PresetFileNames.h"

#include <string>

namespace chorusplovan::presetnames {
namespace {
// Characters no preset file name may hold: separators and what Windows,
// macOS or shells treat specially.
constexpr const char* removedCharacters = "\"#@,;:<>*^|?\\/";

bool isControlCharacter(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

// Built in a plain buffer: appending to a juce::String one character at a
// time walks the whole string each time.
juce::String withoutIllegalCharacters(const juce::String& name)
{
    std::u32string kept;
    kept.reserve((size_t) name.length());
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (!isControlCharacter(c) && juce::CharPointer_ASCII(removedCharacters).indexOf(c) < 0)
            kept.push_back((char32_t) c);
    }
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(kept.c_str())));
}

// Keeps a short ending after the last dot ("Name.v2") when the name is cut.
juce::String cutToCodePoints(const juce::String& name)
{
    const int length = name.length();
    if (length <= maxNameCodePoints)
        return name;

    const int dot = name.lastIndexOfChar('.');
    if (dot >= 0 && dot > length - 12)
        return name.substring(0, maxNameCodePoints - (length - dot)) + name.substring(dot);
    return name.substring(0, maxNameCodePoints);
}

// Drops whole code points from the end until the stem takes at most maxBytes.
juce::String cutToBytes(juce::String stem, int maxBytes)
{
    while (stem.isNotEmpty() && static_cast<int>(stem.getNumBytesAsUTF8()) > maxBytes)
        stem = stem.dropLastCharacters(1);
    return stem;
}

int bytesOf(const juce::String& s)
{
    return static_cast<int>(s.getNumBytesAsUTF8());
}
} // namespace

juce::String storedName(const juce::String& typed)
{
    // Cut before anything else looks at the text, so a pasted megabyte costs
    // one pass.
    auto name = typed.trimStart().substring(0, maxStoredNameCodePoints).trimEnd();
    return name.isEmpty() ? juce::String("Untitled Preset") : name;
}

juce::String menuText(const juce::String& name)
{
    if (name.length() <= maxMenuNameCodePoints)
        return name;
    return name.substring(0, maxMenuNameCodePoints - 1).trimEnd() + juce::String::charToString(0x2026);
}

bool hasPresetExtension(const juce::String& fileName)
{
    return juce::File::areFileNamesCaseSensitive() ? fileName.endsWith(extension)
                                                   : fileName.endsWithIgnoreCase(extension);
}

juce::String legalFileStem(const juce::String& displayName)
{
    const auto stem = cutToCodePoints(withoutIllegalCharacters(displayName));
    return cutToBytes(stem, maxFileNameBytes - bytesOf(extension));
}

juce::String numberedFileName(const juce::String& stem, int n)
{
    const juce::String suffix = (n >= 2 ? " (" + juce::String(n) + ")" : juce::String()) + extension;
    return cutToBytes(stem, maxFileNameBytes - bytesOf(suffix)) + suffix;
}

juce::String temporaryFileName()
{
    return "saving_" + juce::Uuid().toString().toLowerCase() + extension;
}

bool isTemporaryFileName(const juce::String& fileName)
{
    const juce::String prefix = "saving_";
    if (!fileName.startsWith(prefix) || !fileName.endsWith(extension))
        return false;
    const auto hex = fileName.substring(prefix.length(), fileName.length() - juce::String(extension).length());
    return hex.length() == 32 && hex.containsOnly("0123456789abcdef");
}

juce::File fileDirectlyIn(const juce::File& folder, const juce::String& fileName)
{
    const auto folderPath = folder.getFullPathName();
    if (folderPath.isEmpty() || fileName.isEmpty() || fileName == "." || fileName == ".." ||
        fileName.containsChar('/') || fileName.containsChar('\\'))
        return {};

    const juce::File file(folderPath + juce::File::getSeparatorString() + fileName);
    if (file.getParentDirectory() != folder || file.getFileName() != fileName)
        return {};
    return file;
}
} // namespace chorusplovan::presetnames
