#include "editor/PresetFileNames.h"

#include <cstring>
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

// Whole code points are compared. JUCE's CharPointer_ASCII::indexOf compares
// only the low byte of the character it looks for, so it took "本" (U+672C)
// for a comma and "ż" (U+017C) for a vertical bar.
bool isRemovedCharacter(juce::juce_wchar c)
{
    return c > 0 && c < 0x80 && std::strchr(removedCharacters, static_cast<int>(c)) != nullptr;
}

// What earlier versions removed: every character whose low byte is that of a
// removed character (see isRemovedCharacter).
bool wasRemovedByEarlierVersions(juce::juce_wchar c)
{
    return isRemovedCharacter(c & 0xff);
}

// Built in a plain buffer: appending to a juce::String one character at a
// time walks the whole string each time.
template <typename IsRemoved>
juce::String without(const juce::String& name, IsRemoved isRemoved)
{
    std::u32string kept;
    kept.reserve((size_t) name.length());
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (!isControlCharacter(c) && !isRemoved(c))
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
    // One more than fits tells whether the name must be cut.
    std::u32string line;
    auto p = name.getCharPointer();
    for (int i = 0; i <= maxMenuNameCodePoints && !p.isEmpty(); ++i)
    {
        const auto c = p.getAndAdvance();
        line.push_back(isControlCharacter(c) || c == 0x2028 || c == 0x2029 ? U' ' : (char32_t) c);
    }
    const juce::String text(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(line.c_str())));
    if (text.length() <= maxMenuNameCodePoints)
        return text;
    return text.substring(0, maxMenuNameCodePoints - 1).trimEnd() + juce::String::charToString(0x2026);
}

bool hasPresetExtension(const juce::String& fileName)
{
    return juce::File::areFileNamesCaseSensitive() ? fileName.endsWith(extension)
                                                   : fileName.endsWithIgnoreCase(extension);
}

juce::String legalFileStem(const juce::String& displayName)
{
    const auto stem = cutToCodePoints(without(displayName, isRemovedCharacter));
    return cutToBytes(stem, maxFileNameBytes - bytesOf(extension));
}

juce::String earlierFileStem(const juce::String& displayName)
{
    const auto stem = cutToCodePoints(without(displayName, wasRemovedByEarlierVersions));
    return cutToBytes(stem, maxFileNameBytes - bytesOf(extension));
}

bool isNumberedFileNameOf(const juce::String& fileName, const juce::String& stem)
{
    if (fileName == numberedFileName(stem, 1))
        return true;
    // " (n)" before the extension, n >= 2 written without leading zeros.
    const auto withoutExtension = fileName.dropLastCharacters(juce::String(extension).length());
    if (!fileName.endsWith(extension) || !withoutExtension.endsWithChar(')'))
        return false;
    const auto open = withoutExtension.lastIndexOf(" (");
    if (open < 0)
        return false;
    const auto digits = withoutExtension.substring(open + 2, withoutExtension.length() - 1);
    if (digits.isEmpty() || digits.length() > 9 || !digits.containsOnly("0123456789") || digits[0] == '0')
        return false;
    const int n = digits.getIntValue();
    return n >= 2 && fileName == numberedFileName(stem, n);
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
