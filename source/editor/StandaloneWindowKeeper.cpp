#include "editor/StandaloneWindowKeeper.h"

namespace chorusplovan {
namespace {
// How long the window must have been left alone before it is settled: long
// enough for a window manager's burst of notices to be over, short enough not
// to be seen.
constexpr int settleDelayMs = 100;

// Between bursts the window is looked at this often all the same: a change
// that JUCE missed sends it no notice, so nothing else would start a look.
constexpr int watchPeriodMs = 250;

// How many looks in a row must find the X server's idea of the window
// different from JUCE's before JUCE is told again: a request of ours that the
// window manager has not carried out yet looks the same for a moment.
constexpr int disagreementsBeforeTelling = 3;
} // namespace

StandaloneWindowKeeper::StandaloneWindowKeeper(juce::Component& e, ScreenFitConstrainer& c)
    : editor(e)
    , constrainer(c)
{
    constrainer.roomOnScreen = [this] { return roomOnScreen(); };
    constrainer.takesAnySize = [this] { return view().holdsSize; };
    // A window manager that is slow to carry out the wrapper's first few
    // requests answers the early ones late, and JUCE would take such an
    // answer for a resize and shrink the pedal before anyone saw it.
    constrainer.keepsItsSize = [this] {
        const auto v = view();
        return v.known && !v.viewable;
    };
}

StandaloneWindowKeeper::~StandaloneWindowKeeper()
{
    constrainer.roomOnScreen = nullptr;
    constrainer.takesAnySize = nullptr;
    constrainer.keepsItsSize = nullptr;
    if (window != nullptr)
        window->removeComponentListener(this);
}

void StandaloneWindowKeeper::editorMovedOrParentResized()
{
    followWindow();
    startTimer(settleDelayMs);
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

WindowManagerView StandaloneWindowKeeper::view()
{
    if (auto* w = windowOnDesktop())
        return reader.read(w->getPeer()->getNativeHandle());
    return {};
}

// The largest editor the screen under the window has room for, once the
// window's own parts (title bar, notice, borders) and the window manager's
// frame are counted; empty while the editor is not in a window on the desktop.
juce::Rectangle<int> StandaloneWindowKeeper::roomOnScreen()
{
    followWindow();
    auto* w = windowOnDesktop();
    if (w == nullptr)
        return {};
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(w->getScreenBounds());
    if (display == nullptr)
        return {};

    const auto v = view();
    // Measured from where the editor sits, not from the window's size,
    // which during a resize is already the size asked for: the wrapper puts
    // the editor at the bottom, inside an equal border on three sides.
    const auto offset = w->getLocalPoint(&editor, juce::Point<int>());
    const int extraWidth = 2 * offset.x + v.frameLeft + v.frameRight;
    const int extraHeight = offset.y + offset.x + v.frameTop + v.frameBottom;
    return {juce::jmax(0, display->userArea.getWidth() - extraWidth),
            juce::jmax(0, display->userArea.getHeight() - extraHeight)};
}

void StandaloneWindowKeeper::componentMovedOrResized(juce::Component&, bool, bool)
{
    startTimer(settleDelayMs);
}

void StandaloneWindowKeeper::componentBeingDeleted(juce::Component& c)
{
    c.removeComponentListener(this);
    window = nullptr;
}

void StandaloneWindowKeeper::timerCallback()
{
    // Looked at again soon after a change, and now and then otherwise.
    startTimer(watchPeriodMs);
    settle();
}

void StandaloneWindowKeeper::settle()
{
    followWindow();
    auto* w = windowOnDesktop();
    auto* parent = editor.getParentComponent();
    if (w == nullptr || parent == nullptr)
        return;

    const auto v = view();
    auto& displays = juce::Desktop::getInstance().getDisplays();

    // JUCE learns where its window is from the server's notices and takes the
    // place and size it finds when it reads one; a resize from outside that
    // crosses a request of its own (seen with a window manager on a busy
    // machine) can leave it believing it has the size it asked for while the
    // window has another, and no later notice ever comes to change that. Once
    // the two have disagreed for a while, the window's real place is handed to
    // JUCE as if it had just been resized there, and the size rules are
    // applied to it.
    if (v.known)
    {
        const auto actual = displays.physicalToLogical(juce::Rectangle<int>(v.x, v.y, v.width, v.height));
        if (actual != w->getBounds())
        {
            // A window still on its way (dragged, or a request being carried
            // out) is somewhere else at each look; only one that stays put
            // while JUCE believes otherwise has been lost track of.
            disagreements = actual == disagreedAt ? disagreements + 1 : 1;
            disagreedAt = actual;
            if (disagreements >= disagreementsBeforeTelling)
            {
                disagreements = 0;
                w->getPeer()->setBounds(actual, false);
            }
            startTimer(settleDelayMs);
            return;
        }
    }
    disagreements = 0;

    if (v.holdsSize)
    {
        // Maximised or full screen: the editor fills the window below the
        // wrapper's parts and draws the largest face that fits, centred.
        editor.setBounds(editor.getX(), editor.getY(), parent->getWidth() - editor.getX(),
                         parent->getHeight() - editor.getY());
        return;
    }

    // Back from a held state, or squeezed by a window manager: the editor
    // takes the nearest size its rules allow.
    constrainer.setBoundsForComponent(&editor, editor.getBounds(), false, false, false, false);

    // The wrapper fits its window round the editor only when the editor
    // changes size; a window made larger or smaller while the editor kept its
    // size would leave a blank area or cut the pedal off.
    const int spareWidth = parent->getWidth() - editor.getRight();
    const int spareHeight = parent->getHeight() - editor.getBottom();
    auto target = w->getBounds().withSize(w->getWidth() - spareWidth, w->getHeight() - spareHeight);

    // The whole window, frame included, on the screen it is mostly on; the
    // top-left corner (title bar and all) wins on a screen too small for it.
    if (const auto* display = displays.getDisplayForRect(target))
    {
        const auto area = display->userArea;
        const int left = area.getX() + v.frameLeft, top = area.getY() + v.frameTop;
        const int right = area.getRight() - v.frameRight - target.getWidth();
        const int bottom = area.getBottom() - v.frameBottom - target.getHeight();
        target.setPosition(juce::jmax(left, juce::jmin(target.getX(), right)),
                           juce::jmax(top, juce::jmin(target.getY(), bottom)));
    }

    if (target != w->getBounds())
    {
        w->setBounds(target);
        return; // settled again once the window has got there
    }

    // Parts of the window that were off the screen come back with whatever
    // the screen showed there: once the window rests in a new place, all of
    // it is drawn again.
    if (target != lastSettledBounds)
    {
        lastSettledBounds = target;
        w->repaint();
    }
}
} // namespace chorusplovan
