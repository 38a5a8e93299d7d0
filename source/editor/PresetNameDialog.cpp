#include "editor/PresetNameDialog.h"

#include "editor/PresetFileNames.h"

namespace chorusplovan {
namespace {
constexpr int boxHeight = 112;
constexpr int maxDialogWidth = 360;
constexpr float cornerRadius = 6.0f;
constexpr int buttonWidth = 90;
constexpr int gap = 8;
} // namespace

PresetBrowser::NameDialog::NameDialog(juce::Component& parent, const juce::String& initialName,
                                      std::function<void(const juce::String&)> onSaveToUse,
                                      std::function<void()> onCancelToUse)
    : titleLabel({}, "Save Preset")
    , saveButton("Save")
    , cancelButton("Cancel")
    , onSave(std::move(onSaveToUse))
    , onCancel(std::move(onCancelToUse))
{
    setComponentID("presetNameDialog");
    setAlwaysOnTop(true);

    titleLabel.setFont(juce::Font(15.0f, juce::Font::bold));
    titleLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(titleLabel);

    // A longer name would be cut when saved anyway; a pasted megabyte stops
    // here instead of being laid out as one line.
    nameEditor.setInputRestrictions(presetnames::maxStoredNameCodePoints);
    nameEditor.setText(initialName, false);
    nameEditor.selectAll();
    addAndMakeVisible(nameEditor);

    saveButton.onClick = [this] { save(); };
    cancelButton.onClick = [this] { cancel(); };
    // Finished from the keyboard as well: Return saves and Escape cancels
    // from the name entry; Tab visits the entry, "Cancel" and "Save" in turn
    // and never leaves the dialog.
    nameEditor.onReturnKey = [this] { save(); };
    nameEditor.onEscapeKey = [this] { cancel(); };
    for (auto* button : {&saveButton, &cancelButton})
        button->setWantsKeyboardFocus(true);
    addAndMakeVisible(saveButton);
    addAndMakeVisible(cancelButton);
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    parentComponent = &parent;
    setBounds(parent.getLocalBounds());
    parent.addAndMakeVisible(this);
    parent.addComponentListener(this);
    juce::Desktop::getInstance().addFocusChangeListener(this);
    toFront(false);
    // Modal, so that every key typed from now on comes here whatever has
    // the focus meanwhile: the menu that asked for the dialog may still hold
    // it, or hand it back to the PRESETS button as its window goes.
    enterModalState(false);
    nameEditor.grabKeyboardFocus();
    focusNameEntryLater();
}

PresetBrowser::NameDialog::~NameDialog()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    if (auto* parent = parentComponent.getComponent())
        parent->removeComponentListener(this);
}

void PresetBrowser::NameDialog::save()
{
    if (onSave)
        onSave(nameEditor.getText().trim());
}

void PresetBrowser::NameDialog::cancel()
{
    if (onCancel)
        onCancel();
}

// Keys the focused control did not use end here, never beneath the dialog;
// so do keys meant for anything the dialog blocks, which belong in the name.
bool PresetBrowser::NameDialog::keyPressed(const juce::KeyPress& key)
{
    const bool tab = key.isKeyCode(juce::KeyPress::tabKey);
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || !isParentOf(focused))
    {
        nameEditor.grabKeyboardFocus();
        if (!tab)
            nameEditor.keyPressed(key);
        return true;
    }

    if (tab)
        focused->moveKeyboardFocusToSibling(!key.getModifiers().isShiftDown());
    else if (key.isKeyCode(juce::KeyPress::escapeKey))
        cancel();
    else if (key.isKeyCode(juce::KeyPress::returnKey))
        save();
    return true;
}

// The editor beneath and menus still closing over it take nothing while the
// dialog is open; the window round the editor (its title bar) and other
// windows still take the mouse.
bool PresetBrowser::NameDialog::canModalEventBeSentToComponent(const juce::Component* target)
{
    auto* parent = parentComponent.getComponent();
    if (target == nullptr || parent == nullptr)
        return false;
    if (target == parent || parent->isParentOf(target))
        return false;
    auto* window = target->getTopLevelComponent();
    // The window itself is where keys go while nothing in it has the focus.
    if (target == window && window == parent->getTopLevelComponent())
        return false;
    if (auto* peer = window->getPeer())
        return (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0;
    return true;
}

bool PresetBrowser::NameDialog::keyStateChanged(bool)
{
    return true;
}

void PresetBrowser::NameDialog::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    if (wasResized && &component == parentComponent.getComponent())
        setBounds(component.getLocalBounds());
}

void PresetBrowser::NameDialog::globalFocusChanged(juce::Component* focusedComponent)
{
    auto* parent = parentComponent.getComponent();
    if (focusedComponent == nullptr || parent == nullptr || !isShowing())
        return;
    const bool beneath = focusedComponent == parent || parent->isParentOf(focusedComponent);
    if (beneath && focusedComponent != this && !isParentOf(focusedComponent))
        focusNameEntryLater();
}

void PresetBrowser::NameDialog::focusNameEntryLater()
{
    juce::MessageManager::callAsync([dialog = juce::Component::SafePointer<NameDialog>(this)] {
        if (dialog != nullptr && dialog->isShowing() && !dialog->nameEditor.hasKeyboardFocus(false))
            dialog->nameEditor.grabKeyboardFocus();
    });
}

PresetBrowser::NameDialog::Layout PresetBrowser::NameDialog::layoutFor(int width, int height)
{
    Layout layout;
    const int narrow = std::min(width, maxDialogWidth);
    const int boxWidth = narrow - 40;
    const int left = width / 2 - boxWidth / 2;
    layout.box = {left, height / 2 - boxHeight / 2, std::max(boxWidth, 0), boxHeight};

    const int cy = height / 2;
    const int x = left + gap;
    const int iw = std::max(narrow - 56, 0);
    const int sw = std::min(iw, buttonWidth);
    const int rest = (iw - sw) - std::min(iw - sw, gap);
    const int cw = std::min(rest, buttonWidth);

    layout.title = {x, cy - 54, iw, 24};
    layout.nameEntry = {x, cy - 28, iw, 28};
    layout.save = {x + iw - sw, cy + 3, sw, 26};
    layout.cancel = {x + rest - cw, cy + 3, cw, 26};
    return layout;
}

void PresetBrowser::NameDialog::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(backdropColour));

    const auto box = layoutFor(getWidth(), getHeight()).box.toFloat();
    g.setColour(juce::Colour(boxFillColour));
    g.fillRoundedRectangle(box, cornerRadius);
    g.setColour(juce::Colour(boxOutlineColour));
    g.drawRoundedRectangle(box, cornerRadius, 1.0f);
}

void PresetBrowser::NameDialog::resized()
{
    const auto layout = layoutFor(getWidth(), getHeight());
    titleLabel.setBounds(layout.title);
    nameEditor.setBounds(layout.nameEntry);
    saveButton.setBounds(layout.save);
    cancelButton.setBounds(layout.cancel);
}

} // namespace chorusplovan
