// The PRESETS menu of the browser: showing it and acting on the choice.
#include "editor/PresetBrowser.h"

#include "editor/PresetMenu.h"

namespace chorusplovan {
juce::PopupMenu PresetBrowser::buildMenu() const
{
    return presetmenu::build(getFactoryPresets(), getUserPresets(), currentPresetName);
}

void PresetBrowser::showMenu(juce::Component* target)
{
    // The menu may be answered after the editor (and this browser with it)
    // has closed: the callback holds only weak references.
    juce::WeakReference<PresetBrowser> browser(this);
    juce::Component::SafePointer<juce::Component> safeTarget(target);
    auto menu = buildMenu();
    openSaveDialogWhenChosen(menu, target);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target), [browser, safeTarget](int chosenId) {
        // The window beneath is not always told that
        // the menu's windows have gone: drawn anew, it
        // shows no leftover of them.
        if (auto* t = safeTarget.getComponent())
            t->getTopLevelComponent()->repaint();
        if (auto* b = browser.get())
            b->handleMenuResult(chosenId, safeTarget.getComponent());
    });
}

void PresetBrowser::handleMenuResult(int chosenId, juce::Component* target)
{
    using presetmenu::Action;
    const auto choice = presetmenu::decode(chosenId);

    switch (choice.action)
    {
    case Action::nothing:
        break;
    case Action::restoreDefaults:
        restoreDefaults();
        break;
    case Action::save:
        showSaveDialog(target);
        break;
    case Action::loadFactory: {
        const auto presets = getFactoryPresets();
        if (static_cast<size_t>(choice.index) < presets.size())
            loadPreset(presets[static_cast<size_t>(choice.index)]);
        break;
    }
    case Action::loadUser:
    case Action::deleteUser: {
        const auto presets = getUserPresets();
        if (static_cast<size_t>(choice.index) >= presets.size())
            break;
        if (choice.action == Action::loadUser)
            loadPreset(presets[static_cast<size_t>(choice.index)]);
        else
            confirmAndDeleteUserPreset(presets[static_cast<size_t>(choice.index)]);
        break;
    }
    }
}
} // namespace chorusplovan
