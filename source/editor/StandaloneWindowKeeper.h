#pragma once

#include "editor/ScreenFitConstrainer.h"
#include "editor/WindowManagerConnection.h"
#include "editor/WindowSizeNegotiation.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace chorusplovan {
// In the Standalone program the editor sits in a window of JUCE's wrapper,
// which fits itself round the editor only when the editor changes size and
// never minds the screen or the window manager. The keeper tells the editor's
// size rules what the window allows (the room on the screen, whether the
// window is shown yet), places the window wholly on the screen before it is
// first shown, and carries the negotiation of the window's size with the
// window manager: it tells the negotiation each size the window is given and
// each mouse button held and let go, and makes the requests it returns, for
// a size alone. The pedal's corner asks through it. After start-up it never
// moves the window; between events it does nothing (while a button is held
// after a resize, it looks every few tens of milliseconds for its release).
// Message thread only.
class StandaloneWindowKeeper : private juce::ComponentListener, private juce::Timer
{
public:
    // Becomes the constrainer's source of the window's surroundings and the
    // way its corner asks for sizes; both must outlive the keeper.
    StandaloneWindowKeeper(juce::Component& editor, ScreenFitConstrainer& constrainer);
    ~StandaloneWindowKeeper() override;

    // The editor's place in the tree or its parent's size changed.
    void editorMovedOrParentResized();

private:
    using Size = WindowSizeNegotiation::Size;

    juce::Component& editor;
    ScreenFitConstrainer& constrainer;
    juce::Component::SafePointer<juce::Component> window;
    WindowManagerConnection connection;
    WindowSizeNegotiation negotiation;
    // The native window whose notices come to the connection, and the
    // connection's socket while it is watched.
    void* watchedHandle = nullptr;
    int watchedSocket = -1;
    // The window has been seen on the screen (mapped and viewable).
    bool shown = false;

    void followWindow();
    void watchNativeWindow();
    juce::Component* windowOnDesktop() const;
    ScreenFitConstrainer::Surroundings surroundings();
    juce::Point<int> partsRoundEditor(const juce::Component& w) const;
    juce::Rectangle<int> roomOnScreen(const juce::Component& w, const WindowManagerView& v) const;
    Size roundPedal(Size windowSize);
    bool askForEditorSize(juce::Rectangle<int> editorBounds);
    void readNotices();
    void lookForHeldButton();
    void request(std::optional<Size> size);
    void noticeShown();
    void noteShown();
    void startNegotiating();
    void placeOnScreenBeforeShown();

    void timerCallback() override;
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront(juce::Component&) override;
    void componentBeingDeleted(juce::Component&) override;

    JUCE_DECLARE_NON_COPYABLE(StandaloneWindowKeeper)
};
} // namespace chorusplovan
