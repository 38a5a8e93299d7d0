#pragma once

#include "editor/PanelColours.h"
#include <juce_graphics/juce_graphics.h>

#include <array>

namespace chorusplovan {
// The help overlay's words: ten sections, each a heading and one paragraph,
// in reading order. Kept apart from the panel so the text can be read and
// checked without building any component.

// Headings and the overlay's title: the warm off-white of the pedal's print.
inline const juce::Colour kTextHeading = panelcolours::cream;
// Paragraphs: white at about 78 % so the headings stand out.
inline const juce::Colour kTextBody{0xC7FFFFFF};

inline constexpr float kHeadingFontHeight = 15.0f;
inline constexpr float kBodyFontHeight = 13.0f;

struct ManualSection
{
    const char* heading; // zero-terminated UTF-8
    const char* body;    // zero-terminated UTF-8
};

extern const std::array<ManualSection, 10> kSections;

// The whole manual as one attributed string: each heading followed by one line
// feed in bold 15 px, each body followed by two line feeds in plain 13 px.
// Line spacing, justification, wrapping and reading direction keep their
// defaults (left, by word, natural).
juce::AttributedString buildManualText();
} // namespace chorusplovan
