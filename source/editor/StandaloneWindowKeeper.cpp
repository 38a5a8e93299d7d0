#include "editor/StandaloneWindowKeeper.h"

namespace chorusplovan {
namespace {
// How often a held button is looked at until it is let go: soon enough that
// the window fits the pedal again as the hand leaves the mouse.
constexpr int releaseLookMs = 40;
// Long enough for JUCE's event loop to have sent the wrapper's last set-up
// requests (its event drain runs every 20 ms).
constexpr int setUpSettledMs = 150;
} // namespace

StandaloneWindowKeeper::StandaloneWindowKeeper(juce::Component& e, ScreenFitConstrainer& c)
    : editor(e)
    , constrainer(c)
{
    constrainer.surroundings = [this] { return surroundings(); };
    constrainer.askWindowForEditorSize = [this](juce::Rectangle<int> b) { return askForEditorSize(b); };
}

StandaloneWindowKeeper::~StandaloneWindowKeeper()
{
    stopTimer();
    constrainer.surroundings = nullptr;
    constrainer.askWindowForEditorSize = nullptr;
    if (watchedSocket >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(watchedSocket);
    if (window != nullptr)
        window->removeComponentListener(this);
}

void StandaloneWindowKeeper::editorMovedOrParentResized()
{
    followWindow();
}

// The wrapper builds the editor before it puts it in a window, and may move
// it to another one: the window watched is always the editor's top level.
void StandaloneWindowKeeper::followWindow()
{
    auto* top = editor.getTopLevelComponent();
    if (top == &editor)
        top = nullptr;
    if (top != window.getComponent())
    {
        if (window != nullptr)
            window->removeComponentListener(this);
        window = top;
        if (window != nullptr)
            window->addComponentListener(this);
    }
    watchNativeWindow();
}

// The window's notices come to the keeper's own connection from the moment
// it has a native window. Its socket is read whenever it has something;
// notices the library took in while the keeper asked the server something
// are handed over by the event drain (X11EventDrain).
void StandaloneWindowKeeper::watchNativeWindow()
{
    auto* w = windowOnDesktop();
    auto* handle = w != nullptr ? w->getPeer()->getNativeHandle() : nullptr;
    if (handle == nullptr || handle == watchedHandle)
        return;
    watchedHandle = handle;
    connection.watchConfigures(handle);
    if (watchedSocket < 0)
    {
        watchedSocket = connection.fileDescriptor();
        if (watchedSocket >= 0)
            juce::LinuxEventLoop::registerFdCallback(watchedSocket, [this](int) { readNotices(); });
    }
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

    const auto v = connection.read(w->getPeer()->getNativeHandle());
    // Shown once the server shows it and the wrapper has made it visible:
    // until then the wrapper is still setting it up.
    if (!shown && v.viewable && w->isVisible())
        noteShown();

    ScreenFitConstrainer::Surroundings s;
    s.room = roomOnScreen(*w, v);
    s.keepsItsSize = !shown;
    s.takesGivenSize = shown;
    if (auto* parent = editor.getParentComponent())
        s.givenArea = {editor.getX(), editor.getY(), parent->getWidth() - editor.getX(),
                       parent->getHeight() - editor.getY()};
    return s;
}

// The window's own parts round the editor (title bar, notice, borders): the
// wrapper puts the editor at the bottom, inside an equal border on three
// sides. Measured from where the editor sits, not from the window's size,
// which during a resize is already the size asked for.
juce::Point<int> StandaloneWindowKeeper::partsRoundEditor(const juce::Component& w) const
{
    const auto offset = w.getLocalPoint(&editor, juce::Point<int>());
    return {2 * offset.x, offset.y + offset.x};
}

// The largest editor the screen has room for from where the window is, once
// the window's own parts and the window manager's frame are counted: the
// pedal grows no further than the screen's edge. A window put partly off the
// screen counts from where it would be whole on it, so being parked there
// never shrinks the pedal.
juce::Rectangle<int> StandaloneWindowKeeper::roomOnScreen(const juce::Component& w, const WindowManagerView& v) const
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(w.getScreenBounds());
    if (display == nullptr)
        return {};

    const auto parts = partsRoundEditor(w);
    const int extraWidth = parts.x + v.frameLeft + v.frameRight;
    const int extraHeight = parts.y + v.frameTop + v.frameBottom;
    const auto area = display->userArea;
    const int left =
        juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - editor.getWidth() - extraWidth),
                     w.getScreenX() - v.frameLeft);
    const int top =
        juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - editor.getHeight() - extraHeight),
                     w.getScreenY() - v.frameTop);
    return {juce::jmax(0, area.getRight() - left - extraWidth), juce::jmax(0, area.getBottom() - top - extraHeight)};
}

