#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// Names that come from outside (the device name in a host's session and in
// calibration.json, the name in a preset file) are cleaned where they enter,
// so that whatever the plug-in saves later loads again:
//   - a surrogate pair becomes the one character it stands for: JUCE's JSON
//     writer stores a character beyond U+FFFF as two \u escapes and its reader
//     returns them as two separate halves, which the state's XML would then
//     carry as two references to surrogates;
//   - a lone surrogate, or anything beyond U+10FFFF, becomes U+FFFD;
//   - a name keeps at most maxLength characters: the state writes each
//     character as at most 10 bytes (&#1114111;), so no device name can make
//     a saved state outgrow what loading accepts. No interface needs more.
//     Preset names keep the longer cap their files are written with.
namespace chorusplovan::names {
inline constexpr int maxLength = 256;

juce::String clean(const juce::String& name, int maxCharacters = maxLength);

// The same for code points decoded from a saved state. Both stop reading once
// they have kept maxCharacters, however long the input.
juce::String clean(std::u32string_view codePoints, int maxCharacters = maxLength);
} // namespace chorusplovan::names
