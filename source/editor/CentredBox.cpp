#include "editor/CentredBox.h"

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
        , anchor(&anchorToFollow)
    {
        boxToFollow.addComponentListener(this);
        watchAnchorAndParents();
        recentre();
    }

    ~BoxFollower() override
    {
        stopWatching();
        if (auto* b = box.getComponent())
            b->removeComponentListener(this);
    }

private:
    juce::Component::SafePointer<juce::TopLevelWindow> box;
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
        if (&component == box.getComponent())
            return;
        // A window moved by its frame reports the move of the window only;
        // what counts is where the anchor now is on the screen.
        if (auto* a = anchor.getComponent(); a != nullptr && a->getScreenBounds() != lastAnchorArea)
            recentre();
    }

    void componentParentHierarchyChanged(juce::Component& component) override
    {
        if (&component != box.getComponent())
        {
            watchAnchorAndParents();
            recentre();
        }
    }

    void componentVisibilityChanged(juce::Component& component) override
    {
        if (&component != box.getComponent())
            recentre();
    }

    void componentBeingDeleted(juce::Component& component) override
    {
        if (&component == box.getComponent())
        {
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
