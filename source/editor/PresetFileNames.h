#pragma once

#include <juce_core/juce_core.h>

// File names of user presets: which characters a display name loses on its
// way into a file name, how long a file name may be, and the names of the
// temporary files a save writes first.
namespace chorusplovan::presetnames {
inline constexpr const char* extension = ".preset";

// True for a file name that ends in the extension, compared with the
// platform's file-name case rule.
bool hasPresetExtension(const juce::String& fileName);

// A display name longer than this (in code points) is cut for its file name.
inline constexpr int maxNameCodePoints = 128;

// The longest name a preset stores, in code points: even written with the
// longest escapes JSON has, the file stays far below what readers accept.
inline constexpr int maxStoredNameCodePoints = 1024;

// The name a preset typed as `typed` is saved under: without leading and
// trailing white space, cut to maxStoredNameCodePoints, "Untitled Preset"
// when nothing is left. Quick for any length of input.
juce::String storedName(const juce::String& typed);

// A name as a menu line shows it: on one line, control characters and line
// or paragraph separators shown as spaces (a line break would draw over the
// next item), and names longer than maxMenuNameCodePoints cut, ending in an
// ellipsis. Quick for any length of name.
inline constexpr int maxMenuNameCodePoints = 64;
juce::String menuText(const juce::String& name);

// The longest file name most file systems take, in bytes of UTF-8.
inline constexpr int maxFileNameBytes = 255;

// The file name stem for a display name: without the characters that are
// illegal or special on some platform's file system and without control
// characters, cut to maxNameCodePoints (keeping a short ending after the last
// dot) and then at code-point boundaries until stem + extension fits in
// maxFileNameBytes. May be empty.
juce::String legalFileStem(const juce::String& displayName);

// The stem earlier versions gave a display name: they also dropped every
// character whose low byte is that of a removed character ("日本語" became
// "日語", "本" nothing). Presets saved then keep their files; this finds them.
juce::String earlierFileStem(const juce::String& displayName);

// True when fileName is numberedFileName(stem, n) for some n >= 1.
bool isNumberedFileNameOf(const juce::String& fileName, const juce::String& stem);

// The n-th file name tried for a stem: n = 1 is stem + extension, n >= 2 adds
// " (n)" before the extension; the stem is shortened at code-point boundaries
// so the whole name always fits in maxFileNameBytes.
juce::String numberedFileName(const juce::String& stem, int n);

// A fresh temporary file name for a save: "saving_", 32 lower-case hex digits
// of a random UUID, extension.
juce::String temporaryFileName();

// True for names made by temporaryFileName: such a file is a save that never
// finished (a crash), not a preset.
bool isTemporaryFileName(const juce::String& fileName);

// The file called fileName directly inside folder, built from the folder's
// full path, so no leading "~" or ".." can take it elsewhere. An empty File
// when the result would not sit directly in folder.
juce::File fileDirectlyIn(const juce::File& folder, const juce::String& fileName);
} // namespace chorusplovan::presetnames
