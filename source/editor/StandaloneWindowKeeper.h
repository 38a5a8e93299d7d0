#pragma once

#include "editor/ScreenFitConstrainer.h"
#include "editor/WindowManagerView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan {
// In the Standalone program the editor sits in a window of JUCE's wrapper,
// which fits itself round the editor only when the editor changes size and
// never minds the screen. The keeper watches that window, and once a burst of
// moves and resizes (from the corner, a window manager or another program) is
// over, it settles it: the editor at a size its rules allow, the window round
// it, and the whole window, its frame included, on the screen; it also looks
// a few times a second in case JUCE missed a change. While the
// window manager holds the window maximised or full screen, the editor takes
// all of it instead (the face is drawn centred) and nothing is asked of the
// window manager, so leaving that state returns to the earlier size.
// Message thread only.
class StandaloneWindowKeeper : private juce::ComponentListener, private juce::Timer
{
public:
    // Becomes the constrainer's source of the screen's room; both must
    // outlive the keeper.
    StandaloneWindowKeeper(juce::Component& editor, ScreenFitConstrainer& constrainer);
    ~StandaloneWindowKeeper() override;

    // The editor's place in the tree or its parent's size changed.
    void editorMovedOrParentResized();

private:
    juce::Component& editor;
    ScreenFitConstrainer& constrainer;
    juce::Component::SafePointer<juce::Component> window;
    WindowManagerReader reader;
    // Looks in a row that found the server's idea of the window's place and
    // size different from JUCE's, and the same each time (disagreedAt).
    int disagreements = 0;
    juce::Rectangle<int> disagreedAt;
    // Where the window was when it was last found settled.
    juce::Rectangle<int> lastSettledBounds;

    void followWindow();
    juce::Component* windowOnDesktop() const;
    WindowManagerView view();
    juce::Rectangle<int> roomOnScreen();
    void settle();

    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted(juce::Component&) override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(StandaloneWindowKeeper)
};
} // namespace chorusplovan
