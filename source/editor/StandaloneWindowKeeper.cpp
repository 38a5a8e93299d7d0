#include "editor/StandaloneWindowKeeper.h"

namespace chorusplovan {
StandaloneWindowKeeper::StandaloneWindowKeeper(juce::Component& e, ScreenFitConstrainer& c)
    : editor(e)
    , constrainer(c)
{
    constrainer.surroundings = [this] { return surroundings(); };
}

StandaloneWindowKeeper::~StandaloneWindowKeeper()
{
    constrainer.surroundings = nullptr;
    if (window != nullptr)
        window->removeComponentListener(this);
}

void StandaloneWindowKeeper::editorMovedOrParentResized()
{
    followWindow();
    askForWindowRoundPedal();
}

// The wrapper builds the editor before it puts it in a window, and may move
// it to another one: the window watched is always the editor's top level.
void StandaloneWindowKeeper::followWindow()
{
    auto* top = editor.getTopLevelComponent();
    if (top == &editor)
        top = nullptr;
    if (top == window.getComponent())
        return;
    if (window != nullptr)
        window->removeComponentListener(this);
    window = top;
    if (window != nullptr)
        window->addComponentListener(this);
}

juce::Component* StandaloneWindowKeeper::windowOnDesktop() const
{
    auto* w = window.getComponent();
    return w != nullptr && w->isOnDesktop() && w->getPeer() != nullptr ? w : nullptr;
}

// Read once for each resize that reaches the size rules, never in between.
ScreenFitConstrainer::Surroundings StandaloneWindowKeeper::surroundings()
{
    followWindow();
    auto* w = windowOnDesktop();
    if (w == nullptr)
        return {};

    const auto v = reader.read(w->getPeer()->getNativeHandle());
    shown = shown || v.viewable;

    ScreenFitConstrainer::Surroundings s;
    s.room = roomOnScreen(*w, v);
    s.keepsItsSize = !shown;
    // JUCE tells the wrapper's fitting of the editor into a window resized
    // from outside and a drag of the editor's corner apart only by where the
    // mouse is being dragged.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    s.resizedFromOutside = !(mouse.isDragging() && editor.isParentOf(mouse.getComponentUnderMouse()));
    // A frame dragged by the window manager for the user holds the pointer:
    // whatever size it gives is taken, and nothing is asked of it meanwhile.
    s.takesAnySize = v.holdsSize || (s.resizedFromOutside && shown &&
                                     juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown());
    return s;
}

// The largest editor the screen has room for from where the window is, once
// the window's own parts (title bar, notice, borders) and the window
// manager's frame are counted: the pedal grows no further than the screen's
// edge. A window put partly off the screen counts from where it would be
// whole on it, so being parked there never shrinks the pedal.
juce::Rectangle<int> StandaloneWindowKeeper::roomOnScreen(const juce::Component& w, const WindowManagerView& v) const
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(w.getScreenBounds());
    if (display == nullptr)
        return {};

    // Measured from where the editor sits and the size it has, not from the
    // window's size, which during a resize is already the size asked for:
    // the wrapper puts the editor at the bottom, inside an equal border on
    // three sides.
    const auto offset = w.getLocalPoint(&editor, juce::Point<int>());
    const int extraWidth = 2 * offset.x + v.frameLeft + v.frameRight;
    const int extraHeight = offset.y + offset.x + v.frameTop + v.frameBottom;
    const auto area = display->userArea;
    const int left =
        juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - editor.getWidth() - extraWidth),
                     w.getScreenX() - v.frameLeft);
    const int top =
        juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - editor.getHeight() - extraHeight),
                     w.getScreenY() - v.frameTop);
    return {juce::jmax(0, area.getRight() - left - extraWidth), juce::jmax(0, area.getBottom() - top - extraHeight)};
}

// Once the window is on the screen, its frame is known and a window manager
// may have given it a size of its own while it was being shown: the size
// rules look at it once, as at a resize from outside.
void StandaloneWindowKeeper::noticeShown()
{
    auto* w = windowOnDesktop();
    auto* parent = editor.getParentComponent();
    if (shown || w == nullptr || parent == nullptr || !w->isVisible())
        return;
    shown = reader.read(w->getPeer()->getNativeHandle()).viewable;
    if (shown)
        constrainer.setBoundsForComponent(
            &editor,
            {editor.getX(), editor.getY(), parent->getWidth() - editor.getX(), parent->getHeight() - editor.getY()},
            false, false, false, false);
}

// The wrapper centres its window for the pedal's first size, or puts it where
// it was last time, before the pedal has fitted itself to the screen: the one
// time the program places its window is before anyone has seen it.
void StandaloneWindowKeeper::placeOnScreenBeforeShown()
{
    auto* w = windowOnDesktop();
    if (w == nullptr || w->isVisible())
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(w->getScreenBounds());
    if (display == nullptr)
        return;
    const auto area = display->userArea;
    const auto b = w->getBounds();
    // The top-left corner, title bar and all, wins on a screen too small.
    const juce::Point<int> onScreen{juce::jmax(area.getX(), juce::jmin(b.getX(), area.getRight() - b.getWidth())),
                                    juce::jmax(area.getY(), juce::jmin(b.getY(), area.getBottom() - b.getHeight()))};
    if (onScreen != b.getPosition())
        w->setTopLeftPosition(onScreen);
}

// The wrapper fits its window round the editor only when the editor changes
// size; a window resized from outside while the editor kept its size would
// show a blank area or cut the pedal off. The window is asked once for the
// size round the pedal; a window manager that answers with its own size
// again has that size taken by the rules (the pedal then fills it).
void StandaloneWindowKeeper::askForWindowRoundPedal()
{
    auto* w = windowOnDesktop();
    auto* parent = editor.getParentComponent();
    if (!shown || w == nullptr || parent == nullptr || !w->isVisible())
        return;
    const int spareWidth = parent->getWidth() - editor.getRight();
    const int spareHeight = parent->getHeight() - editor.getBottom();
    if (spareWidth != 0 || spareHeight != 0)
        w->setSize(w->getWidth() - spareWidth, w->getHeight() - spareHeight);
}

void StandaloneWindowKeeper::componentMovedOrResized(juce::Component& c, bool, bool)
{
    if (!c.isVisible())
        placeOnScreenBeforeShown();
    else
        noticeShown();
}

void StandaloneWindowKeeper::componentBroughtToFront(juce::Component&)
{
    noticeShown();
}

void StandaloneWindowKeeper::componentBeingDeleted(juce::Component& c)
{
    c.removeComponentListener(this);
    window = nullptr;
}
} // namespace chorusplovan
