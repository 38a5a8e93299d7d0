#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Colours the editor's panels share, so the settings page, the help and the
// game read as one family over the pedal.
namespace chorusplovan::panelcolours {
// The settings page and the help overlay: a dark charcoal page with a faint
// white frame.
inline const juce::Colour pageFill{0xFF1E1E20};
inline const juce::Colour pageOutline{0x26FFFFFF};

// "Close" on the help overlay and the game.
inline const juce::Colour closeButtonFill{0xFF202026};
inline const juce::Colour closeButtonText{0xD9FFFFFF};

inline void styleCloseButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, closeButtonFill);
    button.setColour(juce::TextButton::textColourOffId, closeButtonText);
}

// Headings, the knob pointers and the game's figures: the pedal's cream print.
inline const juce::Colour cream{0xFFF2EEE6};
} // namespace chorusplovan::panelcolours
