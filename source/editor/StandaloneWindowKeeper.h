#pragma once

#include "editor/ScreenFitConstrainer.h"
#include "editor/WindowManagerView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan {
// In the Standalone program the editor sits in a window of JUCE's wrapper,
// which fits itself round the editor only when the editor changes size and
// never minds the screen or the window manager. The keeper tells the editor's
// size rules what the window allows (the room on the screen, a size the
// window manager holds, a mouse button held on the window), places the window
// wholly on the screen before it is first shown, and asks once for a window
// round the pedal when an outside resize left the pedal's size as it was.
// After start-up it never moves the window, and it does nothing between
// events. Message thread only.
class StandaloneWindowKeeper : private juce::ComponentListener
{
public:
    // Becomes the constrainer's source of the window's surroundings; both
    // must outlive the keeper.
    StandaloneWindowKeeper(juce::Component& editor, ScreenFitConstrainer& constrainer);
    ~StandaloneWindowKeeper() override;

    // The editor's place in the tree or its parent's size changed.
    void editorMovedOrParentResized();

private:
    juce::Component& editor;
    ScreenFitConstrainer& constrainer;
    juce::Component::SafePointer<juce::Component> window;
    WindowManagerReader reader;
    // The window has been seen on the screen (mapped and viewable).
    bool shown = false;

    void followWindow();
    juce::Component* windowOnDesktop() const;
    ScreenFitConstrainer::Surroundings surroundings();
    juce::Rectangle<int> roomOnScreen(const juce::Component& w, const WindowManagerView& v) const;
    void noticeShown();
    void placeOnScreenBeforeShown();
    void askForWindowRoundPedal();

    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront(juce::Component&) override;
    void componentBeingDeleted(juce::Component&) override;

    JUCE_DECLARE_NON_COPYABLE(StandaloneWindowKeeper)
};
} // namespace chorusplovan
