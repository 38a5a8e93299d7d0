// Saving a user preset: the name dialog and the file it writes.
#include "editor/PresetBrowser.h"

#include "editor/PresetEarlierFiles.h"
#include "editor/PresetFileNames.h"
#include "editor/PresetFiles.h"
#include "editor/PresetMenu.h"
#include "editor/PresetNameDialog.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

namespace chorusplovan {
namespace {
// Beyond this many presets sharing one file name stem a save gives up.
constexpr int maxNumberedNames = 1000;

// The file a preset called name goes to. Saving under the name a file is
// already listed by replaces that file; a file listed under any other name
// (different names can share a file name stem: "A/B", "AB", "A:B") is never
// replaced, the first free numbered name is taken instead. An empty File when
// there is none.
juce::File chooseTargetFile(const juce::File& folder, const juce::String& name)
{
    const auto stem = presetnames::legalFileStem(name);
    for (int n = 1; n <= maxNumberedNames; ++n)
    {
        const auto fileName = presetnames::numberedFileName(stem, n);
        // The listing skips such names as leftovers of an interrupted save.
        if (presetnames::isTemporaryFileName(fileName))
            continue;

        const auto file = presetnames::fileDirectlyIn(folder, fileName);
        if (file == juce::File())
            return {};
        if (!file.exists() && !file.isSymbolicLink())
            return file;
        if (presetfiles::listedPresetName(file) == name)
            return file;
    }
    return {};
}
} // namespace

namespace {
// Opens the dialog the moment "Save Preset" is chosen, while the menu is
// still closing, rather than when the menu's answer arrives later: the name
// is often typed at once, and keys that come before the dialog would be
// taken by the closing menu.
class OpenSaveDialogWhenChosen final : public juce::PopupMenu::CustomCallback
{
public:
    OpenSaveDialogWhenChosen(PresetBrowser& browserToUse, juce::Component* targetToUse)
        : browser(&browserToUse)
        , target(targetToUse)
    {
    }

    bool menuItemTriggered() override
    {
        if (auto* b = browser.get())
            b->showSaveDialog(target.getComponent());
        // The dialog is open: the menu's later answer has nothing left to do
        // (and must not open another once this one has been finished).
        return false;
    }

private:
    juce::WeakReference<PresetBrowser> browser;
    juce::Component::SafePointer<juce::Component> target;
};
} // namespace

void PresetBrowser::openSaveDialogWhenChosen(juce::PopupMenu& menu, juce::Component* target)
{
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (auto& item = it.getItem(); item.itemID == presetmenu::save && item.subMenu == nullptr)
            item.customCallback = new OpenSaveDialogWhenChosen(*this, target);
}

void PresetBrowser::showSaveDialog(juce::Component* target)
{
    if (target == nullptr || target->getParentComponent() == nullptr || nameDialog != nullptr)
        return;

    juce::WeakReference<PresetBrowser> browser(this);
    nameDialogClosing = false;
    nameDialog = std::make_unique<NameDialog>(
        *target->getParentComponent(), currentPresetName,
        [browser](const juce::String& name) {
            auto* b = browser.get();
            if (b == nullptr || b->nameDialogClosing)
                return;
            b->nameDialogClosing = true;
            b->savePreset(name);
            b->closeNameDialogLater();
        },
        [browser] {
            auto* b = browser.get();
            if (b == nullptr || b->nameDialogClosing)
                return;
            b->nameDialogClosing = true;
            b->closeNameDialogLater();
        });
}

bool PresetBrowser::savePreset(const juce::String& requestedName)
{
    const auto name = presetnames::storedName(requestedName);

    presetsFolder.createDirectory();
    const auto target = chooseTargetFile(presetsFolder, name);
    if (target == juce::File())
        return false;

    auto* rate = processor.valueTreeState.getParameter(params::rate);
    auto* depth = processor.valueTreeState.getParameter(params::depth);
    if (rate == nullptr || depth == nullptr)
        return false;

    const auto text = presetfiles::presetFileText(name, static_cast<double>(rate->getValue()),
                                                  static_cast<double>(depth->getValue()));
    // What no reader would take is never written.
    if (text.size() > presetfiles::maxPresetBytes || !presetfiles::writePresetFile(target, text))
        return false;

    presetfiles::removeEarlierFilesOf(presetsFolder, name, target);
    currentPresetName = name;
    return true;
}

// The dialog is closed from a posted message, never from inside the click of
// one of its own buttons.
void PresetBrowser::closeNameDialogLater()
{
    juce::WeakReference<PresetBrowser> browser(this);
    juce::MessageManager::callAsync([browser] {
        auto* b = browser.get();
        if (b == nullptr || b->nameDialog == nullptr)
            return;
        b->nameDialog->exitModalState(0);
        b->nameDialog->setVisible(false);
        if (auto* parent = b->nameDialog->getParentComponent())
            parent->removeChildComponent(b->nameDialog.get());
        b->nameDialog.reset();
        b->nameDialogClosing = false;
    });
}
} // namespace chorusplovan
