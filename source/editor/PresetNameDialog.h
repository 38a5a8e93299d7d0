#pragma once

#include "editor/FocusableButton.h"
#include "editor/PresetBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace chorusplovan {
// The name prompt of "Save Preset": a dimmed backdrop over the whole editor
// (so nothing beneath can be clicked) with a small box holding a title, the
// name entry, "Cancel" and "Save". It reports the user's answer only; its
// owner closes it. While open it keeps covering its parent whatever size that
// takes, and it keeps the keyboard inside: no key reaches a control beneath.
class PresetBrowser::NameDialog : public juce::Component,
                                  private juce::ComponentListener,
                                  private juce::FocusChangeListener
{
public:
    // Adds itself to parent over its whole area, visible and in front, with
    // initialName selected in the entry and the keyboard focus there.
    NameDialog(juce::Component& parent, const juce::String& initialName,
               std::function<void(const juce::String&)> onSaveToUse, std::function<void()> onCancelToUse);
    ~NameDialog() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    bool canModalEventBeSentToComponent(const juce::Component* target) override;

    // Where everything sits for a dialog of the given size.
    struct Layout
    {
        juce::Rectangle<int> box, title, nameEntry, save, cancel;
    };
    static Layout layoutFor(int width, int height);

    juce::Label titleLabel;
    juce::TextEditor nameEditor;
    FocusableButton saveButton;
    FocusableButton cancelButton;
    // Receives the entry's text without leading and trailing white space:
    // "Save" clicked, or Return.
    std::function<void(const juce::String&)> onSave;
    // "Cancel" clicked, or Escape.
    std::function<void()> onCancel;

    static constexpr juce::uint32 backdropColour = 0xcc000000;
    static constexpr juce::uint32 boxFillColour = 0xff1e1e20;
    static constexpr juce::uint32 boxOutlineColour = 0xffffe2b0;

private:
    juce::Component::SafePointer<juce::Component> parentComponent;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void globalFocusChanged(juce::Component* focusedComponent) override;
    void focusNameEntryLater();
    void save();
    void cancel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NameDialog)
};
} // namespace chorusplovan
