#pragma once

#include <juce_graphics/juce_graphics.h>

// Text that must stay on one line of a given width, such as a preset name
// quoted in a message: names come from hand-edited files and may hold line
// breaks or be thousands of characters long.
namespace chorusplovan::onelinetext {
// Control characters (line breaks, tabs and the like) become spaces.
juce::String oneLine(const juce::String& text);

// oneLine(text), cut at the end with "…" where it would be wider than
// maxWidth in font; a text that fits is returned whole.
juce::String elided(const juce::String& text, const juce::Font& font, float maxWidth);
} // namespace chorusplovan::onelinetext
