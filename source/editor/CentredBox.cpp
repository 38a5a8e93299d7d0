#include "editor/CentredBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace chorusplovan {
namespace {
// Listens to the anchor and every parent up to its window: moving the
// window changes no bounds below it, so the anchor alone would never hear
// of it. Deletes itself with the box.
class BoxFollower final : private juce::ComponentListener
{
public:
    BoxFollower(juce::TopLevelWindow& boxToFollow, juce::Component& anchorToFollow)
        : box(&boxToFollow)
        , boxItself(&boxToFollow)
        , anchor(&anchorToFollow)
    {
        boxToFollow.addComponentListener(this);
        watchAnchorAndParents();
        recentre();
        focusPedalIfItsWindowHasTheFocus(pedal());
    }

    ~BoxFollower() override
    {
        stopWatching();
        if (auto* b = box.getComponent())
            b->removeComponentListener(this);
    }

private:
    juce::Component::SafePointer<juce::TopLevelWindow> box;
    // The box's safe pointer is already cleared when its deletion is
    // announced: this tells that call from the anchor's and its parents'.
    const juce::Component* const boxItself;
    juce::Component::SafePointer<juce::Component> anchor;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    juce::Rectangle<int> lastAnchorArea;

    void watchAnchorAndParents()
    {
        stopWatching();
        for (auto* c = anchor.getComponent(); c != nullptr; c = c->getParentComponent())
        {
            c->addComponentListener(this);
            watched.emplace_back(c);
        }
    }

    void stopWatching()
    {
        for (auto& c : watched)
            if (auto* component = c.getComponent())
                component->removeComponentListener(this);
        watched.clear();
    }

    void recentre()
    {
        auto* b = box.getComponent();
        auto* a = anchor.getComponent();
        if (b == nullptr || a == nullptr || !a->isShowing())
            return;
        lastAnchorArea = a->getScreenBounds();
        b->centreAroundComponent(a, b->getWidth(), b->getHeight());
    }

    void componentMovedOrResized(juce::Component& component, bool, bool) override
    {
        if (&component == boxItself)
            return;
        // A window moved by its frame reports the move of the window only;
        // what counts is where the anchor now is on the screen.
        if (auto* a = anchor.getComponent(); a != nullptr && a->getScreenBounds() != lastAnchorArea)
            recentre();
    }

    void componentParentHierarchyChanged(juce::Component& component) override
    {
        if (&component != boxItself)
        {
            watchAnchorAndParents();
            recentre();
        }
    }

    void componentVisibilityChanged(juce::Component& component) override
    {
        if (&component != boxItself)
            recentre();
    }

    // Nothing gives the focus back to the pedal when a box closes: its window
    // restores the control that had it before (PRESETS, when the box came from
    // its menu) when the window manager hands the window the focus again,
    // which may be a while after the box has gone, or hands it to its first
    // control that takes it (the Standalone's "Settings..." notice button).
    // The next Return would press either. So the pedal itself, where Return
    // and Space do nothing, takes the focus as the box opens, and again once
    // its window has the focus back (or after a second, for a window that gets
    // none back). Never when the focus is in another window by then, or
    // another box or dialog has opened.
    juce::Component* pedal() const
    {
        juce::Component* outermostEditor = nullptr;
        for (auto* c = anchor.getComponent(); c != nullptr; c = c->getParentComponent())
            if (dynamic_cast<juce::AudioProcessorEditor*>(c) != nullptr)
                outermostEditor = c;
        return outermostEditor;
    }

    // Only from where Return or Space would do something: nowhere, the window
    // round the pedal, a control of that window's own or a button of the
    // pedal. A knob someone has focused since keeps the focus.
    static void focusPedalIfItsWindowHasTheFocus(juce::Component* p)
    {
        if (p == nullptr || !p->isShowing() || p->isCurrentlyBlockedByAnotherModalComponent())
            return;
        auto* window = p->getTopLevelComponent();
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        const bool onThePedal = focused != nullptr && (focused == p || p->isParentOf(focused));
        const bool onItsWindow = focused != nullptr && (focused == window || window->isParentOf(focused));
        if (focused != nullptr && !onItsWindow)
            return;
        if (onThePedal && dynamic_cast<juce::Button*>(focused) == nullptr)
            return;
        // The pedal's own default: grabbing the pedal would leave the focus on
        // a control inside it where it is.
        if (auto traverser = p->createKeyboardFocusTraverser())
            if (auto* pedalsDefault = traverser->getDefaultComponent(p))
                pedalsDefault->grabKeyboardFocus();
    }

    // Lives until the pedal's window has the focus back, a second at most, or
    // until the pedal goes. A click in the meantime has put the focus where it
    // was meant to go: then it leaves it there.
    class FocusReturn final : private juce::Timer
    {
    public:
        static void start(juce::Component& p) { new FocusReturn(p); }

    private:
        juce::Component::SafePointer<juce::Component> pedal;
        int ticksLeft = 50;
        const int clicksBefore = juce::Desktop::getInstance().getMouseButtonClickCounter();

        explicit FocusReturn(juce::Component& p)
            : pedal(&p)
        {
            startTimer(20);
        }

        void timerCallback() override
        {
            auto* p = pedal.getComponent();
            auto* peer = p != nullptr ? p->getPeer() : nullptr;
            const bool clicked = juce::Desktop::getInstance().getMouseButtonClickCounter() != clicksBefore ||
                                 juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
            if (p != nullptr && !clicked && !(peer != nullptr && peer->isFocused()) && --ticksLeft > 0)
                return;
            if (!clicked)
                focusPedalIfItsWindowHasTheFocus(p);
            delete this;
        }
    };

    void componentBeingDeleted(juce::Component& component) override
    {
        if (&component == boxItself)
        {
            if (auto* p = pedal())
                FocusReturn::start(*p);
            component.removeComponentListener(this);
            delete this;
            return;
        }
        component.removeComponentListener(this);
        if (&component == anchor.getComponent())
            stopWatching();
    }
};
} // namespace

void keepCentredOn(juce::TopLevelWindow& box, juce::Component& anchor)
{
    new BoxFollower(box, anchor); // owned by the box: see componentBeingDeleted
}
} // namespace chorusplovan
