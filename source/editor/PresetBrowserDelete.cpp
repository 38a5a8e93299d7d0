// Deleting a user preset after the user confirmed it.
#include "editor/PresetBrowser.h"

namespace chorusplovan {
void PresetBrowser::confirmAndDeleteUserPreset(const PresetInfo& preset)
{
    if (preset.isFactory)
        return;

    // The answer may come after the editor has closed; then it is ignored.
    juce::WeakReference<PresetBrowser> browser(this);
    auto onAnswer = [browser, preset](int answer) {
        if (auto* b = browser.get(); b != nullptr && answer == 1)
            b->deleteConfirmedPreset(preset);
    };

    if (askToConfirmDelete)
        askToConfirmDelete(preset, std::move(onAnswer));
    else
        askInAlertBox(preset, std::move(onAnswer));
}

void PresetBrowser::askInAlertBox(const PresetInfo& preset, std::function<void(int)> answer)
{
    // One question at a time: a new one replaces an unanswered one.
    deleteQuestion.reset(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        "Delete Preset", "Delete the user preset \"" + preset.name + "\"? This can't be undone.", "Delete", "Cancel",
        {}, juce::MessageBoxIconType::WarningIcon, 2, nullptr));
    if (deleteQuestion == nullptr)
        return;

    // A box deleted unanswered still reports 0 later: then it must not take
    // the box that replaced it along.
    juce::WeakReference<PresetBrowser> browser(this);
    auto* box = deleteQuestion.get();
    box->enterModalState(true,
                         juce::ModalCallbackFunction::create([browser, box, answer = std::move(answer)](int result) {
                             if (auto* b = browser.get(); b != nullptr && b->deleteQuestion.get() == box)
                                 b->deleteQuestion.reset();
                             answer(result);
                         }),
                         false);
}

void PresetBrowser::deleteConfirmedPreset(const PresetInfo& preset)
{
    // Only a file of the presets folder itself is ever removed.
    if (preset.isFactory || preset.file.getParentDirectory() != presetsFolder || preset.file.isDirectory())
        return;
    if (!preset.file.deleteFile())
        return;
    if (currentPresetName == preset.name)
        currentPresetName.clear();
}
} // namespace chorusplovan
