#include "editor/ScreenFitConstrainer.h"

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
    // A screen smaller than the smallest pedal still gets the smallest pedal.
    if (width < getMinimumWidth() || height < getMinimumHeight())
    {
        width = getMinimumWidth();
        height = getMinimumHeight();
    }
    return size.withSize(juce::jmin(width, size.getWidth()), juce::jmin(height, size.getHeight()));
}

void ScreenFitConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                       const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                       bool isStretchingBottom, bool isStretchingRight)
{
    if (takesAnySize && takesAnySize())
        return;
    if (keepsItsSize && keepsItsSize() && !previousBounds.isEmpty())
    {
        bounds.setSize(previousBounds.getWidth(), previousBounds.getHeight());
        return;
    }

    juce::ComponentBoundsConstrainer::checkBounds(bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                  isStretchingBottom, isStretchingRight);
    if (!roomOnScreen)
        return;

    const auto fitted = fitInto(bounds, roomOnScreen());
    // Dragged by the top or left edge, the opposite edge stays put.
    const int x = isStretchingLeft && !isStretchingRight ? bounds.getRight() - fitted.getWidth() : bounds.getX();
    const int y = isStretchingTop && !isStretchingBottom ? bounds.getBottom() - fitted.getHeight() : bounds.getY();
    bounds = fitted.withPosition(x, y);
}
} // namespace chorusplovan
