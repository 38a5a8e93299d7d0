#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan {
// A text button that Tab reaches: drawn with a ring while it has the keyboard
// focus, so that a key is never a surprise, and pressed by Space as well as
// by Return, as buttons are on every desktop.
class FocusableButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    bool keyPressed(const juce::KeyPress& key) override;

    // The ring's colour (pale amber, plain on the dark buttons and the face).
    static constexpr juce::uint32 ringColour = 0xffffe2b0;
};
} // namespace chorusplovan