// The window round the pedal the rules draw in a window of this size; the
// size itself where the window manager holds it (maximised, full screen).
StandaloneWindowKeeper::Size StandaloneWindowKeeper::roundPedal(Size windowSize)
{
    auto* w = windowOnDesktop();
    if (w == nullptr)
        return windowSize;
    const auto v = connection.read(w->getPeer()->getNativeHandle());
    if (v.holdsSize)
        return windowSize;
    const auto parts = partsRoundEditor(*w);
    const auto pedal =
        constrainer.pedalSizeFor({windowSize.width - parts.x, windowSize.height - parts.y}, roomOnScreen(*w, v));
    return {pedal.getWidth() + parts.x, pedal.getHeight() + parts.y};
}

// The corner's pick becomes a request for the window round it; the editor
// follows once the window has been given its size.
bool StandaloneWindowKeeper::askForEditorSize(juce::Rectangle<int> editorBounds)
{
    auto* w = windowOnDesktop();
    if (!shown || w == nullptr)
        return false;
    lookForHeldButton();
    const auto parts = partsRoundEditor(*w);
    request(negotiation.wanted({editorBounds.getWidth() + parts.x, editorBounds.getHeight() + parts.y}));
    return true;
}

// Every configure notice the window gets is a size it was given: by the
// window manager (granting a request, answering it otherwise, or of its own
// accord), by the server, or by another program.
void StandaloneWindowKeeper::readNotices()
{
    int width = 0, height = 0;
    while (watchedHandle != nullptr && connection.nextConfigure(watchedHandle, width, height))
    {
        if (!shown)
            continue; // set-up; looked at once the window is shown
        lookForHeldButton();
        const Size given{width, height};
        request(negotiation.given(given, roundPedal(given)));
    }
}

void StandaloneWindowKeeper::lookForHeldButton()
{
    if (negotiation.isButtonHeld() || !connection.isMouseButtonDown())
        return;
    negotiation.buttonPressed();
    startTimer(releaseLookMs);
}

void StandaloneWindowKeeper::timerCallback()
{
    if (connection.isMouseButtonDown())
        return;
    stopTimer();
    readNotices();
    request(negotiation.buttonReleased(roundPedal(negotiation.currentSize())));
}

void StandaloneWindowKeeper::request(std::optional<Size> size)
{
    if (size.has_value() && watchedHandle != nullptr)
        connection.askForSize(watchedHandle, size->width, size->height);
}

// Once the window is on the screen, its frame is known and a window manager
// may have given it a size of its own while it was being shown: the editor
// takes the size the window has.
void StandaloneWindowKeeper::noticeShown()
{
    auto* w = windowOnDesktop();
    auto* parent = editor.getParentComponent();
    if (shown || w == nullptr || parent == nullptr || !w->isVisible())
        return;
    const auto v = connection.read(w->getPeer()->getNativeHandle());
    if (!v.viewable)
        return;
    noteShown();
    constrainer.setBoundsForComponent(
        &editor,
        {editor.getX(), editor.getY(), parent->getWidth() - editor.getX(), parent->getHeight() - editor.getY()}, false,
        false, false, false);
}

// The notices read so far tell of the wrapper setting the window up, before
// anyone could see it (some arrive only now, after the window was shown).
// The wrapper's last requests may still wait in JUCE's own connection, to be
// sent once its event loop runs: the negotiation starts a little later, from
// the size the server gives the window then.
void StandaloneWindowKeeper::noteShown()
{
    shown = true;
    int width = 0, height = 0;
    while (watchedHandle != nullptr && connection.nextConfigure(watchedHandle, width, height, true))
    {
    }
    juce::Timer::callAfterDelay(setUpSettledMs, [alive = juce::Component::SafePointer<juce::Component>(&editor), this] {
        if (alive != nullptr)
            startNegotiating();
    });
}

void StandaloneWindowKeeper::startNegotiating()
{
    auto* w = windowOnDesktop();
    if (w == nullptr)
        return;
    const auto v = connection.read(w->getPeer()->getNativeHandle());
    readNotices();
    lookForHeldButton();
    const Size now{v.width, v.height};
    request(negotiation.given(now, roundPedal(now)));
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
