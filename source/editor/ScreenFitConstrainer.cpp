#include "editor/ScreenFitConstrainer.h"

#include <utility>

namespace chorusplovan {
juce::Rectangle<int> ScreenFitConstrainer::fitInto(juce::Rectangle<int> size, juce::Rectangle<int> room) const
{
    if (room.isEmpty())
        return size;

    const double ratio = getFixedAspectRatio(); // width over height; 0 when free
    int width = size.getWidth();
    int height = size.getHeight();
    if (height > room.getHeight())
    {
        height = room.getHeight();
        if (ratio > 0.0)
            width = juce::roundToInt(height * ratio);
    }
    if (width > room.getWidth())
    {
        width = room.getWidth();
        if (ratio > 0.0)
            height = juce::roundToInt(width / ratio);
    }
    // Where the screen has room for the smallest pedal, the pedal is never
    // smaller; a smaller screen gets a smaller pedal, as maximising there
    // shows it, so that the whole window stays in reach.
    if ((width < getMinimumWidth() || height < getMinimumHeight()) && room.getWidth() >= getMinimumWidth() &&
        room.getHeight() >= getMinimumHeight())
    {
        width = getMinimumWidth();
        height = getMinimumHeight();
    }
    return size.withSize(juce::jmin(width, size.getWidth()), juce::jmin(height, size.getHeight()));
}

juce::Rectangle<int> ScreenFitConstrainer::pedalSizeFor(juce::Rectangle<int> area, juce::Rectangle<int> room) const
{
    const double ratio = getFixedAspectRatio();
    int width = area.getWidth(), height = area.getHeight();
    if (ratio > 0.0)
    {
        width = juce::jmin(width, juce::roundToInt(height * ratio));
        height = juce::jmin(height, juce::roundToInt(width / ratio));
    }
    width = juce::jlimit(getMinimumWidth(), getMaximumWidth(), width);
    height =
        ratio > 0.0 ? juce::roundToInt(width / ratio) : juce::jlimit(getMinimumHeight(), getMaximumHeight(), height);
    return fitInto(area.withSize(width, height), room);
}

void ScreenFitConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                       const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                       bool isStretchingBottom, bool isStretchingRight)
{
    const auto window = surroundings ? surroundings() : Surroundings{};
    cornerPick = false;

    if (window.keepsItsSize && !previousBounds.isEmpty())
    {
        bounds = fitInto(bounds.withSize(previousBounds.getWidth(), previousBounds.getHeight()), window.room);
        return;
    }
    // While the corner is held, the window fitting the editor into the size
    // it was given is told apart from the corner by that size.
    if (window.takesGivenSize && (!draggingCorner || bounds == window.givenArea))
        return;

    juce::ComponentBoundsConstrainer::checkBounds(bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                  isStretchingBottom, isStretchingRight);
    const auto fitted = fitInto(bounds, window.room);
    // Dragged by the top or left edge, the opposite edge stays put.
    const int x = isStretchingLeft && !isStretchingRight ? bounds.getRight() - fitted.getWidth() : bounds.getX();
    const int y = isStretchingTop && !isStretchingBottom ? bounds.getBottom() - fitted.getHeight() : bounds.getY();
    bounds = fitted.withPosition(x, y);
    cornerPick = draggingCorner && window.takesGivenSize;
}

void ScreenFitConstrainer::resizeStart()
{
    draggingCorner = true;
}

void ScreenFitConstrainer::resizeEnd()
{
    draggingCorner = false;
}

void ScreenFitConstrainer::applyBoundsToComponent(juce::Component& component, juce::Rectangle<int> bounds)
{
    if (std::exchange(cornerPick, false) && askWindowForEditorSize && askWindowForEditorSize(bounds))
        return;
    juce::ComponentBoundsConstrainer::applyBoundsToComponent(component, bounds);
}
} // namespace chorusplovan
