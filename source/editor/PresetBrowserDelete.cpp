// Deleting a user preset after the user confirmed it.
#include "editor/PresetBrowser.h"

namespace chorusplovan
{
namespace
{
void askInAlertBox(const PresetInfo& preset, std::function<void(int)> answer)
{
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                     .withTitle("Delete Preset")
                                     .withMessage("Delete the user preset \"" + preset.name
                                                  + "\"? This can't be undone.")
                                     .withButton("Delete")
                                     .withButton("Cancel"),
                                 std::move(answer));
}
} // namespace

void PresetBrowser::confirmAndDeleteUserPreset(const PresetInfo& preset)
{
    if (preset.isFactory)
        return;

    // The answer may come after the editor has closed; then it is ignored.
    juce::WeakReference<PresetBrowser> browser(this);
    auto onAnswer = [browser, preset](int answer)
    {
        if (auto* b = browser.get(); b != nullptr && answer == 1)
            b->deleteConfirmedPreset(preset);
    };

    if (askToConfirmDelete)
        askToConfirmDelete(preset, std::move(onAnswer));
    else
        askInAlertBox(preset, std::move(onAnswer));
}

void PresetBrowser::deleteConfirmedPreset(const PresetInfo& preset)
{
    // Only a file of the presets folder itself is ever removed.
    if (preset.isFactory || preset.file.getParentDirectory() != presetsFolder || preset.file.isDirectory())
        return;
    if (! preset.file.deleteFile())
        return;
    if (currentPresetName == preset.name)
        currentPresetName.clear();
}
} // namespace chorusplovan
