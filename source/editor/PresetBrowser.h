#pragma once

#include "editor/PresetInfo.h"
#include "editor/PresetMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace chorusplovan {
class ChorusPlovanProcessor;

// The editor's preset manager: lists the factory presets compiled into the
// plug-in and the user's preset files, loads one into SPEED and DEPTH, saves
// and deletes user presets. A plain object owned by the editor; message thread
// only. Menus, the name dialog and the delete question answer asynchronously
// and do nothing once the browser is gone.
class PresetBrowser
{
public:
    class NameDialog;

    explicit PresetBrowser(ChorusPlovanProcessor& processorToUse);
    ~PresetBrowser();

    // The "name" member of preset bytes; empty for anything that is not a
    // preset with a string name.
    static juce::String readName(const char* data, int size);

    // Fresh lists, sorted naturally and case-sensitively by name.
    std::vector<PresetInfo> getFactoryPresets() const;
    std::vector<PresetInfo> getUserPresets() const;

    // Applies a preset's rate and depth; a preset that cannot be read or holds
    // a bad value changes nothing.
    void loadPreset(const PresetInfo& preset);

    // Opens the preset menu at the target (the editor's PRESETS button).
    void showMenu(juce::Component* target);

    // The menu showMenu opens, built from the current lists.
    juce::PopupMenu buildMenu() const;

    // Acts on an id chosen in a menu built from shown: on the preset that
    // line showed, found again by its file (or resource) in lists read
    // afresh; a preset that is gone by then is left alone.
    void handleMenuResult(int chosenId, juce::Component* target, const presetmenu::ShownPresets& shown);

    // The same for a menu built from the lists as they are now.
    void handleMenuResult(int chosenId, juce::Component* target);

    // Opens the name dialog over the target's parent (the editor).
    void showSaveDialog(juce::Component* target);

    // Makes the menu's "Save Preset" open the name dialog at once when it is
    // chosen, before the menu has closed.
    void openSaveDialogWhenChosen(juce::PopupMenu& menu, juce::Component* target);

    // Writes the current values as a user preset called name (trimmed; blank
    // gives "Untitled Preset"). Returns false, with every existing file kept,
    // when the preset could not be written.
    bool savePreset(const juce::String& name);

    // Asks (asynchronously) and deletes a user preset file.
    void confirmAndDeleteUserPreset(const PresetInfo& preset);

    // The question asked before deleting the preset called name: the name on
    // one line, cut short where it would crowd out the rest.
    static juce::String deleteQuestionText(const juce::String& name);

    const juce::String& getCurrentPresetName() const noexcept { return currentPresetName; }
    const juce::File& getPresetsFolder() const noexcept { return presetsFolder; }
    NameDialog* getNameDialog() const noexcept { return nameDialog.get(); }

private:
    std::unique_ptr<NameDialog> nameDialog;
    ChorusPlovanProcessor& processor;
    juce::File presetsFolder;
    juce::String currentPresetName;

public:
    // Puts the delete question to the user and later calls answer with 1 for
    // "Delete", 0 otherwise. An alert box unless replaced.
    std::function<void(const PresetInfo& preset, std::function<void(int)> answer)> askToConfirmDelete;

private:
    // Set once Save or Cancel was clicked: the dialog is about to close and
    // takes no further clicks.
    bool nameDialogClosing = false;

    // The delete question while it is open: owned here so that it goes with
    // the editor and never outlives the plug-in code that draws it.
    std::unique_ptr<juce::AlertWindow> deleteQuestion;

    presetmenu::ShownPresets readLists() const;
    void restoreDefaults();
    void setParameter(const char* parameterId, float normalisedValue);
    void closeNameDialogLater();
    void deleteConfirmedPreset(const PresetInfo& preset);
    void askInAlertBox(const PresetInfo& preset, std::function<void(int)> answer);

    JUCE_DECLARE_WEAK_REFERENCEABLE(PresetBrowser)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};
} // namespace chorusplovan
