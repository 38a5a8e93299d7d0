#include "editor/PresetNameDialog.h"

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
    addAndMakeVisible(saveButton);
    addAndMakeVisible(cancelButton);

    setBounds(parent.getLocalBounds());
    parent.addAndMakeVisible(this);
    toFront(false);
    nameEditor.grabKeyboardFocus();
}

PresetBrowser::NameDialog::~NameDialog() = default;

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
