#include "editor/PresetFileNames.h"

namespace chorusplovan::presetnames {
namespace {
// Characters no preset file name may hold: separators and what Windows,
// macOS or shells treat specially.
constexpr const char* removedCharacters = "\"#@,;:<>*^|?\\/";

bool isControlCharacter(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

juce::String withoutIllegalCharacters(const juce::String& name)
{
    juce::String result;
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (!isControlCharacter(c) && juce::CharPointer_ASCII(removedCharacters).indexOf(c) < 0)
            result += juce::String::charToString(c);
    }
    return result;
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
