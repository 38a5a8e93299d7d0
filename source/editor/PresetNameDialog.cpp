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

    saveButton.onClick = [this] {
        if (onSave)
            onSave(nameEditor.getText().trim());
    };
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    // Return and Escape mean nothing here: the keyboard stays in the name
    // entry (which takes both keys), and the buttons answer only the mouse.
    for (auto* button : {&saveButton, &cancelButton})
        button->setWantsKeyboardFocus(false);
    addAndMakeVisible(saveButton);
    addAndMakeVisible(cancelButton);
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    parentComponent = &parent;
    setBounds(parent.getLocalBounds());
    parent.addAndMakeVisible(this);
    parent.addComponentListener(this);
    juce::Desktop::getInstance().addFocusChangeListener(this);
    toFront(false);
    nameEditor.grabKeyboardFocus();
    // The menu that asked for the dialog is still closing: when its window
    // goes, the focus returns to whatever had it before (the PRESETS button).
    focusNameEntryLater();
}

PresetBrowser::NameDialog::~NameDialog()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    if (auto* parent = parentComponent.getComponent())
        parent->removeComponentListener(this);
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
