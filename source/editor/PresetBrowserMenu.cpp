// The PRESETS menu of the browser: showing it and acting on the choice.
#include "editor/PresetBrowser.h"

#include "editor/PresetMenu.h"

#include <memory>

namespace chorusplovan {
namespace {
const PresetInfo* findSamePreset(const PresetInfo& shown, const std::vector<PresetInfo>& current)
{
    for (const auto& p : current)
        if (p.isSamePresetAs(shown))
            return &p;
    return nullptr;
}
} // namespace

presetmenu::ShownPresets PresetBrowser::readLists() const
{
    return {getFactoryPresets(), getUserPresets()};
}

juce::PopupMenu PresetBrowser::buildMenu() const
{
    return presetmenu::build(readLists(), currentPresetName);
}

void PresetBrowser::showMenu(juce::Component* target)
{
    // The menu may be answered after the editor (and this browser with it)
    // has closed: the callback holds only weak references. It keeps the
    // lists the menu shows, so that the choice means what the user saw.
    juce::WeakReference<PresetBrowser> browser(this);
    juce::Component::SafePointer<juce::Component> safeTarget(target);
    auto shown = std::make_shared<const presetmenu::ShownPresets>(readLists());
    auto menu = presetmenu::build(*shown, currentPresetName);
    openSaveDialogWhenChosen(menu, target);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target),
                       [browser, safeTarget, shown](int chosenId) {
                           // The window beneath is not always told that the
                           // menu's windows have gone: drawn anew, it shows no
                           // leftover of them.
                           if (auto* t = safeTarget.getComponent())
                               t->getTopLevelComponent()->repaint();
                           if (auto* b = browser.get())
                               b->handleMenuResult(chosenId, safeTarget.getComponent(), *shown);
                           // The button took the keyboard focus on the click
                           // (so that the menu stays open where no window
                           // manager gives the window the focus); unless the
                           // choice opened a dialog or box, the focus goes
                           // back to the pedal the button sits on, or the
                           // next Return would open the menu again.
                           if (auto* t = safeTarget.getComponent(); t != nullptr && t->hasKeyboardFocus(false))
                               if (auto* pedal = t->getParentComponent())
                               {
                                   t->giveAwayKeyboardFocus();
                                   pedal->grabKeyboardFocus();
                               }
                       });
}

void PresetBrowser::handleMenuResult(int chosenId, juce::Component* target)
{
    handleMenuResult(chosenId, target, readLists());
}

void PresetBrowser::handleMenuResult(int chosenId, juce::Component* target, const presetmenu::ShownPresets& shown)
{
    using presetmenu::Action;
    const auto choice = presetmenu::decode(chosenId);

    switch (choice.action)
    {
    case Action::nothing:
        return;
    case Action::restoreDefaults:
        restoreDefaults();
        return;
    case Action::save:
        showSaveDialog(target);
        return;
    case Action::loadFactory:
    case Action::loadUser:
    case Action::deleteUser:
        break;
    }

    // Positions shift when files come or go while the menu is open: the
    // shown preset is found again by what it is, in the lists as they are
    // now, and only if it is still there.
    const auto* shownPreset = presetmenu::shownPreset(choice, shown);
    if (shownPreset == nullptr)
        return;
    const auto current = shownPreset->isFactory ? getFactoryPresets() : getUserPresets();
    const auto* preset = findSamePreset(*shownPreset, current);
    if (preset == nullptr)
        return;

    if (choice.action == Action::deleteUser)
        confirmAndDeleteUserPreset(*preset);
    else
        loadPreset(*preset);
}
} // namespace chorusplovan
