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

void ScreenFitConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                       const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                                       bool isStretchingBottom, bool isStretchingRight)
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto given = bounds;
    const auto window = surroundings ? surroundings() : Surroundings{};
    const bool fromOutside = window.resizedFromOutside;

    if (window.takesAnySize)
        return;
    if (fromOutside && given.getWidth() == answeredSize.getWidth() && given.getHeight() == answeredSize.getHeight() &&
        now - answeredAtMs < answerWaitMs)
        return; // the window manager insists: its size is taken
    if (window.keepsItsSize && !previousBounds.isEmpty())
    {
        bounds = fitInto(bounds.withSize(previousBounds.getWidth(), previousBounds.getHeight()), window.room);
        return;
    }

    juce::ComponentBoundsConstrainer::checkBounds(bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                  isStretchingBottom, isStretchingRight);
    const auto fitted = fitInto(bounds, window.room);
    // Dragged by the top or left edge, the opposite edge stays put.
    const int x = isStretchingLeft && !isStretchingRight ? bounds.getRight() - fitted.getWidth() : bounds.getX();
    const int y = isStretchingTop && !isStretchingBottom ? bounds.getBottom() - fitted.getHeight() : bounds.getY();
    bounds = fitted.withPosition(x, y);

    if (fromOutside && (bounds.getWidth() != given.getWidth() || bounds.getHeight() != given.getHeight()))
    {
        answeredSize = given;
        answeredAtMs = now;
    }
}
} // namespace chorusplovan
