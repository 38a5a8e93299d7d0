// Deleting a user preset after the user confirmed it.
#include "editor/PresetBrowser.h"

#include "editor/CentredBox.h"
#include "editor/OneLineText.h"
#include "plugin/PluginProcessor.h"

namespace chorusplovan {
namespace {
// However long the name, the question around it stays readable in a box of
// the usual size: the name takes at most about one line of it.
constexpr float maxShownNameWidth = 280.0f;
} // namespace

juce::String PresetBrowser::deleteQuestionText(const juce::String& name)
{
    const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowMessageFont();
    return "Delete the user preset \"" + onelinetext::elided(name, font, maxShownNameWidth) +
           "\"? This can't be undone.";
}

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
    // Asked over the pedal, and kept there while its window moves.
    auto* editor = processor.getActiveEditor();

    // One question at a time: a new one replaces an unanswered one.
    deleteQuestion.reset(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        "Delete Preset", deleteQuestionText(preset.name), "Delete", "Cancel", {}, juce::MessageBoxIconType::WarningIcon,
        2, editor));
    if (deleteQuestion == nullptr)
        return;
    if (editor != nullptr)
        keepCentredOn(*deleteQuestion, *editor);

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
