#include "editor/WindowSizeNegotiation.h"

namespace chorusplovan {
std::optional<WindowSizeNegotiation::Size> WindowSizeNegotiation::given(Size size, Size roundPedal)
{
    current = size;
    if (asked.has_value())
    {
        if (size == *asked)
        {
            asked.reset();
            if (!nextWish.has_value())
                return std::nullopt;
            const auto wish = *nextWish;
            nextWish.reset();
            return ask(wish);
        }
        // Answered with another size, or resized from outside meanwhile.
        asked.reset();
        nextWish.reset();
        if (held)
        {
            refusedWhileHeld = true;
            return std::nullopt;
        }
    }
    if (held)
        return std::nullopt;
    return answer(roundPedal);
}

std::optional<WindowSizeNegotiation::Size> WindowSizeNegotiation::wanted(Size size)
{
    if (refusedWhileHeld)
        return std::nullopt;
    if (asked.has_value())
    {
        nextWish = size;
        return std::nullopt;
    }
    return ask(size);
}

void WindowSizeNegotiation::buttonPressed()
{
    if (held)
        return;
    held = true;
    refusedWhileHeld = false;
    // A request that was never answered (a window manager may drop one)
    // must not hold up the corner now.
    asked.reset();
    nextWish.reset();
}

std::optional<WindowSizeNegotiation::Size> WindowSizeNegotiation::buttonReleased(Size roundPedal)
{
    if (!held)
        return std::nullopt;
    held = false;
    refusedWhileHeld = false;
    // The corner's last request is still under way: its answer decides.
    if (asked.has_value())
        return std::nullopt;
    return answer(roundPedal);
}

std::optional<WindowSizeNegotiation::Size> WindowSizeNegotiation::answer(Size roundPedal)
{
    if (current == roundPedal || (answered.has_value() && current == *answered))
        return std::nullopt;
    answered = current;
    return ask(roundPedal);
}

std::optional<WindowSizeNegotiation::Size> WindowSizeNegotiation::ask(Size size)
{
    if (size == current)
        return std::nullopt;
    asked = size;
    return size;
}
} // namespace chorusplovan
